#include "UploadTexts.h"

#include "ftp/FtpErrors.h"

#include <cmath>

namespace UploadTexts {

QString SizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    const double kb = double(bytes) / 1024.0;
    if (kb < 1024.0)
        return QStringLiteral("%1 KB").arg(qRound64(kb));
    const double mb = kb / 1024.0;
    if (mb < 1024.0)
        return QStringLiteral("%1 MB").arg(mb, 0, 'f', 1);
    return QStringLiteral("%1 GB").arg(mb / 1024.0, 0, 'f', 1);
}

QString DurationText(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("约 %1 秒").arg(std::max<qint64>(seconds, 1));
    if (seconds < 3600)
        return QStringLiteral("约 %1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("约 %1 小时 %2 分").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

QString ProgressLine(qint64 sent, qint64 total, qint64 bytesPerSecond)
{
    const qint64 shown = std::clamp<qint64>(sent, 0, std::max<qint64>(total, 0));
    const int percent = total > 0 ? int(shown * 100 / total) : 0;
    QString facts = SizeText(shown) + QStringLiteral(" / ") + SizeText(total);
    if (bytesPerSecond > 0) {
        facts += QStringLiteral("，") + SizeText(bytesPerSecond) + QStringLiteral("/s");
        if (shown < total)
            facts += QStringLiteral("，") + DurationText((total - shown + bytesPerSecond - 1) / bytesPerSecond);
    }
    return QStringLiteral("上传中 %1%（%2）").arg(percent).arg(facts);
}

QString ReasonText(const Uploader::Failure &failure)
{
    using Reason = Uploader::Reason;
    const auto withDetail = [&](const QString &words) {
        return failure.detail.isEmpty() ? words : words + QStringLiteral("（") + failure.detail + QStringLiteral("）");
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
        return failure.whileConnecting ? QStringLiteral("连接上传服务器超时") : QStringLiteral("等待上传服务器响应超时");
    case Reason::Refused:
        return QStringLiteral("服务器拒绝（")
               + (failure.serverReply.isEmpty() ? failure.detail : failure.serverReply) + QStringLiteral("）");
    case Reason::Tls:
        return withDetail(QStringLiteral("无法建立加密连接"));
    case Reason::DataConnection:
        return QStringLiteral("无法建立数据连接");
    case Reason::ConnectionLost:
        return QStringLiteral("与服务器的连接中断");
    case Reason::SizeDiffers:
        return QStringLiteral("服务器上的文件大小与所选文件不符");
    case Reason::Other:
        break;
    }
    return withDetail(QStringLiteral("出错"));
}

QString FailureLine(const QString &message, const Uploader::Failure &failure)
{
    // Short: the line has two rows beside the buttons, and the retry message fills most of one.
    QString line = message + QStringLiteral("第 %1 次失败：").arg(failure.attempt) + ReasonText(failure);
    if (failure.retryInMs > 0) {
        const qint64 seconds = (failure.retryInMs + 999) / 1000;
        line += QStringLiteral("，%1 秒后第 %2 次尝试").arg(seconds).arg(failure.attempt + 1);
    }
    return line + QStringLiteral("。");
}

}  // namespace UploadTexts
