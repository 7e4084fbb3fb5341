#pragma once
// The data connection of one transfer, apart from the control connection: the four ways to
// open it (PASV, EPSV, PORT, EPRT) over the session's exchange, its socket, the counter of
// local ports it listens on, TLS as the session has it, accepting only the server, and
// the wait until it stands. A failure on it is marked in the session's record.

#include "CSocketObject.h"

#include <QHostAddress>
#include <QString>

class FtpSession;

class FtpDataConnection
{
public:
    // The socket is a child of the session, and its events wake the session's waits.
    explicit FtpDataConnection(FtpSession &session);

    CSocketObject *Socket() const { return m_socket; }


    // Passive (PASV, or EPSV over IPv6 or where PASV is refused): connected to the port the
    // server names, on the server we talk to; active (PORT, or EPRT over IPv6): listening,
    // the server told where. False with the session's error set; raises as ErrorPath does.
    bool Open(bool passive);
    // The command that names our listening address: PORT for IPv4, EPRT otherwise (RFC 2428).
    static void ActiveCommand(const QHostAddress &local, qint16 port, QString *command, QString *argument);
    // True once the connection stands; a TLS one also needs its handshake done unless
    // `handshakeDone` is false (the server may hold it until the transfer command). False after
    // a time-out (the failure marked) or stop; throws FtpPlatformError when it failed or closed.
    // With `replyEnds`, a reply on the control connection (a 425 after the 150) ends the wait
    // too: false, the reply left for the transfer's own wait to take.
    bool WaitConnectedOrThrow(bool handshakeDone = true, bool replyEnds = false);

    // Stands: connected, or negotiating TLS when the handshake may wait (`handshakeDone` false).
    bool Standing(bool handshakeDone) const;
    // Closing, closed or in error.
    bool Done() const;
    // A transfer's wait timed out while still listening: the server never opened it.
    void NoteTimedOut();

private:
    bool Passive();
    bool MakePassive(const QString &reply);
    bool Active();
    // Accepts a request from the server's address only; anyone else is turned away.
    void Accept(int requestID);
    // Passive: connects to `port` of the server the control connection talks to.
    void ConnectTo(const QHostAddress &host, quint16 port);
    // Active: listens on the next free port of the counter at `local` and returns it; throws
    // FtpPlatformError 10048 (and marks the failure) when no port can be listened on.
    qint16 ListenOrThrow(const QHostAddress &local);
    // After a wait that ended: throws the socket's failure (marked), or 10053 when it closed.
    void ThrowUnlessStanding(bool handshakeDone);
    // TLS as the control connection has it when protected, the handshake held until the
    // transfer command's preliminary reply (a server may take an early one as a protocol error).
    void Prepare();
    qint16 NextPort();

    FtpSession &m_session;
    CSocketObject *m_socket;
    qint16 m_portCounter = 0;
};
