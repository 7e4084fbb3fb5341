#include "frmMain.h"

// The upload: Cmd_up and what follows it. Its state lives in UploadState, which
// frmMain holds in m_upload (made when first needed) and which, as a friend of the
// window, reaches every control and member the upload uses.

#include "CFtpConnection.h"
#include "Controls.h"
#include "Deployment.h"
#include "Dialogs.h"
#include "ServiceUrls.h"
#include "TextForms.h"
#include "UploadPolicy.h"
#include "WindowLook.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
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
const QString StillUploading = QStringLiteral("正在上传，请等本次上传结束。");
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

struct UploadState
{
    explicit UploadState(frmMain *w) : window(w)
    {
        // Closing the window ends the program at once: whatever the upload waits
        // for must give up now, or the nested wait would keep the process alive.
        QObject::connect(w, &frmMain::programEnd, &context, [this] { stopWaits(); });
    }

    static UploadState &of(frmMain &w)
    {
        if (!w.m_upload)
            w.m_upload.reset(new UploadState(&w));
        return *w.m_upload;
    }

    void stopWaits()
    {
        if (m_FtpConnection)
            m_FtpConnection->BreakeConnection();
        if (waitLoop)
            waitLoop->quit();
    }

    // Lets go of the connection. Nothing of it runs here (a second upload never
    // starts while one runs), so the release is carried out now rather than when
    // the outermost event loop is next reached: a long run of retries must not
    // pile up connection objects.
    void releaseConnection()
    {
        CFtpConnection *connection = m_FtpConnection;
        m_FtpConnection = nullptr;
        if (!connection)
            return;
        QObject::disconnect(connection, nullptr, window, nullptr);
        connection->deleteLater();
        QCoreApplication::sendPostedEvents(connection, QEvent::DeferredDelete);
    }

    frmMain *window;
    QObject context;  // connections that must end with this state
    QPointer<CFtpConnection> m_FtpConnection;

    QString UploadFileName;
    qint64 UploadFileSize = 0;
    QString UploadRemotePath;
    QString localFileName;      // the chosen full name, fixed with the remote path
    QString remoteFileName;     // its name as the server gets it (RemoteFileName)
    QString attemptRemotePath;  // this attempt's: written in the server's repertoire
    QStringList folderLevels;   // created level by level before the transfer

    bool running = false;
    bool fellBackToPassive = false;   // kept for the rest of the run: the network stays the same
    bool dataSetupStarted = false;    // states 5 and 6 of the current transfer
    bool dataSetupDone = false;
    bool localFileFailed = false;
    bool transferStarted = false;     // an attempt of this upload reached STOR: the server may hold part
    QString tlsFailure;               // why the last connection could not use TLS; empty otherwise
    UploadPolicy::RefusalRun refusals;  // the same refusal that cannot heal, attempt after attempt
    QString stopReason;               // set when the refusals end the upload
    QEventLoop *waitLoop = nullptr;   // the wait that programEnd must end
};

void UploadStateDeleter::operator()(UploadState *state) const
{
    delete state;
}

bool frmMain::isUploading() const
{
    return m_upload && m_upload->running;
}

void frmMain::Cmd_up_Click()
{
    UploadState &s = UploadState::of(*this);
    if (s.running) {
        // The running attempt still uses its connection: leave it alone.
        showUpStateNote(StillUploading);
        return;
    }
    if (m_ending)
        return;
    s.running = true;
    s.releaseConnection();
    Lab_up_state->clear();
    ChooseAndUpload();
    s.running = false;
}

