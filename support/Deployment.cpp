/*
 * Holds a deployment's fixed values as one string per key, starting from the defaults of a single
 * table and overwritten key by key from INI files. A row's position in the table is its key's enum
 * value, so info(), defaults(), overlay() and the value array all index by the same number. Values
 * stay text until number() parses them, and rows marked secret never appear in describe() or in
 * number()'s error. A process-wide copy starts as the defaults and is replaced through
 * setCurrent().
 */
#include "Deployment.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <stdexcept>

namespace {

// One row per key: its name in the file, its default text, whether it is kept out of logs and
// error texts, and whether it is meant as a number.
struct KeyInfo
{
    DeploymentKey key;
    const char *name;
    const char *defaultValue;
    bool secret;
    bool numeric;
};

// The one table of deployment values. Order follows the enum.
const KeyInfo kKeys[] = {
    {DeploymentKey::ServiceBaseUrl, "service/base_url", "http://www.tovali.com/wenku", false, false},
    {DeploymentKey::DocPageBase, "service/doc_page_base", "https://wenku.baidu.com/view/", false, false},
    {DeploymentKey::MakerHomeUrl, "service/maker_home_url", "http://www.tovali.com", false, false},
    {DeploymentKey::ServiceEncoding, "service/encoding", "GBK", false, false},
    {DeploymentKey::ServiceRetryPauseMs, "service/retry_pause_ms", "30000", false, true},
    {DeploymentKey::ServiceIdleReaskMs, "service/idle_reask_ms", "60000", false, true},
    {DeploymentKey::ServiceReaskCapMs, "service/reask_cap_ms", "600000", false, true},
    {DeploymentKey::ReportResendPauseMs, "service/report_resend_pause_ms", "3000", false, true},
    {DeploymentKey::UploadHost, "upload/host", "up.tovali.com", false, false},
    {DeploymentKey::UploadPort, "upload/port", "21", false, true},
    {DeploymentKey::UploadUser, "upload/user", "tovaliwenku_huzhu_up", false, false},
    {DeploymentKey::UploadPassword, "upload/password", "Hb8%qz(4mN2t6w0j", true, false},
    {DeploymentKey::UploadTimeout, "upload/timeout", "120", false, true},
    {DeploymentKey::UploadRetryPause, "upload/retry_pause_ms", "3000", false, true},
    {DeploymentKey::UploadDataMode, "upload/data_mode", "auto", false, false},
    {DeploymentKey::UploadEncoding, "upload/encoding", "GBK", false, false},
    {DeploymentKey::UploadTls, "upload/tls", "off", false, false},
    {DeploymentKey::UploadCaFile, "upload/ca_file", "", false, false},
    {DeploymentKey::SettingsDbPassword, "settings/db_password", "Kp7#wd2!Rx9&bn", true, false},
    {DeploymentKey::MkeyMultiplier, "identity/mkey_multiplier", "73129", false, true},
    {DeploymentKey::DkeyAddend, "identity/dkey_addend", "13572468", false, true},
    {DeploymentKey::DkeyMultiplier, "identity/dkey_multiplier", "7", false, true},
    {DeploymentKey::YkeyAddend, "identity/ykey_addend", "246813579", false, true},
    {DeploymentKey::YkeyMultiplier, "identity/ykey_multiplier", "3", false, true},
    {DeploymentKey::SkeyXp, "identity/skey_xp", "5190237", false, true},
    {DeploymentKey::SkeyWin7, "identity/skey_win7", "8046152", false, true},
};
constexpr int kKeyCount = int(sizeof(kKeys) / sizeof(kKeys[0]));
// Checks only the count; a row placed out of enum order would still compile and give one key
// another key's name and default.
static_assert(kKeyCount == int(DeploymentKey::SkeyWin7) + 1, "one table row per key");

const KeyInfo &info(DeploymentKey key)
{
    // The cast value is both the table row and the slot in m_values, which holds only while kKeys
    // lists the keys in enum order.
    const int index = int(key);
    if (index < 0 || index >= kKeyCount)
        throw std::out_of_range("unknown deployment key");
    return kKeys[index];
}

// Reads the known keys of one INI file over `values`; other keys are ignored.
void overlay(QString *values, const QString &fileName)
{
    QSettings file(fileName, QSettings::IniFormat);
    // A file that exists but cannot be read stops loading instead of leaving the earlier values in
    // place.
    if (file.status() != QSettings::NoError)
        throw std::runtime_error(
            QStringLiteral("deployment file %1 cannot be read").arg(fileName).toStdString());
    for (const KeyInfo &row : kKeys) {
        const QString name = QString::fromLatin1(row.name);
        // A key absent from the file keeps what the defaults or an earlier file set.
        if (!file.contains(name))
            continue;
        // Every value is stored as text here, whatever its row's numeric flag; number() checks it
        // only when asked.
        const QVariant value = file.value(name);
        // An unquoted comma makes QSettings split the value; put it back together.
        values[int(row.key)] = value.userType() == QMetaType::QStringList
            ? value.toStringList().join(QLatin1Char(','))
            : value.toString();
    }
}

Deployment &currentInstance()
{
    // A function-local static built from the defaults on first use, so current() never sees an
    // unset instance and setCurrent() assigns into this same object.
    static Deployment instance = Deployment::defaults();
    return instance;
}

}  // namespace

