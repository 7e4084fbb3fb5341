#include "Uploader.h"

#include "UploadTexts.h"
#include "ftp/CFtpConnection.h"
#include "support/RunLog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <type_traits>
#include <utility>

namespace {

constexpr qint32 BinaryTransfer = 1;  // TYPE I: documents must arrive byte for byte
const QString LogArea = QStringLiteral("upload");

}  // namespace

Uploader::Uploader(QObject *parent) : QObject(parent) {}

Uploader::~Uploader()
{
    releaseConnection();
}

template<typename Call> auto Uploader::waited(Call &&call)
{
    try {
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            noteOutcome();
            stopIfOver();
        } else {
            auto result = call();
            noteOutcome();
            stopIfOver();
            return result;
        }
    } catch (const Ended &) {
        throw;
    } catch (const Cancelled &) {
        throw;
    } catch (...) {
        // A connection broken off by the end or a cancel raises: that is the end, not an upload error.
        stopIfOver();
        throw;
    }
}

void Uploader::noteOutcome()
{
    // A transfer that began may have left part of the file on the server: later attempts go on from it.
    if (m_FtpConnection && m_FtpConnection->LastOutcome().bytesMoved >= 0)
        m_transferStarted = true;
}

void Uploader::stopIfOver() const
{
    if (m_wait.stopped())
        throw Ended{};
    if (m_cancelled)
        throw Cancelled{};
}

void Uploader::end()
{
    m_wait.stop();
    if (m_FtpConnection)
        m_FtpConnection->BreakeConnection();
}

void Uploader::cancel()
{
    if (!m_running || m_cancelled || m_wait.stopped())
        return;
    m_cancelled = true;
    RunLog::Write(LogArea, QStringLiteral("cancelled by the volunteer during attempt %1, %2")
                               .arg(m_attempt)
                               .arg(bytesSentText()));
    // An upload's data connection ends with a reset, so the server keeps an incomplete file.
    if (m_FtpConnection)
        m_FtpConnection->BreakeConnection();
    m_wait.interrupt();
}

template<typename Steps> Uploader::Outcome Uploader::guarded(Steps &&steps)
{
    try {
        return steps();
    } catch (const Ended &) {
        // The program is ending: nothing more is said or sent.
        RunLog::Write(LogArea, QStringLiteral("ended with the program"));
        return Outcome::Ended;
    } catch (const Cancelled &) {
        releaseConnection();
        if (m_transferStarted) {
            m_unfinished = m_job;
            m_unfinishedIdentity = m_identity;
        }
        emit stateChanged(Phase::Cancelled, UploadTexts::Cancelled);
        emit cancelled(m_job);
        return Outcome::Cancelled;
    } catch (const FtpRaisedError &error) {
        // A raised error ends the upload; say so instead of leaving "上传中" up.
        stopForGood(UploadTexts::UploadError + error.description());
        return Outcome::Stopped;
    } catch (const std::exception &error) {
        stopForGood(UploadTexts::UploadError + QString::fromUtf8(error.what()));
        return Outcome::Stopped;
    }
}

void Uploader::stopForGood(const QString &reason)
{
    releaseConnection();
    m_journal.clear();
    RunLog::Write(LogArea, QStringLiteral("stopped: ") + reason);
    emit stateChanged(Phase::Stopped, reason);
    emit stoppedForGood(m_job, reason);
}

Uploader::Outcome Uploader::run(const UploadJob &job, const UploadSettings &settings)
{
    if (m_running || m_wait.stopped())
        return Outcome::Ended;
    m_running = true;
    m_cancelled = false;
    const Outcome outcome = guarded([&] {
        releaseConnection();
        m_job = job;
        m_settings = settings;
        m_attempt = 0;
        // A cancelled upload of the same file (the same bytes at its ends, the same time) to the
        // same place goes on from the server's copy; so does one an earlier run left.
        m_identity = FileIdentity::Of(job.localFile);
        m_transferStarted = m_identity
            && ((m_unfinished && m_unfinished->sameTarget(job) && m_unfinishedIdentity == m_identity)
                || m_journal.holds(job));
        m_unfinished.reset();
        m_refusals.reset();
        m_connectFailuresInARow = 0;
        RunLog::Write(LogArea, QStringLiteral("upload of %1 (%2 bytes) to %3:%4%5 for the request link=%6 down_id=%7")
                                   .arg(job.localFile)
                                   .arg(job.size)
                                   .arg(settings.host)
                                   .arg(settings.port)
                                   .arg(job.remotePath, job.request.link)
                                   .arg(job.request.downId, 0, 'f', 0));
        // Attempts in a loop rather than each retry calling the next: retries are unlimited.
        m_stored = false;
        while (attempt() == Step::Retry) {
        }
        return m_stored ? Outcome::Succeeded : Outcome::Stopped;
    });
    m_running = false;
    m_cancelled = false;
    return outcome;
}

