#pragma once
// Error numbers and texts of the FTP component, and the exceptions that carry
// errors which are not socket errors up to the caller.

#include <QString>
#include <QtGlobal>
#include <stdexcept>

// Offset added (32-bit two's complement) to an error number raised to the caller.
constexpr qint32 FtpErrorOffset = -2147220504;

// Component error codes (the value of FtpGetLastError). 0 to 36 stand for socket
// and run-time errors, 37 to 57 for replies, the rest for the component's own failures.
enum FtpError : qint32 {
    FtpErrorAddressInUse = 0,
    FtpErrorAddressNotAvailable = 1,
    FtpErrorAlreadyInProgress = 2,
    FtpErrorAlreadyConnected = 3,
    FtpErrorWrongState = 4,            // e.g. a command sent on a closed control connection
    FtpErrorConnectionAborted = 5,
    FtpErrorConnectionRefused = 6,
    FtpErrorConnectionReset = 7,
    FtpErrorWriteOnly = 8,
    FtpErrorHostNotFound = 9,
    FtpErrorHostNotFoundTryAgain = 10,
    FtpErrorInProgress = 11,
    FtpErrorInvalidArgument = 12,
    FtpErrorBadAddress = 13,
    FtpErrorInvalidOperation = 14,
    FtpErrorInvalidPropertyValue = 15,
    FtpErrorMessageTooLong = 16,
    FtpErrorNetworkReset = 17,
    FtpErrorNetworkDown = 18,
    FtpErrorNetworkUnreachable = 19,
    FtpErrorNoBufferSpace = 20,
    FtpErrorNoDataRecord = 21,
    FtpErrorNameServerFailure = 22,
    FtpErrorNotConnected = 23,
    FtpErrorNotInitialised = 24,
    FtpErrorNotASocket = 25,
    FtpErrorCancelled = 26,
    FtpErrorOutOfMemory = 27,
    FtpErrorOutOfRange = 28,
    FtpErrorProtocolNotSupported = 29,
    FtpErrorReadOnly = 30,
    FtpErrorShutDown = 31,
    FtpErrorUnexpectedStatus = 32,
    FtpErrorConnectTimedOut = 33,
    FtpErrorUnsupportedType = 34,
    FtpErrorWouldBlock = 35,
    FtpErrorWrongProtocol = 36,
    FtpErrorServiceNotReady = 37,      // greeting 120
    FtpErrorNeedPassword = 38,         // 331
    FtpErrorNeedAccount = 39,          // 332
    FtpErrorPendingFurtherInfo = 40,   // 350
    FtpErrorServiceNotAvailable = 41,  // 421
    FtpErrorCantOpenDataConnection = 42,  // 425
    FtpErrorTransferAborted = 43,      // 426
    FtpErrorLocalProcessing = 45,      // 451
    FtpErrorFileActionNotTaken = 46,   // 450, 452
    FtpErrorCommandUnrecognized = 47,  // 500
    FtpErrorBadParameters = 48,        // 501
    FtpErrorNotImplemented = 49,       // 502
    FtpErrorBadSequence = 50,          // 503
    FtpErrorParameterNotImplemented = 51,  // 504
    FtpErrorNotLoggedIn = 52,          // 530
    FtpErrorNeedAccountForStoring = 53,    // 532
    FtpErrorFileUnavailable = 54,      // 550
    FtpErrorPageTypeUnknown = 55,      // 551
    FtpErrorStorageExceeded = 56,      // 552
    FtpErrorFileNameNotAllowed = 57,   // 553
    FtpErrorTimeout = 58,
    FtpErrorTransferInProgress = 59,
    FtpErrorBusy = 60,            // a second operation started while one runs on the object
    FtpErrorLineBreak = 61,       // CR or LF inside a command argument
    FtpErrorLocalFile = 62,       // local file missing, unreadable or unwritable
    FtpErrorPassiveReply = 63,    // 227 reply without six usable numbers
    FtpErrorStopped = 64,         // a wait ended by BreakeConnection or by releasing the object
    FtpErrorAccessDenied = 65,    // the system refused the socket operation (WSAEACCES)
    FtpErrorUnencodableName = 66, // a name the server's encoding cannot write
    FtpErrorTlsCertificate = 70,  // the server's TLS certificate did not verify (text names why)
    FtpErrorTls = 71,             // TLS could not be set up (handshake failed, server closed, CA file)
    FtpErrorTlsRefused = 72,      // TLS required and the server does not offer or refuses AUTH TLS
    FtpErrorPartialFile = 80,     // a transfer ended before all of the file had moved (cut, reset, short)
    FtpErrorEarlyReply = 81,      // the server's final reply came before the upload had all been sent
    FtpErrorTooLong = 82,         // a reply line, a reply or a listing past its limit
    // Refusals outside the classic table; each records the server's own reply as its text.
    FtpErrorSecurityResource = 83,   // 431 (RFC 2228): a resource the security exchange needs is unavailable
    FtpErrorDataConnectionRefused = 84,  // 522: protocol not supported (RFC 2428), or a TLS data
                                         // connection refused (vsftpd: session reuse required)
    FtpErrorPolicyDenied = 85,       // 534 (RFC 2228): request denied for policy reasons
    FtpErrorBadRestart = 86,         // 554 (RFC 3659): invalid REST parameter
    FtpErrorTransientRefusal = 87,   // any other 4xx
    FtpErrorPermanentRefusal = 88,   // any other 5xx
    // Replies of a class the command does not expect, and text that breaks the protocol.
    FtpErrorUnexpectedReply = 89,    // a reply of another class than the command expects (the server's text)
    FtpErrorProtocol = 90,           // a reply line with a control character, or without a three-digit code;
                                     // a 257 reply without a readable quoted name
    FtpErrorLoginRefused = 91,       // USER or PASS answered other than by 230, 331, 332, 530, 421 (the server's text)
    FtpErrorGreetingRefused = 92,    // a greeting of another class than 220, 120 and 421 (the server's text)
    FtpErrorNotFtpServer = 93,       // the peer's first words are no FTP reply at all
};

