// What the volunteer reads of each way an upload can fail or wait: every failure kind in Chinese
// first, the server's own words after, and what can be done; the pause that grows while the
// server stays unreachable, with its hint; and the line that counts the seconds of a server that
// does not answer, against the scripted server.

#include "tests/fixtures/ScriptedFtpServer.h"
#include "ftp/FtpErrors.h"
#include "policy/UploadPolicy.h"
#include "upload/UploadRate.h"
#include "upload/UploadSilence.h"
#include "upload/UploadTexts.h"
#include "upload/Uploader.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Checks the words and numbers the upload code gives a volunteer, with each test taking its rows
// from the matching _data slot through QFETCH. UploadTexts builds the failure and stop lines from
// an Uploader::Failure, and UploadPolicy::RetryPauseMs sets the pause before the next try.
// UploadSilence turns an Uploader's wait on a silent ScriptedFtpServer into rising second counts.
// UploadRate turns (ms, bytes) samples into a speed. Registering Failure as a metatype lets it be
// a QTest column.
Q_DECLARE_METATYPE(Uploader::Failure)
using Counts = QList<QPair<qint64, qint64>>;

class TestUploadTexts : public QObject
{
    Q_OBJECT

private slots:
    void failureWords_data();
    void failureWords();
    void pauseGrows_data();
    void pauseGrows();
    void silentServerCountsTheWait();
    void speedOverTheLastSeconds_data();
    void speedOverTheLastSeconds();
};

namespace {

// Every row starts as the second attempt with a 3000 ms pause, which is why expected lines read "第
// 2 次失败" and "3 秒后第 3 次尝试". A failure while connecting counts as one connect failure in a row, and
// the rows built that way show no network hint. Only the fourth-failure row raises the count far
// enough for the hint.
Uploader::Failure Failed(Uploader::Reason reason, qint32 code, FtpReplyClass replyClass, const QString &reply,
                         bool whileConnecting = false)
{
    Uploader::Failure failure;
    failure.attempt = 2;
    failure.reason = reason;
    failure.errorCode = code;
    failure.replyClass = replyClass;
    failure.serverReply = reply;
    failure.whileConnecting = whileConnecting;
    failure.connectFailuresInARow = whileConnecting ? 1 : 0;
    failure.retryInMs = 3000;
    return failure;
}

}  // namespace

