/*
 * Turns the session's refusals and a failed service call's outcome into the volunteer's words;
 * UnreachableTitle wraps a reason such as FailureReason's text in parentheses for the title line.
 */
#include "SessionTexts.h"

namespace SessionTexts {

QString UnreachableTitle(const QString &reason)
{
    return QStringLiteral("无法连接服务…（%1）").arg(reason);
}

QString RefusalText(RequestSession::Refusal refusal, RequestSession::Action action)
{
    using Refusal = RequestSession::Refusal;
    // Only NothingOnOffer names the step it refuses; every other refusal reads the same for 帮忙下载
    // and 上传.
    const bool upload = action == RequestSession::Action::Upload;
    switch (refusal) {
    case Refusal::None:
        return {};
    case Refusal::NothingOnOffer:
        return upload ? QStringLiteral("暂无下载请求，无法上传。") : QStringLiteral("暂无下载请求，无法打开文档页面。");
    case Refusal::StillAsking:
        return QStringLiteral("正在获取下载请求，请稍候。");
    case Refusal::Unreachable:
        return QStringLiteral("无法连接服务，暂时没有可上传的下载请求。");
    case Refusal::AlreadyUploaded:
        return QStringLiteral("这个下载请求已上传，请等下一个下载请求。");
    case Refusal::Uploading:
        return QStringLiteral("正在上传，请等本次上传结束。");
    case Refusal::Reporting:
        return QStringLiteral("正在发送上传报告，请稍候。");
    }
    // Reached only for a value outside the enum; the empty text then reads as no refusal.
    return {};
}

QString FailureReason(const ServiceReader::Result &result)
{
    switch (result.outcome) {
    case ServiceReader::Outcome::Reply:
        // A reply is no failure, so it has no reason.
        return {};
    case ServiceReader::Outcome::NoConnection:
        return QStringLiteral("连接失败");
    case ServiceReader::Outcome::TimedOut:
        return QStringLiteral("服务器长时间无响应");
    case ServiceReader::Outcome::HttpError:
        // The status goes into the text, e.g. 503 gives a text ending in "HTTP 503".
        return QStringLiteral("服务器出错 HTTP %1").arg(result.httpStatus);
    case ServiceReader::Outcome::Refused:
        return QStringLiteral("服务器的回复无法使用");
    }
    return {};
}

}  // namespace SessionTexts
