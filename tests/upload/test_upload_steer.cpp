// What the volunteer sees of an upload and can do about it, on the real window: the status
// line during a slow upload, a failed attempt's text, cancelling (mid-transfer and during the
// pause) and going on afterwards, the run log and its folder, and a report that names the
// request the file was uploaded for even when 换 has shown another meanwhile.

#include "app/Dialogs.h"
#include "ftp/CFtpConnection.h"
#include "support/Module_web.h"
#include "tests/fixtures/ScriptedFtpServer.h"
#include "tests/fixtures/window/UploadFixture.h"
#include "upload/Uploader.h"

#include <QAction>
#include <QChildEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>
#include <functional>

class TestUploadSteer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void progressLine();
    void failedAttemptSaysWhichAndWhy_data();
    void failedAttemptSaysWhichAndWhy();
    void cancelMidUploadThenGoOn();
    void logAndItsFolder();
    void reportNamesTheUploadedRequest();

private:
    bool useScripted(const ScriptedFtpServer &server);

    UploadWorld m_world;
};

// Calls `onConnection` with each connection object the window makes, once it is whole.
class ConnectionHook : public QObject
{
public:
    ConnectionHook(frmMain &window, std::function<void(CFtpConnection *)> onConnection)
        : m_onConnection(std::move(onConnection))
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded) {
            QPointer<QObject> child = static_cast<QChildEvent *>(event)->child();
            QTimer::singleShot(0, this, [this, child] {
                if (auto *connection = qobject_cast<CFtpConnection *>(child.data()))
                    m_onConnection(connection);
            });
        }
        return false;
    }

private:
    std::function<void(CFtpConnection *)> m_onConnection;
};

// With TOVALI_SCREENSHOT_DIR set, the help panel as it is now, for the README.
void SaveShot(QWidget &window, const QString &name)
{
    const QString folder = qEnvironmentVariable("TOVALI_SCREENSHOT_DIR");
    auto *panel = window.findChild<QWidget *>(QStringLiteral("Frame_up"));
    if (!folder.isEmpty() && panel)
        panel->grab().save(QDir(folder).filePath(name));
}

void TestUploadSteer::initTestCase()
{
    QString error;
    QVERIFY2(m_world.start(&error), qPrintable(error));
}

void TestUploadSteer::init()
{
    QVERIFY(m_world.service.reset());
    QVERIFY(m_world.service.setFtpListening(true));
    QVERIFY(m_world.useDeployment({}));
    MessageBoxes::clearShown();
}

void TestUploadSteer::cleanup()
{
    FileDialogs::setNextFileName(QString());
    Module_web::SetLauncherForTesting({});
}

bool TestUploadSteer::useScripted(const ScriptedFtpServer &server)
{
    return m_world.useDeployment({{QStringLiteral("upload/host"), server.host()},
                                  {QStringLiteral("upload/port"), QString::number(server.port())},
                                  {QStringLiteral("upload/data_mode"), QStringLiteral("passive")}});
}

