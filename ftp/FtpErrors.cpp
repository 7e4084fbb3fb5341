/*
 * Maps three number spaces onto one another: platform numbers (socket and run-time errors), FTP
 * reply codes, and the component's codes with their texts. platformRows pairs each platform number
 * with a component code and a text. replyRows pairs reply codes with component codes and tells
 * whether the text is recorded and whether the server's own reply takes its place. Every lookup is
 * a linear scan that returns the first matching row. The two exception types carry a platform
 * error inside the component, or an error raised to the caller whose number has FtpErrorOffset
 * added.
 */
#include "FtpErrors.h"

namespace {

// Example: 10048 becomes -2147220504 + 10048 = -2147210456. The unsigned sum wraps by definition
// where a signed overflow would not be defined.
qint32 addOffset(qint32 number)
{
    // 32-bit two's complement addition, as the error numbers were defined.
    return qint32(quint32(number) + quint32(FtpErrorOffset));
}

struct PlatformRow
{
    qint32 number;
    qint32 code;
    const char *text;
};

// The first row with a given number wins. Number 13 maps to -1, the same code as an absent number,
// but it still has its own text in PlatformErrorText.
const PlatformRow platformRows[] = {
    {10048, FtpErrorAddressInUse, "Address in use"},
    {10049, FtpErrorAddressNotAvailable, "Address not available from the local machine"},
    {10037, FtpErrorAlreadyInProgress, "Operation already in progress"},
    {10056, FtpErrorAlreadyConnected, "Socket is already connected"},
    {40006, FtpErrorWrongState, "Wrong protocol or connection state for the requested transaction or request"},
    {10053, FtpErrorConnectionAborted, "Connection is aborted due to timeout or other failure"},
    {10061, FtpErrorConnectionRefused, "Connection is forcefully rejected"},
    {10054, FtpErrorConnectionReset, "Connection is reset by remote side"},
    {394, FtpErrorWriteOnly, "Property is write-only"},
    {11001, FtpErrorHostNotFound, "Authoritative answer: Host not found"},
    {11002, FtpErrorHostNotFoundTryAgain, "Non-Authoritative answer: Host not found"},
    {10036, FtpErrorInProgress, "A blocking Winsock operation is in progress"},
    {40014, FtpErrorInvalidArgument, "Invalid argument was passed to a function"},
    {10014, FtpErrorBadAddress, "The calling program has passed an invalid address"},
    {40020, FtpErrorInvalidOperation, "Invalid operation at current state"},
    {380, FtpErrorInvalidPropertyValue, "Invalid property value"},
    {10040, FtpErrorMessageTooLong, "The datagram is too large to fit into the buffer and is truncated"},
    {10052, FtpErrorNetworkReset, "The connection has been broken due to keep-alive activity"},
    {10050, FtpErrorNetworkDown, "The network subsystem has failed"},
    {10051, FtpErrorNetworkUnreachable, "The network cannot be reached from this host at this time"},
    {10055, FtpErrorNoBufferSpace, "No buffer space is available"},
    {11004, FtpErrorNoDataRecord, "Valid name, no data record of requested type"},
    {11003, FtpErrorNameServerFailure, "Non-recoverable error"},
    {10057, FtpErrorNotConnected, "Socket is not connected"},
    {10093, FtpErrorNotInitialised, "Successful initialization of the socket layer has not taken place"},
    {10038, FtpErrorNotASocket, "The descriptor is not a socket"},
    {10004, FtpErrorCancelled, "Blocking call was canceled"},
    {7, FtpErrorOutOfMemory, "Out of memory"},
    {40021, FtpErrorOutOfRange, "Argument is out of range"},
    {10043, FtpErrorProtocolNotSupported, "The specified protocol is not supported"},
    {383, FtpErrorReadOnly, "Property is read-only"},
    {10058, FtpErrorShutDown, "The socket has been shut down"},
    {40017, FtpErrorUnexpectedStatus, "Unexpected socket status"},
    {10060, FtpErrorConnectTimedOut, "Attempt to connect timed out"},
    {40018, FtpErrorUnsupportedType, "Unsupported variant type"},
    {10035, FtpErrorWouldBlock, "Socket is non-blocking and the specified operation will block"},
    {40026, FtpErrorWrongProtocol, "Wrong protocol for the requested transaction or request"},
    {10013, FtpErrorAccessDenied, "Permission denied"},
    {40701, FtpErrorTlsCertificate, "The server's TLS certificate was not accepted"},
    {40702, FtpErrorTls, "TLS handshake failed"},
    {FtpPlatformTooLong, FtpErrorTooLong, "The server sent more than this client accepts in one reply or listing"},
    {FtpPlatformProtocol, FtpErrorProtocol, "Protocol error in the server's reply"},
    {13, -1, "Type mismatch"},
};

struct ReplyRow
{
    int reply;
    qint32 code;
    const char *text;
    // Rows with stored false are 120, 331, 332 and 350: TextForReplyCode hands back an empty text
    // for them.
    bool stored;  // false: the text explains the code but is not recorded with it
    bool serverText = false;  // the server's reply is recorded instead of the text
};

// 450 and 452 share one component code, so a lookup by code through rowForCode finds the 450 row
// and its text first. The -1 rows are meant to be found by component code, not by reply.
const ReplyRow replyRows[] = {
    {120, FtpErrorServiceNotReady, "Service not ready yet (greeting 120).", false},
    {331, FtpErrorNeedPassword, "Unexpected reply 331: user name okay, need password.", false},
    {332, FtpErrorNeedAccount, "Need account for login (332).", false},
    {350, FtpErrorPendingFurtherInfo, "Unexpected reply 350: requested file action pending.", false},
    {421, FtpErrorServiceNotAvailable, "Service not available, closing control connection.", true},
    {425, FtpErrorCantOpenDataConnection, "Can't open data connection.", true},
    {426, FtpErrorTransferAborted, "Connection closed; transfer aborted.", true},
    {451, FtpErrorLocalProcessing, "Requested action aborted: local error in processing.", true},
    {450, FtpErrorFileActionNotTaken, "Requested file action not taken.", true},
    {452, FtpErrorFileActionNotTaken, "Requested action not taken. Insufficient storage space in system.", true},
    {500, FtpErrorCommandUnrecognized, "Syntax error, command unrecognized.", true},
    {501, FtpErrorBadParameters, "Syntax error in parameters or arguments.", true},
    {502, FtpErrorNotImplemented, "Command not implemented.", true},
    {503, FtpErrorBadSequence, "Bad sequence of commands.", true},
    {504, FtpErrorParameterNotImplemented, "Command not implemented for that parameter.", true},
    {530, FtpErrorNotLoggedIn, "Not logged in.", true},
    {532, FtpErrorNeedAccountForStoring, "Need account for storing files.", true},
    {550, FtpErrorFileUnavailable, "Requested action not taken. File unavailable (e.g., file not found, no access).", true},
    {551, FtpErrorPageTypeUnknown, "Requested action aborted: page type unknown.", true},
    {552, FtpErrorStorageExceeded,
     "Requested file action aborted. Exceeded storage allocation (for current directory or dataset).", true},
    {553, FtpErrorFileNameNotAllowed, "Requested action not taken. File name not allowed.", true},
    {431, FtpErrorSecurityResource, "Need some unavailable resource to process security (431).", true, true},
    {522, FtpErrorDataConnectionRefused,
     "Data connection refused: protocol not supported or TLS session not resumed (522).", true, true},
    {534, FtpErrorPolicyDenied, "Request denied for policy reasons (534).", true, true},
    {554, FtpErrorBadRestart, "Requested action not taken: invalid REST parameter (554).", true, true},
    // Not keyed by a reply code (-1 matches none): what a reply of the wrong class or form means.
    {-1, FtpErrorUnexpectedReply, "The server's reply is not one this command expects.", true, true},
    {-1, FtpErrorProtocol, "Protocol error: the server's reply holds a control character, has no three-digit "
                           "code, or names no readable folder.", true, true},
    {-1, FtpErrorLoginRefused, "The server refused the login.", true, true},
    {-1, FtpErrorGreetingRefused, "The server refused the session in its greeting.", true, true},
    {-1, FtpErrorNotFtpServer, "not an FTP server", true, true},
};

// Negative replies the table does not name, by their first digit.
const ReplyRow transientRow = {400, FtpErrorTransientRefusal, "The server refused the command for now (4xx).", true, true};
const ReplyRow permanentRow = {500, FtpErrorPermanentRefusal, "The server refused the command (5xx).", true, true};

// Looks up by component code, not by reply: first the table, then the two refusal rows. It returns
// nullptr for codes with no row, such as 58 (time-out).
const ReplyRow *rowForCode(qint32 code)
{
    for (const ReplyRow &row : replyRows) {
        if (row.code == code)
            return &row;
    }
    if (code == transientRow.code)
        return &transientRow;
    if (code == permanentRow.code)
        return &permanentRow;
    return nullptr;
}

}  // namespace

