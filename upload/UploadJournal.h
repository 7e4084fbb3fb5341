#pragma once
// The upload under way, kept in the user's state folder, so that the next 上传 of the same file
// for the same request, in this run or after a close or a crash, goes on from the server's copy.
// A file is known by its size, its modification time and a hash of its first and last blocks:
// another file of the same name and size never goes on from this one's bytes.
// Files here are owner-only and opened without following links.

#include "UploadJob.h"

#include <QByteArray>
#include <QString>
#include <optional>

struct FileIdentity
{
    qint64 size = -1;
    qint64 modifiedMs = 0;
    QByteArray endsHash;  // SHA-256 of the first and the last block

    static constexpr qint64 BlockBytes = 64 * 1024;
    // The file as it is now; empty when it cannot be read (or is a link).
    static std::optional<FileIdentity> Of(const QString &path);
    bool operator==(const FileIdentity &other) const
    {
        return size == other.size && modifiedMs == other.modifiedMs && endsHash == other.endsHash;
    }
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }
};

class UploadJournal
{
public:
    // folder: the state folder; empty keeps nothing on disk.
    explicit UploadJournal(const QString &folder = QString());

    void setFolder(const QString &folder) { m_folder = folder; }
    // The job has reached the server: an interrupted copy there is its own.
    void record(const UploadJob &job, const FileIdentity &identity);
    // Whether the job kept is this one: the same file (as it is now), request and remote path.
    bool holds(const UploadJob &job) const;
    void clear();

    QString path() const;

private:
    QString m_folder;
};
