#include "CSocketObject.h"

#include "FtpErrors.h"

#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <utility>

#include <cerrno>
#include <sys/socket.h>

namespace {

// Windows Sockets number for a Qt socket error; `connecting` tells a failed
// connection attempt from a connection that broke.
qint32 winsockNumber(QAbstractSocket::SocketError error, bool connecting)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return 10061;
    case QAbstractSocket::RemoteHostClosedError:
        return 10054;
    case QAbstractSocket::HostNotFoundError:
        return 11001;
    case QAbstractSocket::SocketAccessError:
        return 10013;  // WSAEACCES
    case QAbstractSocket::SocketResourceError:
        return 10055;
    case QAbstractSocket::SocketTimeoutError:
        return 10060;
    case QAbstractSocket::NetworkError:
        return connecting ? 10051 : 10053;
    case QAbstractSocket::AddressInUseError:
        return 10048;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return 10049;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return 10043;
    case QAbstractSocket::UnfinishedSocketOperationError:
        return 10036;
    case QAbstractSocket::OperationError:
        return 40020;
    case QAbstractSocket::TemporaryError:
        return 10035;
    default:
        return 10053;
    }
}

}  // namespace

CSocketObject::CSocketObject(QObject *parent) : QObject(parent) {}

CSocketObject::~CSocketObject()
{
    Abort();
}

void CSocketObject::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit StateChanged();
}

void CSocketObject::adoptSocket(QTcpSocket *socket)
{
    m_socket = socket;
    socket->setParent(this);
    socket->setReadBufferSize(ReceiveBufferSize);
    connect(socket, &QTcpSocket::stateChanged, this, &CSocketObject::onQtStateChanged);
    connect(socket, &QTcpSocket::readyRead, this, &CSocketObject::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &CSocketObject::onDisconnected);
    connect(socket, &QTcpSocket::bytesWritten, this, &CSocketObject::onBytesWritten);
    connect(socket, &QTcpSocket::errorOccurred, this, &CSocketObject::onQtError);
}

void CSocketObject::releaseSocket(bool graceful)
{
    m_sendActive = false;
    m_sendRemaining = 0;
    m_completePending = false;
    if (!m_socket) {
        m_outgoing.resize(0);
        return;
    }
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    if (graceful && !m_outgoing.isEmpty() && socket->state() == QAbstractSocket::ConnectedState)
        socket->write(m_outgoing);
    m_outgoing.resize(0);
    if (graceful && socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() > 0) {
        // Let what was accepted go out, then close; the socket frees itself.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
        return;
    }
    if (graceful && socket->state() == QAbstractSocket::ConnectedState)
        socket->disconnectFromHost();
    else
        socket->abort();
    socket->deleteLater();
}

void CSocketObject::Close()
{
    releaseSocket(true);
    if (m_server) {
        m_server->close();
        m_server->disconnect(this);
        m_server->deleteLater();
        m_server = nullptr;
    }
    for (QTcpSocket *pending : std::as_const(m_pending)) {
        pending->abort();
        pending->deleteLater();
    }
    m_pending.clear();
    setState(sckClosed);
}

void CSocketObject::Abort()
{
    releaseSocket(false);
    Close();
}

quint16 CSocketObject::LocalPort() const
{
    if (m_socket)
        return m_socket->localPort();
    if (m_server)
        return m_server->serverPort();
    return m_localPort;
}

QHostAddress CSocketObject::LocalAddress() const
{
    if (m_socket)
        return m_socket->localAddress();
    if (m_server)
        return m_server->serverAddress();
    return {};
}

QString CSocketObject::LocalIP() const
{
    QHostAddress address = LocalAddress();
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    if (ok)
        address = QHostAddress(v4);
    return address.toString();
}

QHostAddress CSocketObject::RemoteAddress() const
{
    return m_socket ? m_socket->peerAddress() : QHostAddress();
}

