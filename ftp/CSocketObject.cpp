// CSocketObject: connecting (a race of addresses), listening, sending (gathered writes),
// reading, the error numbers. TLS is in CSocketObjectTls.cpp; the system's side (the
// lingering close, the TCP state at the end, keepalive, urgent data, the kernel's file
// send) in CSocketObjectPlatform.cpp.
#include "CSocketObject.h"

#include "FtpErrors.h"
#include "SocketPlatform.h"

#include <QFile>
#include <QMetaObject>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <utility>

#include <functional>
#include <memory>

Q_LOGGING_CATEGORY(lcFtpUpload, "tovali.ftp.upload", QtWarningMsg)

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

// Hands out accepted connections as TLS-capable sockets when asked to.
class ListeningServer : public QTcpServer
{
public:
    ListeningServer(bool tls, QObject *parent) : QTcpServer(parent), m_tls(tls) {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (!m_tls) {
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        addPendingConnection(socket);
    }

private:
    bool m_tls;
};

// A short reason for a certificate that did not verify, naming the cause a user can act on.
QString certificateFailureText(const QList<QSslError> &errors)
{
    QStringList reasons;
    auto add = [&reasons](const QString &reason) {
        if (!reasons.contains(reason))
            reasons << reason;
    };
    for (const QSslError &error : errors) {
        switch (error.error()) {
        case QSslError::CertificateExpired:
            add(QStringLiteral("expired"));
            break;
        case QSslError::CertificateNotYetValid:
            add(QStringLiteral("not yet valid"));
            break;
        case QSslError::HostNameMismatch:
            add(QStringLiteral("wrong name"));
            break;
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::CertificateUntrusted:
            add(QStringLiteral("unknown issuer"));
            break;
        case QSslError::CertificateRevoked:
            add(QStringLiteral("revoked"));
            break;
        default:
            add(error.errorString());
            break;
        }
    }
    QStringList details;
    for (const QSslError &error : errors)
        details << error.errorString();
    details.removeDuplicates();
    return QStringLiteral("The server's TLS certificate was not accepted (%1): %2")
        .arg(reasons.join(QStringLiteral(", ")), details.join(QStringLiteral("; ")));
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
    closeHeldDescriptor();
    ++m_generation;
    m_peerEnd = PeerEnd::Open;
    m_tlsCloseSeen = false;
    m_wasEncrypted = false;
    m_socket = socket;
    socket->setParent(this);
    socket->setReadBufferSize(ReceiveBufferSize);
    connect(socket, &QTcpSocket::stateChanged, this, &CSocketObject::onQtStateChanged);
    connect(socket, &QTcpSocket::readyRead, this, &CSocketObject::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &CSocketObject::onDisconnected);
    connect(socket, &QTcpSocket::bytesWritten, this, &CSocketObject::onBytesWritten);
    connect(socket, &QTcpSocket::errorOccurred, this, &CSocketObject::onQtError);
    if (auto *secure = qobject_cast<QSslSocket *>(socket))
        connect(secure, &QSslSocket::encryptedBytesWritten, this, &CSocketObject::onBytesWritten);
}

void CSocketObject::releaseSocket(bool graceful, bool reportEnd)
{
    stopFileSend();
    m_tlsHeld = false;
    m_sendActive = false;
    m_sendRemaining = 0;
    m_completePending = false;
    if (!m_socket) {
        m_outgoing.resize(0);
        closeHeldDescriptor();
        if (reportEnd && m_peerEnd == PeerEnd::Open)
            m_peerEnd = PeerEnd::Broken;
        return;
    }
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    int held = std::exchange(m_heldFd, -1);
    const bool connected = socket->state() == QAbstractSocket::ConnectedState;
    if (graceful && !m_outgoing.isEmpty() && connected)
        socket->write(m_outgoing);
    m_outgoing.resize(0);
    auto *secure = qobject_cast<QSslSocket *>(socket);
    if (reportEnd) {
        // The peer may not end before we have: an end that came first cut our data short.
        m_peerEnd = connected ? PeerEnd::Open : PeerEnd::Broken;
    }
    if (graceful && connected && (secure || held >= 0 || reportEnd)) {
        // Everything handed to the system first (over TLS encrypted, then the closing
        // alert; a close asked for earlier can drop what is still being encrypted), then our
        // end of the stream, then the peer's read until it ends.
        if (held < 0 && socket->socketDescriptor() >= 0)
            held = SocketPlatform::duplicate(socket->socketDescriptor());
        LingeringClose::Report report;
        if (reportEnd) {
            QPointer<CSocketObject> self(this);
            const quint64 generation = m_generation;
            report = [self, generation](bool clean) {
                if (self && self->m_generation == generation && self->m_peerEnd == PeerEnd::Open) {
                    self->m_peerEnd = clean ? PeerEnd::Clean : PeerEnd::Broken;
                    emit self->StateChanged();
                }
            };
        }
        QPointer<LingeringClose> linger = held >= 0 ? new LingeringClose(held, report) : nullptr;
        if (!linger && report)
            report(false);
        auto done = std::make_shared<bool>(false);
        auto finished = [socket, linger, done](bool broke) {
            if (*done)
                return;
            *done = true;
            if (linger) {
                if (broke)
                    linger->fail();
                else
                    linger->start();
            }
            socket->deleteLater();
        };
        connect(socket, &QTcpSocket::disconnected, socket, [finished] { finished(false); });
        connect(socket, &QTcpSocket::errorOccurred, socket, [finished, reportEnd] { finished(reportEnd); });
        if (secure) {
            auto closeWhenFlushed = [secure] {
                if (secure->state() == QAbstractSocket::ConnectedState && secure->bytesToWrite() == 0
                    && secure->encryptedBytesToWrite() == 0)
                    secure->disconnectFromHost();
            };
            connect(secure, &QSslSocket::bytesWritten, secure, closeWhenFlushed);
            connect(secure, &QSslSocket::encryptedBytesWritten, secure, closeWhenFlushed);
            secure->flush();
            closeWhenFlushed();
        } else {
            // Qt closes its descriptor once its buffer has gone out; ours keeps the connection.
            socket->disconnectFromHost();
        }
        if (socket->state() == QAbstractSocket::UnconnectedState)
            finished(false);
        return;
    }
    if (graceful && connected && socket->bytesToWrite() > 0) {
        // Let what was accepted go out, then close; the socket frees itself.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
    } else {
        if (graceful && connected)
            socket->disconnectFromHost();
        else
            socket->abort();
        socket->deleteLater();
    }
    if (held >= 0)
        SocketPlatform::closeDescriptor(held);
}

void CSocketObject::CloseAndLinger()
{
    releaseSocket(true, true);
    Close();
}

void CSocketObject::Close()
{
    cancelAttempts();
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
    const QHostAddress literal(host);
    if (literal.isNull()) {
        // A name: its addresses race once known (Qt alone would give each one 30 s in turn).
        m_connectPort = port;
        setState(sckResolvingHost);
        m_lookupId = QHostInfo::lookupHost(host, this, &CSocketObject::onHostLookedUp);
        return;
    }
    QTcpSocket *socket = newSocket();
    adoptSocket(socket);
    socket->connectToHost(literal, port);
    onQtStateChanged();
}

QTcpSocket *CSocketObject::newSocket()
{
    if (m_tlsMode == TlsMode::Off)
        return new QTcpSocket(this);
    auto *secure = new QSslSocket(this);
    configureTls(secure);
    return secure;
}

void CSocketObject::Connect(const QList<QHostAddress> &addresses, quint16 port)
{
    Abort();
    m_errorNumber = 0;
    m_errorDescription.clear();
    m_connectPort = port;
    raceAddresses(addresses);
}

void CSocketObject::raceAddresses(const QList<QHostAddress> &addresses)
{
    if (addresses.isEmpty()) {
        m_errorNumber = 11001;
        m_errorDescription = FtpErrors::PlatformErrorText(m_errorNumber);
        setState(sckError);
        emit Error(m_errorNumber, m_errorDescription);
        return;
    }
    // RFC 8305: the families alternate, starting with the resolver's first choice.
    QList<QHostAddress> first;
    QList<QHostAddress> other;
    for (const QHostAddress &address : addresses)
        (address.protocol() == addresses.first().protocol() ? first : other).append(address);
    m_candidates.clear();
    for (qsizetype i = 0; i < qMax(first.size(), other.size()); ++i) {
        if (i < first.size())
            m_candidates.append(first[i]);
        if (i < other.size())
            m_candidates.append(other[i]);
    }
    setState(sckHostResolved);
    startNextAttempt();
}

void CSocketObject::onHostLookedUp(const QHostInfo &info)
{
    if (info.lookupId() != m_lookupId)
        return;
    m_lookupId = -1;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        m_errorNumber = info.error() == QHostInfo::HostNotFound ? 11001 : 11002;
        m_errorDescription = info.errorString();
        setState(sckError);
        emit Error(m_errorNumber, m_errorDescription);
        return;
    }
    raceAddresses(info.addresses());
}

