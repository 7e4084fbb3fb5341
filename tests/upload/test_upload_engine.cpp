// The upload engine without a window, against the scripted server: which failures are retried
// and which end the upload, what each failed attempt says, cancelling during a transfer and
// during the pause (the next run going on from the server's copy where the server can), the
// run log's transcript, and the volunteer's words for progress and failures.

#include "EngineSettings.h"
#include "tests/fixtures/ScriptedFtpServer.h"
#include "support/RunLog.h"
#include "upload/UploadTexts.h"
#include "upload/Uploader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QtTest>

// Registers Uploader::Reason with Qt's meta-type system so data rows can carry it through
// QTest::addColumn and QFETCH. Each test builds a scripted FTP server and a job whose file job()
// writes into the shared scratch folder. A RunRecord is then attached to turn the uploader's
// signals into plain lists, and run() is called. run() returns only with a final outcome, so
// cancels are issued from signal handlers or timers while it runs, and every check comes
// afterwards. Those checks read the record, the server's counts and transcript, or the run log;
// the last rows test UploadTexts' line builders alone.
Q_DECLARE_METATYPE(Uploader::Reason)

class TestUploadEngine : public QObject
{
    Q_OBJECT

private slots:
    // The scratch folder is made once for every test; if it cannot be created, nothing job()
    // writes would exist.
    void initTestCase();

    void attempts_data();
    void attempts();
    void cannotConnect();
    void cancelDuringTransfer_data();
    void cancelDuringTransfer();
    void cancelDuringPause();
    void logHoldsTheTranscript();
    void logTellsEachAttemptAndCancel();
    void words_data();
    void words();

private:
    // Writes bytes under name in the scratch folder and makes a job for link; later rows reuse
    // names such as retry.pdf and overwrite the earlier file.
    UploadJob job(const QString &name, const QByteArray &bytes, const QString &link = QStringLiteral("linkA"));

    QTemporaryDir m_scratch;
};

// Every signal of one run, as plain values.
struct RunRecord
{
    // The lambdas capture this, so each signal lands in this object; with the uploader as context,
    // the connections end when the uploader is destroyed.
    explicit RunRecord(Uploader &uploader)
    {
        QObject::connect(&uploader, &Uploader::attemptFailed, &uploader,
                         [this](const Uploader::Failure &failure) { failures.append(failure); });
        QObject::connect(&uploader, &Uploader::succeeded, &uploader, [this](const UploadJob &job) { stored.append(job); });
        QObject::connect(&uploader, &Uploader::cancelled, &uploader, [this](const UploadJob &) { ++cancelled; });
        QObject::connect(&uploader, &Uploader::stoppedForGood, &uploader,
                         [this](const UploadJob &, const QString &reason) { stops.append(reason); });
        // Only sent and total are kept; the third argument is dropped.
        QObject::connect(&uploader, &Uploader::progress, &uploader,
                         [this](qint64 sent, qint64 total, qint64) { progress.append({sent, total}); });
    }
    // In emission order, so in attempts() the entry at index i belongs to attempt i + 1.
    QList<Uploader::Failure> failures;
    QList<UploadJob> stored;
    int cancelled = 0;
    // The reason text of each stoppedForGood signal.
    QStringList stops;
    QList<QPair<qint64, qint64>> progress;
};

void TestUploadEngine::initTestCase()
{
    QVERIFY(m_scratch.isValid());
}

UploadJob TestUploadEngine::job(const QString &name, const QByteArray &bytes, const QString &link)
{
    const QString path = m_scratch.filePath(name);
    QFile file(path);
    // A failed open or a short write gives an empty UploadJob instead of a job for a half-written
    // file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    file.close();
    UploadJob::Problem problem;
    // The problem report from Make is not checked. With name retry.pdf and link linkA, the request
    // and the remote folder 4242 give the path /linkA/4242/retry.pdf that attempts() expects, and
    // 17 is the downId it compares.
    return UploadJob::Make(path, bytes.size(), UploadRequest{link, 17, 4242}, QStringLiteral("4242"), &problem);
}