void TestUploadTexts::failureWords_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<Uploader::Failure>("failure");
    QTest::addColumn<QString>("expected");

    using R = Uploader::Reason;
    // Prefixes the caller passes in: the expected line is this prefix followed by the built words,
    // so FailureLine must not add a prefix of its own.
    const QString transfer = UploadTexts::TransferFailed;
    const QString connect = UploadTexts::ConnectFailed;
    QTest::newRow("refused login") << connect
        << Failed(R::Refused, FtpErrorNotLoggedIn, FtpReplyClass::RefusedLogin, QStringLiteral("530 Authentication failed."), true)
        << connect + QStringLiteral("第 2 次失败：服务器拒绝登录（530 Authentication failed.）。上传账号暂时不能用，请过几小时再试。3 秒后第 3 次尝试。");
    QTest::newRow("quota") << transfer
        << Failed(R::Refused, FtpErrorStorageExceeded, FtpReplyClass::Quota, QStringLiteral("552 Quota exceeded."))
        << transfer + QStringLiteral("第 2 次失败：服务器空间已满（552 Quota exceeded.）。请过几小时再上传。3 秒后第 3 次尝试。");
    QTest::newRow("name refused") << transfer
        << Failed(R::Refused, FtpErrorFileNameNotAllowed, FtpReplyClass::RefusedName, QStringLiteral("553 Bad name."))
        << transfer + QStringLiteral("第 2 次失败：服务器不接受文件名（553 Bad name.）。请改个简短的文件名再上传。3 秒后第 3 次尝试。");
    QTest::newRow("connection refused") << connect
        << Failed(R::CannotConnect, FtpErrorConnectionRefused, FtpReplyClass::None, {}, true)
        << connect + QStringLiteral("第 2 次失败：无法连接上传服务器（连接被拒绝）。服务器可能暂时关闭，请稍后再试。3 秒后第 3 次尝试。");
    // A time-out carries no server reply, so its line has no parenthesised server words, unlike
    // the refused rows.
    Uploader::Failure silent = Failed(R::TimedOut, FtpErrorTimeout, FtpReplyClass::None, {}, true);
    QTest::newRow("no answer") << connect << silent
        << connect + QStringLiteral("第 2 次失败：连接上传服务器超时。网络可能很慢或已断开，请检查网络。3 秒后第 3 次尝试。");
    Uploader::Failure tls = Failed(R::Tls, FtpErrorTlsCertificate, FtpReplyClass::None, {}, true);
    // The TLS detail text takes the place of a server reply inside the parentheses.
    tls.detail = QStringLiteral("The certificate has expired");
    QTest::newRow("TLS") << UploadTexts::TlsFailed << tls
        << UploadTexts::TlsFailed + QStringLiteral("第 2 次失败：无法建立加密连接（The certificate has expired）。请检查电脑的日期和时间是否正确。3 秒后第 3 次尝试。");
    QTest::newRow("data connection") << transfer
        << Failed(R::DataConnection, FtpErrorCantOpenDataConnection, FtpReplyClass::Transient, {})
        << transfer + QStringLiteral("第 2 次失败：无法建立数据连接。防火墙可能挡住了数据连接。3 秒后第 3 次尝试。");
    // Attempt 4 makes the next attempt 5. Four connect failures in a row bring the "已连续 4 次连不上"
    // hint. The 6000 ms pause shows as "6 秒", the same value RetryPauseMs(3000, 4) yields in
    // pauseGrows.
    Uploader::Failure fourth = Failed(R::CannotConnect, FtpErrorConnectionRefused, FtpReplyClass::None, {}, true);
    fourth.attempt = 4;
    fourth.connectFailuresInARow = 4;
    fourth.retryInMs = 6000;
    QTest::newRow("fourth connection failure in a row: the hint and a longer pause") << connect << fourth
        << connect + QStringLiteral("第 4 次失败：无法连接上传服务器（连接被拒绝）。已连续 4 次连不上，请检查网络和防火墙。6 秒后第 5 次尝试。");
    // An unknown code (-1) with a Transient reply falls back to the plain "服务器拒绝" wording. The
    // 204-character reply keeps only its first 39 characters ("451 " plus 35 x) and then an
    // ellipsis.
    Uploader::Failure chatty = Failed(R::Refused, -1, FtpReplyClass::Transient,
                                      QStringLiteral("451 ") + QString(200, QLatin1Char('x')));
    const QString expectedWords = QStringLiteral("451 ") + QString(35, QLatin1Char('x')) + QStringLiteral("…");
    QTest::newRow("the server's words are cut short") << transfer << chatty
        << transfer + QStringLiteral("第 2 次失败：服务器拒绝（") + expectedWords + QStringLiteral("）。3 秒后第 3 次尝试。");
    // An empty message selects StoppedLine, which begins with UploadError and drops both the
    // attempt number and the retry sentence.
    QTest::newRow("stopped for good: refused login")
        << QString()
        << Failed(R::Refused, FtpErrorNotLoggedIn, FtpReplyClass::RefusedLogin, QStringLiteral("530 Authentication failed."), true)
        << UploadTexts::UploadError + QStringLiteral("服务器拒绝登录（530 Authentication failed.）。上传账号暂时不能用，请过几小时再试。");
}

void TestUploadTexts::failureWords()
{
    QFETCH(QString, message);
    QFETCH(Uploader::Failure, failure);
    QFETCH(QString, expected);
    // The message column doubles as the switch between the two builders: empty means the upload
    // has stopped for good.
    const QString line = message.isEmpty() ? UploadTexts::StoppedLine(failure) : UploadTexts::FailureLine(message, failure);
    QCOMPARE(line, expected);
    // No English before the first Chinese words of ours.
    QVERIFY(line.front().unicode() >= 0x3000);
}

void TestUploadTexts::pauseGrows_data()
{
    QTest::addColumn<int>("base");
    QTest::addColumn<QList<int>>("pauses");  // after 1, 2, 3... connection failures in a row
    // The first three failures in a row keep the base, and each later one doubles the pause up to
    // 60000 ms. For example, 3000 gives 6000 at the fourth failure and 48000 at the seventh; 96000
    // at the eighth is held to 60000.
    QTest::newRow("3 s base") << 3000 << QList<int>{3000, 3000, 3000, 6000, 12000, 24000, 48000, 60000, 60000, 60000};
    QTest::newRow("a base longer than the longest stays") << 90000 << QList<int>{90000, 90000, 90000, 90000};
    QTest::newRow("short base for tests") << 50 << QList<int>{50, 50, 50, 100, 200, 400};
    // With no list, only the zero-failure and very-long-run checks below apply.
    QTest::newRow("after a failure past the login: the base") << 3000 << QList<int>{};
}

void TestUploadTexts::pauseGrows()
{
    QFETCH(int, base);
    QFETCH(QList<int>, pauses);
    // Zero connect failures in a row, as after a failure past the login, always gives the base
    // unchanged.
    QCOMPARE(UploadPolicy::RetryPauseMs(base, 0), base);
    for (int i = 0; i < pauses.size(); ++i)
        QCOMPARE(UploadPolicy::RetryPauseMs(base, i + 1), pauses.at(i));
    // A run of 1000 failures, far past any doubling, still yields the cap, or the base where the
    // base is larger.
    QCOMPARE(UploadPolicy::RetryPauseMs(base, 1000), std::max(base, UploadPolicy::LongestPauseMs));
}

