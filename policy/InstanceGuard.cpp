#include "InstanceGuard.h"

#include "support/SettingsLocation.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QStandardPaths>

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

InstanceGuard::InstanceGuard(const QString &programDir)
    : m_key(CanonicalLocation(Module1::SettingsLocation(programDir)))
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    QDir().mkpath(folder);
    const QByteArray key = QCryptographicHash::hash(m_key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    m_fileName = folder + QStringLiteral("/tovali-wenku-") + QString::fromLatin1(key) + QStringLiteral(".lock");
}

InstanceGuard::~InstanceGuard() = default;

bool InstanceGuard::tryAcquire()
{
    if (m_lock)
        return true;
    if (std::shared_ptr<QLockFile> held = HeldLocks().value(m_fileName).lock()) {
        m_lock = std::move(held);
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
