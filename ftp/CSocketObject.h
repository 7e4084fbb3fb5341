#pragma once
// The asynchronous TCP socket object the FTP component is built on: one object
// that can connect, listen and accept, whose states and events look like those
// of a classic event-driven socket control, with failures numbered as Windows
// Sockets errors. The only place of the component that knows Qt's sockets.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

// Which way an upload's bytes go (kernel file send or reading and writing).
Q_DECLARE_LOGGING_CATEGORY(lcFtpUpload)

class QSocketNotifier;
class QSslSocket;
class QHostInfo;
class QTimer;
class QTcpServer;
class QTcpSocket;

class CSocketObject : public QObject
{
    Q_OBJECT

public:
    enum State {
        sckClosed = 0,
        sckOpen = 1,
        sckListening = 2,
        sckConnectionPending = 3,
        sckResolvingHost = 4,
        sckHostResolved = 5,
        sckConnecting = 6,
        sckConnected = 7,
        sckClosing = 8,  // the peer has closed its end, or our close waits for data to go out
        sckError = 9,
        sckNegotiating = 10,  // connected, TLS handshake under way; sending waits for sckConnected
    };
    Q_ENUM(State)

    // How the next connection (Connect or Accept) uses TLS.
    enum class TlsMode {
        Off,        // plain TCP
        OnRequest,  // plain until StartTls (explicit FTPS control connection)
        AtConnect,  // handshake as soon as the TCP connection stands (FTPS data connection)
    };

    // Error numbers of the socket object's own for TLS failures.
    static constexpr qint32 ErrorTlsCertificate = 40701;  // the server's certificate did not verify
    static constexpr qint32 ErrorTlsHandshake = 40702;    // the handshake failed otherwise

    explicit CSocketObject(QObject *parent = nullptr);
    ~CSocketObject() override;

    State state() const { return m_state; }

    // Ends any connection or listening; allowed in every state. Bytes already
    // accepted by SendData still go out before the connection is closed.
    void Close();
    // Drops the connection at once, discarding what has not gone out.
    void Abort();
    // Drops the connection with a reset (RST), so the peer sees a broken transfer, not an end.
    void Reset();
    // Like Close, then reads until the peer's end of the stream: peerEnd() tells how it ended
    // (Clean: its FIN after ours, or over TLS its close_notify after ours; Broken: a reset, an
    // error, or no end within a minute). Over TLS our close_notify goes out before our FIN.
    void CloseAndLinger();

    // How the peer ended the current (or lingering) connection.
    enum class PeerEnd { Open, Clean, Broken };
    PeerEnd peerEnd() const { return m_peerEnd; }
    // Tells a reset from a clean end (the system reports both as an end of stream): the
    // descriptor is held once more while connected. For data connections.
    void setWatchEnd(bool on) { m_watchEnd = on; }
    // TCP keepalive probes after `idleSeconds` without traffic, on the current connection.
    void SetKeepAlive(int idleSeconds);
    bool KeepAliveOn() const;

    // TLS for the next connection. The peer is always the TLS client's server:
    // also on an accepted connection this side is the TLS client.
    void setTlsMode(TlsMode mode) { m_tlsMode = mode; }
    TlsMode tlsMode() const { return m_tlsMode; }
    // The name the server's certificate must carry (the host the user asked for).
    void setTlsPeerName(const QString &name) { m_tlsPeerName = name; }
    // The only certificates trusted when not empty (a CA file, as curl takes one); the
    // system's store otherwise.
    void setTlsCaCertificates(const QList<QSslCertificate> &certificates) { m_tlsCa = certificates; }
    // A session to resume (from TlsSession() of another connection to the same server).
    void setTlsSession(const QByteArray &session) { m_tlsSession = session; }
    // The session of the current connection, for resumption elsewhere; empty when none.
    QByteArray TlsSession() const;
    // While held, a TLS connection (TlsMode::AtConnect) waits before its handshake in
    // sckNegotiating once the TCP connection stands; releasing the hold starts it.
    void setTlsHold(bool hold);
    // Starts the handshake on a connected plain connection (state sckNegotiating,
    // then sckConnected or sckError). Throws FtpPlatformError when not connected.
    void StartTls();
    bool IsEncrypted() const;
    static bool TlsSupported();
    // Qt's TLS layer takes a fresh buffer the size of what arrived (often above 128 KiB) on
    // every pass; with glibc's defaults each one is a new mapping, faulted in page by page,
    // which costs more CPU than the decryption. A program that speaks TLS calls this once at
    // its start, before its threads: it sets the process's allocator to keep them on the heap.
    static void KeepTlsBuffersOnTheHeap();
    // The certificates of a PEM file; empty with *error on failure.
    static QList<QSslCertificate> LoadCaFile(const QString &path, QString *error);
    // Whether `certificate` names `host` as RFC 6125 reads it: an address only against IP
    // entries of subjectAltName, a name only against DNS entries (a wildcard standing for the
    // whole leftmost label), the common name only when there is no subjectAltName at all.
    static bool CertificateNamesHost(const QSslCertificate &certificate, const QString &host);

