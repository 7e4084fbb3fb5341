#include "FtpErrors.h"

namespace {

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

const PlatformRow platformRows[] = {
    {10048, 0, "Address in use"},
    {10049, 1, "Address not available from the local machine"},
    {10037, 2, "Operation already in progress"},
    {10056, 3, "Socket is already connected"},
    {40006, 4, "Wrong protocol or connection state for the requested transaction or request"},
    {10053, 5, "Connection is aborted due to timeout or other failure"},
    {10061, 6, "Connection is forcefully rejected"},
    {10054, 7, "Connection is reset by remote side"},
    {394, 8, "Property is write-only"},
    {11001, 9, "Authoritative answer: Host not found"},
    {11002, 10, "Non-Authoritative answer: Host not found"},
    {10036, 11, "A blocking Winsock operation is in progress"},
    {40014, 12, "Invalid argument was passed to a function"},
    {10014, 13, "The calling program has passed an invalid address"},
    {40020, 14, "Invalid operation at current state"},
    {380, 15, "Invalid property value"},
    {10040, 16, "The datagram is too large to fit into the buffer and is truncated"},
    {10052, 17, "The connection has been broken due to keep-alive activity"},
    {10050, 18, "The network subsystem has failed"},
    {10051, 19, "The network cannot be reached from this host at this time"},
    {10055, 20, "No buffer space is available"},
    {11004, 21, "Valid name, no data record of requested type"},
    {11003, 22, "Non-recoverable error"},
    {10057, 23, "Socket is not connected"},
    {10093, 24, "Successful initialization of the socket layer has not taken place"},
    {10038, 25, "The descriptor is not a socket"},
    {10004, 26, "Blocking call was canceled"},
    {7, 27, "Out of memory"},
    {40021, 28, "Argument is out of range"},
    {10043, 29, "The specified protocol is not supported"},
    {383, 30, "Property is read-only"},
    {10058, 31, "The socket has been shut down"},
    {40017, 32, "Unexpected socket status"},
    {10060, 33, "Attempt to connect timed out"},
    {40018, 34, "Unsupported variant type"},
    {10035, 35, "Socket is non-blocking and the specified operation will block"},
    {40026, 36, "Wrong protocol for the requested transaction or request"},
    {40701, FtpErrorTlsCertificate, "The server's TLS certificate was not accepted"},
    {40702, FtpErrorTls, "TLS handshake failed"},
    {13, -1, "Type mismatch"},
};

struct ReplyRow
{
    int reply;
    qint32 code;
    const char *text;
};

const ReplyRow replyRows[] = {
    {331, 38, ""},
    {332, 39, ""},
    {350, 40, ""},
    {421, 41, "Service not available, closing control connection."},
    {425, 42, "Can't open data connection."},
    {426, 43, "Connection closed; transfer aborted."},
    {451, 45, "Requested action aborted: local error in processing."},
    {450, 46, "Requested file action not taken."},
    {452, 46, "Requested action not taken. Insufficient storage space in system."},
    {500, 47, "Syntax error, command unrecognized."},
    {501, 48, "Syntax error in parameters or arguments."},
    {502, 49, "Command not implemented."},
    {503, 50, "Bad sequence of commands."},
    {504, 51, "Command not implemented for that parameter."},
    {530, 52, "Not logged in."},
    {532, 53, "Need account for storing files."},
    {550, 54, "Requested action not taken. File unavailable (e.g., file not found, no access)."},
    {551, 55, "Requested action aborted: page type unknown."},
    {552, 56, "Requested file action aborted. Exceeded storage allocation (for current directory or dataset)."},
    {553, 57, "Requested action not taken. File name not allowed."},
};

}  // namespace

FtpPlatformError::FtpPlatformError(qint32 number, const QString &description)
    : std::runtime_error(description.toStdString()), m_number(number), m_description(description)
{
}

FtpRaisedError::FtpRaisedError(qint32 platformNumber, const QString &source, const QString &description)
    : std::runtime_error((source + QLatin1String(": ") + description).toStdString()),
      m_number(addOffset(platformNumber)),
      m_source(source),
      m_description(description)
{
}

namespace FtpErrors {

qint32 ComponentCodeForPlatformError(qint32 platformNumber)
{
    for (const PlatformRow &row : platformRows) {
        if (row.number == platformNumber)
            return row.code;
    }
    return -1;
}

QString TextForReplyCode(int replyCode, qint32 *code)
{
    for (const ReplyRow &row : replyRows) {
        if (row.reply == replyCode) {
            *code = row.code;
            return QString::fromLatin1(row.text);
        }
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
    return QStringLiteral("Error %1").arg(platformNumber);
}

}  // namespace FtpErrors