// what() gives the description alone; the number travels separately.
FtpPlatformError::FtpPlatformError(qint32 number, const QString &description)
    : std::runtime_error(description.toStdString()), m_number(number), m_description(description)
{
}

// what() joins source and description as "source: description"; the stored number is already
// offset.
FtpRaisedError::FtpRaisedError(qint32 platformNumber, const QString &source, const QString &description)
    : std::runtime_error((source + QLatin1String(": ") + description).toStdString()),
      m_number(addOffset(platformNumber)),
      m_source(source),
      m_description(description)
{
}

namespace FtpErrors {

// Returns -1 both for numbers absent from the table and for number 13.
qint32 ComponentCodeForPlatformError(qint32 platformNumber)
{
    for (const PlatformRow &row : platformRows) {
        if (row.number == platformNumber)
            return row.code;
    }
    return -1;
}

// Examples: 550 gives code 54 and its text; 331 gives code 38 and an empty text; 455 gives 87 with
// the transient text; 227 or 600 gives -1 and an empty text.
QString TextForReplyCode(int replyCode, qint32 *code)
{
    for (const ReplyRow &row : replyRows) {
        if (row.reply == replyCode) {
            *code = row.code;
            return row.stored ? QString::fromLatin1(row.text) : QString();
        }
    }
    // RFC 959: 4yz and 5yz are refusals whatever the two other digits say.
    if (replyCode >= 400 && replyCode <= 599) {
        // The fallback texts are always returned, whatever the reply's other two digits are.
        const ReplyRow &row = replyCode < 500 ? transientRow : permanentRow;
        *code = row.code;
        return QString::fromLatin1(row.text);
    }
    *code = -1;
    return {};
}

QString PlatformErrorText(qint32 platformNumber)
{
    for (const PlatformRow &row : platformRows) {
        if (row.number == platformNumber)
            return QString::fromLatin1(row.text);
    }
    // An unknown number still gets a text, for example "Error 12345".
    return QStringLiteral("Error %1").arg(platformNumber);
}

QString MeaningOfCode(qint32 code)
{
    const ReplyRow *row = rowForCode(code);
    // Unlike TextForReplyCode, this returns the text of a row with stored false too, for example
    // code 38 gives the 331 text.
    return row ? QString::fromLatin1(row->text) : QString();
}

bool CodeStoresNoText(qint32 code)
{
    const ReplyRow *row = rowForCode(code);
    // Only the four rows with stored false match, so this is true only for codes 37 to 40.
    return row && !row->stored;
}

bool CodeStoresServerText(qint32 code)
{
    const ReplyRow *row = rowForCode(code);
    // True for the 431, 522, 534 and 554 rows, the five -1 rows, and both refusal rows.
    return row && row->serverText;
}

}  // namespace FtpErrors