void frmMain::ChooseAndUpload()
{
    UploadState &s = UploadState::of(*this);
    try {
        dlgCommonDialog->DialogTitle = DialogTitle;
        dlgCommonDialog->CancelError = true;
        dlgCommonDialog->Filter = DialogFilter;
        if (!dlgCommonDialog->ShowSave(this))
            return;
        const QString fullName = dlgCommonDialog->FileName;
        if (fullName.isEmpty())
            return;

        // The dialog lets any name be typed; only an existing, readable file is sent.
        const QFileInfo info(fullName);
        QFile probe(fullName);
        if (!info.isFile() || !probe.open(QIODevice::ReadOnly)) {
            setUpState(NoSuchFile + QDir::toNativeSeparators(fullName));
            return;
        }
        probe.close();
        // The link comes from the service: it must not lead the file out of its folder.
        const QString link = Txt_bd_link->text();
        const QString userFolder = Txt_user_number->text();
        if (!UploadPolicy::IsPlainPathPiece(link) || !UploadPolicy::IsPlainPathPiece(userFolder)) {
            setUpState(BadLink);
            return;
        }
        const QString fileName = info.fileName();
        // The volunteer's name, with what other systems' servers cannot take as one name made "_".
        const QString remoteName = UploadPolicy::RemoteFileName(fileName);
        if (remoteName.isEmpty() || !UploadPolicy::IsPlainPathPiece(remoteName)) {
            setUpState(BadFileName);
            return;
        }
        s.localFileName = fullName;
        s.UploadFileName = fileName;
        s.UploadFileSize = info.size();
        s.remoteFileName = remoteName;
        s.UploadRemotePath = UploadPolicy::RemotePath(link, userFolder, remoteName);
        s.folderLevels = UploadPolicy::FolderLevels(link, userFolder);
        s.transferStarted = false;
        s.refusals.reset();

        // Attempts in a loop rather than each retry calling the next: retries are unlimited.
        bool retry = false;
        QString str;
        for (;;) {
            const UploadStep step = start_up(retry, str);
            if (step == UploadStep::Done)
                break;
            retry = true;
            if (step == UploadStep::RetryConnect)
                str = s.tlsFailure.isEmpty() ? ConnectFailed : TlsFailed + QLatin1Char('(') + s.tlsFailure + QLatin1Char(')');
            else
                str = TransferFailed;
        }
    } catch (const FtpRaisedError &error) {
        // A raised error ends the upload; say so instead of leaving "上传中" up.
        s.releaseConnection();
        if (!m_ending)
            setUpState(UploadError + error.description());
    } catch (const std::exception &error) {
        s.releaseConnection();
        if (!m_ending)
            setUpState(UploadError + QString::fromUtf8(error.what()));
    }
}

frmMain::UploadStep frmMain::start_up(bool retry, const QString &str)
{
    UploadState &s = UploadState::of(*this);
    if (retry) {
        s.releaseConnection();
        Lab_up_state->setText(str);
        WaitMilliseconds(RetryPauseMs);
        if (m_ending)
            return UploadStep::Done;
    }
    setUpState(Uploading);

    auto *connection = new CFtpConnection(this);
    s.m_FtpConnection = connection;
    connect(connection, &CFtpConnection::StateChanged, this, &frmMain::m_FtpConnection_StateChanged);
    connect(connection, &CFtpConnection::UploadProgress, this, &frmMain::m_FtpConnection_UploadProgress);
    connection->setTimeout(qint16(DeploymentNumber(DeploymentKey::UploadTimeout, 1, 32767, DefaultTimeoutSeconds)));

    s.tlsFailure.clear();
    if (!ConnectUploadServer()) {
        if (m_ending)
            return UploadStep::Done;
        if (CFtpConnection *failed = s.m_FtpConnection) {
            const qint32 code = failed->FtpGetLastError();
            if (code == FtpErrorTlsCertificate || code == FtpErrorTls || code == FtpErrorTlsRefused)
                s.tlsFailure = failed->GetFtpErrorDescription();
        }
        if (refusedForGood())
            return UploadStep::Done;
        return UploadStep::RetryConnect;
    }
    if (m_ending)
        return UploadStep::Done;
    // A server without UTF8 gets the name in its own code page, with what that cannot
    // write made "_" here rather than garbled or refused there.
    QString remoteName = s.remoteFileName;
    if (!connection->UsesUtf8())
        remoteName = UploadPolicy::InEncoding(remoteName, connection->Encoding());
    s.attemptRemotePath = s.UploadRemotePath.left(s.UploadRemotePath.size() - s.remoteFileName.size()) + remoteName;
    if (remoteName != s.UploadFileName)
        setUpState(Uploading + RenamedNote.arg(remoteName));
    mnuCreateDir_Click();
    if (m_ending)
        return UploadStep::Done;
    if (UploadChosenFile() || m_ending)
        return UploadStep::Done;
    if (s.localFileFailed) {
        s.releaseConnection();
        setUpState(LocalReadFailed + QDir::toNativeSeparators(s.localFileName));
        return UploadStep::Done;
    }
    if (refusedForGood())
        return UploadStep::Done;
    return UploadStep::RetryTransfer;
}

