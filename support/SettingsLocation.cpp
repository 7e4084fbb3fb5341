/*
 * Decides which settings file the program uses at start, creates it on the first run, and
 * otherwise finds out why an existing one cannot be read. PrepareSettings ties the steps together.
 * SettingsLocation picks either the portable file above the program folder or the per-user path.
 * InstallSettings builds a missing file, while CheckSettingsFile runs cheap file tests before
 * opening an existing one with the key. ChooseSettingsFile records the result, so a later
 * SetSettingsLocation for the same program folder points the store at that file. Failures surface
 * as SettingsNotCreated or SettingsUnreadable, whose message() wraps a reason from
 * SettingsProblemText or CreationFailureReason.
 */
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
    // The portable candidate is the settings file under the folder above the program folder; for
    // example, program folder /opt/app/bin gives /opt/app/data/1.mdb. Only its existence is tested
    // here. A damaged portable file is therefore still chosen and then reported by the check,
    // rather than replaced by the user file.
    const QString portable = SettingsDatabasePathFor(ParentFolderOf(programFolder, QStringLiteral("pre")));
    return QFileInfo::exists(portable) ? portable : UserSettingsPath();
}

// The file-level tests run cheapest first, and each assumes the ones before it passed. Only then
// is the file opened with the key, and SQLite result codes are mapped to a problem. None is
// returned only when quick_check says ok and exactly one soft_set table exists.
SettingsProblem CheckSettingsFile(const QString &path, const QString &password)
{
    QFile file(path);
    if (!file.exists())
        return SettingsProblem::Missing;
    // Someone else's file (say, made by root): the store could not read it. One that can only be
    // read is used; its writes fail and say so.
    if (!QFileInfo(path).isReadable())
        return SettingsProblem::NoAccess;
    if (file.size() == 0)
        return SettingsProblem::Empty;
    // An unkeyed SQLite file begins with the plain 16-byte header and an encrypted one does not,
    // so a match means the file was never keyed. If the open fails, this test is skipped and the
    // later steps report the problem.
    if (file.open(QIODevice::ReadOnly) && file.read(16) == QByteArray("SQLite format 3\0", 16))
        return SettingsProblem::NotEncrypted;
    file.close();
    // A complete file is a whole number of pages. For example, a 3000-byte file (two pages plus
    // 952 bytes) is reported as Truncated before any key is tried.
    if (file.size() % kPageBytes != 0)
        return SettingsProblem::Truncated;
    try {
        // Read-write, as every later operation: the first read rolls back a journal that a crash left.
        Detail::SettingsConnection connection(path, password, Detail::OpenMode::ReadWrite);
        // The key opened the first page; the rest must hold together and carry the table.
        const auto firstValue = [&connection](const QString &statement) {
            // Each call prepares the statement, steps once and reads column 0 of the first row. A
            // step that yields no row is handed to fail() with its code, and the catch below maps
            // it.
            Detail::Statement query(connection.prepare(statement, {}));
            const int rc = sqlite3_step(query.get());
            if (rc != SQLITE_ROW)
                connection.fail(rc, QStringLiteral("cannot check"));
            return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(query.get(), 0)));
        };
        // count(*) is read back as text, so exactly one table named soft_set gives "1". Zero, for
        // a keyed database that lacks the table, is reported as Damaged.
        if (firstValue(QStringLiteral("PRAGMA quick_check")) != QLatin1String("ok")
            || firstValue(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'soft_set'"))
                   != QLatin1String("1"))
            return SettingsProblem::Damaged;
    } catch (const SettingsError &error) {
        // The error's SQLite result code chooses the problem; any code not listed falls to
        // ReadError.
        switch (error.code()) {
        case SQLITE_NOTADB:
            // Without a key check value SQLCipher cannot tell a wrong key from a damaged first page.
            return SettingsProblem::KeyDoesNotOpen;
        case SQLITE_CORRUPT:
            return SettingsProblem::Damaged;
        case SQLITE_READONLY:
            // Only a journal that must be rolled back makes a read want to write.
            return SettingsProblem::UnfinishedWrite;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return SettingsProblem::InUse;
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return SettingsProblem::NoAccess;
        default:
            return SettingsProblem::ReadError;
        }
    }
    return SettingsProblem::None;
}