Deployment Deployment::defaults()
{
    Deployment deployment;
    // Every slot gets its row's default, so no slot is left unfilled.
    for (const KeyInfo &row : kKeys)
        deployment.m_values[int(row.key)] = QString::fromUtf8(row.defaultValue);
    return deployment;
}

Deployment Deployment::load(const QString &programDir)
{
    Deployment deployment = defaults();
    // A missing file beside the program is simply skipped; only the file named by the environment
    // variable must exist.
    const QString besideProgram = QDir(programDir).filePath(QStringLiteral("tovali.conf"));
    if (QFileInfo(besideProgram).isFile())
        overlay(deployment.m_values, besideProgram);
    const QString named = qEnvironmentVariable("TOVALI_DEPLOYMENT");
    if (!named.isEmpty()) {
        // A named file that is not there must not silently fall back to the real servers.
        if (!QFileInfo(named).isFile())
            throw std::runtime_error(
                QStringLiteral("deployment file %1 (TOVALI_DEPLOYMENT) does not exist").arg(named).toStdString());
        // Read last, so its keys win over both the defaults and the file beside the program.
        overlay(deployment.m_values, named);
    }
    return deployment;
}

QString Deployment::text(DeploymentKey key) const
{
    // Called only for its range check: a key outside the table throws std::out_of_range instead of
    // indexing past m_values.
    info(key);
    return m_values[int(key)];
}

qint64 Deployment::number(DeploymentKey key) const
{
    const KeyInfo &row = info(key);
    bool ok = false;
    // Surrounding spaces are allowed: " 3000 " gives 3000, while "3000ms" or an empty value fails
    // and throws.
    const qint64 value = m_values[int(key)].trimmed().toLongLong(&ok);
    if (!ok) {
        // A secret row's value never goes into the message, only "(hidden)".
        const QString shown = row.secret ? QStringLiteral("(hidden)")
                                         : QLatin1Char('"') + m_values[int(key)] + QLatin1Char('"');
        throw std::runtime_error(QStringLiteral("deployment value %1 is not a whole number: %2")
                                     .arg(QString::fromLatin1(row.name), shown)
                                     .toStdString());
    }
    return value;
}

QString Deployment::name(DeploymentKey key)
{
    return QString::fromLatin1(info(key).name);
}

bool Deployment::isSecret(DeploymentKey key)
{
    return info(key).secret;
}

QList<DeploymentKey> Deployment::keys()
{
    QList<DeploymentKey> all;
    for (const KeyInfo &row : kKeys)
        all.append(row.key);
    return all;
}

QString Deployment::describe() const
{
    QStringList lines;
    for (const KeyInfo &row : kKeys) {
        const QString value = row.secret ? QStringLiteral("(hidden)") : m_values[int(row.key)];
        lines.append(QString::fromLatin1(row.name) + QStringLiteral(" = ") + value);
    }
    return lines.join(QLatin1Char('\n'));
}

const Deployment &Deployment::current()
{
    return currentInstance();
}

void Deployment::setCurrent(const Deployment &deployment)
{
    // Copies over the shared instance; references taken earlier from current() stay valid and now
    // see the new values.
    currentInstance() = deployment;
}

QDebug operator<<(QDebug debug, const Deployment &deployment)
{
    // Restores the stream's quoting after noquote(), so later output to the same QDebug is
    // unaffected.
    QDebugStateSaver saver(debug);
    debug.noquote() << "Deployment(" << deployment.describe().replace(QLatin1Char('\n'), QStringLiteral("; "))
                    << ")";
    return debug;
}