void CSocketObject::startNextAttempt()
{
    if (m_candidates.isEmpty())
        return;
    QTcpSocket *attempt = newSocket();
    m_attempts.append(attempt);
    connect(attempt, &QTcpSocket::stateChanged, this, [this, attempt] { onAttemptStateChanged(attempt); });
    connect(attempt, &QTcpSocket::errorOccurred, this, [this, attempt] { onAttemptFailed(attempt); });
    attempt->connectToHost(m_candidates.takeFirst(), m_connectPort);
    if (!m_candidates.isEmpty()) {
        if (!m_attemptTimer) {
            m_attemptTimer = new QTimer(this);
            m_attemptTimer->setSingleShot(true);
            connect(m_attemptTimer, &QTimer::timeout, this, &CSocketObject::startNextAttempt);
        }
        m_attemptTimer->start(ConnectAttemptDelayMs);
    }
}

void CSocketObject::onAttemptStateChanged(QTcpSocket *attempt)
{
    if (attempt->state() != QAbstractSocket::ConnectedState || !m_attempts.contains(attempt))
        return;
    m_attempts.removeOne(attempt);
    attempt->disconnect(this);
    cancelAttempts();
    adoptSocket(attempt);
    if (auto *secure = qobject_cast<QSslSocket *>(attempt))
        configureTls(secure);
    onQtStateChanged();
    if (attempt->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &CSocketObject::onReadyRead, Qt::QueuedConnection);
}

