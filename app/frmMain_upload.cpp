#include "frmMain.h"

// The upload's handlers on the window: Cmd_up (the file dialog and the job), the cancel
// button, the hidden mnuCreateDir, the report, and the engine's signals turned into the
// status line, the progress bar and the status bar. The upload itself runs in Uploader.

#include "Controls.h"
#include "DesktopNotice.h"
#include "Dialogs.h"
#include "StatusLine.h"
#include "UploadFileCheck.h"
#include "WindowLook.h"
#include "ftp/FtpErrors.h"
#include "policy/ServiceUrls.h"
#include "policy/UploadPolicy.h"
#include "support/Module_web.h"
#include "support/RunLog.h"
#include "support/TextForms.h"
#include "upload/UploadRate.h"
#include "upload/UploadSilence.h"
#include "upload/UploadTexts.h"
#include "upload/Uploader.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {

// The longest the click waits for the upload's aftermath (the report with its re-sends, the thanks).
constexpr qint32 AftermathWaitMs = 24 * 3600 * 1000;
const QString DialogTitle = QStringLiteral("选择上载文件");
const QString DialogFilter = QStringLiteral(
    "文档 (*.doc,*.docx,*.xls,*.xlsx,*.ppt,*.pptx,*.txt,*.pdf)|*.doc;*.docx;*.xls;*.xlsx;*.ppt;*.pptx;*.txt;*.pdf");

}  // namespace

void frmMain::createUpload()
{
    m_upload = std::make_unique<Uploader>();
    m_upload->setConnectionParent(this);

    connect(m_upload.get(), &Uploader::stateChanged, this,
            [this](Uploader::Phase phase, const QString &text) { uploadStateChanged(int(phase), text); });
    // The one progress channel: each count, with the speed over the last seconds (not since the
    // attempt began) when the line is due.
    connect(new UploadRate(m_upload.get()), &UploadRate::progress, this, &frmMain::m_FtpConnection_UploadProgress);
    connect(new UploadSilence(m_upload.get()), &UploadSilence::silent, this,
            [this](int seconds) { setUploadLine(UploadTexts::SilenceLine(seconds) + m_upRenamedNote); });
    connect(m_upload.get(), &Uploader::renamed, this, [this](const QString &remoteName) {
        m_upRenamedNote = UploadTexts::RenamedNote.arg(remoteName);
        setUploadLine(UploadTexts::Uploading + m_upRenamedNote);
    });
    connect(m_upload.get(), &Uploader::attemptFailed, this, [this](const Uploader::Failure &failure) {
        setUploadLine(UploadTexts::FailureLine(m_upWaitText, failure));
    });
    // The end of an upload said on the desktop too, when the volunteer is looking elsewhere.
    connect(m_upload.get(), &Uploader::succeeded, this, [this](const UploadJob &job) {
        if (!isActiveWindow())
            DesktopNotice::Show(UploadTexts::Done, job.fileName + QStringLiteral("：") + UploadTexts::Thanks);
    });
    connect(m_upload.get(), &Uploader::stoppedForGood, this, [this](const UploadJob &job, const QString &reason) {
        if (!isActiveWindow())
            DesktopNotice::Show(QStringLiteral("上传已停止"), job.fileName + QStringLiteral("：") + reason);
    });
    connect(m_upload.get(), &Uploader::connectionState, this, &frmMain::m_FtpConnection_StateChanged);
    // Closing the window ends the program at once: the upload hears it here, and only here.
    connect(this, &frmMain::programEnd, m_upload.get(), &Uploader::end);

    // The status line takes two lines between the step buttons' top and the bar: the messages
    // with the facts added to them are longer than the row is wide.
    Lab_up_state->setWordWrap(true);
    Lab_up_state->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const int stateTop = Cmd_up->y() - 2;
    Lab_up_state->setGeometry(Lab_up_state->x(), stateTop, Lab_up_state->width(), ProgressBar1->y() - stateTop);
    Lab_up_state->setFixedHeight(ProgressBar1->y() - stateTop);
    // The bar as thick as the row below leaves room for, so the fraction is seen at a glance.
    ProgressBar1->setFixedHeight(std::max(ProgressBar1->height(), 7));
    ProgressBar1->setStyleSheet(QStringLiteral(
        "QProgressBar{border:1px solid rgb(90,150,90);background:rgb(255,255,255);}"
        "QProgressBar::chunk{background:rgb(30,150,30);}"));

    // 上传 turns into 取消上传 while an upload runs or waits for its next attempt: the same place,
    // reached by the same keys.
    Cmd_cancel_up = new PicturePushButton(ButtonArt::Kind::CancelUpload, Cmd_up->parentWidget());
    Cmd_cancel_up->setObjectName(QStringLiteral("Cmd_cancel_up"));
    Cmd_cancel_up->setFocusPolicy(Qt::StrongFocus);
    Cmd_cancel_up->setToolTip(QStringLiteral("停止本次上传（已选的文件保留，再按上传可从中断处继续）"));
    Cmd_cancel_up->setGeometry(Cmd_up->geometry());
    Cmd_cancel_up->hide();
    connect(Cmd_cancel_up, &QAbstractButton::clicked, this, &frmMain::Cmd_cancel_up_Click);

    // The help panel's context menu: where the run log is, for a volunteer to send it on. Not
    // the window's: any button drags the window by its title strips, the right one included.
    auto *openLog = new QAction(QStringLiteral("打开日志文件夹"), Frame_up);
    openLog->setObjectName(QStringLiteral("mnuOpenLogFolder"));
    connect(openLog, &QAction::triggered, this, &frmMain::mnuOpenLogFolder_Click);
    Frame_up->addAction(openLog);
    Frame_up->setContextMenuPolicy(Qt::ActionsContextMenu);
    for (QWidget *handle : {static_cast<QWidget *>(Pic_logo2), static_cast<QWidget *>(Label_tittle2)})
        handle->setContextMenuPolicy(Qt::PreventContextMenu);

    createDownloadWatch();
}