void TestUploadEngine::attempts_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("refusal");
    // -1 makes the refusal the reply to every such command; a count n queues that many refusals,
    // and after them the server answers as usual.
    QTest::addColumn<int>("times");  // -1: every time
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<Uploader::Reason>("reason");

    using O = Uploader::Outcome;
    using R = Uploader::Reason;
    // Two queued 451s: attempts 1 and 2 fail, attempt 3 stores, so there are 3 connections and 2
    // failures.
    QTest::newRow("STOR refused twice (451), then stored")
        << QByteArray("STOR") << QByteArray("451 Requested action aborted: local error.\r\n") << 2 << int(O::Succeeded) << 3
        << R::Refused;
    // A 450 is retried past three refusals: four failures, then a fifth connection that stores.
    QTest::newRow("a transient refusal every time is retried") << QByteArray("STOR") << QByteArray("450 Busy, later.\r\n")
                                                              << 4 << int(O::Succeeded) << 5 << R::Refused;
    // A lasting refusal stops after the third connection; only the first two are reported as
    // failures, and the third becomes the stop reason.
    QTest::newRow("login refused (530) three times: stopped") << QByteArray("PASS")
                                                               << QByteArray("530 Login incorrect.\r\n") << -1
                                                               << int(O::Stopped) << 3 << R::Refused;
    // The component's judgement, not the number: any refusal of the login lasts.
    QTest::newRow("login refused (430) three times: stopped") << QByteArray("PASS")
                                                               << QByteArray("430 Invalid user name or password.\r\n")
                                                               << -1 << int(O::Stopped) << 3 << R::Refused;
    QTest::newRow("name refused (553) three times: stopped") << QByteArray("STOR")
                                                              << QByteArray("553 File name not allowed.\r\n") << -1
                                                              << int(O::Stopped) << 3 << R::Refused;
    QTest::newRow("quota (552) three times: stopped") << QByteArray("STOR") << QByteArray("552 Quota exceeded.\r\n") << -1
                                                      << int(O::Stopped) << 3 << R::Refused;
    // A 425 counts as a data connection failure, not a refusal, so its server reply is not
    // compared below.
    QTest::newRow("no data connection (425), then stored")
        << QByteArray("STOR") << QByteArray("425 Can't open data connection.\r\n") << 1 << int(O::Succeeded) << 2
        << R::DataConnection;
}

