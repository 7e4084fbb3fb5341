#pragma once
// What the volunteer reads of an upload: the fixed messages, and the lines made of the
// engine's facts (progress, a failed attempt and its reason). Qt Core only, so the words
// are checked without a window.

#include "Uploader.h"

#include <QString>
#include <QtGlobal>

namespace UploadTexts {

inline const QString Uploading = QStringLiteral("上传中。。。。。。");
inline const QString ConnectFailed = QStringLiteral("与服务器连接失败，准备重试中！");
inline const QString TransferFailed = QStringLiteral("文件上传失败，正在重试中。。。。。。。。。。。！");
// An encrypted connection that could not be made safe: the reason follows, in the component's words.
inline const QString TlsFailed = QStringLiteral("与服务器的加密连接失败，准备重试中！");
inline const QString Thanks = QStringLiteral("文件上传成功，谢谢您的爱心！(可能还有新的下载请求哦)");
inline const QString Cancelled = QStringLiteral("已取消上传");
inline const QString NoSuchFile = QStringLiteral("找不到所选的文件或无法读取，没有上传：");
inline const QString BadLink = QStringLiteral("这个下载请求的文档链接不能用作上传文件夹，没有上传。请刷新下载请求后再试。");
inline const QString BadFileName = QStringLiteral("这个文件名不能用作上传的文件名，没有上传。请给文件改名后再试。");
inline const QString LocalReadFailed = QStringLiteral("读取所选的文件失败，上传已停止：");
inline const QString UploadError = QStringLiteral("上传出错，已停止：");
// The remote name differs from the file's own: said beside the attempt's text.
inline const QString RenamedNote = QStringLiteral("（文件名中服务器不能用的字符已换成_：%1）");

// Sizes in units of 1024, written as the file dialog writes them: 900 B, 480 KiB, 2.1 MiB, 1.3 GiB.
QString SizeText(qint64 bytes);
// 约 8 秒, 约 2 分 5 秒, 约 1 小时 3 分.
QString DurationText(qint64 seconds);
// 上传中 37%（2.1 MiB / 5.6 MiB，480 KiB/s，约 8 秒）; without a speed, the sizes alone.
QString ProgressLine(qint64 sent, qint64 total, qint64 bytesPerSecond);
// The bar's value for the line above: the same whole percent.
int ProgressPercent(qint64 sent, qint64 total);
// Once the server has confirmed the stored file.
inline const QString Done = QStringLiteral("上传完成");
// An attempt with no sign of the server for a while: 上传中。。。。。。等待服务器响应… 12 秒
QString SilenceLine(int secondsWaited);
// Quiet this long before the line says it waits.
constexpr int SilenceShownAfterSeconds = 5;

// Why an attempt failed: Chinese first, the server's own words (cut short) after them.
QString ReasonText(const Uploader::Failure &failure);
// What the volunteer can do about it; empty when nothing but waiting helps.
QString AdviceText(const Uploader::Failure &failure);
// The window's own message for the pause (`message`), then which attempt failed, why, what to
// do, and when the next one starts:
// …第 2 次失败：服务器拒绝（451 …）。3 秒后第 3 次尝试。
QString FailureLine(const QString &message, const Uploader::Failure &failure);
// The upload ends for good on this failure: 上传出错，已停止：服务器拒绝登录（530 …）。advice
QString StoppedLine(const Uploader::Failure &failure);

}  // namespace UploadTexts
