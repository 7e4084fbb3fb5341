/*
 * Gathers support helpers: the settings database's location and access, a name for the host's
 * Windows version, a random whole number and a digits-only key filter. SetSettingsLocation fills
 * the three shared globals that ExecuteSql and OpenRecordset open a connection with on every call,
 * so it must run before any setting is read or written. ReadSetting and WriteSetting go through
 * those two with bound parameters on the soft_set table. OpenRecordset copies every row into a
 * Recordset, and field() then reads from its first row.
 */
#include "Module1.h"

#include "SettingsConnection.h"

#include <QByteArray>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <sqlite3.h>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace Module1 {

// Shared by every settings call below; empty until SetSettingsLocation runs.
QString InstallRoot;
QString SettingsDatabasePath;
QString SettingsDatabasePassword;

SettingsError::SettingsError(int code, const QString &message)
    : std::runtime_error(message.toStdString()), m_code(code)
{
}

QString Recordset::field(const QString &name) const
{
    // An empty result, such as a key with no row in soft_set, throws here with code 0 rather than
    // giving an empty text.
    if (m_rows.isEmpty())
        throw SettingsError(0, QStringLiteral("no current row to read the field %1 from").arg(name));
    // Field names are matched without regard to case, as the database layer does.
    for (int column = 0; column < int(m_columns.size()); ++column) {
        // The first matching column of the first row wins; later rows are never read here.
        if (m_columns.at(column).compare(name, Qt::CaseInsensitive) == 0)
            return m_rows.first().value(column).toString();
    }
    throw SettingsError(SQLITE_ERROR, QStringLiteral("the record set has no field %1").arg(name));
}

namespace {

bool isWindowsStyle(const QString &path)
{
    // A drive letter such as "C:" or any backslash marks a Windows path; a path with neither is
    // treated as POSIX.
    const bool drive = path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter();
    return drive || path.contains(QLatin1Char('\\'));
}

}  // namespace

QString ParentFolderOf(const QString &path, const QString &mode)
{
    // Any mode other than "pre" throws std::invalid_argument.
    if (mode != QLatin1String("pre"))
        throw std::invalid_argument("ParentFolderOf: only the mode \"pre\" is defined");
    if (isWindowsStyle(path)) {
        // Walk back to the last separator; a three-character drive root stays as it is.
        if (path.size() == 3)
            return path;
        // Either separator counts: "C:\a\b" gives "C:\a", "C:\a" gives "C:", and a path with no
        // separator gives the empty text.
        const qsizetype last = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
        return last < 0 ? QString() : path.left(last);
    }
    // POSIX: trailing slashes name the same folder; the root is its own parent.
    QString trimmed = path;
    // For example "/a/b/" becomes "/a/b" and then yields "/a"; a lone "/" is kept.
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (trimmed.isEmpty())
        return QString();
    if (trimmed == QLatin1String("/"))
        return trimmed;
    const qsizetype last = trimmed.lastIndexOf(QLatin1Char('/'));
    // A bare name such as "a" has the current folder as its parent.
    if (last < 0)
        return QStringLiteral(".");
    QString parent = trimmed.left(last);
    // Repeated separators collapse: "a//b" gives "a", and "/a" leaves the empty text, which
    // becomes "/".
    while (parent.size() > 1 && parent.endsWith(QLatin1Char('/')))
        parent.chop(1);
    return parent.isEmpty() ? QStringLiteral("/") : parent;
}

QString SettingsDatabasePathFor(const QString &installRoot)
{
    // Each style keeps its own separator: "C:\soft" gives "C:\soft\data\1.mdb", and "/opt/soft/"
    // gives "/opt/soft/data/1.mdb".
    if (isWindowsStyle(installRoot))
        return installRoot + QStringLiteral("\\data\\1.mdb");
    if (installRoot.endsWith(QLatin1Char('/')))
        return installRoot + QStringLiteral("data/1.mdb");
    return installRoot + QStringLiteral("/data/1.mdb");
}

void SetSettingsLocation(const QString &programFolder, const QString &password)
{
    // The database path is derived from the install root, so the root must be set first.
    InstallRoot = ParentFolderOf(programFolder, QStringLiteral("pre"));
    SettingsDatabasePath = SettingsDatabasePathFor(InstallRoot);
    SettingsDatabasePassword = password;
}

QString ReadSetting(const QString &key)
{
    // The key is bound as ?1, so its text never becomes part of the SQL; a key with no row throws
    // from field().
    return OpenRecordset(QStringLiteral("select content from soft_set  where field_name=?1"), {key})
        .field(QStringLiteral("content"));
}

void WriteSetting(const QString &key, const QString &value)
{
    // ?1 binds the value and ?2 the key; a key with no row updates nothing and still ends with
    // SQLITE_DONE.
    ExecuteSql(QStringLiteral("update soft_set set content=?1 where field_name=?2"), {value, key});
}