void TestUploadTexts::silentServerCountsTheWait()
{
    // A server that takes the connection and never greets: the line counts the seconds waited,
    // one more each time, until the attempt gives up.
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    // The server accepts the TCP connection but never sends its greeting, so the client waits
    // until its time-out.
    server.setGreeting(ScriptedFtpServer::Reply::silent());
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("quiet.pdf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("quiet");
    file.close();
    UploadJob::Problem problem;
    const UploadJob job = UploadJob::Make(path, 5, UploadRequest{QStringLiteral("l"), 1, 2}, QStringLiteral("2"), &problem);
    UploadSettings settings;
    settings.host = server.host();
    settings.port = server.port();
    settings.user = QStringLiteral("u");
    settings.password = QStringLiteral("p");
    // Three seconds past the point where silence is first shown leaves room for at least two
    // counts before the attempt times out.
    settings.timeoutSeconds = UploadTexts::SilenceShownAfterSeconds + 3;
    settings.retryPauseMs = 50;

    Uploader uploader;
    UploadSilence silence(&uploader);
    QList<int> said;
    connect(&silence, &UploadSilence::silent, this, [&](int seconds) { said.append(seconds); });
    // Cancelling on the first failed attempt stops the retries, so run returns Cancelled after one
    // timed-out try.
    connect(&uploader, &Uploader::attemptFailed, &uploader, &Uploader::cancel);
    // run returns only when the upload has ended, so every silent signal has been collected in
    // said by the checks below.
    QCOMPARE(uploader.run(job, settings), Uploader::Outcome::Cancelled);

    QVERIFY2(said.size() >= 2, qPrintable(QString::number(said.size())));
    // Nothing is reported before SilenceShownAfterSeconds; the first count equals that threshold.
    QCOMPARE(said.first(), UploadTexts::SilenceShownAfterSeconds);
    for (int i = 1; i < said.size(); ++i)
        QVERIFY(said.at(i) > said.at(i - 1));
    // The silence line is the Uploading prefix, the waiting words, and the seconds.
    QCOMPARE(UploadTexts::SilenceLine(12), UploadTexts::Uploading + QStringLiteral("等待服务器响应… 12 秒"));
}

void TestUploadTexts::speedOverTheLastSeconds_data()
{
    // Counts every 250 ms: (ms, bytes) from a rule; the speed after the last.
    QTest::addColumn<Counts>("counts");
    QTest::addColumn<qint64>("expected");
    // Bytes per second the rate is compared with; rows build their byte counts from it.
    const qint64 MiB = 1024 * 1024;
    Counts steady;
    for (qint64 ms = 0; ms <= 10000; ms += 250)
        steady.append({ms, ms * MiB / 1000});
    QTest::newRow("steady 1 MiB/s") << steady << MiB;
    // 4 MiB into the socket's buffer at once, then 1 MiB/s: the mean since the start would say
    // 1.4 MiB/s after ten seconds.
    Counts burst{{0, 0}};
    for (qint64 ms = 250; ms <= 10000; ms += 250)
        burst.append({ms, 4 * MiB + (ms - 250) * MiB / 1000});
    QTest::newRow("a burst at the start, then 1 MiB/s") << burst << MiB;
    // Fast, then slowed to 256 KiB/s for the last six seconds.
    Counts slowed;
    for (qint64 ms = 0; ms <= 4000; ms += 250)
        slowed.append({ms, ms * 4 * MiB / 1000});
    for (qint64 ms = 4250; ms <= 10000; ms += 250)
        slowed.append({ms, 16 * MiB + (ms - 4000) * MiB / 4000});
    QTest::newRow("slowed down") << slowed << MiB / 4;
    // A new attempt's count starts lower: counted from there.
    Counts again{{0, 0}, {1000, 8 * MiB}, {2000, 0}, {3000, MiB}};
    QTest::newRow("a new count") << again << MiB;
}

void TestUploadTexts::speedOverTheLastSeconds()
{
    QFETCH(Counts, counts);
    QFETCH(qint64, expected);
    Uploader uploader;
    UploadRate rate(&uploader);
    qint64 speed = 0;
    // Each sample goes through add, which returns the current speed; only the speed after the last
    // sample is checked.
    for (const auto &[ms, bytes] : std::as_const(counts))
        speed = rate.add(ms, bytes);
    // The allowed error is 2 % of the expected speed, for example 20971 bytes/s for 1 MiB/s.
    QVERIFY2(qAbs(speed - expected) <= expected / 50, qPrintable(QString::number(speed)));
}

QTEST_GUILESS_MAIN(TestUploadTexts)
#include "test_upload_texts.moc"
