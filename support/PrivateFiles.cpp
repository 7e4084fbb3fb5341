/*
 * Checks and prepares per-user private folders, and opens files inside them without following
 * links. OwnFolder creates a folder 0700, making missing parents first, or tightens one the user
 * already owns. It then accepts the folder only if IsPrivateFolder passes. FallbackFolder applies
 * this to a subfolder of the runtime folder, and OpenOwnFile verifies the opened descriptor rather
 * than the path.
 */
#include "PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFiles {

bool IsPrivateFolder(const QString &path)
{
    struct stat info = {};
    // lstat rather than stat: a link to a folder is seen as a link, not a directory, so it is
    // rejected.
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

QString OwnFolder(const QString &path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return QString();
    const QByteArray name = QFile::encodeName(path);
    // Only a missing parent (ENOENT) triggers the retry; EEXIST falls through to the ownership
    // check below.
    if (::mkdir(name.constData(), 0700) != 0 && errno == ENOENT) {
        // Its parents as the user's data folders are made; the folder itself closed.
        QDir().mkpath(QFileInfo(path).absolutePath());
        ::mkdir(name.constData(), 0700);
    }
    struct stat info = {};
    if (::lstat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & 077) != 0)
        ::chmod(name.constData(), 0700);
    return IsPrivateFolder(path) ? path : QString();
}

QString FallbackFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!IsPrivateFolder(runtime))
        return QString();
    return OwnFolder(runtime + QStringLiteral("/tovali-wenku"));
}

int OpenOwnFile(const QString &path, int flags, bool ownerOnly)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return -1;
    struct stat info = {};
    // Checked on the descriptor after opening, so the file checked is the very file that will be
    // used.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()
        || (ownerOnly && (info.st_mode & 077) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace PrivateFiles
