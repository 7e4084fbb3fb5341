#pragma once
// System identification and small utilities.

#include <QString>
#include <QtGlobal>

namespace Module1 {

struct OsVersionInfo
{
    quint32 platformId = 0;
    quint32 majorVersion = 0;
    quint32 minorVersion = 0;
};
OsVersionInfo QueryHostVersion();  // platform id outside 0..2 on a host without Windows
QString WindowsVersionName(const OsVersionInfo &info);
QString WindowsVersionName();

double RandomBetween(qint32 lower, qint32 upper);
void DigitsOnlyKey(qint16 &keyCode);

}  // namespace Module1
