#include "UploadRun.h"

#include "ftp/CFtpConnection.h"
#include "support/Deployment.h"
#include "Dialogs.h"
#include "WindowLook.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <type_traits>
#include <utility>

namespace {

const QString DialogTitle = QStringLiteral("选择上载文件");
const QString DialogFilter = QStringLiteral(
    "文档 (*.doc,*.docx,*.xls,*.xlsx,*.ppt,*.pptx,*.txt,*.pdf)|*.doc;*.docx;*.xls;*.xlsx;*.ppt;*.pptx;*.txt;*.pdf");
const QString Uploading = QStringLiteral("上传中。。。。。。");
const QString ConnectFailed = QStringLiteral("与服务器连接失败，准备重试中！");
const QString TransferFailed = QStringLiteral("文件上传失败，正在重试中。。。。。。。。。。。！");
// An encrypted connection that could not be made safe: the reason follows, in the component's words.
const QString TlsFailed = QStringLiteral("与服务器的加密连接失败，准备重试中！");
const QString Thanks = QStringLiteral("文件上传成功，谢谢您的爱心！(可能还有新的下载请求哦)");
const QString NoSuchFile = QStringLiteral("找不到所选的文件或无法读取，没有上传：");
const QString BadLink = QStringLiteral("这个下载请求的文档链接不能用作上传文件夹，没有上传。请刷新下载请求后再试。");
const QString BadFileName = QStringLiteral("这个文件名不能用作上传的文件名，没有上传。请给文件改名后再试。");
const QString LocalReadFailed = QStringLiteral("读取所选的文件失败，上传已停止：");
const QString UploadError = QStringLiteral("上传出错，已停止：");
// The remote name differs from the file's own: said beside the attempt's text.
const QString RenamedNote = QStringLiteral("（文件名中服务器不能用的字符已换成_：%1）");

constexpr int RetryPauseMs = 3000;
constexpr qint32 BinaryTransfer = 1;  // TYPE I: documents must arrive byte for byte
// Seconds without a sign of progress before an attempt gives up: long enough for a slow
// server, short enough that a link a router dropped is soon tried again.
constexpr qint64 DefaultTimeoutSeconds = 120;

// A deployment number in [low, high], or the fallback when it is missing or out of range.
qint64 DeploymentNumber(DeploymentKey key, qint64 low, qint64 high, qint64 fallback)
{
    try {
        const qint64 value = Deployment::current().number(key);
        return value >= low && value <= high ? value : fallback;
    } catch (const std::exception &) {
        return fallback;
    }
}

}  // namespace

UploadRun::UploadRun(Window window, QObject *parent) : QObject(parent), m_window(std::move(window)) {}

UploadRun::~UploadRun() = default;

template<typename Call> auto UploadRun::waited(Call &&call)
{
    try {
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            stopIfEnded();
        } else {
            auto result = call();
            stopIfEnded();
            return result;
        }
    } catch (const Ended &) {
        throw;
    } catch (...) {
        // A connection broken off by the end raises: that is the end, not an upload error.
        stopIfEnded();
        throw;
    }
}

void UploadRun::stopIfEnded() const
{
    if (m_wait.stopped())
        throw Ended{};
}

void UploadRun::end()
{
    m_wait.stop();
    if (m_FtpConnection)
        m_FtpConnection->BreakeConnection();
}

template<typename Steps> void UploadRun::guarded(Steps &&steps)
{
    try {
        steps();
    } catch (const Ended &) {
        // The program is ending: nothing more is said or sent.
    } catch (const FtpRaisedError &error) {
        // A raised error ends the upload; say so instead of leaving "上传中" up.
        releaseConnection();
        tell(UploadError + error.description());
    } catch (const std::exception &error) {
        releaseConnection();
        tell(UploadError + QString::fromUtf8(error.what()));
    }
}