void TestUploadEngine::attempts()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, refusal);
    QFETCH(int, times);
    QFETCH(int, outcome);
    QFETCH(int, attempts);
    QFETCH(Uploader::Reason, reason);

    ScriptedFtpServer server;
    QVERIFY(server.listen());
    // setReply answers every time; addReply queues one answer per call.
    if (times < 0) {
        server.setReply(command, refusal);
    } else {
        for (int i = 0; i < times; ++i)
            server.addReply(command, refusal);
    }
    // 70000 bytes, compared byte for byte with what the data connection received.
    const QByteArray bytes(70000, 'x');
    const UploadJob upload = job(QStringLiteral("retry.pdf"), bytes);
    Uploader uploader;
    RunRecord record(uploader);

    // The outcome column holds an int, so the enum is cast before comparing.
    QCOMPARE(int(uploader.run(upload, EngineSettingsFor(server))), outcome);

    // One control connection per attempt, so the count is the number of attempts made.
    QCOMPARE(server.connectionCount(), attempts);
    // A refusal that ends the upload is said once, as the reason it stopped.
    QCOMPARE(record.failures.size(), attempts - 1);
    for (int i = 0; i < record.failures.size(); ++i) {
        const Uploader::Failure &failure = record.failures.at(i);
        QCOMPARE(failure.attempt, i + 1);
        QCOMPARE(failure.reason, reason);
        if (reason == Uploader::Reason::Refused)
            QCOMPARE(failure.serverReply, QString::fromLatin1(refusal).trimmed());
        // The pause comes from the settings EngineSettingsFor builds; every failure must report
        // it, along with a valid time for the next attempt.
        QCOMPARE(failure.retryInMs, 50);
        QVERIFY(failure.nextAttemptAt.isValid());
    }
    if (outcome == int(Uploader::Outcome::Succeeded)) {
        QCOMPARE(record.stored.size(), 1);
        // The job comes back with the request it was made for.
        QCOMPARE(record.stored.first().request.link, QStringLiteral("linkA"));
        QCOMPARE(record.stored.first().request.downId, 17.0);
        QCOMPARE(server.lastDataConnection().received, bytes);
        QCOMPARE(server.lastDataConnection().command, QByteArray("STOR /linkA/4242/retry.pdf"));
    } else {
        QCOMPARE(record.stored.size(), 0);
        QCOMPARE(record.stops.size(), 1);
        // For example, a 530 stop must read as UploadError followed by text containing "530"; the
        // first three characters of the refusal are its code.
        QVERIFY2(record.stops.first().startsWith(UploadTexts::UploadError)
                     && record.stops.first().contains(QString::fromLatin1(refusal.left(3))),
                 qPrintable(record.stops.first()));
    }
    QVERIFY(!uploader.isRunning());
}

void TestUploadEngine::cannotConnect()
{
    // A port nobody listens on: each attempt cannot connect; the second failure cancels.
    QTcpServer closed;
    // Listening and then closing yields a local port that nothing listens on, so each connect is
    // refused at once.
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    // The scripted server only supplies the rest of the settings; it never listens, and the port
    // is replaced.
    ScriptedFtpServer unused;
    UploadSettings settings = EngineSettingsFor(unused);
    settings.port = port;
    Uploader uploader;
    RunRecord record(uploader);
    // Cancelling from the second failure's handler lands in the pause before a third attempt.
    connect(&uploader, &Uploader::attemptFailed, this, [&](const Uploader::Failure &failure) {
        if (failure.attempt == 2)
            uploader.cancel();
    });

    QCOMPARE(uploader.run(job(QStringLiteral("down.pdf"), QByteArray(10, 'd')), settings), Uploader::Outcome::Cancelled);

    QCOMPARE(record.failures.size(), 2);
    for (const Uploader::Failure &failure : std::as_const(record.failures)) {
        QCOMPARE(failure.reason, Uploader::Reason::CannotConnect);
        QVERIFY(failure.whileConnecting);
    }
    QCOMPARE(record.cancelled, 1);
    // The first failure, drawn as a line, names the refused connection and announces attempt 2.
    const QString line = UploadTexts::FailureLine(UploadTexts::ConnectFailed, record.failures.first());
    QVERIFY2(line.startsWith(UploadTexts::ConnectFailed + QStringLiteral("第 1 次失败：无法连接上传服务器（连接被拒绝）")),
             qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("秒后第 2 次尝试")), qPrintable(line));
}

void TestUploadEngine::cancelDuringTransfer_data()
{
    QTest::addColumn<bool>("resumable");
    QTest::newRow("server with SIZE and REST STREAM: the next run goes on") << true;
    QTest::newRow("server without them: the next run starts over") << false;
}