// A slow upload (the server reads at a steady rate): once the server holds half the file, the
// status line says how far it is, of how much, and how fast.
void TestUploadSteer::progressLine()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    QVERIFY(useScripted(server));
    // Well beyond what the sockets' buffers hold, so that the count sent is near the count arrived.
    const QByteArray bytes = DocumentBytes(32 * 1024 * 1024, 51);
    bool half = false;
    QString atHalf;
    int barMost = -1;  // the bar starts over when the last byte has left, before the server has it
    auto window = m_world.windowShowing(QStringLiteral("慢"), QStringLiteral("slow1"), QStringLiteral("2"));
    QVERIFY(window);
    auto *state = window->findChild<QLabel *>(QStringLiteral("Lab_up_state"));
    auto *bar = window->findChild<QProgressBar *>(QStringLiteral("ProgressBar1"));
    auto *cancel = window->findChild<QPushButton *>(QStringLiteral("Cmd_cancel_up"));
    QVERIFY(cancel);
    bool cancelShown = false;
    // The server holds the upload at half until the line has been read: the line may be a
    // quarter of a second behind, and a fast machine would end the upload first.
    ScriptedFtpServer::Transfer held;
    held.holdUploadAfter = bytes.size() / 2;
    // Slow enough for several lines before the half, whatever the machine.
    held.uploadBytesPerSecond = 16 * 1024 * 1024;
    server.setTransfer("STOR", held);
    QTimer read;
    read.setSingleShot(true);
    read.setInterval(Uploader::ProgressEveryMs + 50);
    connect(&read, &QTimer::timeout, this, [&] {
        atHalf = state->text();
        SaveShot(*window, QStringLiteral("upload-progress.png"));
        server.resumeStalled();
    });
    connect(&server, &ScriptedFtpServer::dataReceived, this, [&](qint64 total) {
        barMost = std::max(barMost, bar->value());
        cancelShown = cancelShown || (cancel->isVisible() && cancel->focusPolicy() & Qt::TabFocus);
        if (!half && total >= held.holdUploadAfter) {
            half = true;
            read.start();
        }
    });
    FileDialogs::setNextFileName(m_world.writeFile(QStringLiteral("slow.pdf"), bytes));
    MessageBoxes::setNextAnswer(QMessageBox::Ok);
    TextRecorder texts(state);

    QVERIFY(ClickUpload(*window));

    QVERIFY(half);
    static const QRegularExpression line(QStringLiteral(
        "^上传中 (\\d{1,3})%（([\\d.]+ (B|KiB|MiB)) / 32\\.0 MiB，[\\d.]+ (KiB|MiB)/s(，约 \\d+ 秒|，约 \\d+ 分 \\d+ 秒)?）$"));
    const QRegularExpressionMatch match = line.match(atHalf);
    QVERIFY2(match.hasMatch(), qPrintable(atHalf + QStringLiteral(" | ") + texts.texts().join(QLatin1String(" | "))));
    const int percent = match.captured(1).toInt();
    QVERIFY2(percent >= 40 && percent <= 100, qPrintable(atHalf));
    QVERIFY2(barMost >= 40, qPrintable(QString::number(barMost)));
    QVERIFY(cancelShown);
    // Read, not flickered: the lines of the whole upload are few (at most four a second).
    int progressLines = 0;
    for (const QString &text : texts.texts())
        progressLines += line.match(text).hasMatch() ? 1 : 0;
    QVERIFY2(progressLines >= 2, qPrintable(texts.texts().join(QLatin1String(" | "))));
    QCOMPARE(server.lastDataConnection().received, bytes);
    QVERIFY(!cancel->isVisible());
}

// Long: the cancel must end the pause, and the line is read well inside it.
static constexpr int CancelledPauseMs = 30000;

void TestUploadSteer::failedAttemptSaysWhichAndWhy_data()
{
    const int pauseSeconds = (CancelledPauseMs + 999) / 1000;
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<QString>("expected");  // the beginning of the line after the first failure
    QTest::newRow("the server is down") << "down"
                                        << QStringLiteral("与服务器连接失败，准备重试中！第 1 次失败：无法连接上传服务器（连接被拒绝）。服务器可能暂时关闭，请稍后再试。%1 秒后第 2 次尝试。")
                                               .arg(pauseSeconds);
    QTest::newRow("STOR refused (451)")
        << "451" << QStringLiteral("文件上传失败，正在重试中。。。。。。。。。。。！第 1 次失败：服务器拒绝（451 Disk error, try later.）。");
}