// Gives the reason line that SettingsUnreadable::message() shows to the user; None gives an empty
// string.
QString SettingsProblemText(SettingsProblem problem)
{
    switch (problem) {
    case SettingsProblem::None:
        return QString();
    case SettingsProblem::Missing:
        return QStringLiteral("文件不存在");
    case SettingsProblem::NoAccess:
        return QStringLiteral("你没有读写这个文件的权限");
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
    case SettingsProblem::UnfinishedWrite:
        return QStringLiteral("上次写入设置时程序被中断，留下了一次没有完成的写入；要恢复它，需要有写这个文件和它所在文件夹的权限");
    case SettingsProblem::InUse:
        return QStringLiteral("另一个程序正占用着这个文件");
    case SettingsProblem::ReadError:
        return QStringLiteral("系统读取这个文件时出错");
    }
    // Reached only for a value outside the enumerators, for example one cast from an integer.
    return QString();
}

// what() carries an English line naming the path. The user-facing text is built separately by
// message() from the stored path and problem.
SettingsUnreadable::SettingsUnreadable(const QString &path, SettingsProblem problem)
    : std::runtime_error(QStringLiteral("cannot read the settings file %1").arg(path).toStdString()),
      m_path(path),
      m_problem(problem)
{
}

QString SettingsUnreadable::message() const
{
    // The path is shown with native separators, so on Windows it appears with backslashes. The
    // reason comes from SettingsProblemText.
    return QStringLiteral("无法读取设置，程序不能启动。\n\n设置文件：%1\n原因：%2\n\n"
                          "这个文件没有被改动。要重新开始，请把它移到别处（例如改名为 1.mdb.bak），"
                          "再启动程序，程序会新建一个设置文件。\n注意：本机的身份编号（user_number）就保存在这个文件里；"
                          "新建的设置文件会有一个新的编号，服务方会把你当作一个新的用户。能修好或找回这个文件时，请先保留它。")
        .arg(QDir::toNativeSeparators(m_path), SettingsProblemText(m_problem));
}

SettingsNotCreated::SettingsNotCreated(const QString &path, const QString &reason)
    : std::runtime_error(QStringLiteral("cannot create the settings file %1").arg(path).toStdString()),
      m_path(path),
      m_reason(reason)
{
}

QString SettingsNotCreated::message() const
{
    return QStringLiteral("无法建立设置文件，程序不能启动。\n\n设置文件：%1\n原因：%2\n\n没有留下不完整的文件或文件夹。")
        .arg(QDir::toNativeSeparators(m_path), m_reason);
}

namespace {

// Gives specific reasons for three SQLite codes a failed creation can carry; any other code falls
// back to the error's own text.
QString CreationFailureReason(const SettingsError &error)
{
    switch (error.code()) {
    case SQLITE_PERM:
        return QStringLiteral("没有权限在这个位置建立文件或文件夹");
    case SQLITE_READONLY:
        return QStringLiteral("这个位置所在的文件系统是只读的");
    case SQLITE_FULL:
        return QStringLiteral("磁盘已满");
    default:
        return QString::fromUtf8(error.what());
    }
}

}  // namespace

SettingsStart PrepareSettings(const QString &programFolder, const QString &password)
{
    SettingsStart start;
    start.path = SettingsLocation(programFolder);
    // QFileInfo::exists follows symbolic links, so a dangling link counts as absent, but isSymLink
    // keeps it out of creation. It goes to the check instead, which reports it as Missing rather
    // than building a file through the link.
    if (!QFileInfo::exists(start.path) && !QFileInfo(start.path).isSymLink()) {
        try {
            // The generated user number is not kept here; only the created flag tells the caller
            // this was a first run.
            InstallSettings(start.path, password);
        } catch (const SettingsError &error) {
            // Only SettingsError is translated; other exceptions pass through unchanged.
            throw SettingsNotCreated(start.path, CreationFailureReason(error));
        }
        start.created = true;
    } else {
        const SettingsProblem problem = CheckSettingsFile(start.path, password);
        if (problem != SettingsProblem::None)
            throw SettingsUnreadable(start.path, problem);
    }
    // Recorded in both branches, so the store reads the file just created or checked, even when
    // that is the per-user file rather than ROOT/data/1.mdb.
    ChooseSettingsFile(programFolder, start.path);
    return start;
}

}  // namespace Module1
