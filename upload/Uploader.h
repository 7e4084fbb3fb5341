#pragma once
// The upload engine: one job from the first attempt to its end. The attempts with their
// pause, the fall-back to passive mode, going on from what the server already holds, the final
// size check, and the one wait all of it sleeps in. It says what happens by signals and knows
// nothing of any window: the window turns them into its labels and sends the report.
//
// run() returns when the job is over: stored (succeeded was emitted, and the connection is
// gone), cancelled, stopped for good, or ended with the program. Three ways in from outside
// while it runs, all from the thread's event handlers:
// - cancel(): the attempt under way breaks off at once (an upload's data connection is reset,
//   so the server keeps an incomplete file), and so does a pause between attempts;
// - end(): the program is ending; the waits under way return, the connection breaks off, and
//   the run stops at the next step that waited, whatever that step returned; nothing more is said;
// - createFoldersNow(): the folders of the last job, on the connection a run left (none while one runs).
//
// Every attempt goes into the run log with the FTP control transcript (the component's echo
// of PASS, never the password) and its outcome.

#include "UploadJob.h"
#include "UploadJournal.h"
#include "base/EventWait.h"
#include "ftp/FtpReply.h"
#include "policy/UploadPolicy.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class CFtpConnection;

class Uploader : public QObject
{
    Q_OBJECT

public:
    enum class Phase {
        Connecting,    // an attempt begins: connecting and logging in
        Transferring,  // the file is on its way
        Waiting,       // an attempt failed; the next one starts after the pause
        Succeeded,
        Cancelled,
        Stopped,       // for good: the reason was given
    };
    // Why an attempt failed, as a volunteer would put it.
    enum class Reason {
        CannotConnect,   // refused, no route, no such host
        TimedOut,        // no sign of the server within the time-out
        Refused,         // the server answered no (its reply is given)
        Tls,             // an encrypted connection could not be made safe
        DataConnection,  // the data connection could not be opened
        ConnectionLost,  // the connection broke during the attempt
        SizeDiffers,     // the server holds a file of another size
        Other,
    };
    struct Failure
    {
        int attempt = 0;          // 1 for the first attempt
        Reason reason = Reason::Other;
        bool whileConnecting = false;  // before the login was through
        QString serverReply;      // the server's last reply, for Refused
        QString detail;           // the component's own words (for the log; English)
        qint32 errorCode = -1;    // the component's error number, -1 when there is none
        FtpReplyClass replyClass = FtpReplyClass::None;  // what the last reply meant
        int connectFailuresInARow = 0;  // this one included; 0 when the attempt got past the login
        int retryInMs = 0;
        QDateTime nextAttemptAt;
    };
    enum class Outcome { Succeeded, Cancelled, Stopped, Ended };

    explicit Uploader(QObject *parent = nullptr);
    ~Uploader() override;

    Outcome run(const UploadJob &job, const UploadSettings &settings);
    bool isRunning() const { return m_running; }
    // The attempt under way, or the pause before the next one, ends now; run() returns Cancelled.
    void cancel();
    // The program is ending: the waits give up and no step runs after the one under way.
    void end();
    void createFoldersNow();
    // The wait every pause of the upload sleeps in (the window's report included).
    EventWait &waits() { return m_wait; }
    // The job running or run last.
    const UploadJob &job() const { return m_job; }
    // Where the job under way is kept for a later run (the state folder); without it, only this run resumes.
    UploadJournal &journal() { return m_journal; }
    // The parent of each attempt's connection (the window, so that tests find them there).
    void setConnectionParent(QObject *parent) { m_connectionParent = parent; }
    static constexpr int ProgressEveryMs = 250;

signals:
    // The window's own words for a phase (上传中。。。。。。, the retry messages...); the facts come
    // with the other signals.
    void stateChanged(Uploader::Phase phase, const QString &text);
    // Each count of the bytes on the server of the whole (counting what an earlier attempt left
    // there). `lineDue` at most every ProgressEveryMs and at the end: a figure to be read, with
    // this attempt's speed (0 in the others).
    void progress(qint64 sent, qint64 total, qint64 bytesPerSecond, bool lineDue);
    // The server's name for the file differs from the file's own.
    void renamed(const QString &remoteName);
    void attemptFailed(const Uploader::Failure &failure);
    void succeeded(const UploadJob &job);
    void cancelled(const UploadJob &job);
    void stoppedForGood(const UploadJob &job, const QString &reason);
    // The attempt's connection, passed on as it comes.
    void connectionState(int State);
    void bytesSent(qint64 lBytes);

private:
    enum class Step { Done, Retry };
    struct Ended
    {
    };
    struct Cancelled
    {
    };

    Step attempt();
    bool connectServer();
    void createFolders();
    bool storeFile();
    // True when the failed attempt's refusal ended the upload (stoppedForGood was emitted).
    bool refusedForGood(const Failure &failure);
    Failure describeFailure(bool whileConnecting, bool sizeDiffered) const;
    void onStateChanged(int State);
    QString bytesSentText() const;  // "N of M bytes sent", this attempt's count
    void onBytesSent(qint64 lBytes);
    void onReply(const QString &message);

    template<typename Call> auto waited(Call &&call);
    template<typename Steps> Outcome guarded(Steps &&steps);
    void stopIfOver() const;
    // What the component's last operation tells the run (a transfer began).
    void noteOutcome();
    void releaseConnection();
    void stopForGood(const QString &reason);

    EventWait m_wait;
    QPointer<CFtpConnection> m_FtpConnection;
    QObject *m_connectionParent = nullptr;
    bool m_running = false;
    bool m_cancelled = false;

    UploadJob m_job;
    UploadSettings m_settings;
    int m_attempt = 0;
    QString m_attemptRemotePath;  // this attempt's: written in the server's repertoire

    bool m_fellBackToPassive = false;  // kept for the rest of the run: the network stays the same
    bool m_localFileFailed = false;
    bool m_transferStarted = false;    // an attempt of this job reached STOR: the server may hold part
    bool m_sizeDiffered = false;
    bool m_stored = false;
    std::optional<UploadJob> m_unfinished;  // cancelled after its transfer began: the next run goes on
    std::optional<FileIdentity> m_unfinishedIdentity;  // its file as it was
    std::optional<FileIdentity> m_identity;  // the job's file as it was when the run began
    UploadJournal m_journal;
    UploadPolicy::RefusalRun m_refusals;
    int m_connectFailuresInARow = 0;
    int m_nextPauseMs = 0;

    QElapsedTimer m_attemptClock;      // since this attempt's first byte went out
    qint64 m_attemptFirstBytes = -1;   // the count the attempt's progress began from
    qint64 m_lastProgressMs = -1;
    qint64 m_attemptBytes = -1;        // the attempt's last count of bytes sent; -1 before any
    const char *m_step = "";           // what the attempt is doing, for the log's time-out detail
};
