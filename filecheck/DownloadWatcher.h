#pragma once
// The download folder, watched from the moment the volunteer opens a document's page: the
// first document file that appears there afterwards and stops growing is offered for upload.
// A browser's partial file (.part, .crdownload) is not a document until it is renamed; an
// empty placeholder beside it is not one either. Nothing that was in the folder before the
// watch began is ever offered, so the file of an earlier request never comes back.

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

class DownloadWatcher : public QObject
{
    Q_OBJECT
public:
    explicit DownloadWatcher(QObject *parent = nullptr);

    // Where browsers save: the XDG download folder (user-dirs.dirs), else ~/Downloads.
    static QString DownloadFolder();

    // Watches `folder` for the request `requestKey` from now on; what it holds now is never
    // offered (armed again for the same request, it goes on as it was). False when the folder
    // cannot be watched.
    bool arm(const QString &requestKey, const QString &folder = DownloadFolder());
    void disarm();
    bool isArmed() const { return !m_key.isEmpty(); }
    QString folder() const { return m_folder; }

    // The file last offered for this request; empty for any other request.
    QString offeredFor(const QString &requestKey) const;
    // The offer taken back (the file is not the document): watched on for the next one.
    void withdraw() { m_offered.clear(); }

    // How long a new file's size and time must stay the same before it is offered.
    void setSettleMs(int ms) { m_settleMs = ms; }
    int settleMs() const { return m_settleMs; }

signals:
    void offered(const QString &path, qint64 size);

private:
    struct Seen
    {
        qint64 size = -1;
        QDateTime modified;
        bool operator==(const Seen &other) const { return size == other.size && modified == other.modified; }
    };
    struct Candidate
    {
        Seen seen;
        QElapsedTimer unchanged;  // since the size or time last changed
    };
    QHash<QString, Seen> documentsNow() const;
    void look();

    QFileSystemWatcher m_watcher;
    QTimer m_recheck;  // while a candidate may still grow (writes do not change the folder)
    QString m_key;
    QString m_folder;
    QHash<QString, Seen> m_known;  // there before the watch, or offered already, as then seen
    QHash<QString, Candidate> m_candidates;
    QString m_offered;
    int m_settleMs = 2000;
};