// After a failed attempt: a refusal that waiting cannot heal (login, name, quota), come
// for the third time in a row, ends the upload with the server's reason on screen.
bool frmMain::refusedForGood()
{
    UploadState &s = UploadState::of(*this);
    CFtpConnection *connection = s.m_FtpConnection;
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
    if (s.refusals.note(refusal) < UploadPolicy::RefusalsBeforeStop)
        return false;
    s.releaseConnection();
    setUpState(UploadError + refusal);
    return true;
}

bool frmMain::ConnectUploadServer()
{
    UploadState &s = UploadState::of(*this);
    CFtpConnection *connection = s.m_FtpConnection;
    if (!connection)
        return false;
    const Deployment &deployment = Deployment::current();
    const auto mode = UploadPolicy::ParseDataMode(deployment.text(DeploymentKey::UploadDataMode));
    connection->setFtpServer(deployment.text(DeploymentKey::UploadHost));
    connection->setPort(quint16(DeploymentNumber(DeploymentKey::UploadPort, 1, 65535, 21)));
    connection->setUserName(deployment.text(DeploymentKey::UploadUser));
    connection->setPassword(deployment.text(DeploymentKey::UploadPassword));
    connection->setPassiveMode(Check1->isChecked() || UploadPolicy::UsePassive(mode, s.fellBackToPassive));
    connection->setEncoding(deployment.text(DeploymentKey::UploadEncoding));
    CFtpConnection::TlsPolicy tls = CFtpConnection::TlsPolicy::Off;
    // A value that is not understood asks for more safety, not less.
    if (!CFtpConnection::ParseTlsPolicy(deployment.text(DeploymentKey::UploadTls), &tls))
        tls = CFtpConnection::TlsPolicy::Required;
    connection->setTls(tls);
    connection->setCaFile(deployment.text(DeploymentKey::UploadCaFile));
    // Every path the upload names is absolute: the folder the login lands in is not needed.
    connection->setAskDirectoryAtLogin(false);
    return connection->Connect();
}

void frmMain::mnuCreateDir_Click()
{
    UploadState &s = UploadState::of(*this);
    // One level at a time; whether a level already existed is not looked at.
    for (const QString &folder : std::as_const(s.folderLevels)) {
        CFtpConnection *connection = s.m_FtpConnection;
        if (!connection || m_ending)
            return;
        if (!folder.isEmpty())
            connection->CreateDirectory(folder);
    }
}

