// CSocketObject's platform parts: descriptors, the TCP state at the end, the lingering
// close, keepalive, urgent data and the kernel's file send. POSIX (sendfile: Linux);
// elsewhere each does the portable least, as its #else says.
#include "CSocketObject.h"
#include "FtpErrors.h"
#include "SocketPlatform.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpSocket>

#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/sendfile.h>
#endif

int SocketPlatform::duplicate(qintptr descriptor)
{
#ifdef Q_OS_UNIX
    return descriptor < 0 ? -1 : ::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0);
#else
    Q_UNUSED(descriptor);
    return -1;
#endif
}

void SocketPlatform::closeDescriptor(int descriptor)
{
#ifdef Q_OS_UNIX
    if (descriptor >= 0)
        ::close(descriptor);
#else
    Q_UNUSED(descriptor);
#endif
}

LingeringClose::LingeringClose(int descriptor, Report report)
    : QObject(QCoreApplication::instance()),
      m_fd(descriptor),
      m_notifier(descriptor, QSocketNotifier::Read, this),
      m_report(std::move(report))
{
    m_notifier.setEnabled(false);
    connect(&m_notifier, &QSocketNotifier::activated, this, &LingeringClose::drain);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &LingeringClose::finish);
}

LingeringClose::~LingeringClose()
{
    SocketPlatform::closeDescriptor(m_fd);
}

void LingeringClose::start()
{
    if (m_started)
        return;
    m_started = true;
#ifdef Q_OS_UNIX
    ::shutdown(m_fd, SHUT_WR);
#endif
    m_notifier.setEnabled(true);
    m_deadline.start(m_report ? ReportedLingerMs : LingerMs);
    drain();
}

void LingeringClose::fail()
{
    m_started = true;
    m_clean = false;
    finish();
}

void LingeringClose::drain()
{
#ifdef Q_OS_UNIX
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count > 0)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        m_clean = count == 0;
        finish();
        return;
    }
#else
    finish();
#endif
}

void LingeringClose::finish()
{
    if (m_report)
        std::exchange(m_report, Report())(m_clean);
    m_notifier.setEnabled(false);
    m_deadline.stop();
    deleteLater();
}

void CSocketObject::holdDescriptor()
{
    if (m_watchEnd && m_heldFd < 0 && m_socket && m_socket->socketDescriptor() >= 0)
        m_heldFd = SocketPlatform::duplicate(m_socket->socketDescriptor());
}

void CSocketObject::closeHeldDescriptor()
{
    if (m_heldFd >= 0)
        SocketPlatform::closeDescriptor(std::exchange(m_heldFd, -1));
}