void Uploader::createFoldersNow()
{
    // During a run its attempt creates the folders; the connection is not to be used twice at once.
    if (!m_running)
        guarded([this] {
            createFolders();
            return Outcome::Succeeded;
        });
}

// Lets go of the connection. Nothing of it runs here (a second upload never starts while one
// runs), so the release is carried out now rather than when the outermost event loop is next
// reached: a long run of retries must not pile up connection objects.
void Uploader::releaseConnection()
{
    CFtpConnection *connection = m_FtpConnection;
    m_FtpConnection = nullptr;
    if (!connection)
        return;
    QObject::disconnect(connection, nullptr, this, nullptr);
    connection->deleteLater();
    QCoreApplication::sendPostedEvents(connection, QEvent::DeferredDelete);
}

Uploader::Step Uploader::attempt()
{
    if (m_attempt > 0) {
        releaseConnection();
        waited([&] { m_wait.until({}, m_nextPauseMs); });
    }
    ++m_attempt;
    m_attemptBytes = -1;
    m_step = "";
    m_sizeDiffered = false;
    m_localFileFailed = false;
    RunLog::Write(LogArea, QStringLiteral("attempt %1").arg(m_attempt));
    emit stateChanged(Phase::Connecting, UploadTexts::Uploading);

    auto *connection = new CFtpConnection(m_connectionParent);
    m_FtpConnection = connection;
    connect(connection, &CFtpConnection::StateChanged, this, &Uploader::onStateChanged);
    connect(connection, &CFtpConnection::UploadProgress, this, &Uploader::onBytesSent);
    connect(connection, &CFtpConnection::ReplyMessage, this, &Uploader::onReply);
    connection->setTimeout(m_settings.timeoutSeconds);

    bool stored = false;
    bool connected = connectServer();
    if (connected) {
        // A server without UTF8 gets the name in its own code page, with what that cannot
        // write made "_" here rather than garbled or refused there.
        QString remoteName = m_job.remoteName;
        if (!connection->UsesUtf8())
            remoteName = UploadPolicy::InEncoding(remoteName, connection->Encoding());
        m_attemptRemotePath = m_job.remotePath.left(m_job.remotePath.size() - m_job.remoteName.size()) + remoteName;
        if (remoteName != m_job.fileName)
            emit renamed(remoteName);
        createFolders();
        stored = storeFile();
    }
    if (stored) {
        RunLog::Write(LogArea, QStringLiteral("attempt %1 stored the file as %2, %3")
                                   .arg(m_attempt)
                                   .arg(m_attemptRemotePath, bytesSentText()));
        releaseConnection();
        m_journal.clear();
        m_stored = true;
        emit stateChanged(Phase::Succeeded, UploadTexts::Thanks);
        emit succeeded(m_job);
        return Step::Done;
    }
    if (m_localFileFailed) {
        stopForGood(UploadTexts::LocalReadFailed + m_job.localFile);
        return Step::Done;
    }
    Failure failure = describeFailure(!connected, m_sizeDiffered);
    // The component says nothing of a time-out: which step waited, and how long, is ours to say.
    QString detail = failure.detail;
    if (detail.isEmpty() && (failure.reason == Reason::TimedOut || failure.errorCode == FtpErrorTimeout))
        detail = QStringLiteral("no answer within %1 s while %2%3")
                     .arg(m_settings.timeoutSeconds)
                     .arg(QLatin1String(m_step),
                          failure.reason == Reason::DataConnection ? QStringLiteral(" (the data connection)") : QString());
    RunLog::Write(LogArea, QStringLiteral("attempt %1 failed: %2 [%3], %4")
                               .arg(m_attempt)
                               .arg(UploadTexts::ReasonText(failure), detail, bytesSentText()));
    if (refusedForGood(failure))
        return Step::Done;
    // A server that cannot be reached is asked less often the longer it stays away.
    m_connectFailuresInARow = connected ? 0 : m_connectFailuresInARow + 1;
    failure.connectFailuresInARow = m_connectFailuresInARow;
    m_nextPauseMs = UploadPolicy::RetryPauseMs(m_settings.retryPauseMs, m_connectFailuresInARow);
    failure.retryInMs = m_nextPauseMs;
    failure.nextAttemptAt = QDateTime::currentDateTime().addMSecs(m_nextPauseMs);
    QString message = connected ? UploadTexts::TransferFailed : UploadTexts::ConnectFailed;
    if (failure.reason == Reason::Tls)
        message = UploadTexts::TlsFailed;
    emit stateChanged(Phase::Waiting, message);
    emit attemptFailed(failure);
    return Step::Retry;
}