// The first failure's line names the attempt, the reason and when the next attempt starts;
// the cancel button, reached from the keyboard, ends the pause: 已取消上传, no more traffic.
void TestUploadSteer::failedAttemptSaysWhichAndWhy()
{
    QFETCH(QString, trouble);
    QFETCH(QString, expected);
    const int pauseWas = m_world.retryPauseMs;
    auto restore = qScopeGuard([&] { m_world.retryPauseMs = pauseWas; });
    m_world.retryPauseMs = CancelledPauseMs;
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.setReply("STOR", "451 Disk error, try later.\r\n");
    QVERIFY(useScripted(server));
    if (trouble == QLatin1String("down"))
        server.stopListening();
    auto window = m_world.windowShowing(QStringLiteral("失败"), QStringLiteral("fail1"), QStringLiteral("2"));
    QVERIFY(window);
    const QString local = m_world.writeFile(QStringLiteral("fail.doc"), DocumentBytes(20000, 53));
    FileDialogs::setNextFileName(local);
    auto *state = window->findChild<QLabel *>(QStringLiteral("Lab_up_state"));
    auto *cancel = window->findChild<QPushButton *>(QStringLiteral("Cmd_cancel_up"));
    QString failed;
    int connectionsAtCancel = -1;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (!failed.isEmpty() || !state->text().contains(QStringLiteral("第 1 次失败")))
            return;
        failed = state->text();
        if (trouble == QLatin1String("451"))
            SaveShot(*window, QStringLiteral("upload-failed.png"));
        connectionsAtCancel = server.connectionCount();
        // As a keyboard user does: focus on the button, then the space bar.
        cancel->setFocus(Qt::TabFocusReason);
        QTest::keyClick(cancel, Qt::Key_Space);
    });
    watch.start(5);

    QVERIFY(ClickUpload(*window, 30000));

    QVERIFY2(failed.startsWith(expected), qPrintable(failed));
    const QRegularExpression next(QStringLiteral("。%1 秒后第 2 次尝试。$").arg(m_world.retryPauseSeconds()));
    QVERIFY2(next.match(failed).hasMatch(), qPrintable(failed));
    QCOMPARE(state->text(), UploadTexts::Cancelled);
    QCOMPARE(server.connectionCount(), connectionsAtCancel);
    QVERIFY(!cancel->isVisible());
    QVERIFY(!window->isUploading());
    QCOMPARE(m_world.service.callCount(QStringLiteral("/up/user_up.php")), 0);
    QCOMPARE(MessageBoxes::shown().size(), 0);
}

