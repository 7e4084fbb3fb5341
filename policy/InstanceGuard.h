#pragma once
// One running instance per settings file: a lock file named after the settings location the
// program folder leads to (the portable root's file, or the user's own file), so that copies in two
// folders on one settings file do not run together. A lock left by a crashed instance is taken over
// (its process is gone), a live one is never stolen. Guards of one process on one location share
// one lock, held while any of them lives.
// The lock lives where only the user can write: the runtime folder when it is the user's own and
// closed to others (0700), else the user's own state folder (the run log's), made 0700. A lock file the user does
// not own (planted by someone else) never counts as a running instance.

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
    // Where a running instance listens for a second start (beside its lock).
    QString serverName() const;

    // The folder the locks go in; empty when no folder only the user can write could be had.
    static QString LockFolder();
    // A folder that is no link, is the user's own and that no one else may enter or write.
    static bool IsPrivateFolder(const QString &path);

private:
    QString m_key;
    QString m_fileName;
    std::shared_ptr<QLockFile> m_lock;
};
