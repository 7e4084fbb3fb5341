#pragma once
// Fixed values of a deployment: one table of defaults, overridden by
// tovali.conf beside the program and by the file named in $TOVALI_DEPLOYMENT.

#include <QList>
#include <QString>

class QDebug;

enum class DeploymentKey {
    ServiceBaseUrl,      // service host + "/wenku"
    DocPageBase,         // document page base, ends in "/view/"
    MakerHomeUrl,        // maker's home page address
    ServiceEncoding,     // the service's pages without a charset and its call values, "GBK"
    ServiceRetryPauseMs, // the first re-ask after the service could not be reached, 30000
    ServiceIdleReaskMs,  // the re-ask while nothing is on offer, 60000
    ServiceReaskCapMs,   // the re-ask pause grows up to this while the service stays down, 600000
    ReportResendPauseMs, // before an upload's report that could not go out is sent again, 3000
    UploadHost,
    UploadPort,          // 21
    UploadUser,
    UploadPassword,      // secret
    UploadTimeout,       // seconds without progress before an attempt gives up, 120
    UploadRetryPause,    // milliseconds between a failed attempt and the next, 3000
    UploadDataMode,      // "auto" (active, then passive after a data-connection failure), "active", "passive"
    UploadEncoding,      // names on an upload server without UTF8 in FEAT, "GBK" (code page 936)
    UploadTls,           // "off", "try" (explicit FTPS when offered), "required"
    UploadCaFile,        // PEM CA certificates trusted instead of the system's; empty for none
    SettingsDbPassword,  // secret
    MkeyMultiplier,      // five digits
    DkeyAddend,          // eight digits
    DkeyMultiplier,      // one digit
    YkeyAddend,          // nine digits
    YkeyMultiplier,      // one digit
    SkeyXp,              // seven digits
    SkeyWin7,            // seven digits
};

class Deployment
{
public:
    // Defaults, then <programDir>/tovali.conf, then $TOVALI_DEPLOYMENT, later ones winning.
    // Throws std::runtime_error when $TOVALI_DEPLOYMENT names a file that is not there
    // or a file cannot be read.
    static Deployment load(const QString &programDir);
    static Deployment defaults();

    QString text(DeploymentKey key) const;
    qint64 number(DeploymentKey key) const;  // throws std::runtime_error when not a whole number
    static QString name(DeploymentKey key);  // key as written in the file, e.g. "upload/host"
    static bool isSecret(DeploymentKey key);
    static QList<DeploymentKey> keys();  // every key, in table order

    // One "name = value" line per key, secrets shown as "(hidden)".
    QString describe() const;

    // Process-wide instance, set by start-up (defaults until then).
    static const Deployment &current();
    static void setCurrent(const Deployment &deployment);

private:
    QString m_values[int(DeploymentKey::SkeyWin7) + 1];
};

// Same text as describe(): secrets never reach a log.
QDebug operator<<(QDebug debug, const Deployment &deployment);