bool frmMain::isUploading() const
{
    return m_upload->isRunning();
}

bool frmMain::mayStartUpload()
{
    // Nothing on offer, or an upload running (its attempt still uses its connection:
    // Cmd_cancel_up ends it): nothing starts, and the volunteer is told why.
    if (refused(RequestSession::Action::Upload))
        return false;
    return !m_upload->waits().stopped() && m_session->offered().has_value();
}

void frmMain::Cmd_up_Click()
{
    if (!mayStartUpload())
        return;
    const std::optional<ShownRequest> offered = m_session->offered();
    if (!offered)
        return;
    Lab_up_state->clear();
    Lab_up_state->setToolTip(QString());
    CommonDialog &dialog = *dlgCommonDialog;
    // Another request never starts on the file chosen for the last one: its folder is kept, not
    // its name. The same request's retry or resume keeps it.
    if (!dialog.FileName.isEmpty()
        && !(m_dialogRequest && m_dialogRequest->link == offered->reply.link
             && m_dialogRequest->downId == offered->reply.downId))
        dialog.FileName = QFileInfo(dialog.FileName).absolutePath() + QLatin1Char('/');
    dialog.DialogTitle = DialogTitle;
    dialog.CancelError = true;
    dialog.Filter = DialogFilter;
    // The document just downloaded for this request, selected: one Enter sends it.
    if (const QString download = offeredDownload(); !download.isEmpty())
        dialog.FileName = download;
    const bool chosen = dialog.ShowSave(this);
    if (m_upload->waits().stopped() || !chosen)
        return;
    const QString fullName = dialog.FileName;
    if (fullName.isEmpty())
        return;
    // The dialog waited for the volunteer: what is on offer may have changed meanwhile.
    if (!mayStartUpload())
        return;
    // The file was chosen for this request: its retry or resume opens the dialog on it again.
    const ServiceReply chosenFor = m_session->offered()->reply;
    m_dialogRequest = UploadRequest{chosenFor.link, chosenFor.downId, MkeyValue};
    uploadFile(fullName);
}

void frmMain::uploadFile(const QString &fullName)
{
    // The dialog lets any name be typed; only an existing, readable file is sent.
    const QFileInfo info(fullName);
    QFile probe(fullName);
    if (!info.isFile() || !probe.open(QIODevice::ReadOnly)) {
        setUpState(UploadTexts::NoSuchFile + QDir::toNativeSeparators(fullName));
        return;
    }
    probe.close();
    // Only what holds what its name says goes out (a page saved as a document never does).
    if (const auto refusal = UploadFileCheck::Refusal(this, fullName)) {
        setUpState(*refusal);
        return;
    }
    const std::optional<ShownRequest> offered = m_session->offered();
    if (!offered)
        return;
    // The request is fixed now, with the remote path: the report names it whatever shows later.
    const UploadRequest request{offered->reply.link, offered->reply.downId, MkeyValue};
    UploadJob::Problem problem = UploadJob::Problem::None;
    const UploadJob job = UploadJob::Make(info.absoluteFilePath(), info.size(), request, Txt_user_number->text(), &problem);
    if (problem != UploadJob::Problem::None) {
        setUpState(problem == UploadJob::Problem::BadFolder ? UploadTexts::BadLink : UploadTexts::BadFileName);
        return;
    }
    UploadSettings settings;
    try {
        settings = UploadSettings::FromDeployment();
    } catch (const std::exception &error) {
        setUpState(UploadTexts::UploadError + QString::fromUtf8(error.what()));
        return;
    }
    settings.forcePassive = Check1->isChecked();

    m_upRenamedNote.clear();
    // The job is kept beside the log, so that a later run goes on from the server's copy.
    m_upload->journal().setFolder(RunLog::Folder());
    m_session->uploadStarted(job);
    showCancelUpload(true);
    // The keyboard goes along to 取消上传, the one thing to do now.
    Cmd_cancel_up->setFocus(Qt::OtherFocusReason);
    const Uploader::Outcome outcome = m_upload->run(job, settings);
    showCancelUpload(false);
    // The run has returned: the session goes on from its outcome.
    switch (outcome) {
    case Uploader::Outcome::Succeeded:
        m_session->uploadSucceeded(job, Chk_is_friend->isChecked(), Txt_friend_content->text());
        // The click ends with the upload's aftermath: the report, the thanks, the next request asked for.
        m_upload->waits().until([this] { return m_session->state() != RequestSession::State::Reporting; },
                                AftermathWaitMs, m_session, &RequestSession::stateChanged);
        break;
    case Uploader::Outcome::Cancelled:
        m_session->uploadCancelled();
        Cmd_load_get->setFocus(Qt::OtherFocusReason);
        break;
    case Uploader::Outcome::Stopped:
        m_session->uploadStopped();
        break;
    case Uploader::Outcome::Ended:
        break;
    }
}