CSocketObject::PeerEnd CSocketObject::endOfStream() const
{
    // Over TLS only the close alert ends the data: a bare end of the connection may be a cut
    // (RFC 4217, truncation).
    if (m_wasEncrypted)
        return m_tlsCloseSeen ? PeerEnd::Clean : PeerEnd::Broken;
    // The system reads a reset as an end of stream; the connection's state still tells them
    // apart while our duplicate holds it: after the peer's FIN it waits for our close.
#ifdef Q_OS_LINUX
    if (m_heldFd >= 0) {
        tcp_info info{};
        socklen_t length = sizeof info;
        if (::getsockopt(m_heldFd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0)
            return info.tcpi_state == TCP_CLOSE_WAIT ? PeerEnd::Clean : PeerEnd::Broken;
    }
#endif
    return PeerEnd::Clean;
}

void CSocketObject::Reset()
{
#ifdef Q_OS_UNIX
    const int fd = m_socket && m_socket->socketDescriptor() >= 0 ? int(m_socket->socketDescriptor()) : m_heldFd;
    if (fd >= 0) {
        const linger immediate{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
    }
#endif
    Abort();
}

void CSocketObject::SetKeepAlive(int idleSeconds)
{
    if (!m_socket || m_socket->socketDescriptor() < 0)
        return;
#ifdef Q_OS_LINUX
    const int fd = int(m_socket->socketDescriptor());
    const int on = 1;
    const int interval = 10;
    const int count = 6;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#else
    // The system's own timing.
    Q_UNUSED(idleSeconds);
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#endif
}

bool CSocketObject::KeepAliveOn() const
{
    if (!m_socket || m_socket->socketDescriptor() < 0)
        return false;
#ifdef Q_OS_UNIX
    int on = 0;
    socklen_t length = sizeof on;
    return ::getsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_KEEPALIVE, &on, &length) == 0 && on != 0;
#else
    return m_socket->socketOption(QAbstractSocket::KeepAliveOption).toInt() != 0;
#endif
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
#ifdef Q_OS_UNIX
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
#else
    // Without urgent data the abort's bytes go in line.
    SendData(data);
#endif
}

bool CSocketObject::SendFile(int fd, qint64 offset, qint64 length)
{
#ifdef Q_OS_LINUX
    // The kernel sends only what it sees: over TLS the bytes must pass through the TLS layer,
    // and anything queued must go out first to keep the order on the wire.
    if (!m_socket || m_state != sckConnected || fd < 0 || length <= 0 || m_fileFd >= 0 || m_tlsMode != TlsMode::Off
        || IsEncrypted() || m_sendActive || !m_outgoing.isEmpty() || pendingOutput() > 0
        || m_socket->socketDescriptor() < 0)
        return false;
    // Our own descriptor for the connection, so that our watch does not meet Qt's.
    const int socketFd = SocketPlatform::duplicate(m_socket->socketDescriptor());
    if (socketFd < 0)
        return false;
    off_t position = offset;
    ssize_t count = -1;
    do {
        count = ::sendfile(socketFd, fd, &position, size_t(qMin(length, FileSendPiece)));
    } while (count < 0 && errno == EINTR);
    const int error = count < 0 ? errno : 0;
    if (count < 0 && (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ESPIPE)) {
        ::close(socketFd);
        qCDebug(lcFtpUpload, "sendfile refused (%s): read and write", strerror(error));
        return false;
    }
    qCDebug(lcFtpUpload, "sendfile: %lld bytes from %lld", qlonglong(length), qlonglong(offset));
    m_fileFd = fd;
    m_fileOffset = offset + qMax<qint64>(0, count);
    m_fileRemaining = length - qMax<qint64>(0, count);
    m_fileUnreported = qMax<qint64>(0, count);
    // Nothing at all where bytes were due, or a read error: the next piece reports it.
    m_fileEnded = count == 0 || (count < 0 && error != EAGAIN && error != EWOULDBLOCK);
    m_fileNotifier = new QSocketNotifier(socketFd, QSocketNotifier::Write, this);
    connect(m_fileNotifier, &QSocketNotifier::activated, this, &CSocketObject::sendFilePieces);
    return true;
#else
    Q_UNUSED(fd);
    Q_UNUSED(offset);
    Q_UNUSED(length);
    return false;
#endif
}

void CSocketObject::sendFilePieces()
{
#ifdef Q_OS_LINUX
    if (m_fileFd < 0 || !m_fileNotifier || !m_socket)
        return;
    const int socketFd = int(m_fileNotifier->socket());
    qint64 sent = std::exchange(m_fileUnreported, 0);
    bool fileFailed = std::exchange(m_fileEnded, false);
    int socketError = 0;
    // Up to one piece per wake-up: progress and a cancel get their turn in between.
    while (!fileFailed && m_fileRemaining > 0 && sent < FileSendPiece) {
        off_t position = m_fileOffset;
        const ssize_t count =
            ::sendfile(socketFd, m_fileFd, &position, size_t(qMin(m_fileRemaining, FileSendPiece - sent)));
        if (count > 0) {
            m_fileOffset += count;
            m_fileRemaining -= count;
            sent += count;
            continue;
        }
        if (count == 0) {
            fileFailed = true;  // the file is shorter now than when the send began
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN || errno == ETIMEDOUT || errno == ECONNABORTED)
            socketError = errno;
        else
            fileFailed = true;
        break;
    }
    QPointer<CSocketObject> guard(this);
    if (sent > 0) {
        emit SendProgress(sent, m_fileRemaining);
        if (!guard || m_fileFd < 0)
            return;
    }
    if (fileFailed) {
        stopFileSend();
        emit FileSendFailed();
        return;
    }
    if (socketError != 0) {
        stopFileSend();
        m_errorNumber = socketError == ETIMEDOUT ? 10060 : 10054;
        m_errorDescription = QString::fromLocal8Bit(strerror(socketError));
        m_peerEnd = PeerEnd::Broken;
        setState(sckError);
        emit Error(m_errorNumber, m_errorDescription);
        return;
    }
    if (m_fileRemaining == 0) {
        stopFileSend();
        // Every byte is with the system: the send is complete, as for SendData.
        m_sendActive = true;
        scheduleSendComplete();
    }
#endif
}

void CSocketObject::stopFileSend()
{
    m_fileFd = -1;
    m_fileRemaining = 0;
    m_fileUnreported = 0;
    m_fileEnded = false;
    if (m_fileNotifier) {
        QSocketNotifier *notifier = std::exchange(m_fileNotifier, nullptr);
        const int socketFd = int(notifier->socket());
        notifier->setEnabled(false);
        notifier->disconnect(this);
        notifier->deleteLater();
        SocketPlatform::closeDescriptor(socketFd);
    }
}