    quint16 LocalPort() const;
    void setLocalPort(quint16 port) { m_localPort = port; }
    QHostAddress LocalAddress() const;
    QString LocalIP() const;
    QHostAddress RemoteAddress() const;

    // Returns at once; the outcome shows in state() and in the events. A host name's
    // addresses are raced as RFC 8305 says (Connect with a list).
    void Connect(const QString &host, quint16 port);
    void Connect(const QHostAddress &address, quint16 port);
    // Tries the addresses in turn, the next one as soon as the one before fails or after
    // ConnectAttemptDelay without an answer, several in flight; the first to connect is
    // kept and the others dropped. Fails with the last failure when none connects.
    void Connect(const QList<QHostAddress> &addresses, quint16 port);
    static constexpr int ConnectAttemptDelayMs = 250;  // RFC 8305's recommended delay
    // Listens on `address` at the local port set before. Throws FtpPlatformError.
    void Listen(const QHostAddress &address);
    // Takes the pending connection `requestID`; this object then holds it and
    // stops listening. Throws FtpPlatformError for an unknown id.
    void Accept(int requestID);
    // Closes a pending connection without taking it; listening goes on.
    void Reject(int requestID);
    QHostAddress RequestAddress(int requestID) const;

    // Queues bytes for sending; SendComplete follows once they are all accepted
    // by the connection. Throws FtpPlatformError when not connected.
    void SendData(const QByteArray &data);
    void SendData(const char *data, qsizetype size);
    // Sends `length` bytes of the open file `fd` from `offset` straight from the kernel's page
    // cache (sendfile), a piece at a time as the connection takes them: SendProgress after each
    // piece, SendComplete at the end, FileSendFailed when the file ends early or cannot be read.
    // False when that is not possible here (TLS, bytes still queued, a system or file that
    // refuses it): nothing was sent, SendData is the way. The descriptor must stay open meanwhile.
    bool SendFile(int fd, qint64 offset, qint64 length);
    bool FileSendActive() const { return m_fileFd >= 0; }
    // Most bytes sent before control goes back to the event loop (progress, cancel).
    static constexpr qint64 FileSendPiece = 2 * 1024 * 1024;

    // Sends `data` at once as TCP urgent data (its last byte is the urgent one), after
    // whatever SendData queued before. Throws FtpPlatformError when not connected.
    void SendUrgent(const QByteArray &data);
    // Everything that has arrived and not been read yet.
    QByteArray GetData();
    // Reads up to `size` bytes of what has arrived into `data`; the count read.
    qint64 GetData(char *data, qint64 size);
    qint64 BytesAvailable() const;

    // Last asynchronous error (state sckError), numbered as Windows Sockets numbers it.
    qint32 LastErrorNumber() const { return m_errorNumber; }
    QString LastErrorDescription() const { return m_errorDescription; }

    // Bytes given to SendData that the system has not taken yet (gathered here, in Qt's buffer,
    // or encrypted and waiting): what the peer cannot have yet.
    qint64 UnsentBytes() const;