void CSocketObject::Connect(const QString &host, quint16 port)
{
    Abort();
    m_errorNumber = 0;
    m_errorDescription.clear();
    auto *socket = new QTcpSocket(this);
    adoptSocket(socket);
    socket->connectToHost(host, port);
    onQtStateChanged();
}

void CSocketObject::Connect(const QHostAddress &address, quint16 port)
{
    Connect(address.toString(), port);
}

void CSocketObject::Listen(const QHostAddress &address)
{
    Abort();
    m_errorNumber = 0;
    m_errorDescription.clear();
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &CSocketObject::onNewConnection);
    if (!m_server->listen(address, m_localPort)) {
        const qint32 number = winsockNumber(m_server->serverError(), false);
        const QString text = m_server->errorString();
        m_server->deleteLater();
        m_server = nullptr;
        throw FtpPlatformError(number, text);
    }
    setState(sckListening);
}

void CSocketObject::onNewConnection()
{
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        const int id = m_nextRequestId++;
        m_pending.insert(id, socket);
        socket->setParent(this);
        emit ConnectionRequest(id);
    }
}

QHostAddress CSocketObject::RequestAddress(int requestID) const
{
    QTcpSocket *socket = m_pending.value(requestID);
    return socket ? socket->peerAddress() : QHostAddress();
}

void CSocketObject::Reject(int requestID)
{
    QTcpSocket *socket = m_pending.take(requestID);
    if (socket) {
        socket->abort();
        socket->deleteLater();
    }
}

void CSocketObject::Accept(int requestID)
{
    QTcpSocket *socket = m_pending.take(requestID);
    if (!socket)
        throw FtpPlatformError(40014, FtpErrors::PlatformErrorText(40014));
    Abort();  // stops listening and drops other requests
    adoptSocket(socket);
    if (socket->state() == QAbstractSocket::ConnectedState)
        setState(sckConnected);
    else
        setState(sckClosing);
    if (socket->bytesAvailable() > 0) {
        QMetaObject::invokeMethod(this, &CSocketObject::onReadyRead, Qt::QueuedConnection);
    }
}

void CSocketObject::onQtStateChanged()
{
    if (!m_socket)
        return;
    switch (m_socket->state()) {
    case QAbstractSocket::HostLookupState:
        setState(sckResolvingHost);
        break;
    case QAbstractSocket::ConnectingState:
        setState(sckHostResolved);
        break;
    case QAbstractSocket::ConnectedState:
        setState(sckConnected);
        break;
    default:
        break;
    }
}

void CSocketObject::onReadyRead()
{
    if (!m_socket)
        return;
    const qint64 available = m_socket->bytesAvailable();
    if (available > 0)
        emit DataArrival(available);
}

void CSocketObject::onDisconnected()
{
    if (!m_socket)
        return;
    // Whatever arrived before the close is delivered before the state says so.
    if (m_socket->bytesAvailable() > 0) {
        QPointer<CSocketObject> guard(this);
        emit DataArrival(m_socket->bytesAvailable());
        if (!guard || !m_socket)
            return;
    }
    if (m_state != sckError)
        setState(sckClosing);
}

void CSocketObject::onQtError()
{
    if (!m_socket)
        return;
    const QAbstractSocket::SocketError error = m_socket->error();
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;  // an orderly close by the peer, seen through disconnected()
    const bool connecting = m_state == sckResolvingHost || m_state == sckHostResolved || m_state == sckConnecting;
    m_errorNumber = winsockNumber(error, connecting);
    m_errorDescription = m_socket->errorString();
    setState(sckError);
    emit Error(m_errorNumber, m_errorDescription);
}

void CSocketObject::SendData(const QByteArray &data)
{
    SendData(data.constData(), data.size());
}

