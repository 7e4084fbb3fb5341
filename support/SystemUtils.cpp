/*
 * Small host and input helpers. QueryHostVersion reads the Windows platform id and version
 * numbers, and WindowsVersionName maps them to a display name. RandomBetween draws a whole number
 * from a range and returns it as a double. DigitsOnlyKey filters a key code in place.
 */
#include "SystemUtils.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace Module1 {

// Tries RtlGetVersion from ntdll first and falls back to GetVersionExW. If both fail, or on
// another system, platformId 3 makes WindowsVersionName return its failure text.
OsVersionInfo QueryHostVersion()
{
    OsVersionInfo info;
#ifdef Q_OS_WIN
    // GetVersionEx lies to programs without a manifest; RtlGetVersion does not.
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    using RtlGetVersionFn = LONG(WINAPI *)(OSVERSIONINFOW *);
    bool known = false;
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
        auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")));
        // Only a zero (success) status lets the filled structure be used.
        known = rtlGetVersion != nullptr && rtlGetVersion(&version) == 0;
    }
    if (!known) {
        known = GetVersionExW(&version) != FALSE;
    }
    if (known) {
        info.platformId = version.dwPlatformId;
        info.majorVersion = version.dwMajorVersion;
        info.minorVersion = version.dwMinorVersion;
    } else {
        info.platformId = 3;
    }
#else
    // Not Windows: a platform the table does not know.
    info.platformId = 3;
#endif
    return info;
}

// Chooses by platform id, then major version, then minor version. A combination not in the table
// gives an empty string, for example major 10 on platform 2. An unknown platform id gives the
// failure text instead.
QString WindowsVersionName(const OsVersionInfo &info)
{
    switch (info.platformId) {
    case 0:
        return QStringLiteral("Windows 32s");
    case 1:
        // Platform 1 is told apart by the minor version alone; the major version is not read.
        switch (info.minorVersion) {
        case 0:
            return QStringLiteral("Windows 95");
        case 10:
            return QStringLiteral("Windows 98");
        case 90:
            return QStringLiteral("Windows Mellinnium");
        default:
            return QString();
        }
    case 2:
        switch (info.majorVersion) {
        case 3:
            return QStringLiteral("Windows NT 3.51");
        case 4:
            return QStringLiteral("Windows NT 4.0");
        case 5:
            switch (info.minorVersion) {
            case 0:
                return QStringLiteral("Windows 2000");
            case 1:
                return QStringLiteral("Windows xp");
            case 2:
                return QStringLiteral("Windows 2003");
            default:
                return QString();
            }
        case 6:
            switch (info.minorVersion) {
            case 0:
                return QStringLiteral("Vista");
            case 1:
                return QStringLiteral("Windows 7");
            default:
                return QString();
            }
        default:
            return QString();
        }
    default:
        return QStringLiteral("函数返回失败！");
    }
}

QString WindowsVersionName()
{
    return WindowsVersionName(QueryHostVersion());
}

// Reversed bounds are swapped, so (10, 1) behaves as (1, 10). The result is always a whole number
// in [lower, upper], returned as a double.
double RandomBetween(qint32 lower, qint32 upper)
{
    if (lower > upper)
        std::swap(lower, upper);
    // Reseeded from the clock on every call; the call count keeps two calls
    // within one clock tick apart.
    static std::atomic<quint32> calls{0};
    const auto ticks = quint64(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    std::seed_seq seed{quint32(ticks), quint32(ticks >> 32), calls.fetch_add(1)};
    std::mt19937 generator(seed);
    // r in [0, 1) with single precision: 24 random bits over 2^24.
    const float r = float(generator() >> 8) * (1.0f / 16777216.0f);
    // The span is computed in 64 bits, so the full qint32 range cannot overflow it. For example,
    // lower 1, upper 6 and r 0.5 give floor(6 * 0.5 + 1) = 4. The clamp keeps the floored value
    // inside the bounds.
    const qint64 span = qint64(upper) - qint64(lower) + 1;
    const double drawn = std::floor(double(span) * double(r) + double(lower));
    return std::clamp(drawn, double(lower), double(upper));
}

// Leaves the ASCII digit codes 48 to 57 ('0' to '9') and backspace (8) unchanged; any other key
// code is replaced by 0.
void DigitsOnlyKey(qint16 &keyCode)
{
    if (keyCode >= 48 && keyCode <= 57)
        return;
    if (keyCode == 8)
        return;
    keyCode = 0;
}

}  // namespace Module1
