/*
 * Implements the settings store. Three process-wide strings name the install root, the database
 * file and its key. Every operation opens its own connection from them, runs one statement with
 * positional parameters, and closes it again when its connection object leaves scope.
 * SetSettingsLocation fills those strings, preferring the path ChooseSettingsFile recorded for the
 * same program folder, so ChooseSettingsFile must run first for its choice to count. ReadSetting
 * and WriteSetting are thin wrappers over OpenRecordset and ExecuteSql on the soft_set table.
 */
#include "SettingsStore.h"

#include "SettingsConnection.h"

#include <QByteArray>
#include <algorithm>
#include <sqlite3.h>

namespace Module1 {

QString InstallRoot;
QString SettingsDatabasePath;
QString SettingsDatabasePassword;

SettingsError::SettingsError(int code, const QString &message)
    : std::runtime_error(message.toStdString()), m_code(code)
{
}

// Reads only the first row, whatever the count. A query that matched nothing raises SettingsError
// with code 0, which is how ReadSetting reports a key without a row.
QString Recordset::field(const QString &name) const
{
    if (m_rows.isEmpty())
        throw SettingsError(0, QStringLiteral("no current row to read the field %1 from").arg(name));
    // Field names are matched without regard to case, as the database layer does.
    for (int column = 0; column < int(m_columns.size()); ++column) {
        if (m_columns.at(column).compare(name, Qt::CaseInsensitive) == 0)
            return m_rows.first().value(column).toString();
    }
    // The name is looked up only after a row is known to exist, so an empty result reports the
    // missing row rather than an unknown field.
    throw SettingsError(SQLITE_ERROR, QStringLiteral("the record set has no field %1").arg(name));
}

namespace {

// A path counts as Windows-style if it starts with a drive letter and a colon or contains any
// backslash. So "C:/Tools" and "dir\sub" both take the Windows branches below.
bool isWindowsStyle(const QString &path)
{
    const bool drive = path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter();
    return drive || path.contains(QLatin1Char('\\'));
}

}  // namespace

QString ParentFolderOf(const QString &path, const QString &mode)
{
    if (mode != QLatin1String("pre"))
        throw std::invalid_argument("ParentFolderOf: only the mode \"pre\" is defined");
    if (isWindowsStyle(path)) {
        // Walk back to the last separator; a three-character drive root stays as it is.
        if (path.size() == 3)
            return path;
        const qsizetype last = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
        return last < 0 ? QString() : path.left(last);
    }
    // POSIX: trailing slashes name the same folder; the root is its own parent.
    QString trimmed = path;
    // For example, "/opt/app/bin//" trims to "/opt/app/bin", whose last slash gives "/opt/app". A
    // bare name like "bin" has no slash and gives ".", and "//x" gives "/".
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (trimmed.isEmpty())
        return QString();
    if (trimmed == QLatin1String("/"))
        return trimmed;
    const qsizetype last = trimmed.lastIndexOf(QLatin1Char('/'));
    if (last < 0)
        return QStringLiteral(".");
    QString parent = trimmed.left(last);
    while (parent.size() > 1 && parent.endsWith(QLatin1Char('/')))
        parent.chop(1);
    return parent.isEmpty() ? QStringLiteral("/") : parent;
}

// Appends in the separator style of the root. "C:\App" gives "C:\App\data\1.mdb", and "/opt/app/"
// gives "/opt/app/data/1.mdb" with no doubled slash.
QString SettingsDatabasePathFor(const QString &installRoot)
{
    if (isWindowsStyle(installRoot))
        return installRoot + QStringLiteral("\\data\\1.mdb");
    if (installRoot.endsWith(QLatin1Char('/')))
        return installRoot + QStringLiteral("data/1.mdb");
    return installRoot + QStringLiteral("/data/1.mdb");
}

namespace {
// Empty until ChooseSettingsFile runs; together the two values make the choice apply only to the
// program folder it was made for.
QString g_chosenFolder;
QString g_chosenPath;
}  // namespace

void ChooseSettingsFile(const QString &programFolder, const QString &path)
{
    g_chosenFolder = programFolder;
    g_chosenPath = path;
}

void SetSettingsLocation(const QString &programFolder, const QString &password)
{
    InstallRoot = ParentFolderOf(programFolder, QStringLiteral("pre"));
    // The chosen path wins only on an exact string match of the program folder. So "/opt/app/bin"
    // and "/opt/app/bin/" are different folders here, and the second falls back to
    // ROOT/data/1.mdb.
    SettingsDatabasePath = !g_chosenPath.isEmpty() && programFolder == g_chosenFolder
        ? g_chosenPath
        : SettingsDatabasePathFor(InstallRoot);
    SettingsDatabasePassword = password;
}

// Returns the content of the first matching row; a key with no row throws from field().
QString ReadSetting(const QString &key)
{
    return OpenRecordset(QStringLiteral("select content from soft_set  where field_name=?1"), {key})
        .field(QStringLiteral("content"));
}

void WriteSetting(const QString &key, const QString &value)
{
    // An update of a key that has no row changes nothing and reports no error, since this
    // statement never inserts.
    ExecuteSql(QStringLiteral("update soft_set set content=?1 where field_name=?2"), {value, key});
}

void WriteSetting(const QString &key, qint64 value)
{
    WriteSetting(key, QString::number(value));
}

// Steps through and discards any result rows, so statements that return rows still run to
// completion. Anything other than SQLITE_DONE is handed to fail() with its code.
void ExecuteSql(const QString &statement, const QVariantList &params)
{
    // Opened with the current global path and key, so SetSettingsLocation must have run before the
    // first call.
    Detail::SettingsConnection connection(SettingsDatabasePath, SettingsDatabasePassword);
    Detail::Statement prepared(connection.prepare(statement, params));
    int rc;
    while ((rc = sqlite3_step(prepared.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        connection.fail(rc, QStringLiteral("statement failed on"));
}

Recordset OpenRecordset(const QString &statement, const QVariantList &params)
{
    Detail::SettingsConnection connection(SettingsDatabasePath, SettingsDatabasePassword);
    Detail::Statement prepared(connection.prepare(statement, params));
    sqlite3_stmt *query = prepared.get();
    Recordset result;
    const int columns = sqlite3_column_count(query);
    for (int column = 0; column < columns; ++column)
        result.m_columns.append(QString::fromUtf8(sqlite3_column_name(query, column)));
    int rc;
    while ((rc = sqlite3_step(query)) == SQLITE_ROW) {
        QVector<QVariant> row;
        row.reserve(columns);
        for (int column = 0; column < columns; ++column) {
            // Each value keeps its storage class: integers as qint64, reals as double, blobs as
            // bytes and SQL NULL as an invalid QVariant. field() later converts whatever it finds
            // to text.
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
            // Text values land here; the byte length is read after the text pointer, and the UTF-8
            // conversion uses that length.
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

}  // namespace Module1
