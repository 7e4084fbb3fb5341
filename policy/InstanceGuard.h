#pragma once
// One running instance per installation and user: a lock file in the user's
// runtime folder. A lock left by a crashed instance is taken over (its
// process is gone), a live one is never stolen.

#include <QString>
#include <memory>

class QLockFile;

class InstanceGuard
{
public:
    explicit InstanceGuard(const QString &programDir);
    ~InstanceGuard();

    // False when another instance holds the lock.
    bool tryAcquire();
    QString lockFileName() const { return m_fileName; }

private:
    QString m_fileName;
    std::unique_ptr<QLockFile> m_lock;
};