// Cancel while the data flows to the real server: the attempt ends at once, the server keeps an
// incomplete file, nothing is reported. The next 上传 of the same file goes on from the
// server's copy (SIZE and REST) and is reported once.
void TestUploadSteer::cancelMidUploadThenGoOn()
{
    auto window = m_world.windowShowing(QStringLiteral("取消"), QStringLiteral("cancel1"), QStringLiteral("2"));
    QVERIFY(window);
    const QString mkey = window->findChild<QLineEdit *>(QStringLiteral("Txt_user_number"))->text();
    const QByteArray bytes = DocumentBytes(64 * 1024 * 1024, 55);
    const QString local = m_world.writeFile(QStringLiteral("big.pdf"), bytes);
    auto *state = window->findChild<QLabel *>(QStringLiteral("Lab_up_state"));
    auto *cancel = window->findChild<QPushButton *>(QStringLiteral("Cmd_cancel_up"));
    QList<qint64> firstCounts;  // each connection's first progress figure
    bool cancelled = false;
    ConnectionHook hook(*window, [&](CFtpConnection *connection) {
        connect(connection, &CFtpConnection::UploadProgress, this, [&, connection](qint64 bytesSent) {
            if (connection->property("seen").isNull()) {
                connection->setProperty("seen", true);
                firstCounts << bytesSent;
            }
            if (!cancelled && bytesSent >= 4 * 1024 * 1024) {
                cancelled = true;
                cancel->click();
            }
        });
    });
    FileDialogs::setNextFileName(local);

    QVERIFY(ClickUpload(*window));

    QVERIFY(cancelled);
    QCOMPARE(state->text(), UploadTexts::Cancelled);
    QVERIFY(!cancel->isVisible());
    QCOMPARE(MessageBoxes::shown().size(), 0);
    const QString remote = QStringLiteral("/cancel1/") + mkey + QStringLiteral("/big.pdf");
    // The server saw the transfer cut off: it holds a file shorter than the local one. Which word
    // pyftpdlib gives it depends on which of the two connections' ends it reads first (a reset data
    // connection read before the control connection's close counts as finished there), so the
    // size on its disk is what tells.
    qint64 held = -1;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QJsonArray calls = m_world.service.calls();
            for (const QJsonValue &call : calls) {
                const QJsonObject entry = call.toObject();
                const QString outcome = entry.value(QStringLiteral("ftp")).toString();
                if ((outcome == QLatin1String("incomplete") || outcome == QLatin1String("stored"))
                    && entry.value(QStringLiteral("path")).toString() == remote)
                    held = QFileInfo(m_world.service.ftpRoot() + remote).size();
            }
            return held >= 0;
        }(),
        10000);
    QVERIFY2(held > 0 && held < bytes.size(), qPrintable(QString::number(held)));
    // A report would follow at once: none so far, and none later but the next upload's (below).
    QCOMPARE(m_world.service.callCount(QStringLiteral("/up/user_up.php")), 0);

    // Again, the same file: on from where the server's copy ends.
    const int asked = m_world.service.callCount(QStringLiteral("/up/user_get.php"));
    FileDialogs::setNextFileName(local);
    MessageBoxes::setNextAnswer(QMessageBox::Ok);
    QVERIFY(ClickUpload(*window));

    QCOMPARE(firstCounts.size(), 2);
    QVERIFY2(firstCounts.at(1) > held, qPrintable(QStringLiteral("%1 after %2").arg(firstCounts.at(1)).arg(held)));
    QFile stored(m_world.service.ftpRoot() + remote);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), bytes);
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_up.php")));
    // The call that must come next: once the report is in, the window asks for the next request.
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_get.php"), asked + 1));
    QCOMPARE(m_world.service.callCount(QStringLiteral("/up/user_up.php")), 1);
}

// The run log of a portable install is beside its settings, owner-only, with each attempt's
// FTP transcript (PASS ****, never the password); the context menu opens its folder.
void TestUploadSteer::logAndItsFolder()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.addReply("STOR", "451 Disk hiccup.\r\n");
    QVERIFY(m_world.useDeployment({{QStringLiteral("upload/host"), server.host()},
                                   {QStringLiteral("upload/port"), QString::number(server.port())},
                                   {QStringLiteral("upload/password"), QStringLiteral("Pw-never-written-9")}}));
    auto window = m_world.windowShowing(QStringLiteral("日志"), QStringLiteral("log1"), QStringLiteral("2"));
    QVERIFY(window);
    FileDialogs::setNextFileName(m_world.writeFile(QStringLiteral("log.txt"), DocumentBytes(3000, 57)));
    MessageBoxes::setNextAnswer(QMessageBox::Ok);

    QVERIFY(ClickUpload(*window));
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_up.php")));

    const QString folder = QFileInfo(m_world.install.databasePath()).absolutePath();
    QFile log(QDir(folder).filePath(QStringLiteral("tovali-wenku.log")));
    QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
    const QString text = QString::fromUtf8(log.readAll());
    QVERIFY2(!text.contains(QLatin1String("Pw-never-written-9")), qPrintable(text));
    for (const QString &expected :
         {QStringLiteral(" ftp PASS ****"), QStringLiteral(" ftp USER "), QStringLiteral(" ftp 451 Disk hiccup."),
          QStringLiteral(" upload attempt 1 failed: 服务器拒绝（451 Disk hiccup.）"),
          QStringLiteral(" upload attempt 2 stored the file as /log1/"),
          // The volunteer's identity (the upload folder is named by it) is masked.
          QStringLiteral(" upload attempt 2 stored the file as /log1/****/")})
        QVERIFY2(text.contains(expected), qPrintable(expected + QStringLiteral(" not in:\n") + text));
    QCOMPARE(log.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    QString opened;
    Module_web::SetLauncherForTesting([&](const QString &url) {
        opened = url;
        return true;
    });
    QAction *openFolder = nullptr;
    auto *panel = window->findChild<QWidget *>(QStringLiteral("Frame_up"));
    QVERIFY(panel);
    const QList<QAction *> actions = panel->actions();
    for (QAction *action : actions) {
        if (action->text() == QStringLiteral("打开日志文件夹"))
            openFolder = action;
    }
    QVERIFY(openFolder);
    QCOMPARE(panel->contextMenuPolicy(), Qt::ActionsContextMenu);
    openFolder->trigger();
    QCOMPARE(QUrl(opened).toLocalFile(), folder);
}