void CSocketObject::onAttemptFailed(QTcpSocket *attempt)
{
    if (!m_attempts.removeOne(attempt))
        return;
    m_errorNumber = winsockNumber(attempt->error(), true);
    m_errorDescription = attempt->errorString();
    attempt->disconnect(this);
    attempt->abort();
    attempt->deleteLater();
    if (!m_candidates.isEmpty()) {
        // No need to wait out the delay: the next address at once.
        if (m_attemptTimer)
            m_attemptTimer->stop();
        startNextAttempt();
        return;
    }
    if (m_attempts.isEmpty()) {
        setState(sckError);
        emit Error(m_errorNumber, m_errorDescription);
    }
}

void CSocketObject::cancelAttempts()
{
    if (m_attemptTimer)
        m_attemptTimer->stop();
    m_candidates.clear();
    m_lookupId = -1;
    for (QTcpSocket *attempt : std::as_const(m_attempts)) {
        attempt->disconnect(this);
        attempt->abort();
        attempt->deleteLater();
    }
    m_attempts.clear();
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
    m_server = new ListeningServer(m_tlsMode != TlsMode::Off, this);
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
    holdDescriptor();
    if (auto *secure = qobject_cast<QSslSocket *>(socket))
        configureTls(secure);
    if (socket->state() != QAbstractSocket::ConnectedState) {
        setState(sckClosing);
    } else if (m_tlsMode == TlsMode::AtConnect && m_tlsHold) {
        m_tlsHeld = true;
        setState(sckNegotiating);
    } else if (m_tlsMode == TlsMode::AtConnect) {
        beginHandshake();
    }
    else
        setState(sckConnected);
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
        if (m_state == sckNegotiating || IsEncrypted())
            break;
        holdDescriptor();
        if (m_tlsMode == TlsMode::AtConnect && m_tlsHold) {
            m_tlsHeld = true;
            setState(sckNegotiating);
        } else if (m_tlsMode == TlsMode::AtConnect) {
            beginHandshake();
        } else {
            setState(sckConnected);
        }
        break;
    default:
        break;
    }
}