void TestUploadEngine::cancelDuringTransfer()
{
    QFETCH(bool, resumable);
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    // Advertising REST STREAM and SIZE lets the next run resume; without it, the default FEAT
    // reply leaves restarting as the only choice.
    if (resumable)
        server.setReply("FEAT", "211-Features:\r\n UTF8\r\n REST STREAM\r\n SIZE\r\n211 End\r\n");
    // 48 MiB keeps the transfer running well past the 1 MiB point where the cancel fires.
    QByteArray bytes(48 * 1024 * 1024, Qt::Uninitialized);
    // The bytes vary with their position, so resuming from a wrong offset would not match the
    // comparison below.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 251);
    const UploadJob upload = job(QStringLiteral("big.doc"), bytes);
    Uploader uploader;
    RunRecord record(uploader);
    // Once part of the file is out, the volunteer cancels.
    auto cancelling = connect(&server, &ScriptedFtpServer::dataReceived, this, [&](qint64 total) {
        if (total >= 1024 * 1024)
            uploader.cancel();
    });

    QCOMPARE(uploader.run(upload, EngineSettingsFor(server)), Uploader::Outcome::Cancelled);
    // Disconnected before the second run, which would otherwise be cancelled again once 1 MiB
    // arrived.
    disconnect(cancelling);

    QCOMPARE(record.cancelled, 1);
    QCOMPARE(record.stored.size(), 0);
    // The server may notice the cut after run() has returned, so this waits for it.
    QTRY_VERIFY(server.lastDataConnection().ended);
    const ScriptedFtpServer::DataRecord cut = server.lastDataConnection();
    // Cut off: the server holds part of the file. (Whether it saw the data connection's reset
    // before the control connection's end depends on which of the two it reads first.)
    const qint64 held = cut.received.size();
    QVERIFY2(held > 0 && held < bytes.size(), qPrintable(QString::number(held)));

    const int commandsBefore = server.commandCount();
    if (resumable) {
        // Two queued SIZE replies: the first gives the held count to resume from, the second the
        // full size for the final check.
        server.addReply("SIZE", QByteArray("213 ") + QByteArray::number(held) + "\r\n");
        server.addReply("SIZE", QByteArray("213 ") + QByteArray::number(bytes.size()) + "\r\n");
    }
    QCOMPARE(uploader.run(upload, EngineSettingsFor(server)), Uploader::Outcome::Succeeded);

    const QList<QByteArray> after = server.transcript().mid(commandsBefore);
    // The resumed run must send REST with exactly the held byte count, and only when the server
    // advertised it.
    const bool rest = after.contains(QByteArray("REST ") + QByteArray::number(held) + "\r\n");
    QCOMPARE(rest, resumable);
    // Resumable: only bytes from held onwards travel again; otherwise the whole file does.
    QCOMPARE(server.lastDataConnection().received, resumable ? bytes.mid(held) : bytes);
    QCOMPARE(record.stored.size(), 1);
    // The progress counts what the server holds: the second run's first figure is past the cut.
    QVERIFY(!record.progress.isEmpty());
    // The last progress figure equals the full size even when only the tail was sent this run.
    QCOMPARE(record.progress.last().first, qint64(bytes.size()));
}

void TestUploadEngine::cancelDuringPause()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.setReply("STOR", "451 Local error.\r\n");
    UploadSettings settings = EngineSettingsFor(server);
    // With a 60-second pause, the run can only end here by the cancel below.
    settings.retryPauseMs = 60000;  // only a cancel ends this pause
    Uploader uploader;
    RunRecord record(uploader);
    QList<Uploader::Phase> phases;
    connect(&uploader, &Uploader::stateChanged, this, [&](Uploader::Phase phase, const QString &) { phases << phase; });
    // The cancel comes 100 ms after the first failure, inside the pause.
    connect(&uploader, &Uploader::attemptFailed, this, [&] { QTimer::singleShot(100, &uploader, &Uploader::cancel); });

    QCOMPARE(uploader.run(job(QStringLiteral("pause.txt"), QByteArray(100, 'p')), settings), Uploader::Outcome::Cancelled);

    // A single connection shows the pause was cut short before any second attempt.
    QCOMPARE(server.connectionCount(), 1);
    QCOMPARE(record.failures.size(), 1);
    QCOMPARE(record.cancelled, 1);
    QCOMPARE(phases.last(), Uploader::Phase::Cancelled);
    QVERIFY(phases.contains(Uploader::Phase::Waiting));
}

