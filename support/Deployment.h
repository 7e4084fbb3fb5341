#pragma once
// Fixed values of a deployment: one table of defaults, overridden by
// tovali.conf beside the program and by the file named in $TOVALI_DEPLOYMENT.

#include <QString>

enum class DeploymentKey {
    ServiceBaseUrl,      // service host + "/wenku"
    DocPageBase,         // document page base, ends in "/view/"
    MakerHomeUrl,        // maker's home page address
    UploadHost,
    UploadPort,          // 21
    UploadUser,
    UploadPassword,      // secret
    UploadTimeout,       // seconds per wait, 18000
    UploadDataMode,      // "auto" (active, then passive after a data-connection failure), "active", "passive"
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
    static Deployment load(const QString &programDir);
    static Deployment defaults();

    QString text(DeploymentKey key) const;
    qint64 number(DeploymentKey key) const;  // throws std::runtime_error when not a whole number
    static QString name(DeploymentKey key);  // key as written in the file, e.g. "upload/host"
    static bool isSecret(DeploymentKey key);

    // Process-wide instance, set by start-up (defaults until then).
    static const Deployment &current();
    static void setCurrent(const Deployment &deployment);

private:
    QString m_values[int(DeploymentKey::SkeyWin7) + 1];
};
