#include "InstanceGuard.h"

#include "support/RunLog.h"
#include "support/SettingsLocation.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QStandardPaths>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The same name whether or not the file and its folders exist yet: the part that exists is
// resolved through its links, the rest appended.
QString CanonicalLocation(const QString &path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).absolutePath();
        if (parent == existing)
            break;
        rest = QLatin1Char('/') + QFileInfo(existing).fileName() + rest;
        existing = parent;
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    return (canonical.isEmpty() ? existing : canonical) + rest;
}

// Locks this process holds, by lock file name.
QHash<QString, std::weak_ptr<QLockFile>> &HeldLocks()
{
    static QHash<QString, std::weak_ptr<QLockFile>> held;
    return held;
}

}  // namespace

bool InstanceGuard::IsPrivateFolder(const QString &path)
{
    struct stat info = {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

QString InstanceGuard::LockFolder()
{
    // Not Qt's runtime location: without XDG_RUNTIME_DIR it falls back to a folder under the
    // shared temporary folder, which another user can make first.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (IsPrivateFolder(runtime))
        return runtime;
    // The user's state folder (the run log's, closed to others); not the settings' folder, which
    // holds the settings file alone.
    const QString own = RunLog::FolderFor(Module1::UserSettingsPath(), false);
    QDir().mkpath(own);
    struct stat info = {};
    if (::lstat(QFile::encodeName(own).constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid())
        QFile::setPermissions(own, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return IsPrivateFolder(own) ? own : QString();
}

InstanceGuard::InstanceGuard(const QString &programDir)
    : m_key(CanonicalLocation(Module1::SettingsLocation(programDir)))
{
    const QString folder = LockFolder();
    if (folder.isEmpty())
        return;  // no lock can be had: the start goes on unguarded
    const QByteArray key = QCryptographicHash::hash(m_key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    m_fileName = folder + QStringLiteral("/tovali-wenku-") + QString::fromLatin1(key) + QStringLiteral(".lock");
}

InstanceGuard::~InstanceGuard() = default;

QString InstanceGuard::serverName() const
{
    if (m_fileName.isEmpty())
        return QString();
    return m_fileName.left(m_fileName.size() - int(qstrlen(".lock"))) + QStringLiteral(".sock");
}

bool InstanceGuard::tryAcquire()
{
    if (m_lock)
        return true;
    if (std::shared_ptr<QLockFile> held = HeldLocks().value(m_fileName).lock()) {
        m_lock = std::move(held);
        return true;
    }
    // Better two windows than none: a lock anyone could hold stops no start.
    if (m_fileName.isEmpty())
        return true;
    struct stat info = {};
    if (::lstat(QFile::encodeName(m_fileName).constData(), &info) == 0 && info.st_uid != ::geteuid()) {
        // Not ours, so no instance of ours made it: it goes, or is passed over.
        if (!QFile::remove(m_fileName))
            return true;
    }
    auto lock = std::make_shared<QLockFile>(m_fileName);
    // Held for the program's whole life: never stale by age, only when its owner is gone.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return false;
    HeldLocks().insert(m_fileName, lock);
    m_lock = std::move(lock);
    return true;
}