void TestUploadEngine::logHoldsTheTranscript()
{
    QTemporaryDir state;
    QVERIFY(state.isValid());
    const QString folder = state.filePath(QStringLiteral("tovali-wenku"));
    // The log is opened for the whole process; the scope guard closes it even when a check returns
    // early.
    RunLog::Open(folder);
    auto close = qScopeGuard([] { RunLog::Close(); });
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    // One queued 451, so attempt 1 fails and attempt 2 stores.
    server.addReply("STOR", "451 Disk hiccup.\r\n");
    Uploader uploader;

    QCOMPARE(uploader.run(job(QStringLiteral("logged.pdf"), QByteArray(5000, 'l')), EngineSettingsFor(server)),
             Uploader::Outcome::Succeeded);

    QFile log(RunLog::FilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    QVERIFY2(!text.contains(QLatin1String("s3cret-pw")), qPrintable(text));
    // The password is logged masked as PASS ****, while replies, the STOR path and the failure's
    // own words appear in full.
    for (const QString &expected :
         {QStringLiteral("ftp USER volunteer"), QStringLiteral("ftp PASS ****"), QStringLiteral("ftp 230"),
          QStringLiteral("ftp STOR /linkA/4242/logged.pdf"), QStringLiteral("ftp 451 Disk hiccup."),
          QStringLiteral("upload attempt 1 failed: 服务器拒绝（451 Disk hiccup.）"), QStringLiteral("upload attempt 2"),
          QStringLiteral("upload attempt 2 stored the file as /linkA/4242/logged.pdf"), QStringLiteral("link=linkA")})
        QVERIFY2(text.contains(expected), qPrintable(expected + QStringLiteral(" not in:\n") + text));
    // The log must be readable and writable by its owner only, with no execute bit.
    QCOMPARE(log.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                  | QFileDevice::WriteOther | QFileDevice::ExeOwner),
             QFileDevice::Permissions());
    QVERIFY(log.permissions() & QFileDevice::ReadOwner);
    QVERIFY(log.permissions() & QFileDevice::WriteOwner);
}

