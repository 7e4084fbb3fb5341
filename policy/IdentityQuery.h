#pragma once
// The installation's identity query string, sent with the request page and
// every request for a help request:
// "dkey=..&mkey=..&ykey=..&rkey=..&skey=..&Version=4&nkey=.."

#include <QDateTime>
#include <QString>

class Deployment;

namespace Identity {

// Fixed numbers of the exchange with the service (from the deployment).
struct Constants
{
    qint64 mkeyMultiplier = 0;
    qint64 dkeyAddend = 0;
    qint64 dkeyMultiplier = 0;
    qint64 ykeyAddend = 0;
    qint64 ykeyMultiplier = 0;
    QString skeyXp;
    QString skeyWin7;

    static Constants fromDeployment(const Deployment &deployment);  // throws on a bad number
};

// What the query is made of besides the constants: clocks, system, chance.
struct Readings
{
    QDateTime dkeyClock;    // one reading for dkey
    QString dkeyDateText;   // its short date(-and-time) text in the system's form
    QString versionName;    // WindowsVersionName()
    double rkey = 0;        // RandomBetween(100000, 999999)
    QDateTime nkeyClock;    // a second reading for nkey

    static Readings now();  // from the clock, the system and the generator
};

// The date number of dkey: the short date text cut at its first blank and its
// first three pieces at "-" joined ("2012-5-3" gives 201253). A text that does
// not give three numeric pieces takes year, month, day of the same reading
// (yyyyMMdd) so that start-up never fails on a date format. On "Windows 7" the
// reading itself as an OLE Automation date.
double DkeyDateNumber(const QString &dateText, const QDateTime &reading, const QString &versionName);

double MkeyValue(double userNumber, const Constants &constants);

QString Build(double mkeyValue, const Constants &constants, const Readings &readings);

}  // namespace Identity
