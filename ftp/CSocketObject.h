#pragma once
// The asynchronous TCP socket object the FTP component is built on: one object
// that can connect, listen and accept, whose states and events look like those
// of a classic event-driven socket control, with failures numbered as Windows
// Sockets errors. The only place of the component that knows Qt's sockets.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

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
    };
    Q_ENUM(State)

    explicit CSocketObject(QObject *parent = nullptr);
    ~CSocketObject() override;

    State state() const { return m_state; }

    // Ends any connection or listening; allowed in every state. Bytes already
    // accepted by SendData still go out before the connection is closed.
    void Close();
    // Drops the connection at once, discarding what has not gone out.
    void Abort();

    quint16 LocalPort() const;
    void setLocalPort(quint16 port) { m_localPort = port; }
    QHostAddress LocalAddress() const;
    QString LocalIP() const;
    QHostAddress RemoteAddress() const;

    // Returns at once; the outcome shows in state() and in the events.
    void Connect(const QString &host, quint16 port);
    void Connect(const QHostAddress &address, quint16 port);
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

private:
    void adoptSocket(QTcpSocket *socket);
    void releaseSocket(bool graceful);
    void setState(State state);
    void onQtStateChanged();
    void onReadyRead();
    void onDisconnected();
    void onBytesWritten();
    void onQtError();
    void onNewConnection();
    bool pushOutgoing();
    void dispatchSendComplete();
    void scheduleSendComplete();

    State m_state = sckClosed;
    quint16 m_localPort = 0;
    QTcpSocket *m_socket = nullptr;
    QTcpServer *m_server = nullptr;
    QHash<int, QTcpSocket *> m_pending;
    int m_nextRequestId = 1;
    qint32 m_errorNumber = 0;
    QString m_errorDescription;

    // One send in flight: bytes of it not yet handed to the system.
    qint64 m_sendRemaining = 0;
    QByteArray m_outgoing;  // gathered sends not yet handed to the system
    bool m_sendActive = false;
    bool m_completePending = false;
    bool m_dispatching = false;
    bool m_dispatchQueued = false;
};