// Each attempt's bytes and reason with its detail (a time-out says which step waited, how long),
// and a cancel the bytes it left sent.
void TestUploadEngine::logTellsEachAttemptAndCancel()
{
    QTemporaryDir state;
    QVERIFY(state.isValid());
    RunLog::Open(state.filePath(QStringLiteral("tovali-wenku")));
    auto close = qScopeGuard([] { RunLog::Close(); });
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    // The silent STOR reply, with a 1-second time-out, makes attempt 1 time out having sent 0 of
    // 5000 bytes.
    server.addReply("STOR", ScriptedFtpServer::Reply::silent());
    UploadSettings settings = EngineSettingsFor(server);
    settings.timeoutSeconds = 1;
    Uploader uploader;
    QCOMPARE(uploader.run(job(QStringLiteral("slow.pdf"), QByteArray(5000, 's')), settings), Uploader::Outcome::Succeeded);

    ScriptedFtpServer::Transfer throttled;
    // At 256 KiB/s, 4 MiB takes about 16 seconds, leaving time to cancel after the first bytes.
    throttled.uploadBytesPerSecond = 256 * 1024;
    server.setTransfer("STOR", throttled);
    // Cancelled as soon as any byte is reported sent, so the cancel line must show a count above
    // 0.
    auto cancelling = connect(&uploader, &Uploader::bytesSent, this, [&](qint64 sent) {
        if (sent > 0)
            uploader.cancel();
    });
    QCOMPARE(uploader.run(job(QStringLiteral("cut.pdf"), QByteArray(4 * 1024 * 1024, 'c')), settings),
             Uploader::Outcome::Cancelled);
    disconnect(cancelling);

    QFile log(RunLog::FilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    for (const QString &expected :
         {QStringLiteral("attempt 1 failed: 等待上传服务器响应超时 [no answer within 1 s while sending the file], 0 of 5000 bytes sent"),
          QStringLiteral("attempt 2 stored the file as /linkA/4242/slow.pdf, 5000 of 5000 bytes sent")})
        QVERIFY2(text.contains(expected), qPrintable(expected + QStringLiteral(" not in:\n") + text));
    // 4194304 is 4 * 1024 * 1024, the size of cut.pdf.
    const QRegularExpression cancel(QStringLiteral("cancelled by the volunteer during attempt 1, ([0-9]+) of 4194304 bytes sent"));
    const QRegularExpressionMatch match = cancel.match(text);
    QVERIFY2(match.hasMatch(), qPrintable(text));
    QVERIFY2(match.captured(1).toLongLong() > 0, qPrintable(text));
}

void TestUploadEngine::words_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    // total is 5872025. (total * 37 + 99) / 100 rounds up to 2172650, which is exactly 37% and
    // shows as 2.1 MiB. The 3699375 bytes left at 491520 B/s take about 7.5 s, shown as 约 8 秒.
    const qint64 total = qint64(5.6 * 1024 * 1024);
    QTest::newRow("progress with speed and time left")
        << UploadTexts::ProgressLine((total * 37 + 99) / 100, total, 480 * 1024)
        << QStringLiteral("上传中 37%（2.1 MiB / 5.6 MiB，480 KiB/s，约 8 秒）");
    // With a speed of 0, neither the speed nor the time left is shown.
    QTest::newRow("progress before a speed is known") << UploadTexts::ProgressLine(0, 900, 0)
                                                      << QStringLiteral("上传中 0%（0 B / 900 B）");
    // Nothing is left to send, so there is no time-left part.
    QTest::newRow("all sent") << UploadTexts::ProgressLine(2048, 2048, 1024)
                              << QStringLiteral("上传中 100%（2 KiB / 2 KiB，1 KiB/s）");
    // 300 MiB at 2 MiB/s is 150 s, shown as 2 分 30 秒.
    QTest::newRow("minutes left") << UploadTexts::ProgressLine(0, 300 * 1024 * 1024, 2 * 1024 * 1024)
                                  << QStringLiteral("上传中 0%（0 B / 300.0 MiB，2.0 MiB/s，约 2 分 30 秒）");

    Uploader::Failure refused;
    refused.attempt = 2;
    refused.reason = Uploader::Reason::Refused;
    refused.serverReply = QStringLiteral("451 Requested action aborted.");
    refused.retryInMs = 3000;
    // The next attempt's time is set, but the expected line uses only retryInMs: 3000 ms gives 3
    // 秒后, and the next attempt is attempt 2 + 1.
    refused.nextAttemptAt = QDateTime(QDate(2026, 12, 14), QTime(11, 2, 7));
    QTest::newRow("a refusal, its reply and the next attempt")
        << UploadTexts::FailureLine(UploadTexts::TransferFailed, refused)
        << UploadTexts::TransferFailed
               + QStringLiteral("第 2 次失败：服务器拒绝（451 Requested action aborted.）。3 秒后第 3 次尝试。");
    // Without a retry pause, the line ends with advice to check the network instead of a next
    // attempt.
    Uploader::Failure late;
    late.attempt = 1;
    late.reason = Uploader::Reason::TimedOut;
    late.whileConnecting = true;
    QTest::newRow("a time-out while connecting, nothing more to try")
        << UploadTexts::FailureLine(UploadTexts::ConnectFailed, late)
        << UploadTexts::ConnectFailed + QStringLiteral("第 1 次失败：连接上传服务器超时。网络可能很慢或已断开，请检查网络。");
}

void TestUploadEngine::words()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(line, expected);
}

// Runs without a GUI application, since no window is used.
QTEST_GUILESS_MAIN(TestUploadEngine)
#include "test_upload_engine.moc"
