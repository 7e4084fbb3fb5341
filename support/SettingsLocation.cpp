#include "SettingsLocation.h"

#include "SettingsConnection.h"
#include "SettingsInstaller.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <sqlite3.h>

namespace Module1 {

namespace {
// Page size of the 3.x format: a file of another length is cut short.
constexpr qint64 kPageBytes = 1024;
}

QString UserSettingsPath()
{
    // The window's application name, so that tovali-settings finds the same file.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QStringLiteral("tovali-wenku/data/1.mdb"));
}

QString SettingsLocation(const QString &programFolder)
{
    const QString portable = SettingsDatabasePathFor(ParentFolderOf(programFolder, QStringLiteral("pre")));
    return QFileInfo::exists(portable) ? portable : UserSettingsPath();
}

SettingsProblem CheckSettingsFile(const QString &path, const QString &password)
{
    QFile file(path);
    if (!file.exists())
        return SettingsProblem::Missing;
    if (file.size() == 0)
        return SettingsProblem::Empty;
    if (file.open(QIODevice::ReadOnly) && file.read(16) == QByteArray("SQLite format 3\0", 16))
        return SettingsProblem::NotEncrypted;
    file.close();
    if (file.size() % kPageBytes != 0)
        return SettingsProblem::Truncated;
    try {
        Detail::SettingsConnection connection(path, password, Detail::OpenMode::ReadOnly);
        // The key opened the first page; the rest must hold together and carry the table.
        const auto firstValue = [&connection](const QString &statement) {
            Detail::Statement query(connection.prepare(statement, {}));
            if (sqlite3_step(query.get()) != SQLITE_ROW)
                return QString();
            return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(query.get(), 0)));
        };
        if (firstValue(QStringLiteral("PRAGMA quick_check")) != QLatin1String("ok")
            || firstValue(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'soft_set'"))
                   != QLatin1String("1"))
            return SettingsProblem::Damaged;
    } catch (const SettingsError &error) {
        // Without a key check value SQLCipher cannot tell a wrong key from a damaged first page.
        return error.code() == SQLITE_NOTADB ? SettingsProblem::KeyDoesNotOpen : SettingsProblem::Damaged;
    }
    return SettingsProblem::None;
}

QString SettingsProblemText(SettingsProblem problem)
{
    switch (problem) {
    case SettingsProblem::None:
        return QString();
    case SettingsProblem::Missing:
        return QStringLiteral("文件不存在");
    case SettingsProblem::Empty:
        return QStringLiteral("文件是空的（0 字节）");
    case SettingsProblem::NotEncrypted:
        return QStringLiteral("它是一个没有加密的数据库，不是本程序的设置文件");
    case SettingsProblem::Truncated:
        return QStringLiteral("文件已损坏：长度不完整，可能被截断了");
    case SettingsProblem::KeyDoesNotOpen:
        return QStringLiteral("数据库密钥打不开它：部署设置里的密钥（settings/db_password）与这个文件不符，或者文件已损坏");
    case SettingsProblem::Damaged:
        return QStringLiteral("文件已损坏：密钥正确，但内容不完整或没有设置表");
    }
    return QString();
}

SettingsUnreadable::SettingsUnreadable(const QString &path, SettingsProblem problem)
    : std::runtime_error(QStringLiteral("cannot read the settings file %1").arg(path).toStdString()),
      m_path(path),
      m_problem(problem)
{
}

QString SettingsUnreadable::message() const
{
    return QStringLiteral("无法读取设置，程序不能启动。\n\n设置文件：%1\n原因：%2\n\n"
                          "这个文件没有被改动。要重新开始，请把它移到别处（例如改名为 1.mdb.bak），"
                          "再启动程序，程序会新建一个设置文件。")
        .arg(QDir::toNativeSeparators(m_path), SettingsProblemText(m_problem));
}

SettingsStart PrepareSettings(const QString &programFolder, const QString &password)
{
    SettingsStart start;
    start.path = SettingsLocation(programFolder);
    if (!QFileInfo::exists(start.path) && !QFileInfo(start.path).isSymLink()) {
        InstallSettings(start.path, password);
        start.created = true;
    } else {
        const SettingsProblem problem = CheckSettingsFile(start.path, password);
        if (problem != SettingsProblem::None)
            throw SettingsUnreadable(start.path, problem);
    }
    ChooseSettingsFile(programFolder, start.path);
    return start;
}

}  // namespace Module1