void UploadRun::run()
{
    m_running = true;
    guarded([this] {
        stopIfEnded();
        releaseConnection();
        m_window.state->clear();
        ChooseAndUpload();
    });
    m_running = false;
}

void UploadRun::createFoldersNow()
{
    // During a run its attempt creates the folders; the connection is not to be used twice at once.
    if (!m_running)
        guarded([this] { mnuCreateDir_Click(); });
}

void UploadRun::tell(const QString &text)
{
    WindowLook::SetTextColor(m_window.state, QColor(255, 0, 0));
    m_window.state->setText(text);
}

// Lets go of the connection. Nothing of it runs here (a second upload never starts while one
// runs), so the release is carried out now rather than when the outermost event loop is next
// reached: a long run of retries must not pile up connection objects.
void UploadRun::releaseConnection()
{
    CFtpConnection *connection = m_FtpConnection;
    m_FtpConnection = nullptr;
    if (!connection)
        return;
    QObject::disconnect(connection, nullptr, this, nullptr);
    connection->deleteLater();
    QCoreApplication::sendPostedEvents(connection, QEvent::DeferredDelete);
}

void UploadRun::ChooseAndUpload()
{
    CommonDialog &dialog = *m_window.dialog;
    dialog.DialogTitle = DialogTitle;
    dialog.CancelError = true;
    dialog.Filter = DialogFilter;
    if (!waited([&] { return dialog.ShowSave(m_window.owner); }))
        return;
    const QString fullName = dialog.FileName;
    if (fullName.isEmpty())
        return;

    // The dialog lets any name be typed; only an existing, readable file is sent.
    const QFileInfo info(fullName);
    QFile probe(fullName);
    if (!info.isFile() || !probe.open(QIODevice::ReadOnly)) {
        tell(NoSuchFile + QDir::toNativeSeparators(fullName));
        return;
    }
    probe.close();
    // The link comes from the service: it must not lead the file out of its folder.
    const QString link = m_window.link->text();
    const QString userFolder = m_window.userFolder->text();
    if (!UploadPolicy::IsPlainPathPiece(link) || !UploadPolicy::IsPlainPathPiece(userFolder)) {
        tell(BadLink);
        return;
    }
    const QString fileName = info.fileName();
    // The volunteer's name, with what other systems' servers cannot take as one name made "_".
    const QString remoteName = UploadPolicy::RemoteFileName(fileName);
    if (remoteName.isEmpty() || !UploadPolicy::IsPlainPathPiece(remoteName)) {
        tell(BadFileName);
        return;
    }
    m_localFileName = fullName;
    m_uploadFileName = fileName;
    m_uploadFileSize = info.size();
    m_remoteFileName = remoteName;
    m_uploadRemotePath = UploadPolicy::RemotePath(link, userFolder, remoteName);
    m_folderLevels = UploadPolicy::FolderLevels(link, userFolder);
    m_transferStarted = false;
    m_refusals.reset();

    // Attempts in a loop rather than each retry calling the next: retries are unlimited.
    bool retry = false;
    QString str;
    for (;;) {
        const UploadStep step = start_up(retry, str);
        if (step == UploadStep::Done)
            break;
        retry = true;
        if (step == UploadStep::RetryConnect)
            str = m_tlsFailure.isEmpty() ? ConnectFailed : TlsFailed + QLatin1Char('(') + m_tlsFailure + QLatin1Char(')');
        else
            str = TransferFailed;
    }
}

