/*
 * Creates a new settings database holding a default set of rows and puts it in place by rename.
 * InstallSettings makes any missing folders 0700, picks a random user number when none is given
 * and calls CreateSettingsDatabase. If anything throws, it removes the folders it made.
 * CreateSettingsDatabase refuses an existing target, builds the table in one transaction in a
 * temporary file beside it, then renames that file into place.
 */
#include "SettingsInstaller.h"

#include "SettingsStore.h"
#include "SystemUtils.h"
#include "SettingsConnection.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstring>
#include <sqlite3.h>
#include <sys/stat.h>

namespace Module1 {

SettingRows DefaultSettingsRows(qint64 userNumber)
{
    // Six rows of name and content pairs; every content is text, and the friend content is empty
    // but not null.
    return {
        {QStringLiteral("user_number"), QString::number(userNumber)},
        {QStringLiteral("wenku_is_help"), QStringLiteral("1")},
        {QStringLiteral("wenku_is_friend"), QStringLiteral("0")},
        {QStringLiteral("wenku_time_split"), QStringLiteral("30")},
        {QStringLiteral("wenku_friend_content"), QString(QLatin1String(""))},
        {QStringLiteral("wenku_next_time"), QStringLiteral("0")},
    };
}

namespace {

// The store's code for a system error, so that the caller can name the reason.
int CodeForErrno(int error)
{
    // Unlisted errors, such as ENOENT or ENOTDIR, map to SQLITE_CANTOPEN.
    switch (error) {
    case EACCES:
    case EPERM:
        return SQLITE_PERM;
    case EROFS:
        return SQLITE_READONLY;
    case ENOSPC:
    case EDQUOT:
        return SQLITE_FULL;
    default:
        return SQLITE_CANTOPEN;
    }
}

// Makes the missing folders of `folder`, outermost first, private to the user; remembers them.
void MakeFolders(const QString &folder, QStringList *made)
{
    QStringList missing;
    // Walks up until an existing folder: for "/a/b/c" with only "/a" present, missing becomes
    // "/a/b", then "/a/b/c".
    for (QString at = QDir::cleanPath(QDir(folder).absolutePath()); !QFileInfo::exists(at);
         at = QFileInfo(at).absolutePath()) {
        missing.prepend(at);
        // At the root the parent is the path itself, which stops the loop even if the root is
        // missing.
        if (at == QFileInfo(at).absolutePath())
            break;
    }
    for (const QString &path : std::as_const(missing)) {
        // EEXIST is accepted, so a folder that appeared meanwhile does not fail the install.
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
            const int error = errno;
            throw SettingsError(CodeForErrno(error),
                                QStringLiteral("cannot create the folder %1: %2").arg(path, QString::fromLocal8Bit(strerror(error))));
        }
        // prepend puts the innermost folder first, so the cleanup removes children before their
        // parents.
        made->prepend(path);
    }
}

void run(Detail::SettingsConnection &connection, const QString &statement, const QVariantList &params = {})
{
    Detail::Statement prepared(connection.prepare(statement, params));
    const int rc = sqlite3_step(prepared.get());
    // The thrown message reads "cannot build" followed by the path and the engine's reason.
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        connection.fail(rc, QStringLiteral("cannot build"));
}

}  // namespace

void CreateSettingsDatabase(const QString &path, const QString &password, const SettingRows &rows)
{
    const QFileInfo target(path);
    // isSymLink also catches a dangling link, which exists() reports as missing.
    if (target.exists() || target.isSymLink())
        throw SettingsError(SQLITE_CANTOPEN, QStringLiteral("%1 already exists; it is left as it is").arg(path));
    if (!target.absoluteDir().exists())
        throw SettingsError(SQLITE_CANTOPEN, QStringLiteral("the folder of %1 does not exist").arg(path));

    // Built under a temporary name beside the target, so a half-made file is never seen as 1.mdb.
    QTemporaryFile temporary(target.absoluteDir().filePath(QStringLiteral(".%1-XXXXXX").arg(target.fileName())));
    // Cleared so that a stale errno is not taken as this failure's reason.
    errno = 0;
    if (!temporary.open()) {
        const int error = errno;
        throw SettingsError(CodeForErrno(error), QStringLiteral("cannot create a temporary file beside %1: %2")
                                                     .arg(path, temporary.errorString()));
    }
    // Only the name is needed; the connection opens the file itself.
    temporary.close();
    {
        // The enclosing scope closes the connection before the rename.
        Detail::SettingsConnection connection(temporary.fileName(), password, Detail::OpenMode::Create);
        run(connection, QStringLiteral("BEGIN"));
        run(connection, QStringLiteral("CREATE TABLE soft_set(field_name TEXT, content TEXT NOT NULL)"));
        for (const auto &row : rows)
            run(connection, QStringLiteral("INSERT INTO soft_set(field_name, content) VALUES(?1, ?2)"),
                {row.first, row.second});
        run(connection, QStringLiteral("COMMIT"));
    }
    // rename() never replaces an existing file, so a file made meanwhile is kept.
    if (!temporary.rename(path))
        throw SettingsError(SQLITE_CANTOPEN,
                            QStringLiteral("cannot put %1 in place: %2").arg(path, temporary.errorString()));
    // Up to here, any throw leaves QTemporaryFile to remove the half-made file.
    temporary.setAutoRemove(false);
}

qint64 InstallSettings(const QString &path, const QString &password, qint64 userNumber)
{
    // Folders made here go again when the file cannot be made: nothing half-made stays.
    QStringList made;
    try {
        MakeFolders(QFileInfo(path).absolutePath(), &made);
        // Zero or negative means choose one, drawn by RandomBetween with bounds 100000 and 999999.
        if (userNumber <= 0)
            userNumber = qint64(RandomBetween(100000, 999999));
        CreateSettingsDatabase(path, password, DefaultSettingsRows(userNumber));
    } catch (...) {
        for (const QString &folder : std::as_const(made))
            QDir().rmdir(folder);
        throw;
    }
    // Returns the number actually stored, which is the chosen one when none was given.
    return userNumber;
}

}  // namespace Module1
