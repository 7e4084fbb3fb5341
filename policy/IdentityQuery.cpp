/*
 * Builds the installation's identity query from three inputs: constants read from the deployment,
 * readings of the clock, system and generator, and the volunteer's mkey value. Build takes dkey
 * from DkeyDateNumber and ykey from mkey, each shifted by its addend and scaled by its multiplier,
 * and picks skey by the Windows version name. It masks the three derived numbers in the run log,
 * then joins all values, each passed through EncodeValue, in a fixed order.
 */
#include "IdentityQuery.h"

#include "support/Deployment.h"
#include "support/Module1.h"
#include "support/RunLog.h"
#include "ServiceUrls.h"
#include "support/TextForms.h"

#include <QDate>
#include <QStringList>

#include <algorithm>

namespace Identity {

namespace {
const QString WindowsXp = QStringLiteral("Windows xp");
const QString Windows7 = QStringLiteral("Windows 7");

// Days since 1899-12-30 plus the elapsed fraction of the day: noon on 1899-12-31 gives 1 +
// 43200000 / 86400000 = 1.5.
double OleAutomationDate(const QDateTime &reading)
{
    const qint64 days = QDate(1899, 12, 30).daysTo(reading.date());
    return double(days) + double(reading.time().msecsSinceStartOfDay()) / 86400000.0;
}
}  // namespace

Constants Constants::fromDeployment(const Deployment &deployment)
{
    Constants c;
    c.mkeyMultiplier = deployment.number(DeploymentKey::MkeyMultiplier);
    c.dkeyAddend = deployment.number(DeploymentKey::DkeyAddend);
    c.dkeyMultiplier = deployment.number(DeploymentKey::DkeyMultiplier);
    c.ykeyAddend = deployment.number(DeploymentKey::YkeyAddend);
    c.ykeyMultiplier = deployment.number(DeploymentKey::YkeyMultiplier);
    c.skeyXp = deployment.text(DeploymentKey::SkeyXp);
    c.skeyWin7 = deployment.text(DeploymentKey::SkeyWin7);
    return c;
}

Readings Readings::now()
{
    Readings r;
    r.dkeyClock = QDateTime::currentDateTime();
    r.dkeyDateText = TextForms::ShortDateText(r.dkeyClock);
    r.versionName = Module1::WindowsVersionName();
    r.rkey = Module1::RandomBetween(100000, 999999);
    // A separate clock reading from dkeyClock, so the two can differ, for instance across
    // midnight.
    r.nkeyClock = QDateTime::currentDateTime();
    return r;
}

double DkeyDateNumber(const QString &dateText, const QDateTime &reading, const QString &versionName)
{
    if (versionName == Windows7)
        return OleAutomationDate(reading);
    const QString datePart = dateText.section(QLatin1Char(' '), 0, 0);
    const QStringList pieces = datePart.split(QLatin1Char('-'));
    if (pieces.size() >= 3) {
        bool ok = false;
        const double joined = (pieces.at(0) + pieces.at(1) + pieces.at(2)).toDouble(&ok);
        bool digitsOnly = ok;
        for (int i = 0; i < 3 && digitsOnly; ++i) {
            const QString &piece = pieces.at(i);
            digitsOnly = !piece.isEmpty()
                && std::all_of(piece.begin(), piece.end(), [](QChar c) { return c.isDigit(); });
        }
        if (digitsOnly)
            return joined;
    }
    // Fallback from the same reading: 3 May 2012 gives 2012 * 10000 + 5 * 100 + 3 = 20120503.
    const QDate d = reading.date();
    return double(d.year()) * 10000 + d.month() * 100 + d.day();
}

double MkeyValue(double userNumber, const Constants &constants)
{
    return userNumber * double(constants.mkeyMultiplier);
}

QString Build(double mkeyValue, const Constants &c, const Readings &r)
{
    using ServiceUrls::EncodeValue;
    using TextForms::NumberText;
    const double dateNumber = DkeyDateNumber(r.dkeyDateText, r.dkeyClock, r.versionName);
    // Worked example: date number 201253, addend 7, multiplier 3 gives (201253 + 7) * 3 = 603780.
    const double dkey = (dateNumber + double(c.dkeyAddend)) * double(c.dkeyMultiplier);
    const double ykey = (mkeyValue + double(c.ykeyAddend)) * double(c.ykeyMultiplier);
    QString skey;
    // Any other version name leaves skey empty.
    if (r.versionName == WindowsXp)
        skey = c.skeyXp;
    else if (r.versionName == Windows7)
        skey = c.skeyWin7;
    const QString nkey = r.nkeyClock.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The volunteer's identity: never in the log, wherever it turns up (the upload folder is one).
    for (const double value : {mkeyValue, dkey, ykey})
        RunLog::MaskValue(NumberText(value));
    return QStringLiteral("dkey=") + EncodeValue(NumberText(dkey))
        + QStringLiteral("&mkey=") + EncodeValue(NumberText(mkeyValue))
        + QStringLiteral("&ykey=") + EncodeValue(NumberText(ykey))
        + QStringLiteral("&rkey=") + EncodeValue(NumberText(r.rkey))
        + QStringLiteral("&skey=") + EncodeValue(skey)
        + QStringLiteral("&Version=4&nkey=") + EncodeValue(nkey);
}

}  // namespace Identity