// 上传 and 取消上传 change places; the keyboard's focus goes along.
void frmMain::showCancelUpload(bool shown)
{
    QWidget *leaving = shown ? static_cast<QWidget *>(Cmd_up) : Cmd_cancel_up;
    QWidget *coming = shown ? static_cast<QWidget *>(Cmd_cancel_up) : Cmd_up;
    if (!coming->isHidden() && leaving->isHidden())
        return;
    const bool hadFocus = leaving->hasFocus();
    coming->show();
    leaving->hide();
    if (hadFocus)
        coming->setFocus(Qt::OtherFocusReason);
}

void frmMain::Cmd_cancel_up_Click()
{
    m_upload->cancel();
}

void frmMain::mnuCreateDir_Click()
{
    m_upload->createFoldersNow();
}

void frmMain::mnuOpenLogFolder_Click()
{
    try {
        Module_web::OpenFolder(RunLog::Folder());
    } catch (const std::exception &) {
        setUpState(QStringLiteral("无法打开日志文件夹：") + QDir::toNativeSeparators(RunLog::Folder()));
    }
}

// The status line while an upload runs; a note a second click put up keeps its few seconds,
// and the line it covers moves on beneath it.
void frmMain::setUploadLine(const QString &text)
{
    if (m_noteTimer && m_noteTimer->isActive() && Lab_up_state->text() == m_noteText) {
        m_noteCovered = text;
        m_noteCoveredColor = QColor(255, 0, 0);
        return;
    }
    // Set smaller when it is long, so it stays above the bar; the whole of it on hovering too.
    StatusLine::SetFitted(Lab_up_state, text);
    setUpState(text);
    Lab_up_state->setToolTip(text);
}

void frmMain::uploadStateChanged(int phase, const QString &text)
{
    switch (Uploader::Phase(phase)) {
    case Uploader::Phase::Connecting:
        setUploadLine(text + m_upRenamedNote);
        m_upBarSize = m_upload->job().size;
        showCancelUpload(true);
        break;
    case Uploader::Phase::Transferring:
        break;  // the progress follows
    case Uploader::Phase::Waiting:
        m_upWaitText = text;  // the failure's facts follow
        ProgressBar1->setValue(ProgressBar1->minimum());
        break;
    case Uploader::Phase::Succeeded:
        showCancelUpload(false);
        // The server confirmed: the line says so behind the thanks box, not a red 100%.
        Lab_up_state->setToolTip(QString());
        setUpState(UploadTexts::Done, QColor(30, 130, 30));
        break;
    case Uploader::Phase::Cancelled:
        showCancelUpload(false);
        ProgressBar1->setValue(ProgressBar1->minimum());
        setUploadLine(text);
        break;
    case Uploader::Phase::Stopped:
        showCancelUpload(false);
        setUploadLine(text);
        break;
    }
}

void frmMain::m_FtpConnection_StateChanged(int State)
{
    sbStatusBarPanel1->setText(UploadPolicy::StateText(State));
    if (State == FtpStateTransferDone) {
        ProgressBar1->setValue(ProgressBar1->minimum());
        m_upBarSize = 0;  // the transfer is over: later counts move the bar no more
    }
}

void frmMain::m_FtpConnection_UploadProgress(qint64 lBytes, qint64 total, qint64 bytesPerSecond, bool lineDue)
{
    sbStatusBarPanel1->setText(UploadPolicy::ProgressText(m_upload->job().fileName, lBytes));
    if (const auto percent = UploadPolicy::ProgressPercent(lBytes, m_upBarSize))
        ProgressBar1->setValue(int(*percent));
    if (!lineDue)
        return;
    // The bar and the line one number, whatever the bar took from the byte counts meanwhile.
    if (total > 0 && m_upBarSize > 0)
        ProgressBar1->setValue(UploadTexts::ProgressPercent(lBytes, total));
    setUploadLine(UploadTexts::ProgressLine(lBytes, total, bytesPerSecond) + m_upRenamedNote);
}