// Request A shown, its file picked; the server refuses STOR twice (451); meanwhile the volunteer
// presses 换 and request B shows; then STOR succeeds. The file is A's and so is the report.
void TestUploadSteer::reportNamesTheUploadedRequest()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.addReply("STOR", "451 Busy.\r\n");
    server.addReply("STOR", "451 Busy.\r\n");
    QVERIFY(useScripted(server));
    int idA = -1;
    auto window = m_world.windowShowing(QStringLiteral("请求甲"), QStringLiteral("linkA"), QStringLiteral("2"), &idA);
    QVERIFY(window);
    const QString mkey = window->findChild<QLineEdit *>(QStringLiteral("Txt_user_number"))->text();
    auto *link = window->findChild<QLineEdit *>(QStringLiteral("Txt_bd_link"));
    const QByteArray bytes = DocumentBytes(30000, 59);
    FileDialogs::setNextFileName(m_world.writeFile(QStringLiteral("a.doc"), bytes));
    MessageBoxes::setNextAnswer(QMessageBox::Ok);
    auto *state = window->findChild<QLabel *>(QStringLiteral("Lab_up_state"));
    bool pressed = false;
    QString linkAtSuccess;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (!pressed && state->text().contains(QStringLiteral("第 1 次失败"))) {
            pressed = true;
            m_world.service.setNextGetBody("<div>请求乙|linkB|0|5|0|0|777</div>");
            Button(*window, "Cmd_load_get")->click();
        }
    });
    watch.start(5);
    // Read as the last attempt's STOR arrives: once the thanks are said, the next request is
    // on its way and the display may already be cleared for it.
    connect(&server, &ScriptedFtpServer::commandReceived, this, [&](const QByteArray &) {
        if (linkAtSuccess.isEmpty() && server.commandWords().count("STOR") == 3)
            linkAtSuccess = link->text();
    });

    QVERIFY(ClickUpload(*window));

    QVERIFY(pressed);
    QCOMPARE(server.commandWords().count("STOR"), 3);
    QCOMPARE(server.lastDataConnection().command, QByteArray("STOR /linkA/") + mkey.toUtf8() + "/a.doc");
    QCOMPARE(server.lastDataConnection().received, bytes);
    // B was on display when the upload ended.
    QCOMPARE(linkAtSuccess, QStringLiteral("linkB"));
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_up.php")));
    const QJsonArray reports = m_world.service.callsTo(QStringLiteral("/up/user_up.php"));
    QCOMPARE(reports.size(), 1);
    QCOMPARE(ParamValue(reports.first().toObject(), QStringLiteral("link")), QStringLiteral("linkA"));
    QCOMPARE(ParamValue(reports.first().toObject(), QStringLiteral("down_id")), QString::number(idA));
    const QJsonArray requests = m_world.service.requests();
    QCOMPARE(requests.size(), 1);
    QVERIFY(requests.first().toObject().value(QStringLiteral("done")).toBool());
}

TOVALI_WINDOW_TEST_MAIN(TestUploadSteer)
#include "test_upload_steer.moc"
