/*
 * Gates a chosen file on the content check from FileCheck. Refused returns a refusal only for
 * verdicts no one may overrule, and it asks nothing. Refusal also lets a file through on Fits, and
 * for a verdict the check cannot place it asks the volunteer or takes the standing answer. Both
 * write their outcome to the run log under the upload area, with the path passed through
 * LogEscaped.
 */
#include "UploadFileCheck.h"

#include "Dialogs.h"
#include "WindowLook.h"
#include "filecheck/FileCheck.h"
#include "support/RunLog.h"
#include "upload/UploadTexts.h"

#include <QDir>
#include <QFileInfo>

namespace UploadFileCheck {

namespace {

// When set, Refusal takes this answer instead of showing its question; it stays until nullopt is
// set again.
std::optional<QMessageBox::StandardButton> g_standingAnswer;

const QString LogArea = QStringLiteral("upload");

}  // namespace

void SetStandingAnswer(std::optional<QMessageBox::StandardButton> answer)
{
    g_standingAnswer = answer;
}

QString LogEscaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c.isPrint() || c == QLatin1Char(' '))
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out;
}

void LogRefusal(const QString &reason, const QString &name)
{
    RunLog::Write(LogArea, QStringLiteral("file refused, nothing sent: %1: %2").arg(reason, LogEscaped(name)));
}

namespace {

// The refusal for a verdict the volunteer cannot overrule; nothing for Fits and Unknown.
std::optional<QString> RefusalText(const FileCheck::Result &result, const QString &path)
{
    switch (result.verdict) {
    case FileCheck::Verdict::Unreadable:
        // Only this refusal names the file, and it uses the platform's separators.
        return UploadTexts::NoSuchFile + QDir::toNativeSeparators(path);
    case FileCheck::Verdict::Empty:
        return Empty;
    case FileCheck::Verdict::WebPage:
        return WebPage;
    case FileCheck::Verdict::Mismatch:
        return Mismatch.arg(result.suffix, FileCheck::ContentText(result.content));
    case FileCheck::Verdict::Fits:
    case FileCheck::Verdict::Unknown:
        break;
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> Refused(const QString &path)
{
    const FileCheck::Result result = FileCheck::Check(path);
    const auto refusal = RefusalText(result, path);
    // Told apart from the same file refused again when chosen, which the log would fold into one.
    if (refusal)
        RunLog::Write(LogArea, QStringLiteral("file refused, nothing sent (the download found): %1: %2")
                                   .arg(result.reason, LogEscaped(path)));
    return refusal;
}

std::optional<QString> Refusal(QWidget *parent, const QString &path)
{
    const FileCheck::Result result = FileCheck::Check(path);
    if (result.verdict == FileCheck::Verdict::Fits) {
        RunLog::Write(LogArea, QStringLiteral("file checked: %1: %2").arg(result.reason, LogEscaped(path)));
        return std::nullopt;
    }
    if (const auto refusal = RefusalText(result, path)) {
        LogRefusal(result.reason, path);
        return refusal;
    }
    // The check cannot tell: the volunteer decides, and the safe answer is the default.
    QMessageBox::StandardButton answer = QMessageBox::No;
    if (g_standingAnswer) {
        answer = *g_standingAnswer;
    } else {
        // An empty suffix is shown as "?", which gives ".?" in the question.
        const QString question = Question.arg(QFileInfo(path).fileName(),
                                              result.suffix.isEmpty() ? QStringLiteral("?") : result.suffix);
        answer = MessageBoxes::show(parent, QMessageBox::Question, WindowLook::AppTitle(), question,
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    }
    // Anything but Yes declines, the No default included, and the log gets the check's reason with
    // the volunteer's choice added.
    if (answer != QMessageBox::Yes) {
        LogRefusal(result.reason + QStringLiteral("; the volunteer chose not to send it"), path);
        return Declined;
    }
    RunLog::Write(LogArea, QStringLiteral("file sent on the volunteer's word: %1: %2").arg(result.reason, LogEscaped(path)));
    return std::nullopt;
}

}  // namespace UploadFileCheck