Uploader::Failure Uploader::describeFailure(bool whileConnecting, bool sizeDiffered) const
{
    Failure failure;
    failure.attempt = m_attempt;
    failure.whileConnecting = whileConnecting;
    if (sizeDiffered) {
        failure.reason = Reason::SizeDiffers;
        return failure;
    }
    if (!m_FtpConnection)
        return failure;
    // The component's outcome, read once.
    const FtpOutcome &outcome = m_FtpConnection->LastOutcome();
    failure.errorCode = outcome.error;
    failure.detail = outcome.description;
    failure.replyClass = outcome.replyClass;
    switch (outcome.Kind(whileConnecting)) {
    case FtpFailureKind::Tls:
        failure.reason = Reason::Tls;
        break;
    case FtpFailureKind::TimedOut:
        failure.reason = Reason::TimedOut;
        break;
    case FtpFailureKind::DataConnection:
        failure.reason = Reason::DataConnection;
        break;
    case FtpFailureKind::Refused:
        failure.reason = Reason::Refused;
        failure.serverReply = outcome.replyLine;
        break;
    case FtpFailureKind::CannotConnect:
        failure.reason = Reason::CannotConnect;
        break;
    case FtpFailureKind::ConnectionLost:
        failure.reason = Reason::ConnectionLost;
        break;
    case FtpFailureKind::None:
    case FtpFailureKind::PartialFile:
    case FtpFailureKind::LocalFile:
    case FtpFailureKind::Stopped:
    case FtpFailureKind::Protocol:
    case FtpFailureKind::Other:
        failure.reason = whileConnecting ? Reason::CannotConnect : Reason::Other;
        break;
    }
    return failure;
}

// After a failed attempt: a refusal that waiting cannot heal (login, name, quota, as the
// component classed the reply, whatever its number), come for the third time in a row, ends
// the upload with the server's words.
bool Uploader::refusedForGood(const Failure &failure)
{
    CFtpConnection *connection = m_FtpConnection;
    if (!connection)
        return false;
    const FtpOutcome &outcome = connection->LastOutcome();
    QString refusal;
    if (outcome.error == FtpErrorUnencodableName)
        refusal = outcome.description;  // nothing was sent: our own words
    else if (outcome.RefusalLasts())
        refusal = outcome.replyLine;  // the server's words, for the volunteer
    if (m_refusals.note(refusal) < UploadPolicy::RefusalsBeforeStop)
        return false;
    stopForGood(UploadTexts::StoppedLine(failure));
    return true;
}

bool Uploader::connectServer()
{
    CFtpConnection *connection = m_FtpConnection;
    if (!connection)
        return false;
    connection->setFtpServer(m_settings.host);
    connection->setPort(m_settings.port);
    connection->setUserName(m_settings.user);
    connection->setPassword(m_settings.password);
    connection->setPassiveMode(m_settings.forcePassive || UploadPolicy::UsePassive(m_settings.dataMode, m_fellBackToPassive));
    connection->setEncoding(m_settings.encoding);
    connection->setTls(m_settings.tls);
    connection->setCaFile(m_settings.caFile);
    // Every path the upload names is absolute: the folder the login lands in is not needed.
    connection->setAskDirectoryAtLogin(false);
    m_step = "connecting";
    return waited([&] { return connection->Connect(); });
}