bool frmMain::UploadChosenFile()
{
    UploadState &s = UploadState::of(*this);
    CFtpConnection *connection = s.m_FtpConnection;
    if (!connection)
        return false;
    s.dataSetupStarted = false;
    s.dataSetupDone = false;
    s.localFileFailed = false;
    const bool passive = connection->PassiveMode();
    // After an attempt that reached the transfer, the next one goes on from what the server
    // has (a large file over a flaky link does not start from zero every time).
    // A first attempt starts at the beginning without saying so (REST 0 is refused by
    // servers without REST and costs a round trip on the others); only a server that
    // restarts streams and counts sizes is asked where to go on from.
    const bool goOn = s.transferStarted && connection->ServerHasFeature(QStringLiteral("REST STREAM"))
        && connection->ServerHasFeature(QStringLiteral("SIZE"));
    const bool stored = goOn ? connection->ContinueUpload(s.localFileName, s.attemptRemotePath, BinaryTransfer)
                             : connection->UploadFile(s.localFileName, s.attemptRemotePath, BinaryTransfer);
    if (m_ending)
        return false;
    // Reported only once the whole file is there. A server that names a different size
    // holds something else; one that refuses SIZE (an upload-only account) or answers
    // it unreadably cannot be checked, and its final reply stands.
    if (stored && connection->ServerHasFeature(QStringLiteral("SIZE"))) {
        const qint64 remote = connection->RemoteFileSize(s.attemptRemotePath);
        if (remote >= 0 && remote != QFileInfo(s.localFileName).size())
            return false;
    }
    if (m_ending)
        return false;
    if (!stored) {
        if (!s.m_FtpConnection)
            return false;
        // A refused PORT, a 425 or a data connection that never came: the server
        // cannot reach us (or we it) in this mode.
        const bool dataFailure = connection->LastFailureWasDataConnection()
            || (s.dataSetupStarted && !s.dataSetupDone);
        const auto mode = UploadPolicy::ParseDataMode(Deployment::current().text(DeploymentKey::UploadDataMode));
        if (UploadPolicy::FallBackAfter(mode, passive, dataFailure))
            s.fellBackToPassive = true;
        s.localFileFailed = connection->FtpGetLastError() == FtpErrorLocalFile;
        return false;
    }

    sendReport(ServiceUrls::UploadReport(ServiceBaseUrl, Txt_bd_link->text(), CurrentDownId, MkeyValue,
                                         Chk_is_friend->isChecked() ? 1 : 0, Txt_friend_content->text(),
                                         TextForms::NowText(), serviceEncoding()));
    MessageBoxes::show(this, QMessageBox::Information, WindowLook::AppTitle(), Thanks, QMessageBox::Ok);
    if (m_ending)
        return true;
    Lab_up_state->clear();
    s.releaseConnection();
    // Asking for the next request navigates the hidden browser away: the report's
    // page finishes first (sent again when it could not load).
    awaitReportThenAskForNext();
    return true;
}

void frmMain::WaitMilliseconds(qint32 milliseconds)
{
    UploadState &s = UploadState::of(*this);
    // Sleeps in an event loop (input, sockets and timers are handled meanwhile)
    // until the clock says the time has passed.
    const quint32 start = UploadPolicy::ClockMs();
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QEventLoop *outer = std::exchange(s.waitLoop, &loop);
    while (!m_ending && milliseconds > 0) {
        const quint32 elapsed = UploadPolicy::ElapsedMs(start, UploadPolicy::ClockMs());
        if (elapsed >= quint32(milliseconds))
            break;
        timer.start(int(quint32(milliseconds) - elapsed));
        loop.exec();
        if (timer.isActive())
            break;  // ended from outside: the program is ending
    }
    s.waitLoop = outer;
}

void frmMain::m_FtpConnection_StateChanged(int State)
{
    UploadState &s = UploadState::of(*this);
    sbStatusBarPanel1->setText(UploadPolicy::StateText(State));
    if (State == FtpStateDataConnecting)
        s.dataSetupStarted = true;
    else if (State == FtpStateTransferring)
        s.transferStarted = true;
    else if (State == FtpStateDataConnected)
        s.dataSetupDone = true;
    else if (State == FtpStateTransferDone) {
        ProgressBar1->setValue(ProgressBar1->minimum());
        s.UploadFileSize = 0;
    }
}

void frmMain::m_FtpConnection_UploadProgress(qint64 lBytes)
{
    UploadState &s = UploadState::of(*this);
    sbStatusBarPanel1->setText(UploadPolicy::ProgressText(s.UploadFileName, lBytes));
    if (const auto percent = UploadPolicy::ProgressPercent(lBytes, s.UploadFileSize))
        ProgressBar1->setValue(int(*percent));
}
