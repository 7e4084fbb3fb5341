#include "frmMain.h"

// The upload's handlers on the window: Cmd_up, the hidden mnuCreateDir and the connection's
// progress events. The upload itself (attempts, waits, checks) runs in UploadRun.

#include "ftp/FtpErrors.h"
#include "policy/ServiceUrls.h"
#include "support/TextForms.h"
#include "policy/UploadPolicy.h"
#include "UploadRun.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

namespace {

const QString StillUploading = QStringLiteral("正在上传，请等本次上传结束。");

}  // namespace

void frmMain::createUpload()
{
    UploadRun::Window window;
    window.owner = this;
    window.dialog = dlgCommonDialog;
    window.link = Txt_bd_link;
    window.userFolder = Txt_user_number;
    window.passive = Check1;
    window.state = Lab_up_state;
    window.report = [this] {
        sendReport(ServiceUrls::UploadReport(ServiceBaseUrl, Txt_bd_link->text(), CurrentDownId, MkeyValue,
                                             Chk_is_friend->isChecked() ? 1 : 0, Txt_friend_content->text(),
                                             TextForms::NowText(), serviceEncoding()));
    };
    window.askForNext = [this] { awaitReportThenAskForNext(); };
    m_upload = std::make_unique<UploadRun>(std::move(window));

    connect(m_upload.get(), &UploadRun::StateChanged, this, &frmMain::m_FtpConnection_StateChanged);
    connect(m_upload.get(), &UploadRun::UploadProgress, this, &frmMain::m_FtpConnection_UploadProgress);
    // Closing the window ends the program at once: the upload hears it here, and only here.
    connect(this, &frmMain::programEnd, m_upload.get(), &UploadRun::end);
}

bool frmMain::isUploading() const
{
    return m_upload->isRunning();
}

void frmMain::Cmd_up_Click()
{
    if (!m_upload->isRunning() && refuseUploadWithoutRequest())
        return;
    if (m_upload->isRunning()) {
        // The running attempt still uses its connection: leave it alone.
        showUpStateNote(StillUploading);
        return;
    }
    m_upload->run();
}

void frmMain::mnuCreateDir_Click()
{
    m_upload->createFoldersNow();
}

void frmMain::m_FtpConnection_StateChanged(int State)
{
    sbStatusBarPanel1->setText(UploadPolicy::StateText(State));
    if (State == FtpStateTransferDone)
        ProgressBar1->setValue(ProgressBar1->minimum());
}

void frmMain::m_FtpConnection_UploadProgress(qint64 lBytes)
{
    sbStatusBarPanel1->setText(UploadPolicy::ProgressText(m_upload->UploadFileName(), lBytes));
    if (const auto percent = UploadPolicy::ProgressPercent(lBytes, m_upload->UploadFileSize()))
        ProgressBar1->setValue(int(*percent));
}