void CSocketObject::onReadyRead()
{
    if (!m_socket)
        return;
    if (clearTextBeforeHandshake())
        return;
    // A TLS socket signals every record it decrypts (a few KiB): one arrival for all
    // that one pass decrypted, once the pass is over.
    if (qobject_cast<QSslSocket *>(m_socket) && IsEncrypted()) {
        if (!m_arrivalQueued) {
            m_arrivalQueued = true;
            QMetaObject::invokeMethod(this, &CSocketObject::deliverArrival, Qt::QueuedConnection);
        }
        return;
    }
    deliverArrival();
}

void CSocketObject::deliverArrival()
{
    m_arrivalQueued = false;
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
    if (clearTextBeforeHandshake())
        return;
    if (m_peerEnd == PeerEnd::Open && m_state != sckNegotiating)
        m_peerEnd = endOfStream();
    // Known now; our end follows at once, as a server may wait for it before its final reply.
    closeHeldDescriptor();
    // Whatever arrived before the close is delivered before the state says so.
    if (m_socket->bytesAvailable() > 0) {
        QPointer<CSocketObject> guard(this);
        emit DataArrival(m_socket->bytesAvailable());
        if (!guard || !m_socket)
            return;
    }
    if (m_state == sckNegotiating) {
        failTls(ErrorTlsHandshake, QStringLiteral("The server closed the connection during the TLS handshake."));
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
    if (m_state == sckNegotiating || error == QAbstractSocket::SslHandshakeFailedError) {
        if (!m_tlsErrors.isEmpty())
            failTls(ErrorTlsCertificate, certificateFailureText(m_tlsErrors));
        else if (error == QAbstractSocket::RemoteHostClosedError)
            failTls(ErrorTlsHandshake, QStringLiteral("The server closed the connection during the TLS handshake."));
        else
            failTls(ErrorTlsHandshake, QStringLiteral("TLS handshake failed: %1").arg(m_socket->errorString()));
        return;
    }
    if (error == QAbstractSocket::RemoteHostClosedError) {
        // The peer's TLS close alert: its end is closed. Ours closes too, as a server
        // may wait for that before it reports the transfer (a plain close is seen through disconnected()).
        if (IsEncrypted() || qobject_cast<QSslSocket *>(m_socket)) {
            // The alert itself, or a bare end of the connection under the TLS layer.
            if (m_socket->errorString() == QSslSocket::tr("The TLS/SSL connection has been closed"))
                m_tlsCloseSeen = true;
            if (m_peerEnd == PeerEnd::Open)
                m_peerEnd = endOfStream();
            QPointer<CSocketObject> guard(this);
            if (m_socket->bytesAvailable() > 0)
                emit DataArrival(m_socket->bytesAvailable());
            if (!guard || !m_socket)
                return;
            if (m_state != sckError)
                setState(sckClosing);
            m_socket->disconnectFromHost();
        }
        return;
    }
    const bool connecting = m_state == sckResolvingHost || m_state == sckHostResolved || m_state == sckConnecting;
    m_errorNumber = winsockNumber(error, connecting);
    m_errorDescription = m_socket->errorString();
    m_peerEnd = PeerEnd::Broken;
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

qint64 CSocketObject::pendingOutput() const
{
    if (!m_socket)
        return 0;
    // A TLS socket reports plain bytes written once encrypted; the encrypted
    // bytes still waiting for the system count too, or memory would grow.
    const auto *secure = qobject_cast<const QSslSocket *>(m_socket);
    return m_socket->bytesToWrite() + (secure ? secure->encryptedBytesToWrite() : 0);
}

qint64 CSocketObject::UnsentBytes() const
{
    return m_outgoing.size() + pendingOutput();
}

bool CSocketObject::pushOutgoing()
{
    // One chunk may wait in Qt's buffer while the system sends the one before: the
    // system's buffer never runs dry between two writes.
    if (!m_socket || m_outgoing.isEmpty() || pendingOutput() >= SendBufferSize)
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
    if (!m_socket || pendingOutput() >= SendBufferSize)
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
        const qint64 queued = pendingOutput();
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