// Platform number of a reply or listing past its limit (component code 82).
constexpr qint32 FtpPlatformTooLong = 40710;
// Platform number of a reply that breaks the protocol (component code 90).
constexpr qint32 FtpPlatformProtocol = 40711;

// The progress states the component reports through StateChanged.
enum FtpState : int {
    FtpStateResolvingHost = 0,
    FtpStateHostResolved = 1,
    FtpStateConnected = 2,
    FtpStateAuthenticating = 3,
    FtpStateLoggedIn = 4,
    FtpStateDataConnecting = 5,
    FtpStateDataConnected = 6,
    FtpStateListing = 7,
    FtpStateListingDone = 8,
    FtpStateTransferring = 9,
    FtpStateTransferDone = 10,
};

// An error of the platform (socket object or run time), numbered as the
// socket table and the run-time errors number it.
class FtpPlatformError : public std::runtime_error
{
public:
    FtpPlatformError(qint32 number, const QString &description);
    qint32 number() const { return m_number; }
    QString description() const { return m_description; }

private:
    qint32 m_number;
    QString m_description;
};

// An error raised to the caller of the component: the platform number plus
// FtpErrorOffset, the procedure ("CFtpConnection.ProcessCWDCommand") and the text.
class FtpRaisedError : public std::runtime_error
{
public:
    FtpRaisedError(qint32 platformNumber, const QString &source, const QString &description);
    qint32 number() const { return m_number; }
    QString source() const { return m_source; }
    QString description() const { return m_description; }

private:
    qint32 m_number;
    QString m_source;
    QString m_description;
};

namespace FtpErrors {

// Component code for a Windows Sockets or socket-object error number; -1 when not in the table.
qint32 ComponentCodeForPlatformError(qint32 platformNumber);
// Text a reply code stores, or an empty text; *code receives the component code (or -1).
QString TextForReplyCode(int replyCode, qint32 *code);
// Description of a platform error number as the socket object reports it.
QString PlatformErrorText(qint32 platformNumber);
// What a reply-based component code means, for callers that explain a failure; an
// empty text for codes not in the reply table.
QString MeaningOfCode(qint32 code);
// True for the reply-based codes that record no text of their own (37 to 40), after
// which the last description belongs to an earlier failure.
bool CodeStoresNoText(qint32 code);
// True for the codes whose text is the server's own reply rather than a fixed one.
bool CodeStoresServerText(qint32 code);

}  // namespace FtpErrors
