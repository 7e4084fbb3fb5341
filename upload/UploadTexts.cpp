/*
 * Turns the uploader's byte counts, speed, silence and Failure records into the Chinese lines the
 * window shows. ReasonText names what went wrong from the failure's Reason, refined by the
 * component's error code or reply class, and appends the server's own words in brackets.
 * AdviceText says what the volunteer can do. FailureLine and StoppedLine join these with the
 * attempt number and the retry wait.
 */
#include "UploadTexts.h"

#include "ftp/FtpErrors.h"
#include "policy/UploadPolicy.h"

#include <algorithm>

#include <cmath>

namespace UploadTexts {

namespace {

// The server's (or the component's) own words, on one line and short: they follow ours in
// brackets and the line has two rows in all.
constexpr int ServerWordsAtMost = 40;

// The server's reply is preferred over the component's detail. simplified() folds newlines and
// runs of spaces into single spaces. Text longer than 40 characters keeps its first 39 plus "…",
// so a 50-character reply shows as 40.
QString ServerWords(const Uploader::Failure &failure)
{
    QString words = (failure.serverReply.isEmpty() ? failure.detail : failure.serverReply).simplified();
    if (words.size() > ServerWordsAtMost)
        words = words.left(ServerWordsAtMost - 1) + QStringLiteral("…");
    return words;
}

// The refusal's kind, by what the component made of the reply, else by its number.
FtpReplyClass RefusalKind(const Uploader::Failure &failure)
{
    // A reply class that is already one of the three refusal kinds wins. Otherwise the error code
    // decides, and any other code leaves the reply class as it is.
    if (failure.replyClass == FtpReplyClass::RefusedLogin || failure.replyClass == FtpReplyClass::Quota
        || failure.replyClass == FtpReplyClass::RefusedName)
        return failure.replyClass;
    switch (failure.errorCode) {
    case FtpErrorNotLoggedIn:
        return FtpReplyClass::RefusedLogin;
    case FtpErrorStorageExceeded:
        return FtpReplyClass::Quota;
    case FtpErrorFileNameNotAllowed:
    case FtpErrorUnencodableName:
        return FtpReplyClass::RefusedName;
    default:
        return failure.replyClass;
    }
}

bool RefusedConnection(qint32 code)
{
    return code == FtpErrorConnectionRefused;
}

}  // namespace

QString SizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    const double kb = double(bytes) / 1024.0;
    if (kb < 1024.0)
        return QStringLiteral("%1 KiB").arg(qRound64(kb));
    const double mb = kb / 1024.0;
    if (mb < 1024.0)
        return QStringLiteral("%1 MiB").arg(mb, 0, 'f', 1);
    return QStringLiteral("%1 GiB").arg(mb / 1024.0, 0, 'f', 1);
}

