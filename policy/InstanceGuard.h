#pragma once
// One running instance per settings file: a lock file in the user's runtime folder, named after
// the settings location the program folder leads to (the portable root's file, or the user's own
// file), so that copies in two folders on one settings file do not run together. A lock left by a
// crashed instance is taken over (its process is gone), a live one is never stolen. Guards of one
// process on one location share one lock, held while any of them lives.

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
    // The settings file the lock stands for, its links resolved.
    QString settingsKey() const { return m_key; }

private:
    QString m_key;
    QString m_fileName;
    std::shared_ptr<QLockFile> m_lock;
};
