#pragma once
// The one gate every file passes before an upload starts, whichever way it was chosen (the
// file dialog, a drop on the window, the download offered): the content check, its refusal
// in the volunteer's words and in the run log, and the question for content it cannot tell.

#include <QMessageBox>
#include <QString>
#include <optional>

class QWidget;

namespace UploadFileCheck {

inline const QString WebPage = QStringLiteral("这不是文档文件（看起来是网页），请重新下载。");
inline const QString Empty = QStringLiteral("这个文件是空的（0 字节），没有上传，请重新下载。");
// The extension, then what the file holds.
inline const QString Mismatch = QStringLiteral("文件内容与扩展名不符（.%1 文件里是%2），没有上传，请重新下载。");
inline const QString Declined = QStringLiteral("没有上传：文件内容无法识别。");
// The file's name, then its extension.
inline const QString Question = QStringLiteral("无法确认“%1”是 .%2 文档（内容无法识别）。\n\n仍然上传这个文件吗？");
// Drops.
inline const QString SeveralFiles = QStringLiteral("一次只能上传一个文件，请只拖入一个文件。");
inline const QString Folder = QStringLiteral("不能上传文件夹，请拖入下载好的文档文件。");
inline const QString NotLocal = QStringLiteral("只能上传本机上的文件，请先把文档下载到本机。");
inline const QString NoRequest = QStringLiteral("现在没有下载请求，无法上传。");
// The download offered: the file's name, then its size.
inline const QString Offered = QStringLiteral("已找到下载的文件：%1（%2），按 上传 上传它");

// The status line's text when the check refuses the file outright (empty, a page, another
// kind); nothing for a file that fits or that only the volunteer can judge. Logged as refused.
std::optional<QString> Refused(const QString &path);

// Empty when the file may go; otherwise the status line's text (the volunteer asked and said
// 否: the refusal is said too). Every refusal is written to the run log with its reason.
std::optional<QString> Refusal(QWidget *parent, const QString &path);

// Writes a refusal that happened before the check (a drop of several files, a folder).
void LogRefusal(const QString &reason, const QString &name);

// Outside text as one line of printable characters for the log.
QString LogEscaped(const QString &text);

// Test seam for the older upload tests, whose files are bytes of no known kind: the question
// is not asked and gets this answer. Cleared by nullopt.
void SetStandingAnswer(std::optional<QMessageBox::StandardButton> answer);

}  // namespace UploadFileCheck
