/*
 * Watches one folder for one request. arm records the document files already there in the known
 * set, and the directory watcher and recheck timer both run look. look compares each present
 * document with the known set and the candidates. A new or changed non-empty file becomes a
 * candidate, and its timer restarts whenever its size or time changes. Once a candidate has stayed
 * unchanged for the settle time, the newest such file is offered and then recorded as known, so
 * the same state is not offered twice.
 */
#include "DownloadWatcher.h"

#include "FileCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

DownloadWatcher::DownloadWatcher(QObject *parent) : QObject(parent)
{
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &DownloadWatcher::look);
    m_recheck.setSingleShot(true);
    connect(&m_recheck, &QTimer::timeout, this, &DownloadWatcher::look);
}

QString DownloadWatcher::DownloadFolder()
{
    // Qt reads XDG_DOWNLOAD_DIR from user-dirs.dirs and falls back to ~/Downloads itself.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::home().filePath(QStringLiteral("Downloads"));
    return folder;
}

bool DownloadWatcher::arm(const QString &requestKey, const QString &folder)
{
    // 帮忙下载 again for the same request: a download that came meanwhile is still this request's.
    if (isArmed() && requestKey == m_key && folder == m_folder)
        return true;
    disarm();
    // Disarming first means a failed arm leaves nothing watched from an earlier request; an empty
    // key would make isArmed false, so it is refused.
    if (requestKey.isEmpty() || !QFileInfo(folder).isDir() || !m_watcher.addPath(folder))
        return false;
    m_key = requestKey;
    m_folder = folder;
    m_known = documentsNow();
    return true;
}

void DownloadWatcher::disarm()
{
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    m_recheck.stop();
    m_key.clear();
    m_folder.clear();
    m_known.clear();
    m_candidates.clear();
    m_offered.clear();
}

QString DownloadWatcher::offeredFor(const QString &requestKey) const
{
    // An offer lapses once its file is no longer a regular file at that path.
    if (requestKey.isEmpty() || requestKey != m_key || !QFileInfo(m_offered).isFile())
        return {};
    return m_offered;
}

QHash<QString, DownloadWatcher::Seen> DownloadWatcher::documentsNow() const
{
    QHash<QString, Seen> documents;
    const QFileInfoList entries = QDir(m_folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // The filter decides: a partial file's name ends in its own extension.
        if (FileCheck::IsDocumentName(entry.fileName()))
            documents.insert(entry.fileName(), Seen{entry.size(), entry.lastModified()});
    }
    return documents;
}

void DownloadWatcher::look()
{
    if (!isArmed())
        return;
    const QHash<QString, Seen> now = documentsNow();
    QString settled;
    QDateTime settledTime;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const auto known = m_known.constFind(it.key());
        // Only an exact match of size and time skips a known name, so a file that is overwritten
        // later counts as new.
        if (known != m_known.cend() && *known == it.value())
            continue;
        // Firefox's empty placeholder stands under the final name until the .part is renamed.
        if (it.value().size == 0) {
            m_candidates.remove(it.key());
            continue;
        }
        auto candidate = m_candidates.find(it.key());
        // A change resets the settle wait: with 2000 ms, the file is offered no earlier than 2000
        // ms after the look that last saw it change.
        if (candidate == m_candidates.end() || !(candidate->seen == it.value())) {
            Candidate fresh{it.value(), {}};
            fresh.unchanged.start();
            m_candidates.insert(it.key(), fresh);
            continue;
        }
        // Only the most recently modified settled file is offered per look; other settled files
        // stay candidates for the next look.
        if (candidate->unchanged.elapsed() >= m_settleMs
            && (settled.isEmpty() || it.value().modified > settledTime)) {
            settled = it.key();
            settledTime = it.value().modified;
        }
    }
    // Candidates whose file has vanished are dropped.
    for (auto it = m_candidates.begin(); it != m_candidates.end();) {
        if (!now.contains(it.key()))
            it = m_candidates.erase(it);
        else
            ++it;
    }
    if (!settled.isEmpty()) {
        const Seen seen = now.value(settled);
        m_known.insert(settled, seen);
        m_candidates.remove(settled);
        m_offered = QDir(m_folder).filePath(settled);
        emit offered(m_offered, seen.size);
    }
    // Writes into a file do not signal the folder, so polling continues while candidates remain,
    // every quarter of the settle time but at least 50 ms (2000 gives 500).
    if (!m_candidates.isEmpty())
        m_recheck.start(std::max(50, m_settleMs / 4));
}
