// CSocketObject's TLS: the handshake's settings (trust, session resumption), its outcome,
// and the certificate's names matched as RFC 6125 says. The rest of the object is in
// CSocketObject.cpp.
#include "CSocketObject.h"

#include "FtpErrors.h"

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// The system's trusted roots, read once per process.
const QList<QSslCertificate> &systemCaCertificates()
{
    static const QList<QSslCertificate> certificates = QSslConfiguration::systemCaCertificates();
    return certificates;
}

// One DNS name of a certificate against the host name (both lower case, no trailing dot).
bool dnsNameMatches(QString pattern, const QString &host)
{
    pattern = pattern.toLower();
    if (pattern.endsWith(QLatin1Char('.')))
        pattern.chop(1);
    if (pattern.isEmpty())
        return false;
    if (!pattern.startsWith(QLatin1String("*.")))
        return !pattern.contains(QLatin1Char('*')) && pattern == host;
    // "*.example.com": exactly one more label, never for a bare suffix ("*.com") or an IDN label.
    const QString suffix = pattern.mid(1);  // ".example.com"
    if (suffix.count(QLatin1Char('.')) < 2 || suffix.contains(QLatin1Char('*')))
        return false;
    if (!host.endsWith(suffix))
        return false;
    const QString label = host.left(host.size() - suffix.size());
    return !label.isEmpty() && !label.contains(QLatin1Char('.')) && !label.startsWith(QLatin1String("xn--"));
}

}  // namespace

bool CSocketObject::CertificateNamesHost(const QSslCertificate &certificate, const QString &host)
{
    if (certificate.isNull())
        return false;
    QString name = host.trimmed();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    const auto alternatives = certificate.subjectAlternativeNames();
    const QHostAddress address(name);
    if (!address.isNull()) {
        for (auto it = alternatives.constFind(QSsl::IpAddressEntry);
             it != alternatives.constEnd() && it.key() == QSsl::IpAddressEntry; ++it) {
            if (QHostAddress(it.value()).isEqual(address, QHostAddress::StrictConversion))
                return true;
        }
        return false;
    }
    QString ace = QString::fromLatin1(QUrl::toAce(name)).toLower();
    if (ace.endsWith(QLatin1Char('.')))
        ace.chop(1);
    if (ace.isEmpty())
        return false;
    if (!alternatives.isEmpty()) {
        for (auto it = alternatives.constFind(QSsl::DnsEntry);
             it != alternatives.constEnd() && it.key() == QSsl::DnsEntry; ++it) {
            if (dnsNameMatches(it.value(), ace))
                return true;
        }
        return false;
    }
    for (const QString &common : certificate.subjectInfo(QSslCertificate::CommonName)) {
        if (dnsNameMatches(common, ace))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// TLS

bool CSocketObject::TlsSupported()
{
    return QSslSocket::supportsSsl();
}

QList<QSslCertificate> CSocketObject::LoadCaFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Can't read the CA file %1: %2").arg(path, file.errorString());
        return {};
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty() && error)
        *error = QStringLiteral("The CA file %1 holds no PEM certificate.").arg(path);
    return certificates;
}

void CSocketObject::KeepTlsBuffersOnTheHeap()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
#endif
}

void CSocketObject::configureTls(QSslSocket *socket)
{
    connect(socket, &QSslSocket::encrypted, this, &CSocketObject::onEncrypted);
    connect(socket, &QSslSocket::sslErrors, this, &CSocketObject::onSslErrors);
}

void CSocketObject::applyTlsSettings(QSslSocket *socket)
{
    m_tlsErrors.clear();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // A CA file stands alone: a certificate only the system trusts is not the server meant,
    // and the system's store is then never read.
    configuration.setCaCertificates(m_tlsCa.isEmpty() ? systemCaCertificates() : m_tlsCa);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Keeps the session so the data connections can resume it (servers may insist).
    configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    if (!m_tlsSession.isEmpty())
        configuration.setSessionTicket(m_tlsSession);
    socket->setSslConfiguration(configuration);
    socket->setPeerVerifyName(m_tlsPeerName);
}

