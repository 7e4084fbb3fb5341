#pragma once
// Settings store: the encrypted settings file, its location and the four operations.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <stdexcept>

namespace Module1 {

// Set once by start-up before the first read, never changed afterwards.
extern QString InstallRoot;
extern QString SettingsDatabasePath;
extern QString SettingsDatabasePassword;

// Raised by every store operation that cannot be carried out: missing file,
// wrong key, rejected statement, a read of a key without a row.
class SettingsError : public std::runtime_error
{
public:
    SettingsError(int code, const QString &message);
    int code() const { return m_code; }  // SQLite result code, or 0 for a missing row
private:
    int m_code;
};

// The rows a query gave, read whole; no connection survives the call.
class Recordset
{
public:
    bool isEmpty() const { return m_rows.isEmpty(); }
    int count() const { return int(m_rows.size()); }
    // Value of a column of the first (current) row; throws SettingsError when there is none.
    QString field(const QString &name) const;
    QVector<QVector<QVariant>> m_rows;
    QStringList m_columns;
};

// Folder above `path`; Windows-style paths ("C:\Tools\App") keep their form.
// POSIX paths: "/opt/tovali/bin" gives "/opt/tovali", "/bin" and "/" give "/".
// Throws std::invalid_argument for any mode but "pre".
QString ParentFolderOf(const QString &path, const QString &mode);
// The settings file under an installation root: "\data\1.mdb" or "/data/1.mdb" appended.
QString SettingsDatabasePathFor(const QString &installRoot);
// Sets the three values above from the program's folder and the database key. The file is
// ROOT/data/1.mdb, or the one ChooseSettingsFile() named for this program folder.
void SetSettingsLocation(const QString &programFolder, const QString &password);
void ChooseSettingsFile(const QString &programFolder, const QString &path);

QString ReadSetting(const QString &key);
void WriteSetting(const QString &key, const QString &value);
void WriteSetting(const QString &key, qint64 value);
// Values are bound to ?1, ?2 ... in order; never spliced into the statement.
void ExecuteSql(const QString &statement, const QVariantList &params = {});
Recordset OpenRecordset(const QString &statement, const QVariantList &params = {});

}  // namespace Module1
