// Explicit FTPS (RFC 4217) steps of CFtpConnection: AUTH TLS before the login,
// PBSZ and PROT after it, and TLS on every data connection that follows.

#include "CFtpConnection.h"

#include "FtpReply.h"

bool CFtpConnection::ParseTlsPolicy(const QString &text, TlsPolicy *policy)
{
    const QString value = text.trimmed().toLower();
    if (value.isEmpty() || value == QLatin1String("off"))
        *policy = TlsPolicy::Off;
    else if (value == QLatin1String("try"))
        *policy = TlsPolicy::Try;
    else if (value == QLatin1String("required"))
        *policy = TlsPolicy::Required;
    else
        return false;
    return true;
}

int CFtpConnection::ServerOffersTls()
{
    QString reply;
    if (!Exchange(QStringLiteral("FEAT"), nullptr, reply))
        return -1;
    return GetResponseCode(reply) == 211 && FtpReply::FeaturesOfferAuthTls(reply) ? 1 : 0;
}

// True when the login may go on: over TLS, or in plain text where the policy allows it.
// Throws FtpPlatformError (mapped to 70 or 71) when the handshake fails.
bool CFtpConnection::NegotiateTlsOrThrow()
{
    m_data.SetProtected(false);
    if (m_tlsPolicy == TlsPolicy::Off)
        return true;
    if (!CSocketObject::TlsSupported())
        throw FtpPlatformError(CSocketObject::ErrorTlsHandshake, QStringLiteral("TLS is not available on this system."));
    if (m_tlsPolicy == TlsPolicy::Try) {
        const int offered = ServerOffersTls();
        if (offered <= 0)
            return offered == 0;  // no reply at all: the time-out (58) ends Connect
    }

    QList<QSslCertificate> extraCa;
    if (!m_caFile.isEmpty()) {
        QString why;
        extraCa = CSocketObject::LoadCaFile(m_caFile, &why);
        if (extraCa.isEmpty())
            throw FtpPlatformError(CSocketObject::ErrorTlsHandshake, why);
    }

    const QString mechanism = QStringLiteral("TLS");
    QString reply;
    if (!Exchange(QStringLiteral("AUTH"), &mechanism, reply))
        return false;
    if (GetResponseCode(reply) != 234) {
        // Refused: the password must not follow in clear text.
        SetError(FtpErrorTlsRefused,
                 QStringLiteral("The server refused AUTH TLS (%1); the login was not sent.").arg(reply.trimmed()));
        wscControl->Close();
        return false;
    }
    wscControl->setTlsPeerName(m_FtpServer);
    wscControl->setTlsCaCertificates(extraCa);
    wscControl->setTlsSession(QByteArray());
    m_data.Socket()->setTlsPeerName(m_FtpServer);
    m_data.Socket()->setTlsCaCertificates(extraCa);
    wscControl->StartTls();
    const WaitEnd end = WaitFor([this] { return wscControl->state() != CSocketObject::sckNegotiating; });
    if (end != WaitEnd::Met) {
        wscControl->Abort();
        return false;
    }
    CheckSocketOrThrow(wscControl);
    if (!wscControl->IsEncrypted())
        throw FtpPlatformError(CSocketObject::ErrorTlsHandshake,
                               QStringLiteral("The server closed the connection during the TLS handshake."));
    // Nothing sent in clear after the 234 may count as a reply over TLS.
    m_control.Reset();
    return true;
}

// After the login over TLS: data connections protected too, or the connection fails.
bool CFtpConnection::ProtectDataChannel()
{
    if (!wscControl->IsEncrypted())
        return true;
    const QString zero = QStringLiteral("0");
    const QString protect = QStringLiteral("P");
    if (!SimpleCommand("ProcessPBSZCommand", QStringLiteral("PBSZ"), &zero, 200))
        return false;
    if (!SimpleCommand("ProcessPROTCommand", QStringLiteral("PROT"), &protect, 200))
        return false;
    m_data.SetProtected(true);
    return true;
}