    // Bytes held in user space before they are handed to the system in one go.
    static constexpr qint64 SendBufferSize = 256 * 1024;
    // Most bytes read from the system per arrival, so a fast sender cannot grow memory.
    static constexpr qint64 ReceiveBufferSize = 256 * 1024;

signals:
    void DataArrival(qint64 bytesTotal);
    void ConnectionRequest(int requestID);
    void SendProgress(qint64 bytesSent, qint64 bytesRemaining);
    void SendComplete();
    void Error(qint32 number, const QString &description);
    void StateChanged();
    // A SendFile stopped because the file ended before `length` bytes or could not be read.
    void FileSendFailed();

private:
    // The race of a host name's addresses (Connect with a list).
    void onHostLookedUp(const QHostInfo &info);
    void raceAddresses(const QList<QHostAddress> &addresses);
    void startNextAttempt();
    void onAttemptStateChanged(QTcpSocket *attempt);
    void onAttemptFailed(QTcpSocket *attempt);
    void cancelAttempts();
    QTcpSocket *newSocket();
    void adoptSocket(QTcpSocket *socket);
    void releaseSocket(bool graceful, bool reportEnd = false);
    void setState(State state);
    void onQtStateChanged();
    void onReadyRead();
    void deliverArrival();
    void onDisconnected();
    void onBytesWritten();
    void onQtError();
    void onNewConnection();
    void onEncrypted();
    void onSslErrors(const QList<QSslError> &errors);
    void configureTls(QSslSocket *socket);
    void applyTlsSettings(QSslSocket *socket);
    void beginHandshake();
    void failTls(qint32 number, const QString &description);
    bool pushOutgoing();
    void sendFilePieces();
    void stopFileSend();
    qint64 pendingOutput() const;
    void dispatchSendComplete();
    void scheduleSendComplete();
    void holdDescriptor();
    void closeHeldDescriptor();
    PeerEnd endOfStream() const;
    bool clearTextBeforeHandshake();

    State m_state = sckClosed;
    int m_lookupId = -1;
    QList<QHostAddress> m_candidates;  // addresses not tried yet
    QList<QTcpSocket *> m_attempts;    // connections in flight
    quint16 m_connectPort = 0;
    QTimer *m_attemptTimer = nullptr;
    quint16 m_localPort = 0;
    QTcpSocket *m_socket = nullptr;
    QTcpServer *m_server = nullptr;
    QHash<int, QTcpSocket *> m_pending;
    int m_nextRequestId = 1;
    qint32 m_errorNumber = 0;
    QString m_errorDescription;

    TlsMode m_tlsMode = TlsMode::Off;
    QString m_tlsPeerName;
    QList<QSslCertificate> m_tlsCa;
    QByteArray m_tlsSession;
    QList<QSslError> m_tlsErrors;
    bool m_tlsHold = false;
    bool m_tlsHeld = false;  // an accepted connection waits for the hold to end
    bool m_arrivalQueued = false;

    // One send in flight: bytes of it not yet handed to the system.
    qint64 m_sendRemaining = 0;
    QByteArray m_outgoing;  // gathered sends not yet handed to the system
    bool m_sendActive = false;
    bool m_completePending = false;
    bool m_dispatching = false;
    bool m_dispatchQueued = false;

    // SendFile: the file, where it goes on, what is left, and the watch on the connection's room.
    int m_fileFd = -1;
    qint64 m_fileOffset = 0;
    qint64 m_fileRemaining = 0;
    qint64 m_fileUnreported = 0;  // sent by SendFile itself, reported with the next piece
    bool m_fileEnded = false;     // the file failed already in SendFile
    QSocketNotifier *m_fileNotifier = nullptr;

    bool m_watchEnd = false;
    int m_heldFd = -1;            // a duplicate of the connection's descriptor (setWatchEnd)
    bool m_tlsCloseSeen = false;  // the peer's close_notify arrived
    bool m_wasEncrypted = false;
    PeerEnd m_peerEnd = PeerEnd::Open;
    quint64 m_generation = 0;     // counts connections, so a late linger report finds its own
};
