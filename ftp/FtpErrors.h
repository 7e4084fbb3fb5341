#pragma once
// Error numbers and texts of the FTP component, and the exceptions that carry
// errors which are not socket errors up to the caller.

#include <QString>
#include <QtGlobal>
#include <stdexcept>

// Offset added (32-bit two's complement) to an error number raised to the caller.
constexpr qint32 FtpErrorOffset = -2147220504;

// Component error codes beyond the reply and socket codes 0 to 59.
enum FtpExtraError : qint32 {
    FtpErrorTimeout = 58,
    FtpErrorTransferInProgress = 59,
    FtpErrorBusy = 60,            // a second operation started while one runs on the object
    FtpErrorLineBreak = 61,       // CR or LF inside a command argument
    FtpErrorLocalFile = 62,       // local file missing, unreadable or unwritable
    FtpErrorPassiveReply = 63,    // 227 reply without six usable numbers
    FtpErrorStopped = 64,         // a wait ended by BreakeConnection or by releasing the object
    FtpErrorTlsCertificate = 70,  // the server's TLS certificate did not verify (text names why)
    FtpErrorTls = 71,             // TLS could not be set up (handshake failed, server closed, CA file)
    FtpErrorTlsRefused = 72,      // TLS required and the server does not offer or refuses AUTH TLS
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

}  // namespace FtpErrors
