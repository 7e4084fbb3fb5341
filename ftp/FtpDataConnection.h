#pragma once
// The data connection of one transfer, apart from the control connection: its socket, the
// counter of local ports it listens on, whether it is protected (PROT P), and whether the last
// operation failed on it. The connection runs the commands that open it (PASV, EPSV, PORT,
// EPRT) and the wait; this piece opens, listens, accepts only the server, and says when it stands.

#include "CSocketObject.h"

#include <QHostAddress>
#include <QString>

class QObject;

class FtpDataConnection
{
public:
    // The socket is a child of `owner`, which deletes it.
    explicit FtpDataConnection(QObject *owner);

    CSocketObject *Socket() const { return m_socket; }

    // PROT P accepted in this session: every data connection is TLS.
    bool Protected() const { return m_protected; }
    void SetProtected(bool value) { m_protected = value; }
    // The last operation failed on the data connection (425, none within the time-out, no
    // port to listen on): worth a try in the other mode.
    bool Failed() const { return m_failed; }
    void MarkFailed() { m_failed = true; }
    void ClearFailed() { m_failed = false; }

    // Passive: connects to `port` of the server the control connection talks to.
    void ConnectTo(const QHostAddress &host, quint16 port, const CSocketObject *control);
    // Active: listens on the next free port of the counter at `local` and returns it; throws
    // FtpPlatformError 10048 (and marks the failure) when no port can be listened on.
    qint16 ListenOrThrow(const QHostAddress &local, const CSocketObject *control);
    // The command that names our listening address: PORT for IPv4, EPRT otherwise (RFC 2428).
    static void ActiveCommand(const QHostAddress &local, qint16 port, QString *command, QString *argument);
    // Accepts a request from the server's address only; anyone else is turned away.
    void Accept(int requestID, const QHostAddress &server);

    // Stands: connected, or negotiating TLS when the handshake may wait (`handshakeDone` false).
    bool Standing(bool handshakeDone) const;
    // Closing, closed or in error.
    bool Done() const;
    // No data connection came within the time-out: stop listening so the server gives up too.
    void GiveUp();
    // After a wait that ended: throws the socket's failure (marked), or 10053 when it closed.
    void ThrowUnlessStanding(bool handshakeDone);
    // A wait that timed out while still listening: the server never opened it.
    void NoteTimedOut();

private:
    // TLS as the control connection has it when protected, the handshake held until the
    // transfer command's preliminary reply (a server may take an early one as a protocol error).
    void Prepare(const CSocketObject *control);
    qint16 NextPort();

    CSocketObject *m_socket;
    qint16 m_portCounter = 0;
    bool m_protected = false;
    bool m_failed = false;
};
