/*
 * Opens and watches the data connection of one transfer for its session. Open picks Passive or
 * Active, and both run inside the session's ErrorPath, send their command through Exchange and set
 * the data-connection states; a failure is recorded through FailedOn(Data). Passive connects to
 * the port the reply names, on the control connection's peer. Active listens on a port from the
 * counter, tells the server with PORT or EPRT, and lets Accept admit only the server's address.
 * WaitConnectedOrThrow then waits through the session's WaitFor, and Prepare runs before every
 * connect or listen so TLS follows the control connection.
 */
#include "FtpDataConnection.h"
#include "FtpErrors.h"
#include "FtpSession.h"

FtpDataConnection::FtpDataConnection(FtpSession &session)
    : m_session(session), m_socket(new CSocketObject(&session))
{
    m_socket->setWatchEnd(true);
    session.WatchSocket(m_socket);
    // Requests matter only while Active listens, and they reach Accept, which filters them by
    // address; the session is the context object of this connection.
    QObject::connect(m_socket, &CSocketObject::ConnectionRequest, &session, [this](int requestID) { Accept(requestID); });
}

bool FtpDataConnection::Open(bool passive)
{
    // However it fails (refused, never standing, timed out), the data connection failed.
    if (passive ? Passive() : Active())
        return true;
    m_session.FailedOn(FtpFailedOn::Data);
    return false;
}

bool FtpDataConnection::Passive()
{
    FtpSession &s = m_session;
    s.SetState(FtpStateDataConnecting);
    return s.ErrorPath("ProcessPASVCommand", false, [&] {
        QString reply;
        // PASV cannot name an IPv6 address; over IPv4 EPSV is the fallback for servers
        // that refuse PASV (RFC 2428).
        bool v4 = false;
        // Only the ok flag is used: it picks the PASV path, and the address value is discarded.
        s.wscControl->LocalAddress().toIPv4Address(&v4);
        if (v4) {
            if (!s.Exchange(QStringLiteral("PASV"), nullptr, reply))
                return false;
            const int code = s.GetResponseCode(reply);
            if (code == 227)
                return MakePassive(reply);
            // 500 and 502 (unrecognized, not implemented) fall through to EPSV; any other code,
            // such as 530, goes to ProcessFtpResponse and ends the open. Over IPv6, PASV is never
            // sent.
            if (code != 500 && code != 502) {
                s.ProcessFtpResponse(code);
                return false;
            }
        }
        if (!s.Exchange(QStringLiteral("EPSV"), nullptr, reply))
            return false;
        const int code = s.GetResponseCode(reply);
        if (code == 229)
            return MakePassive(reply);
        s.ProcessFtpResponse(code);
        return false;
    });
}

bool FtpDataConnection::MakePassive(const QString &reply)
{
    FtpSession &s = m_session;
    return s.ErrorPath("MakePassiveDataConnection", false, [&] {
        QString named;
        quint16 port = 0;
        // The "229" prefix picks the parser: an EPSV reply carries only a port, while the address
        // parsed from a 227 lands in `named` and is not used.
        const bool parsed = reply.startsWith(QLatin1String("229")) ? FtpReply::ParseExtendedPassiveReply(reply, &port)
                                                                   : FtpReply::ParsePassiveReply(reply, &named, &port);
        if (!parsed) {
            s.SetError(FtpErrorPassiveReply, QStringLiteral("The passive mode reply names no usable address and port."));
            return false;
        }
        // The data connection goes to the server we are talking to, whatever
        // address the reply names: a server cannot aim us at another host.
        const QHostAddress host = s.wscControl->RemoteAddress();
        ConnectTo(host, port);
        // handshakeDone is false because Prepare holds TLS back, so a socket still negotiating
        // already counts as standing here.
        if (!WaitConnectedOrThrow(false))
            return false;
        s.SetState(FtpStateDataConnected);
        emit s.ReplyMessage(QStringLiteral("Connecting to: %1:%2\r\n").arg(host.toString()).arg(port));
        return true;
    });
}

bool FtpDataConnection::Active()
{
    FtpSession &s = m_session;
    s.SetState(FtpStateDataConnecting);
    // Listen on the address the control connection uses, not on every interface.
    const QHostAddress local = s.wscControl->LocalAddress();
    return s.ErrorPath("ProcessPORTCommand", false, [&] {
        // The counter never exceeds 32767, so the qint16 port stays positive.
        const qint16 port = ListenOrThrow(local);
        QString command;
        QString argument;
        ActiveCommand(local, port, &command, &argument);
        QString reply;
        if (!s.Exchange(command, &argument, reply))
            return false;
        const int code = s.GetResponseCode(reply);
        if (code == 200) {
            s.SetState(FtpStateDataConnected);
            return true;
        }
        s.ProcessFtpResponse(code);
        return false;
    });
}