void Uploader::createFolders()
{
    // One level at a time; whether a level already existed is not looked at.
    m_step = "creating the folders";
    for (const QString &folder : std::as_const(m_job.folderLevels)) {
        CFtpConnection *connection = m_FtpConnection;
        if (!connection)
            return;
        if (!folder.isEmpty())
            waited([&] { connection->CreateDirectory(folder); });
    }
}

bool Uploader::storeFile()
{
    CFtpConnection *connection = m_FtpConnection;
    if (!connection)
        return false;
    m_attemptFirstBytes = -1;
    m_lastProgressMs = -1;
    const bool passive = connection->PassiveMode();
    // After an attempt that reached the transfer, the next one goes on from what the server
    // has (a large file over a flaky link does not start from zero every time).
    // A first attempt starts at the beginning without saying so (REST 0 is refused by
    // servers without REST and costs a round trip on the others); whether a server can be
    // asked where to go on from is the component's to decide (ContinueUpload).
    const bool goOn = m_transferStarted;
    m_step = "sending the file";
    const bool stored = waited([&] {
        return goOn ? connection->ContinueUpload(m_job.localFile, m_attemptRemotePath, BinaryTransfer)
                    : connection->UploadFile(m_job.localFile, m_attemptRemotePath, BinaryTransfer);
    });
    // Reported only once the whole file is there. A server that names a different size
    // holds something else; one that refuses SIZE (an upload-only account) or answers
    // it unreadably cannot be checked, and its final reply stands.
    if (stored && connection->ServerHasFeature(QStringLiteral("SIZE"))) {
        m_step = "asking the stored size";
        const qint64 remote = waited([&] { return connection->RemoteFileSize(m_attemptRemotePath); });
        if (remote >= 0 && remote != QFileInfo(m_job.localFile).size()) {
            m_sizeDiffered = true;
            return false;
        }
    }
    if (!stored) {
        if (!m_FtpConnection)
            return false;
        // A refused PORT, a 425 or a data connection that never came: the server
        // cannot reach us (or we it) in this mode.
        const FtpOutcome &outcome = connection->LastOutcome();
        if (UploadPolicy::FallBackAfter(m_settings.dataMode, passive, outcome.where == FtpFailedOn::Data))
            m_fellBackToPassive = true;
        m_localFileFailed = outcome.where == FtpFailedOn::Local;
        return false;
    }
    return true;
}

void Uploader::onStateChanged(int State)
{
    if (State == FtpStateTransferring) {
        if (m_identity)
            m_journal.record(m_job, *m_identity);
        emit stateChanged(Phase::Transferring, UploadTexts::Uploading);
    }
    emit connectionState(State);
}

QString Uploader::bytesSentText() const
{
    return QStringLiteral("%1 of %2 bytes sent").arg(qMax<qint64>(m_attemptBytes, 0)).arg(m_job.size);
}

void Uploader::onBytesSent(qint64 lBytes)
{
    m_attemptBytes = lBytes;
    emit bytesSent(lBytes);
    // The first figure after ProgressEveryMs: a small file never turns the line over at all
    // until its last byte, and every later figure stays long enough to be read.
    if (m_attemptFirstBytes < 0) {
        m_attemptClock.start();
        m_attemptFirstBytes = lBytes;
        m_lastProgressMs = 0;
    }
    const qint64 now = m_attemptClock.elapsed();
    const bool last = lBytes >= m_job.size;
    if (!last && now - m_lastProgressMs < ProgressEveryMs) {
        emit progress(lBytes, m_job.size, 0, false);
        return;
    }
    m_lastProgressMs = now;
    const qint64 speed = now > 0 ? (lBytes - m_attemptFirstBytes) * 1000 / now : 0;
    emit progress(lBytes, m_job.size, speed, true);
}

void Uploader::onReply(const QString &message)
{
    // The component echoes PASS without its argument; the log masks it once more.
    RunLog::Write(QStringLiteral("ftp"), message.trimmed());
}
