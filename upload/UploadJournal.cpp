/*
 * Keeps one JSON record of the upload under way, in a file in the state folder, so a later run can
 * tell whether a partial copy on the server belongs to the same file and request. record
 * overwrites that file with the job's fields and the file's identity. holds reads the record back,
 * compares every job field, then recomputes the identity of the local file. clear deletes the
 * record. An empty folder makes all three do nothing.
 */
#include "UploadJournal.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString FileName = QStringLiteral("upload-journal.json");
// Reads stop at this many bytes. A longer journal fails to parse, its fields then match nothing,
// and holds returns false.
constexpr qint64 MaxJournalBytes = 64 * 1024;

// Opened without following a link; the descriptor is the file's, closed with it.
bool OpenNoFollow(QFile &file, const QString &path, int flags, QIODevice::OpenMode mode)
{
    // O_NOFOLLOW makes the open fail when the final path component is a symbolic link. Mode 0600
    // applies only when O_CREAT creates the file.
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // On success QFile owns the descriptor. If QFile refuses it, the descriptor is closed here so
    // it does not leak.
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

// The job fields that holds compares one by one. The size, time and hash fields are added only in
// record.
QJsonObject JobObject(const UploadJob &job)
{
    return QJsonObject{
        {QStringLiteral("localFile"), job.localFile},
        {QStringLiteral("remotePath"), job.remotePath},
        {QStringLiteral("link"), job.request.link},
        {QStringLiteral("downId"), job.request.downId},
        {QStringLiteral("mkey"), job.request.mkey},
    };
}

}  // namespace

std::optional<FileIdentity> FileIdentity::Of(const QString &path)
{
    QFile file;
    if (!OpenNoFollow(file, path, O_RDONLY, QIODevice::ReadOnly))
        return std::nullopt;
    struct stat status {};
    // fstat checks the descriptor that is then read, and S_ISREG rejects directories, devices and
    // FIFOs.
    if (::fstat(file.handle(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    FileIdentity identity;
    identity.size = qint64(status.st_size);
    identity.modifiedMs = qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(file.read(BlockBytes));
    // For a 102400-byte file, the seek goes to max(65536, 36864) = 65536 and reads the last 36864
    // bytes, so the two reads never overlap. A file of at most one block is hashed only once.
    if (identity.size > BlockBytes) {
        if (!file.seek(std::max(BlockBytes, identity.size - BlockBytes)))
            return std::nullopt;
        hash.addData(file.read(BlockBytes));
    }
    identity.endsHash = hash.result().toHex();
    return identity;
}

UploadJournal::UploadJournal(const QString &folder) : m_folder(folder) {}

QString UploadJournal::path() const
{
    return m_folder.isEmpty() ? QString() : m_folder + QLatin1Char('/') + FileName;
}

void UploadJournal::record(const UploadJob &job, const FileIdentity &identity)
{
    if (m_folder.isEmpty())
        return;
    QJsonObject object = JobObject(job);
    object.insert(QStringLiteral("size"), identity.size);
    object.insert(QStringLiteral("modifiedMs"), identity.modifiedMs);
    object.insert(QStringLiteral("endsHash"), QString::fromLatin1(identity.endsHash));
    QFile file;
    if (!OpenNoFollow(file, path(), O_WRONLY | O_CREAT | O_TRUNC, QIODevice::WriteOnly))
        return;  // no journal: the next run starts over, as before
    ::fchmod(file.handle(), 0600);
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

bool UploadJournal::holds(const UploadJob &job) const
{
    if (m_folder.isEmpty())
        return false;
    QFile file;
    if (!OpenNoFollow(file, path(), O_RDONLY, QIODevice::ReadOnly))
        return false;
    const QJsonObject kept = QJsonDocument::fromJson(file.read(MaxJournalBytes)).object();
    const QJsonObject wanted = JobObject(job);
    for (auto it = wanted.begin(); it != wanted.end(); ++it)
        if (kept.value(it.key()) != it.value())
            return false;
    const std::optional<FileIdentity> now = FileIdentity::Of(job.localFile);
    // A missing size reads as -1, which no real file size matches. An unreadable local file also
    // gives false.
    return now && now->size == kept.value(QStringLiteral("size")).toInteger(-1)
        && now->modifiedMs == kept.value(QStringLiteral("modifiedMs")).toInteger(-1)
        && now->endsHash == kept.value(QStringLiteral("endsHash")).toString().toLatin1();
}

void UploadJournal::clear()
{
    if (!m_folder.isEmpty())
        QFile::remove(path());
}