bool FtpDataConnection::WaitConnectedOrThrow(bool handshakeDone, bool replyEnds)
{
    if (Standing(handshakeDone))
        return true;
    // The reply test counts only when the caller passes replyEnds; a control connection that has
    // ended counts as well.
    const auto replied = [&] { return replyEnds && (m_session.m_control.ReplyWaiting() || m_session.ControlEnded()); };
    const FtpSession::WaitEnd end =
        m_session.WaitFor([&] { return Standing(handshakeDone) || Done() || replied(); });
    // The wait was met by the reply alone, not by the socket, so the reply stays in the control
    // channel for the caller.
    if (end == FtpSession::WaitEnd::Met && !Standing(handshakeDone) && !Done() && replied())
        return false;
    if (end == FtpSession::WaitEnd::TimedOut) {
        // Stop listening, so that the server gives up too.
        m_session.FailedOn(FtpFailedOn::Data);
        m_socket->Abort();
        return false;
    }
    // Any other end, such as a stop, returns false without throwing or marking the failure.
    if (end != FtpSession::WaitEnd::Met)
        return false;
    // The wait was met by Standing or Done, and Done throws here.
    ThrowUnlessStanding(handshakeDone);
    return true;
}

void FtpDataConnection::Prepare()
{
    const CSocketObject *control = m_session.wscControl;
    m_socket->setTlsHold(false);
    // The data stays plain unless protected data was asked for and the control connection is
    // already encrypted.
    if (!m_session.m_dataProtected || !control->IsEncrypted()) {
        m_socket->setTlsMode(CSocketObject::TlsMode::Off);
        return;
    }
    m_socket->setTlsHold(true);
    m_socket->setTlsMode(CSocketObject::TlsMode::AtConnect);
    // The control connection's TLS session is handed on so the data connection can resume it.
    m_socket->setTlsSession(control->TlsSession());
    m_socket->setTlsPeerName(m_session.m_tlsPeerName);
    m_socket->setTlsCaCertificates(m_session.m_tlsCa);
}

void FtpDataConnection::ConnectTo(const QHostAddress &host, quint16 port)
{
    // The socket is reused: it is closed first, and the local port left by an earlier active
    // listen is cleared.
    m_socket->Close();
    m_socket->setLocalPort(0);
    Prepare();
    m_socket->Connect(host, port);
}

// The first call gives 1100, then each call adds 1 up to 32767, where the counter stays (32767
// again and again).
qint16 FtpDataConnection::NextPort()
{
    if (m_portCounter == 0)
        m_portCounter = 1100;
    else if (m_portCounter < 32767)
        ++m_portCounter;
    return m_portCounter;
}

qint16 FtpDataConnection::ListenOrThrow(const QHostAddress &local)
{
    Prepare();
    // Up to 200 tries, each on the next port; a failed Listen moves on to the next one.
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
            // An unchanged counter means it sits at 32767, so a retry would try the same port.
            if (previous == port)
                break;  // the counter is at its end
        }
    }
    m_session.FailedOn(FtpFailedOn::Data);
    // 10048 maps to FtpErrorAddressInUse in the platform table.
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
    // The EPRT address field holds no scope suffix, for example "|2|fe80::1|1100|".
    plain.setScopeId(QString());
    *argument = QStringLiteral("|2|%1|%2|").arg(plain.toString()).arg(quint16(port));
}

void FtpDataConnection::Accept(int requestID)
{
    // Only the server may connect; anyone else is turned away and we keep listening.
    const QHostAddress from = m_socket->RequestAddress(requestID);
    // TolerantConversion treats an IPv4 address and its IPv4-mapped IPv6 form as equal.
    if (!from.isEqual(m_session.wscControl->RemoteAddress(), QHostAddress::TolerantConversion)) {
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

void FtpDataConnection::ThrowUnlessStanding(bool handshakeDone)
{
    // A socket error throws the socket's own number and text and marks the failure; a plain close
    // throws 10053 unmarked.
    if (m_socket->state() == CSocketObject::sckError) {
        m_session.FailedOn(FtpFailedOn::Data);
        throw FtpPlatformError(m_socket->LastErrorNumber(), m_socket->LastErrorDescription());
    }
    if (!Standing(handshakeDone))
        throw FtpPlatformError(10053, QStringLiteral("The data connection was closed before the transfer."));
}

void FtpDataConnection::NoteTimedOut()
{
    // Only a socket still listening counts: a connection that opened and then stalled is not
    // marked here.
    if (m_socket->state() == CSocketObject::sckListening)
        m_session.FailedOn(FtpFailedOn::Data);
}