UploadRun::UploadStep UploadRun::start_up(bool retry, const QString &str)
{
    if (retry) {
        releaseConnection();
        m_window.state->setText(str);
        WaitMilliseconds(RetryPauseMs);
    }
    tell(Uploading);

    auto *connection = new CFtpConnection(m_window.owner);
    m_FtpConnection = connection;
    connect(connection, &CFtpConnection::StateChanged, this, &UploadRun::onStateChanged);
    connect(connection, &CFtpConnection::UploadProgress, this, &UploadRun::UploadProgress);
    connection->setTimeout(qint16(DeploymentNumber(DeploymentKey::UploadTimeout, 1, 32767, DefaultTimeoutSeconds)));

    m_tlsFailure.clear();
    if (!ConnectUploadServer()) {
        if (CFtpConnection *failed = m_FtpConnection) {
            const qint32 code = failed->FtpGetLastError();
            if (code == FtpErrorTlsCertificate || code == FtpErrorTls || code == FtpErrorTlsRefused)
                m_tlsFailure = failed->GetFtpErrorDescription();
        }
        if (refusedForGood())
            return UploadStep::Done;
        return UploadStep::RetryConnect;
    }
    // A server without UTF8 gets the name in its own code page, with what that cannot
    // write made "_" here rather than garbled or refused there.
    QString remoteName = m_remoteFileName;
    if (!connection->UsesUtf8())
        remoteName = UploadPolicy::InEncoding(remoteName, connection->Encoding());
    m_attemptRemotePath = m_uploadRemotePath.left(m_uploadRemotePath.size() - m_remoteFileName.size()) + remoteName;
    if (remoteName != m_uploadFileName)
        tell(Uploading + RenamedNote.arg(remoteName));
    mnuCreateDir_Click();
    if (UploadChosenFile())
        return UploadStep::Done;
    if (m_localFileFailed) {
        releaseConnection();
        tell(LocalReadFailed + QDir::toNativeSeparators(m_localFileName));
        return UploadStep::Done;
    }
    if (refusedForGood())
        return UploadStep::Done;
    return UploadStep::RetryTransfer;
}

// After a failed attempt: a refusal that waiting cannot heal (login, name, quota), come
// for the third time in a row, ends the upload with the server's reason on screen.
bool UploadRun::refusedForGood()
{
    CFtpConnection *connection = m_FtpConnection;
    if (!connection)
        return false;
    QString refusal;
    if (connection->FtpGetLastError() == FtpErrorUnencodableName) {
        refusal = connection->GetFtpErrorDescription();  // nothing was sent: our own words
    } else {
        // The reply that ended the attempt is the last the server sent.
        const QStringList lines = connection->GetLastServerResponse().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QString last = lines.isEmpty() ? QString() : lines.last().trimmed();
        static const QStringList lasting{QStringLiteral("530"), QStringLiteral("552"), QStringLiteral("553")};
        if (last.size() >= 3 && lasting.contains(last.left(3)) && (last.size() == 3 || last.at(3) == QLatin1Char(' ')))
            refusal = lines.join(QLatin1Char(' ')).simplified();
    }
    if (m_refusals.note(refusal) < UploadPolicy::RefusalsBeforeStop)
        return false;
    releaseConnection();
    tell(UploadError + refusal);
    return true;
}

bool UploadRun::ConnectUploadServer()
{
    CFtpConnection *connection = m_FtpConnection;
    if (!connection)
        return false;
    const Deployment &deployment = Deployment::current();
    const auto mode = UploadPolicy::ParseDataMode(deployment.text(DeploymentKey::UploadDataMode));
    connection->setFtpServer(deployment.text(DeploymentKey::UploadHost));
    connection->setPort(quint16(DeploymentNumber(DeploymentKey::UploadPort, 1, 65535, 21)));
    connection->setUserName(deployment.text(DeploymentKey::UploadUser));
    connection->setPassword(deployment.text(DeploymentKey::UploadPassword));
    connection->setPassiveMode(m_window.passive->isChecked() || UploadPolicy::UsePassive(mode, m_fellBackToPassive));
    connection->setEncoding(deployment.text(DeploymentKey::UploadEncoding));
    CFtpConnection::TlsPolicy tls = CFtpConnection::TlsPolicy::Off;
    // A value that is not understood asks for more safety, not less.
    if (!CFtpConnection::ParseTlsPolicy(deployment.text(DeploymentKey::UploadTls), &tls))
        tls = CFtpConnection::TlsPolicy::Required;
    connection->setTls(tls);
    connection->setCaFile(deployment.text(DeploymentKey::UploadCaFile));
    // Every path the upload names is absolute: the folder the login lands in is not needed.
    connection->setAskDirectoryAtLogin(false);
    return waited([&] { return connection->Connect(); });
}

