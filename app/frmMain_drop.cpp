#include "frmMain.h"

// The file the volunteer is about to upload, found for them: the download folder watched
// from 帮忙下载 on (the new document offered on the status line and selected in 上传's
// dialog), and a file dropped on the window or the pop-up, which goes the way of 上传.

#include "UploadFileCheck.h"
#include "filecheck/DownloadWatcher.h"
#include "support/RunLog.h"
#include "support/TextForms.h"
#include "upload/UploadTexts.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

namespace {

QString RequestKey(double downId, const QString &link)
{
    return TextForms::NumberText(downId) + QLatin1Char('|') + link;
}

}  // namespace

void frmMain::createDownloadWatch()
{
    m_downloads = new DownloadWatcher(this);
    m_downloads->setObjectName(QStringLiteral("downloadWatcher"));
    connect(m_downloads, &DownloadWatcher::offered, this, &frmMain::downloadOffered);
    setAcceptDrops(true);
}

void frmMain::armDownloadWatch()
{
    const std::optional<ShownRequest> offered = m_session->offered();
    if (!offered)
        return;
    const QString folder = DownloadWatcher::DownloadFolder();
    if (!m_downloads->arm(RequestKey(offered->reply.downId, offered->reply.link), folder))
        RunLog::Write(QStringLiteral("upload"), QStringLiteral("the download folder cannot be watched: ")
                                                    + UploadFileCheck::LogEscaped(folder));
}

QString frmMain::offeredDownload() const
{
    const std::optional<ShownRequest> offered = m_session->offered();
    if (!offered)
        return {};
    return m_downloads->offeredFor(RequestKey(offered->reply.downId, offered->reply.link));
}

void frmMain::downloadOffered(const QString &path, qint64 size)
{
    // Said only for the request it was armed for, and never over a running upload's line.
    if (offeredDownload() != path || isUploading())
        return;
    // A page saved under the document's name is told at once, and never selected in the dialog.
    if (const auto refusal = UploadFileCheck::Refused(path)) {
        m_downloads->withdraw();
        setUpState(*refusal);
        Lab_up_state->setToolTip(TextForms::ToolTipText(path));
        return;
    }
    RunLog::Write(QStringLiteral("upload"), QStringLiteral("download offered: %1 (%2 bytes)")
                                                .arg(UploadFileCheck::LogEscaped(path)).arg(size));
    const QString text = UploadFileCheck::Offered.arg(QFileInfo(path).fileName(), UploadTexts::SizeText(size));
    setUpState(text, QColor(0, 128, 0));
    Lab_up_state->setToolTip(TextForms::ToolTipText(path));
}

void frmMain::dragEnterEvent(QDragEnterEvent *event)
{
    // Any drag of files is taken, so that a refused drop can say why.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void frmMain::dropEvent(QDropEvent *event)
{
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    const QList<QUrl> urls = event->mimeData()->urls();
    QString note;
    QString reason;
    const QString first = urls.isEmpty() ? QString() : urls.first().toLocalFile();
    if (urls.size() != 1) {
        note = UploadFileCheck::SeveralFiles;
        reason = QStringLiteral("%1 items dropped").arg(urls.size());
    } else if (first.isEmpty()) {
        note = UploadFileCheck::NotLocal;
        reason = QStringLiteral("not a local file dropped");
    } else if (QFileInfo(first).isDir()) {
        note = UploadFileCheck::Folder;
        reason = QStringLiteral("a folder dropped");
    }
    if (!note.isEmpty()) {
        UploadFileCheck::LogRefusal(reason, urls.isEmpty() ? QString() : urls.first().toString());
        showUpStateNote(note);
        return;
    }
    // The drag's source waits until the drop is handled: the upload starts after it.
    QTimer::singleShot(0, this, [this, first] {
        if (!m_session->displayed()) {
            UploadFileCheck::LogRefusal(QStringLiteral("dropped with no request on display"), first);
            showUpStateNote(UploadFileCheck::NoRequest);
            return;
        }
        if (!mayStartUpload())
            return;
        Lab_up_state->clear();
        Lab_up_state->setToolTip(QString());
        uploadFile(first);
    });
}
