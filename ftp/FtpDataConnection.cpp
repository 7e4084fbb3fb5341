#include "FtpDataConnection.h"
#include "FtpErrors.h"

#include <QObject>

FtpDataConnection::FtpDataConnection(QObject *owner)
    : m_socket(new CSocketObject(owner))
{
    m_socket->setWatchEnd(true);
}

void FtpDataConnection::Prepare(const CSocketObject *control)
{
    m_socket->setTlsHold(false);
    if (!m_protected || !control->IsEncrypted()) {
        m_socket->setTlsMode(CSocketObject::TlsMode::Off);
        return;
    }
    m_socket->setTlsHold(true);
    m_socket->setTlsMode(CSocketObject::TlsMode::AtConnect);
    m_socket->setTlsSession(control->TlsSession());
}

void FtpDataConnection::ConnectTo(const QHostAddress &host, quint16 port, const CSocketObject *control)
{
    m_socket->Close();
    m_socket->setLocalPort(0);
    Prepare(control);
    m_socket->Connect(host, port);
}

qint16 FtpDataConnection::NextPort()
{
    if (m_portCounter == 0)
        m_portCounter = 1100;
    else if (m_portCounter < 32767)
        ++m_portCounter;
    return m_portCounter;
}

qint16 FtpDataConnection::ListenOrThrow(const QHostAddress &local, const CSocketObject *control)
{
    Prepare(control);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const qint16 previous = m_portCounter;
        const qint16 port = NextPort();
        if (m_socket->state() != CSocketObject::sckClosed)
            m_socket->Close();
        m_socket->setLocalPort(quint16(port));
        try {
            m_socket->Listen(local);
            return port;
        } catch (const FtpPlatformError &) {
            if (previous == port)
                break;  // the counter is at its end
        }
    }
    m_failed = true;
    throw FtpPlatformError(10048, QStringLiteral("No local port could be listened on for the data connection."));
}

void FtpDataConnection::ActiveCommand(const QHostAddress &local, qint16 port, QString *command, QString *argument)
{
    bool ok = false;
    const quint32 v4 = local.toIPv4Address(&ok);
    if (ok) {
        *command = QStringLiteral("PORT");
        *argument = QHostAddress(v4).toString();
        argument->replace(QLatin1Char('.'), QLatin1Char(','));
        *argument += QStringLiteral(",%1,%2").arg(port / 256).arg(port % 256);
        return;
    }
    *command = QStringLiteral("EPRT");
    QHostAddress plain(local);
    plain.setScopeId(QString());
    *argument = QStringLiteral("|2|%1|%2|").arg(plain.toString()).arg(quint16(port));
}

void FtpDataConnection::Accept(int requestID, const QHostAddress &server)
{
    const QHostAddress from = m_socket->RequestAddress(requestID);
    if (!from.isEqual(server, QHostAddress::TolerantConversion)) {
        m_socket->Reject(requestID);
        return;
    }
    try {
        m_socket->Accept(requestID);
    } catch (const FtpPlatformError &) {
        // the request went away meanwhile; the transfer waits time out or see the reply
    }
}

bool FtpDataConnection::Standing(bool handshakeDone) const
{
    const CSocketObject::State state = m_socket->state();
    return state == CSocketObject::sckConnected || (!handshakeDone && state == CSocketObject::sckNegotiating);
}

bool FtpDataConnection::Done() const
{
    const CSocketObject::State state = m_socket->state();
    return state == CSocketObject::sckClosing || state == CSocketObject::sckClosed || state == CSocketObject::sckError;
}

void FtpDataConnection::GiveUp()
{
    m_failed = true;
    m_socket->Abort();
}

void FtpDataConnection::ThrowUnlessStanding(bool handshakeDone)
{
    if (m_socket->state() == CSocketObject::sckError) {
        m_failed = true;
        throw FtpPlatformError(m_socket->LastErrorNumber(), m_socket->LastErrorDescription());
    }
    if (!Standing(handshakeDone))
        throw FtpPlatformError(10053, QStringLiteral("The data connection was closed before the transfer."));
}

void FtpDataConnection::NoteTimedOut()
{
    if (m_socket->state() == CSocketObject::sckListening)
        m_failed = true;
}