void CSocketObject::SendData(const char *data, qsizetype size)
{
    if (!m_socket || m_state != sckConnected)
        throw FtpPlatformError(40006, FtpErrors::PlatformErrorText(40006));
    // Small sends gather here and go to the system in large writes; a send is
    // complete once it has been taken in, as with a socket's send buffer.
    m_outgoing.append(data, size);
    m_sendActive = true;
    m_sendRemaining += size;
    if (m_outgoing.size() >= SendBufferSize)
        pushOutgoing();
    // When still full, the send completes once the system has taken the earlier bytes.
    if (m_outgoing.size() < SendBufferSize)
        scheduleSendComplete();
}

void CSocketObject::SendUrgent(const QByteArray &data)
{
    if (!m_socket || m_state != sckConnected)
        throw FtpPlatformError(40006, FtpErrors::PlatformErrorText(40006));
    // Qt has no urgent send: what is queued goes to the system first, then the
    // urgent bytes straight on the descriptor, so the order on the wire holds.
    if (!m_outgoing.isEmpty()) {
        m_socket->write(std::exchange(m_outgoing, QByteArray()));
    }
    while (m_socket->bytesToWrite() > 0 && m_socket->flush()) {
    }
    const int fd = int(m_socket->socketDescriptor());
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t count = ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_OOB | MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            throw FtpPlatformError(10053, QStringLiteral("The urgent data could not be sent."));
        done += count;
    }
}

bool CSocketObject::pushOutgoing()
{
    if (!m_socket || m_outgoing.isEmpty() || m_socket->bytesToWrite() > 0)
        return false;
    // The socket keeps the array itself (shared, not copied); gathering goes on in a new one.
    const QByteArray chunk = std::exchange(m_outgoing, QByteArray());
    if (chunk.size() >= SendBufferSize)
        m_outgoing.reserve(SendBufferSize);  // a bulk transfer: more of the same follows
    if (m_socket->write(chunk) != chunk.size())
        return false;
    m_socket->flush();
    return true;
}

void CSocketObject::onBytesWritten()
{
    if (!m_socket || m_socket->bytesToWrite() > 0)
        return;
    pushOutgoing();
    if (m_sendActive && !m_completePending && m_outgoing.size() < SendBufferSize)
        scheduleSendComplete();
}

void CSocketObject::scheduleSendComplete()
{
    m_completePending = true;
    if (!m_dispatching && !m_dispatchQueued) {
        m_dispatchQueued = true;
        QMetaObject::invokeMethod(this, &CSocketObject::dispatchSendComplete, Qt::QueuedConnection);
    }
}

void CSocketObject::dispatchSendComplete()
{
    m_dispatchQueued = false;
    if (m_dispatching)
        return;
    QPointer<CSocketObject> guard(this);
    m_dispatching = true;
    // A send made by a SendComplete handler completes in this loop rather than
    // recursively; after a bounded run the rest goes back through the event
    // queue so that other events keep being handled.
    int budget = 256;
    while (m_completePending && m_sendActive && budget-- > 0) {
        m_completePending = false;
        const qint64 sent = m_sendRemaining;
        m_sendRemaining = 0;
        m_sendActive = false;
        const qint64 queued = m_socket ? m_socket->bytesToWrite() : 0;
        if (sent > 0)
            emit SendProgress(sent, queued);
        if (!guard)
            return;
        emit SendComplete();
        if (!guard)
            return;
    }
    m_dispatching = false;
    if (m_completePending && m_sendActive && !m_dispatchQueued) {
        m_dispatchQueued = true;
        QMetaObject::invokeMethod(this, &CSocketObject::dispatchSendComplete, Qt::QueuedConnection);
    }
    // Whatever gathered goes out now, unless earlier bytes still wait for the system.
    pushOutgoing();
}

QByteArray CSocketObject::GetData()
{
    return m_socket ? m_socket->readAll() : QByteArray();
}

qint64 CSocketObject::GetData(char *data, qint64 size)
{
    return m_socket ? m_socket->read(data, size) : -1;
}

qint64 CSocketObject::BytesAvailable() const
{
    return m_socket ? m_socket->bytesAvailable() : 0;
}