void WriteSetting(const QString &key, qint64 value)
{
    // Numbers are stored as their decimal text, e.g. 120 as "120".
    WriteSetting(key, QString::number(value));
}

void ExecuteSql(const QString &statement, const QVariantList &params)
{
    // Each call opens its own connection from the shared path and password set by
    // SetSettingsLocation.
    Detail::SettingsConnection connection(SettingsDatabasePath, SettingsDatabasePassword);
    Detail::Statement prepared(connection.prepare(statement, params));
    int rc;
    // Rows a statement returns are stepped through and dropped; only the final code matters.
    while ((rc = sqlite3_step(prepared.get())) == SQLITE_ROW) {
    }
    // Any code but SQLITE_DONE, such as a busy or constraint code, goes to the connection's fail()
    // with this wording.
    if (rc != SQLITE_DONE)
        connection.fail(rc, QStringLiteral("statement failed on"));
}

Recordset OpenRecordset(const QString &statement, const QVariantList &params)
{
    Detail::SettingsConnection connection(SettingsDatabasePath, SettingsDatabasePassword);
    Detail::Statement prepared(connection.prepare(statement, params));
    sqlite3_stmt *query = prepared.get();
    Recordset result;
    // Column names are read before the first step, so a query with no rows still has them, and
    // field() then reports the missing row rather than a missing column.
    const int columns = sqlite3_column_count(query);
    for (int column = 0; column < columns; ++column)
        result.m_columns.append(QString::fromUtf8(sqlite3_column_name(query, column)));
    int rc;
    while ((rc = sqlite3_step(query)) == SQLITE_ROW) {
        QVector<QVariant> row;
        row.reserve(columns);
        for (int column = 0; column < columns; ++column) {
            // Each value keeps its stored type: integers as qint64, reals as double, blobs as
            // bytes, NULL as an invalid QVariant; text goes through the default branch as UTF-8.
            switch (sqlite3_column_type(query, column)) {
            case SQLITE_INTEGER:
                row.append(QVariant(qint64(sqlite3_column_int64(query, column))));
                break;
            case SQLITE_FLOAT:
                row.append(QVariant(sqlite3_column_double(query, column)));
                break;
            case SQLITE_BLOB: {
                const auto *bytes = static_cast<const char *>(sqlite3_column_blob(query, column));
                row.append(QVariant(QByteArray(bytes, sqlite3_column_bytes(query, column))));
                break;
            }
            case SQLITE_NULL:
                row.append(QVariant());
                break;
            default: {
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(query, column));
                const int size = sqlite3_column_bytes(query, column);
                // The empty text stays an empty (not null) string.
                row.append(QVariant(text != nullptr ? QString::fromUtf8(text, size) : QString(QLatin1String(""))));
                break;
            }
            }
        }
        result.m_rows.append(row);
    }
    if (rc != SQLITE_DONE)
        connection.fail(rc, QStringLiteral("query failed on"));
    return result;
}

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
        // RtlGetVersion returns 0 on success; a missing export or a nonzero status falls back to
        // GetVersionExW.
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
        // 3 has no case in WindowsVersionName, so it lands in its last branch.
        info.platformId = 3;
    }
#else
    // Not Windows: a platform the table does not know.
    info.platformId = 3;
#endif
    return info;
}

QString WindowsVersionName(const OsVersionInfo &info)
{
    // The platform id picks the family, then the major and minor versions pick the name: platform
    // 2, major 6, minor 1 gives "Windows 7". A known family with an unlisted version, such as
    // 10.0, gives the empty text.
    switch (info.platformId) {
    case 0:
        return QStringLiteral("Windows 32s");
    case 1:
        // Within this family only the minor version tells the names apart.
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
        // Any other id, including the 3 set when the version could not be read, gets this text.
        return QStringLiteral("函数返回失败！");
    }
}

QString WindowsVersionName()
{
    return WindowsVersionName(QueryHostVersion());
}

double RandomBetween(qint32 lower, qint32 upper)
{
    // Swapped bounds give the same range: (6, 1) draws from 1 to 6.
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
    // Worked in 64 bits so the widest range cannot overflow: lower -2147483648 and upper
    // 2147483647 give a span of 4294967296.
    const qint64 span = qint64(upper) - qint64(lower) + 1;
    // With lower 1 and upper 6 the span is 6; r = 0.5 gives floor(3 + 1) = 4, and r just under 1
    // gives floor(6.99…) = 6.
    const double drawn = std::floor(double(span) * double(r) + double(lower));
    // Keeps any rounding of large products within [lower, upper].
    return std::clamp(drawn, double(lower), double(upper));
}

void DigitsOnlyKey(qint16 &keyCode)
{
    // Keeps the codes of '0' to '9' (48 to 57).
    if (keyCode >= 48 && keyCode <= 57)
        return;
    // Keeps backspace (8) so a digit can still be erased; every other key code is replaced by 0.
    if (keyCode == 8)
        return;
    keyCode = 0;
}

}  // namespace Module1