QString DurationText(qint64 seconds)
{
    // Under a minute the value shows at least 1, so 0 seconds reads 约 1 秒. For example, 3725
    // seconds gives 1 hour and 125/60 = 2 minutes.
    if (seconds < 60)
        return QStringLiteral("约 %1 秒").arg(std::max<qint64>(seconds, 1));
    if (seconds < 3600)
        return QStringLiteral("约 %1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("约 %1 小时 %2 分").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

int ProgressPercent(qint64 sent, qint64 total)
{
    // As the bar reckons it from the byte counts, so that both say one number.
    const auto percent = UploadPolicy::ProgressPercent(std::clamp<qint64>(sent, 0, std::max<qint64>(total, 0)), total);
    return percent ? int(*percent) : 0;
}

QString ProgressLine(qint64 sent, qint64 total, qint64 bytesPerSecond)
{
    const qint64 shown = std::clamp<qint64>(sent, 0, std::max<qint64>(total, 0));
    QString facts = SizeText(shown) + QStringLiteral(" / ") + SizeText(total);
    if (bytesPerSecond > 0) {
        facts += QStringLiteral("，") + SizeText(bytesPerSecond) + QStringLiteral("/s");
        // Time left is rounded up. For example, 1000 bytes left at 300 B/s gives (1000 + 299) /
        // 300 = 4 seconds. It appears only when the speed is known and the upload is unfinished.
        if (shown < total)
            facts += QStringLiteral("，") + DurationText((total - shown + bytesPerSecond - 1) / bytesPerSecond);
    }
    return QStringLiteral("上传中 %1%（%2）").arg(ProgressPercent(sent, total)).arg(facts);
}

QString SilenceLine(int secondsWaited)
{
    return Uploading + QStringLiteral("等待服务器响应… %1 秒").arg(secondsWaited);
}

QString ReasonText(const Uploader::Failure &failure)
{
    using Reason = Uploader::Reason;
    // The server's words, in full-width brackets, are added only when there are any.
    const auto withDetail = [&](const QString &words) {
        const QString own = ServerWords(failure);
        return own.isEmpty() ? words : words + QStringLiteral("（") + own + QStringLiteral("）");
    };
    switch (failure.reason) {
    case Reason::CannotConnect:
        // The component's words are English: the usual causes in the volunteer's own.
        switch (failure.errorCode) {
        case FtpErrorConnectionRefused:
            return QStringLiteral("无法连接上传服务器（连接被拒绝）");
        case FtpErrorHostNotFound:
        case FtpErrorHostNotFoundTryAgain:
        case FtpErrorNoDataRecord:
        case FtpErrorNameServerFailure:
            return QStringLiteral("无法连接上传服务器（找不到服务器地址）");
        case FtpErrorNetworkUnreachable:
        case FtpErrorNetworkDown:
            return QStringLiteral("无法连接上传服务器（网络不通）");
        default:
            return withDetail(QStringLiteral("无法连接上传服务器"));
        }
    case Reason::TimedOut:
        // The same time-out is worded by whether it happened while connecting or after the link
        // was up.
        return failure.whileConnecting ? QStringLiteral("连接上传服务器超时") : QStringLiteral("等待上传服务器响应超时");
    case Reason::Refused:
        switch (RefusalKind(failure)) {
        case FtpReplyClass::RefusedLogin:
            return withDetail(QStringLiteral("服务器拒绝登录"));
        case FtpReplyClass::Quota:
            return withDetail(QStringLiteral("服务器空间已满"));
        case FtpReplyClass::RefusedName:
            return withDetail(QStringLiteral("服务器不接受文件名"));
        default:
            return withDetail(QStringLiteral("服务器拒绝"));
        }
    case Reason::Tls:
        return withDetail(QStringLiteral("无法建立加密连接"));
    case Reason::DataConnection:
        return withDetail(QStringLiteral("无法建立数据连接"));
    case Reason::ConnectionLost:
        return QStringLiteral("与服务器的连接中断");
    case Reason::SizeDiffers:
        return QStringLiteral("服务器上的文件大小与所选文件不符");
    case Reason::Other:
        // Other gets a specific text only for a refused name. Everything else falls through to the
        // generic "出错" after the switch.
        if (RefusalKind(failure) == FtpReplyClass::RefusedName)
            return withDetail(QStringLiteral("服务器不接受文件名"));
        break;
    }
    return withDetail(QStringLiteral("出错"));
}

QString AdviceText(const Uploader::Failure &failure)
{
    using Reason = Uploader::Reason;
    // Enough failed connects in a row outrank every reason-specific advice, and the count is
    // shown.
    if (failure.connectFailuresInARow >= UploadPolicy::ConnectFailuresBeforeHint)
        return QStringLiteral("已连续 %1 次连不上，请检查网络和防火墙。").arg(failure.connectFailuresInARow);
    switch (failure.reason) {
    case Reason::CannotConnect:
        return RefusedConnection(failure.errorCode) ? QStringLiteral("服务器可能暂时关闭，请稍后再试。")
                                                    : QStringLiteral("请检查网络是否连通。");
    case Reason::TimedOut:
        return QStringLiteral("网络可能很慢或已断开，请检查网络。");
    case Reason::Refused:
    case Reason::Other:
        switch (RefusalKind(failure)) {
        case FtpReplyClass::RefusedLogin:
            return QStringLiteral("上传账号暂时不能用，请过几小时再试。");
        case FtpReplyClass::Quota:
            return QStringLiteral("请过几小时再上传。");
        case FtpReplyClass::RefusedName:
            return QStringLiteral("请改个简短的文件名再上传。");
        default:
            // Empty advice leaves the line ending right after the reason.
            return {};
        }
    case Reason::Tls:
        if (failure.errorCode == FtpErrorTlsRefused)
            return QStringLiteral("服务器暂时不接受加密连接，请稍后再试。");
        if (failure.errorCode == FtpErrorTlsCertificate)
            return QStringLiteral("请检查电脑的日期和时间是否正确。");
        return QStringLiteral("网络可能被代理或防火墙拦截。");
    case Reason::DataConnection:
        return QStringLiteral("防火墙可能挡住了数据连接。");
    case Reason::ConnectionLost:
        return QStringLiteral("网络可能不稳定。");
    case Reason::SizeDiffers:
        return {};
    }
    return {};
}

QString FailureLine(const QString &message, const Uploader::Failure &failure)
{
    QString line = message + QStringLiteral("第 %1 次失败：").arg(failure.attempt) + ReasonText(failure)
                   + QStringLiteral("。") + AdviceText(failure);
    if (failure.retryInMs > 0) {
        // The pause is rounded up to whole seconds, so 2500 ms shows as 3. A retryInMs of 0 or
        // less adds no retry sentence.
        const qint64 seconds = (failure.retryInMs + 999) / 1000;
        line += QStringLiteral("%1 秒后第 %2 次尝试。").arg(seconds).arg(failure.attempt + 1);
    }
    return line;
}

QString StoppedLine(const Uploader::Failure &failure)
{
    // Unlike FailureLine, this has no attempt number or retry wait and begins with UploadError.
    return UploadError + ReasonText(failure) + QStringLiteral("。") + AdviceText(failure);
}

}  // namespace UploadTexts