void CSocketObject::beginHandshake()
{
    auto *socket = qobject_cast<QSslSocket *>(m_socket);
    if (!socket) {
        failTls(ErrorTlsHandshake, QStringLiteral("TLS is not available on this connection."));
        return;
    }
    if (clearTextBeforeHandshake())
        return;
    // The settings as they stand now: the owner may have set them after the TCP connection.
    applyTlsSettings(socket);
    setState(sckNegotiating);
    socket->startClientEncryption();
}

void CSocketObject::setTlsHold(bool hold)
{
    m_tlsHold = hold;
    if (!hold && m_tlsHeld) {
        m_tlsHeld = false;
        if (m_socket && m_state == sckNegotiating)
            beginHandshake();
    }
}

void CSocketObject::StartTls()
{
    if (!m_socket || m_state != sckConnected || IsEncrypted())
        throw FtpPlatformError(40006, FtpErrors::PlatformErrorText(40006));
    if (!qobject_cast<QSslSocket *>(m_socket))
        throw FtpPlatformError(ErrorTlsHandshake, QStringLiteral("TLS was not enabled for this connection."));
    beginHandshake();
}

bool CSocketObject::IsEncrypted() const
{
    const auto *socket = qobject_cast<const QSslSocket *>(m_socket);
    return socket && socket->isEncrypted();
}

QByteArray CSocketObject::TlsSession() const
{
    const auto *socket = qobject_cast<const QSslSocket *>(m_socket);
    return socket && socket->isEncrypted() ? socket->sslConfiguration().sessionTicket() : QByteArray();
}

void CSocketObject::onSslErrors(const QList<QSslError> &errors)
{
    // Never ignored: the handshake fails, and the reasons name the failure.
    m_tlsErrors = errors;
}

void CSocketObject::onEncrypted()
{
    if (!m_socket || m_state != sckNegotiating)
        return;
    // Qt also accepts an address written as a DNS name or in the common name beside other
    // names; those do not name the server.
    if (auto *secure = qobject_cast<QSslSocket *>(m_socket);
        secure && !m_tlsPeerName.isEmpty() && !CertificateNamesHost(secure->peerCertificate(), m_tlsPeerName)) {
        failTls(ErrorTlsCertificate,
                QStringLiteral("The server's TLS certificate was not accepted (wrong name): it does not name %1 "
                               "in its subject alternative names.")
                    .arg(m_tlsPeerName));
        return;
    }
    m_wasEncrypted = true;
    setState(sckConnected);
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &CSocketObject::onReadyRead, Qt::QueuedConnection);
}

void CSocketObject::failTls(qint32 number, const QString &description)
{
    m_errorNumber = number;
    m_errorDescription = description;
    // The state first: the abort below reports a disconnection that must not be taken for a close.
    const bool changed = m_state != sckError;
    m_state = sckError;
    m_peerEnd = PeerEnd::Broken;
    if (m_socket)
        m_socket->abort();
    if (changed)
        emit StateChanged();
    emit Error(m_errorNumber, m_errorDescription);
}

bool CSocketObject::clearTextBeforeHandshake()
{
    // A protected connection carries nothing before its handshake: bytes that come in the clear
    // are not the server's (RFC 4217) and end the connection unread.
    if (m_tlsMode != TlsMode::AtConnect || !m_socket || m_wasEncrypted || m_state == sckError)
        return false;
    auto *secure = qobject_cast<QSslSocket *>(m_socket);
    if (!secure || secure->isEncrypted() || secure->mode() != QSslSocket::UnencryptedMode
        || m_socket->bytesAvailable() <= 0)
        return false;
    failTls(ErrorTlsHandshake, QStringLiteral("Data arrived in clear text on the protected data connection before "
                                              "its TLS handshake; none of it was used."));
    return true;
}