void UploadRun::mnuCreateDir_Click()
{
    // One level at a time; whether a level already existed is not looked at.
    for (const QString &folder : std::as_const(m_folderLevels)) {
        CFtpConnection *connection = m_FtpConnection;
        if (!connection)
            return;
        if (!folder.isEmpty())
            waited([&] { connection->CreateDirectory(folder); });
    }
}

bool UploadRun::UploadChosenFile()
{
    CFtpConnection *connection = m_FtpConnection;
    if (!connection)
        return false;
    m_dataSetupStarted = false;
    m_dataSetupDone = false;
    m_localFileFailed = false;
    const bool passive = connection->PassiveMode();
    // After an attempt that reached the transfer, the next one goes on from what the server
    // has (a large file over a flaky link does not start from zero every time).
    // A first attempt starts at the beginning without saying so (REST 0 is refused by
    // servers without REST and costs a round trip on the others); only a server that
    // restarts streams and counts sizes is asked where to go on from.
    const bool goOn = m_transferStarted && connection->ServerHasFeature(QStringLiteral("REST STREAM"))
        && connection->ServerHasFeature(QStringLiteral("SIZE"));
    const bool stored = waited([&] {
        return goOn ? connection->ContinueUpload(m_localFileName, m_attemptRemotePath, BinaryTransfer)
                    : connection->UploadFile(m_localFileName, m_attemptRemotePath, BinaryTransfer);
    });
    // Reported only once the whole file is there. A server that names a different size
    // holds something else; one that refuses SIZE (an upload-only account) or answers
    // it unreadably cannot be checked, and its final reply stands.
    if (stored && connection->ServerHasFeature(QStringLiteral("SIZE"))) {
        const qint64 remote = waited([&] { return connection->RemoteFileSize(m_attemptRemotePath); });
        if (remote >= 0 && remote != QFileInfo(m_localFileName).size())
            return false;
    }
    if (!stored) {
        if (!m_FtpConnection)
            return false;
        // A refused PORT, a 425 or a data connection that never came: the server
        // cannot reach us (or we it) in this mode.
        const bool dataFailure = connection->LastFailureWasDataConnection() || (m_dataSetupStarted && !m_dataSetupDone);
        const auto mode = UploadPolicy::ParseDataMode(Deployment::current().text(DeploymentKey::UploadDataMode));
        if (UploadPolicy::FallBackAfter(mode, passive, dataFailure))
            m_fellBackToPassive = true;
        m_localFileFailed = connection->FtpGetLastError() == FtpErrorLocalFile;
        return false;
    }

    m_window.report();
    waited([&] {
        MessageBoxes::show(m_window.owner, QMessageBox::Information, WindowLook::AppTitle(), Thanks, QMessageBox::Ok);
    });
    m_window.state->clear();
    releaseConnection();
    // Asking for the next request navigates the hidden browser away: the report's
    // page finishes first (sent again when it could not load).
    waited([&] { m_window.askForNext(); });
    return true;
}

void UploadRun::WaitMilliseconds(qint32 milliseconds)
{
    waited([&] { m_wait.until({}, milliseconds); });
}

void UploadRun::onStateChanged(int State)
{
    if (State == FtpStateDataConnecting)
        m_dataSetupStarted = true;
    else if (State == FtpStateTransferring)
        m_transferStarted = true;
    else if (State == FtpStateDataConnected)
        m_dataSetupDone = true;
    else if (State == FtpStateTransferDone)
        m_uploadFileSize = 0;
    emit StateChanged(State);
}
