#pragma once
// The session's states in the volunteer's words: the title line and why a step refuses.

#include "RequestSession.h"

#include <QString>

namespace SessionTexts {

// The title line with no request on display.
inline const QString NoneOnOffer = QStringLiteral("暂无下载请求！");
// After the title of a request that was uploaded and reported.
inline const QString UploadedMark = QStringLiteral("（已上传）");
QString UnreachableTitle(const QString &reason);
// Why 帮忙下载 (OpenPage) or 上传 (Upload) starts nothing; empty when it may.
QString RefusalText(RequestSession::Refusal refusal, RequestSession::Action action);
// Why a call failed.
QString FailureReason(const ServiceReader::Result &result);
// The report could not reach the service after its attempts.
inline const QString ReportGivenUp = QStringLiteral("上传报告未能送达服务器，本次帮助可能没有记录。");

}  // namespace SessionTexts
