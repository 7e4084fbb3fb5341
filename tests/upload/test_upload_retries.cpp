// The upload when things go wrong and while it runs: a server that is down for a
// while, a transfer refused once, a server that cannot use active mode, progress,
// a second click on Cmd_up during an upload, a server that refuses TLS when the
// deployment requires it, refusals that cannot heal, the final size check, and an
// attempt that stalls.

#include "ftp/CFtpConnection.h"
#include "app/Dialogs.h"
#include "tests/fixtures/ScriptedFtpServer.h"
#include "tests/fixtures/window/UploadFixture.h"
#include "policy/UploadPolicy.h"

#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTcpServer>
#include <algorithm>

class TestUploadRetries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void serverDownForTheFirstAttempts();
    void transferRefusedOnce();
    void brokenTransferContinues();
    void dataConnectionModes_data();
    void dataConnectionModes();
    void progress_data();
    void progress();
    void secondClickDuringAnUpload();
    void tlsRefusedIsRetried();
    void secondClickNoteGivesTheStatusBack();
    void lastingRefusalEnds_data();
    void lastingRefusalEnds();
    void finalSizeCheck_data();
    void finalSizeCheck();
    void stalledAttemptEnds();
    void serverWithoutRest();

private:
    bool useScripted(const ScriptedFtpServer &server, const QString &dataMode = QStringLiteral("auto"));
    // One line per command, arguments kept except where they change from run to run.
    static QStringList Commands(const ScriptedFtpServer &server);
    void checkOneSuccess(const QString &expectedLink);

    UploadWorld m_world;
};

void TestUploadRetries::initTestCase()
{
    QString error;
    QVERIFY2(m_world.start(&error), qPrintable(error));
}

void TestUploadRetries::init()
{
    QVERIFY(m_world.service.reset());
    QVERIFY(m_world.service.setFtpListening(true));
    QVERIFY(m_world.useDeployment({}));
    MessageBoxes::clearShown();
}

void TestUploadRetries::cleanup()
{
    FileDialogs::setNextFileName(QString());
}

bool TestUploadRetries::useScripted(const ScriptedFtpServer &server, const QString &dataMode)
{
    return m_world.useDeployment({{QStringLiteral("upload/host"), server.host()},
                                  {QStringLiteral("upload/port"), QString::number(server.port())},
                                  {QStringLiteral("upload/data_mode"), dataMode}});
}

QStringList TestUploadRetries::Commands(const ScriptedFtpServer &server)
{
    QStringList lines;
    const QList<QByteArray> transcript = server.transcript();
    for (const QByteArray &raw : transcript) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const QString word = line.section(QLatin1Char(' '), 0, 0).toUpper();
        // The password is a secret and the PORT address changes: the word alone.
        lines << (word == QLatin1String("PASS") || word == QLatin1String("PORT") ? word : line);
    }
    return lines;
}

void TestUploadRetries::checkOneSuccess(const QString &expectedLink)
{
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_up.php")));
    const QJsonArray reports = m_world.service.callsTo(QStringLiteral("/up/user_up.php"));
    QCOMPARE(reports.size(), 1);
    QCOMPARE(ParamValue(reports.first().toObject(), QStringLiteral("link")), expectedLink);
    QCOMPARE(MessageBoxes::shown().size(), 1);
    QCOMPARE(MessageBoxes::shown().first().text, UploadTexts::Thanks);
}

void TestUploadRetries::serverDownForTheFirstAttempts()
{
    auto window = m_world.windowShowing(QStringLiteral("停机"), QStringLiteral("down1"), QStringLiteral("4"));
    QVERIFY(window);
    const QString mkey = window->findChild<QLineEdit *>(QStringLiteral("Txt_user_number"))->text();
    QVERIFY(m_world.service.setFtpListening(false));
    const QByteArray bytes = DocumentBytes(70000, 3);
    const QString local = m_world.writeFile(QStringLiteral("down.ppt"), bytes);
    FileDialogs::setNextFileName(local);
    MessageBoxes::setNextAnswer(QMessageBox::Ok);

    auto *state = window->findChild<QLabel *>(QStringLiteral("Lab_up_state"));
    TextRecorder texts(state);
    ConnectionWatcher watcher(*window);
    // Once a second attempt has failed too (each is refused at once, a pause apart), bring
    // the server back during the pause before the next.
    int connectionsDuringRetries = -1;
    bool restarted = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (!restarted && state->text().startsWith(UploadTexts::ConnectFailed)
            && state->text().contains(QStringLiteral("次失败"))
            && !state->text().contains(QStringLiteral("第 1 次失败"))) {
            connectionsDuringRetries = int(window->findChildren<CFtpConnection *>().size());
            restarted = m_world.service.setFtpListening(true);
        }
    });
    watch.start(10);

    QVERIFY(ClickUpload(*window));
    watch.stop();

    QVERIFY(restarted);
    QVERIFY2(watcher.connectionsMade() >= 3, qPrintable(QString::number(watcher.connectionsMade())));
    QVERIFY2(texts.timesBegun(UploadTexts::ConnectFailed) >= 1, qPrintable(texts.texts().join(QLatin1String(" | "))));
    QCOMPARE(texts.timesBegun(UploadTexts::TransferFailed), 0);
    // Released connections are gone, not waiting for the outermost event loop.
    QVERIFY2(connectionsDuringRetries >= 0 && connectionsDuringRetries <= 1,
             qPrintable(QString::number(connectionsDuringRetries)));
    QTRY_COMPARE(m_world.service.ftpStored().size(), 1);
    const QString remote = QStringLiteral("/down1/") + mkey + QStringLiteral("/down.ppt");
    QCOMPARE(m_world.service.ftpStored().first().toObject().value(QStringLiteral("path")).toString(), remote);
    QFile stored(m_world.service.ftpRoot() + remote);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), bytes);
    checkOneSuccess(QStringLiteral("down1"));
    QVERIFY2(state->text().isEmpty() || state->text() == window->docPageUrl(),
             qPrintable(QStringLiteral("status after the upload: \"%1\"").arg(state->text())));
}

void TestUploadRetries::transferRefusedOnce()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.addReply("STOR", "550 Permission denied.\r\n");
    QVERIFY(useScripted(server));
    auto window = m_world.windowShowing(QStringLiteral("拒收"), QStringLiteral("refuse1"), QStringLiteral("2"));
    QVERIFY(window);
    const QString mkey = window->findChild<QLineEdit *>(QStringLiteral("Txt_user_number"))->text();
    const QByteArray bytes = DocumentBytes(10000, 5);
    const QString local = m_world.writeFile(QStringLiteral("refused once.xls"), bytes);
    FileDialogs::setNextFileName(local);
    MessageBoxes::setNextAnswer(QMessageBox::Ok);
    TextRecorder texts(window->findChild<QLabel *>(QStringLiteral("Lab_up_state")));

    QVERIFY(ClickUpload(*window));

    QVERIFY2(texts.timesBegun(UploadTexts::TransferFailed) == 1, qPrintable(texts.texts().join(QLatin1String(" | "))));
    QCOMPARE(texts.timesBegun(UploadTexts::ConnectFailed), 0);
    QCOMPARE(server.connectionCount(), 2);
    // Each attempt: a new login, the encoding asked, the folder level by level, binary
    // type, STOR; no PWD (every path is absolute) and no REST 0 (the file starts at its
    // beginning anyway). A refused STOR is no data connection failure: the second
    // attempt is active again, and as no transfer started it sends the whole file.
    const QString folder = QStringLiteral("/refuse1/") + mkey;
    const QStringList attempt{QStringLiteral("USER tovaliwenku_huzhu_up"), QStringLiteral("PASS"), QStringLiteral("FEAT"),
                              QStringLiteral("OPTS UTF8 ON"),
                              QStringLiteral("MKD /refuse1"), QStringLiteral("MKD ") + folder,
                              QStringLiteral("TYPE I"), QStringLiteral("PORT"),
                              QStringLiteral("STOR ") + folder + QStringLiteral("/refused once.xls")};
    QCOMPARE(Commands(server), attempt + attempt);
    QCOMPARE(server.lastDataConnection().received, bytes);
    checkOneSuccess(QStringLiteral("refuse1"));
}

// A transfer cut off after part of the file: the next attempt asks the server's size and
// sends only the rest; the report and the thanks come once, after the whole file is there.
void TestUploadRetries::brokenTransferContinues()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.setReply("FEAT", "211-Features:\r\n UTF8\r\n REST STREAM\r\n SIZE\r\n211 End\r\n");
    const QByteArray bytes = DocumentBytes(3 * 1024 * 1024, 7);
    ScriptedFtpServer::Transfer broken;
    broken.abortAfter = 1024 * 1024;
    server.setTransfer("STOR", broken);
    qint64 partial = -1;
    connect(&server, &ScriptedFtpServer::dataConnectionEnded, this, [&](int index) {
        if (partial >= 0)
            return;
        // What the server kept of the broken attempt, as SIZE tells it; then the whole file.
        partial = server.dataConnections().at(index).received.size();
        server.addReply("SIZE", "213 " + QByteArray::number(partial) + "\r\n");
        server.addReply("SIZE", "213 " + QByteArray::number(bytes.size()) + "\r\n");
        server.setTransfer("STOR", ScriptedFtpServer::Transfer());
    });
    QVERIFY(useScripted(server));
    auto window = m_world.windowShowing(QStringLiteral("断线"), QStringLiteral("broken1"), QStringLiteral("3"));
    QVERIFY(window);
    const QString local = m_world.writeFile(QStringLiteral("broken.pdf"), bytes);
    FileDialogs::setNextFileName(local);
    MessageBoxes::setNextAnswer(QMessageBox::Ok);
    TextRecorder texts(window->findChild<QLabel *>(QStringLiteral("Lab_up_state")));

    QVERIFY(ClickUpload(*window));

    QCOMPARE(texts.timesBegun(UploadTexts::TransferFailed), 1);
    QVERIFY(partial > 0 && partial < bytes.size());
    QCOMPARE(server.dataConnections().size(), 2);
    QCOMPARE(server.lastDataConnection().received, bytes.mid(partial));
    const QStringList commands = Commands(server);
    QVERIFY(commands.contains(QStringLiteral("REST ") + QString::number(partial)));
    QCOMPARE(commands.count(QStringLiteral("SIZE /broken1/") + window->findChild<QLineEdit *>(QStringLiteral("Txt_user_number"))->text()
                            + QStringLiteral("/broken.pdf")),
             2);  // the size to go on from, then the final check
    checkOneSuccess(QStringLiteral("broken1"));
}

void TestUploadRetries::dataConnectionModes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<QStringList>("dataCommands");  // PORT or PASV, attempt by attempt

    QTest::newRow("auto: PORT refused") << "auto" << "refuse PORT"
                                        << QStringList{QStringLiteral("PORT"), QStringLiteral("PASV")};
    QTest::newRow("auto: never connects back") << "auto" << "never connect"
                                               << QStringList{QStringLiteral("PORT"), QStringLiteral("PASV")};
    QTest::newRow("active: PORT refused twice") << "active" << "refuse PORT twice"
                                                << QStringList{QStringLiteral("PORT"), QStringLiteral("PORT"),
                                                               QStringLiteral("PORT")};
    QTest::newRow("passive") << "passive" << "none" << QStringList{QStringLiteral("PASV")};
}

void TestUploadRetries::dataConnectionModes()
{
    QFETCH(QString, mode);
    QFETCH(QString, trouble);
    QFETCH(QStringList, dataCommands);

    ScriptedFtpServer server;
    QVERIFY(server.listen());
    if (trouble == QLatin1String("refuse PORT")) {
        server.setReply("PORT", "500 Illegal PORT command.\r\n");
    } else if (trouble == QLatin1String("refuse PORT twice")) {
        server.addReply("PORT", "500 Illegal PORT command.\r\n");
        server.addReply("PORT", "500 Illegal PORT command.\r\n");
    } else if (trouble == QLatin1String("never connect")) {
        server.setActiveConnect(ScriptedFtpServer::ActiveConnect::Never);
        ScriptedFtpServer::Transfer transfer;
        transfer.connectTimeoutMs = 1000;
        transfer.noConnectionReply = "425 Failed to establish connection.\r\n";
        server.setTransfer("STOR", transfer);
    }
    QVERIFY(useScripted(server, mode));
    auto window = m_world.windowShowing(QStringLiteral("模式"), QStringLiteral("mode1"), QStringLiteral("1"));
    QVERIFY(window);
    const QByteArray bytes = DocumentBytes(9000, 11);
    FileDialogs::setNextFileName(m_world.writeFile(QStringLiteral("mode.txt"), bytes));
    MessageBoxes::setNextAnswer(QMessageBox::Ok);

    QVERIFY(ClickUpload(*window));

    QStringList used;
    const QStringList commands = Commands(server);
    for (const QString &command : commands) {
        if (command == QLatin1String("PORT") || command == QLatin1String("PASV"))
            used << command;
    }
    QCOMPARE(used, dataCommands);
    QCOMPARE(server.connectionCount(), int(dataCommands.size()));
    QCOMPARE(server.lastDataConnection().passive, dataCommands.last() == QLatin1String("PASV"));
    QCOMPARE(server.lastDataConnection().received, bytes);
    checkOneSuccess(QStringLiteral("mode1"));
}

void TestUploadRetries::progress_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("20 MiB") << qsizetype(20 * 1024 * 1024);
    QTest::newRow("0 bytes") << qsizetype(0);
}

void TestUploadRetries::progress()
{
    QFETCH(qsizetype, size);
    auto window = m_world.windowShowing(QStringLiteral("进度"), QStringLiteral("progress1"), QStringLiteral("6"));
    QVERIFY(window);
    const QByteArray bytes = DocumentBytes(size, 13);
    const QString name = QStringLiteral("progress-%1.pdf").arg(size);
    FileDialogs::setNextFileName(m_world.writeFile(name, bytes));
    MessageBoxes::setNextAnswer(QMessageBox::Ok);
    auto *bar = window->findChild<QProgressBar *>(QStringLiteral("ProgressBar1"));
    auto *panel = window->findChild<QLabel *>(QStringLiteral("sbStatusBarPanel1"));
    const int before = 37;  // not a value the upload's end sets, so any move shows
    bar->setValue(before);
    ConnectionWatcher watcher(*window);

    QVERIFY(ClickUpload(*window));

    if (size == 0) {
        // An empty file is refused before any connection: the bar and the status bar stay as
        // they were (the bar's rule for a size of 0 is the policy test's).
        QCOMPARE(window->findChild<QLabel *>(QStringLiteral("Lab_up_state"))->text(),
                 QStringLiteral("这个文件是空的（0 字节），没有上传，请重新下载。"));
        QCOMPARE(watcher.connectionsMade(), 0);
        QCOMPARE(bar->value(), before);
        QCOMPARE(panel->text(), QString());
        QCOMPARE(m_world.service.ftpStored().size(), 0);
        return;
    }
    QTRY_COMPARE(m_world.service.ftpStored().size(), 1);
    QCOMPARE(m_world.service.ftpStored().first().toObject().value(QStringLiteral("size")).toInteger(), qint64(size));
    checkOneSuccess(QStringLiteral("progress1"));
    QCOMPARE(watcher.connectionsMade(), 1);

    // After every event: the status text of the table, and the bar as the rules say.
    const QList<ConnectionWatcher::Seen> seen = watcher.seen();
    bool ended = false;  // a state 10 has come: the size is forgotten, the bar left alone
    int expectedBar = before;
    int progressEvents = 0;
    bool barMoved = false;
    for (const ConnectionWatcher::Seen &event : seen) {
        if (event.progress) {
            ++progressEvents;
            QCOMPARE(event.panel, QStringLiteral("Uploading ") + name + QStringLiteral(" (%1 bytes)").arg(event.value));
            if (!ended && size > 0) {
                expectedBar = int(float(event.value) / (float(size) / 100.0f));
                barMoved = barMoved || (expectedBar > 0 && expectedBar < 100);
            }
        } else {
            QCOMPARE(event.panel, UploadPolicy::StateText(int(event.value)));
            if (event.value == FtpStateTransferDone) {
                ended = true;
                expectedBar = 0;
            }
        }
        QCOMPARE(event.bar, expectedBar);
    }
    QVERIFY(ended);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(panel->text(), QStringLiteral("Transfer completed."));
    if (size > 0) {
        QVERIFY(progressEvents > 1);
        QVERIFY(barMoved);  // it went through values between empty and full
    }
}

void TestUploadRetries::secondClickDuringAnUpload()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    QVERIFY(useScripted(server));
    auto window = m_world.windowShowing(QStringLiteral("两次"), QStringLiteral("twice1"), QStringLiteral("3"));
    QVERIFY(window);
    const QByteArray bytes = DocumentBytes(2 * 1024 * 1024, 17);
    FileDialogs::setNextFileName(m_world.writeFile(QStringLiteral("first.doc"), bytes));
    MessageBoxes::setNextAnswer(QMessageBox::Ok);
    auto *state = window->findChild<QLabel *>(QStringLiteral("Lab_up_state"));
    const QString other = m_world.writeFile(QStringLiteral("second.doc"), "second");

    // While the data flows: a second click, with a second file ready in the dialog.
    bool clicked = false;
    QString stateBefore, stateAfter;
    QColor colourAfter;
    bool wasUploading = false;
    bool noteSeen = false;
    connect(&server, &ScriptedFtpServer::dataReceived, this, [&] {
        if (clicked)
            return;
        clicked = true;
        wasUploading = window->isUploading();
        stateBefore = state->text();
        FileDialogs::setNextFileName(other);
        Button(*window, "Cmd_up")->click();
        stateAfter = state->text();
        colourAfter = state->palette().color(QPalette::WindowText);
        // Where the volunteer looks: on the window, on screen, not covered.
        noteSeen = state->isVisible() && !state->visibleRegion().isEmpty()
            && state->width() >= state->fontMetrics().horizontalAdvance(stateAfter);
    });

    QVERIFY(ClickUpload(*window));

    QVERIFY(clicked);
    QVERIFY(wasUploading);
    QCOMPARE(stateBefore, UploadTexts::Uploading);
    QCOMPARE(stateAfter, QStringLiteral("正在上传，请等本次上传结束。"));
    QCOMPARE(colourAfter, QColor(255, 0, 0));
    QVERIFY(noteSeen);
    QCOMPARE(server.connectionCount(), 1);
    QCOMPARE(server.dataConnections().size(), 1);
    QCOMPARE(server.lastDataConnection().received, bytes);
    checkOneSuccess(QStringLiteral("twice1"));
    QVERIFY(!window->isUploading());
}


// Under upload/tls "required" a server that refuses AUTH TLS never gets the user name or the
// password: each attempt fails with the reason in the status line and is retried.
void TestUploadRetries::tlsRefusedIsRetried()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.setReply("AUTH", "534 Local policy on server does not allow TLS.\r\n");
    QVERIFY(m_world.useDeployment({{QStringLiteral("upload/host"), server.host()},
                                   {QStringLiteral("upload/port"), QString::number(server.port())},
                                   {QStringLiteral("upload/tls"), QStringLiteral("required")}}));
    auto window = m_world.windowShowing(QStringLiteral("加密"), QStringLiteral("tls1"), QStringLiteral("3"));
    QVERIFY(window);
    FileDialogs::setNextFileName(m_world.writeFile(QStringLiteral("tls.pdf"), DocumentBytes(1000, 9)));
    TextRecorder texts(window->findChild<QLabel *>(QStringLiteral("Lab_up_state")));
    // Once a second attempt has been refused, closing the window ends the upload.
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (server.commandWords().count("AUTH") >= 2) {
            watch.stop();
            MessageBoxes::setNextAnswer(QMessageBox::Yes);  // closing during an upload is asked first
            Button(*window, "Cmd_close")->click();
        }
    });
    watch.start(10);
    ClickUpload(*window, 30000);

    QVERIFY(server.commandWords().count("AUTH") >= 2);
    QVERIFY(!server.commandWords().contains("USER"));
    QVERIFY(!server.commandWords().contains("PASS"));
    const QString prefix = QStringLiteral("与服务器的加密连接失败，准备重试中！第 1 次失败：无法建立加密连接（");
    const QStringList shown = texts.texts();
    const bool told = std::any_of(shown.begin(), shown.end(), [&](const QString &text) {
        return text.startsWith(prefix) && text.contains(QLatin1String("534"));
    });
    QVERIFY2(told, qPrintable(shown.join(QLatin1String(" | "))));
    // No thanks: the one box is the question before closing during the upload.
    QCOMPARE(MessageBoxes::shown().size(), 1);
    QCOMPARE(MessageBoxes::shown().first().buttons, QMessageBox::Yes | QMessageBox::No);
}

void TestUploadRetries::secondClickNoteGivesTheStatusBack()
{
    // A server that takes the connection and never greets: "上传中" stays up for the
    // whole time-out, longer than the note of a second click.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const int timeoutWas = m_world.timeoutSeconds;
    auto restore = qScopeGuard([&] { m_world.timeoutSeconds = timeoutWas; });
    m_world.timeoutSeconds = 12;
    QVERIFY(m_world.useDeployment({{QStringLiteral("upload/host"), QStringLiteral("127.0.0.1")},
                                   {QStringLiteral("upload/port"), QString::number(silent.serverPort())}}));
    auto window = m_world.windowShowing(QStringLiteral("等候"), QStringLiteral("wait1"), QStringLiteral("2"));
    QVERIFY(window);
    FileDialogs::setNextFileName(m_world.writeFile(QStringLiteral("wait.doc"), "abc"));
    auto *state = window->findChild<QLabel *>(QStringLiteral("Lab_up_state"));
    const QString note = QStringLiteral("正在上传，请等本次上传结束。");

    bool noted = false;
    QTimer second;
    second.setSingleShot(true);
    connect(&second, &QTimer::timeout, this, [&] {
        Button(*window, "Cmd_up")->click();
        noted = state->text() == note;
    });
    // Once the upload's own text is back after the note, the window is closed (which ends the upload).
    QTimer watch;
    watch.setInterval(20);
    bool back = false;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (noted && !back && state->text() == UploadTexts::Uploading) {
            back = true;
            MessageBoxes::setNextAnswer(QMessageBox::Yes);  // closing during an upload is asked first
            Button(*window, "Cmd_close")->click();
        }
    });
    TextRecorder texts(state);
    second.start(500);
    watch.start();
    ClickUpload(*window, 11000);

    QVERIFY(noted);
    QVERIFY2(back, qPrintable(texts.texts().join(QLatin1String(" | "))));
    QCOMPARE(texts.texts().mid(texts.texts().indexOf(UploadTexts::Uploading), 3),
             (QStringList{UploadTexts::Uploading, note, UploadTexts::Uploading}));
    QCOMPARE(state->palette().color(QPalette::WindowText), QColor(255, 0, 0));
}

// A refusal that waiting cannot heal, three times in a row: the upload ends with the
// server's reason on screen and no more traffic; the file stays chosen and a click on
// Cmd_up starts again.
void TestUploadRetries::lastingRefusalEnds_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("reason");  // what follows 上传出错，已停止：
    QTest::newRow("name refused (553)") << QByteArray("STOR") << QByteArray("553 Could not create file.\r\n")
                                        << QStringLiteral("name1") << QStringLiteral("553 Could not create file.");
    QTest::newRow("quota full (552)") << QByteArray("STOR") << QByteArray("552 Quota exceeded.\r\n")
                                      << QStringLiteral("quota1") << QStringLiteral("552 Quota exceeded.");
    QTest::newRow("login refused (530)") << QByteArray("PASS") << QByteArray("530 Login incorrect.\r\n")
                                         << QStringLiteral("login1") << QStringLiteral("530 Login incorrect.");
    // A server without UTF8 in FEAT and a folder name its code page cannot write: refused
    // by the connection before anything is sent (code 66), in the component's words.
    QTest::newRow("folder name the encoding cannot write") << QByteArray("FEAT")
                                                            << QByteArray("211-Features:\r\n SIZE\r\n211 End\r\n")
                                                            << QStringLiteral("한1") << QStringLiteral("한1");
}

void TestUploadRetries::lastingRefusalEnds()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(QString, link);
    QFETCH(QString, reason);

    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.setReply(command, reply);
    QVERIFY(useScripted(server));
    auto window = m_world.windowShowing(QStringLiteral("拒绝"), link, QStringLiteral("2"));
    QVERIFY(window);
    const QByteArray bytes = DocumentBytes(5000, 21);
    const QString local = m_world.writeFile(QStringLiteral("lasting.doc"), bytes);
    FileDialogs::setNextFileName(local);
    MessageBoxes::setNextAnswer(QMessageBox::Ok);
    auto *state = window->findChild<QLabel *>(QStringLiteral("Lab_up_state"));
    TextRecorder texts(state);

    QVERIFY(ClickUpload(*window));

    const QString stopped = QStringLiteral("上传出错，已停止：");
    QVERIFY2(state->text().startsWith(stopped) && state->text().contains(reason),
             qPrintable(texts.texts().join(QLatin1String(" | "))));
    QCOMPARE(state->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QVERIFY(!window->isUploading());
    QCOMPARE(server.connectionCount(), UploadPolicy::RefusalsBeforeStop);
    if (command != "FEAT")
        QCOMPARE(int(server.commandWords().count(command)), UploadPolicy::RefusalsBeforeStop);
    else
        QVERIFY(!server.commandWords().contains("STOR"));  // nothing garbled went out
    // Retried in between with the usual text (the label is read every few ms: a quick
    // refusal may hide one showing from the recorder, not both).
    QVERIFY(texts.timesBegun(UploadTexts::TransferFailed) + texts.timesBegun(UploadTexts::ConnectFailed) >= 1);
    // Nothing more: well past the pause between attempts (a setting, short here), the server
    // has heard nothing new; the next it hears is the round the click below starts.
    const int commandsAtStop = server.commandCount();
    QVERIFY(!QTest::qWaitFor([&] { return server.commandCount() > commandsAtStop; }, 2 * m_world.retryPauseMs));
    QCOMPARE(server.connectionCount(), UploadPolicy::RefusalsBeforeStop);
    QCOMPARE(server.commandCount(), commandsAtStop);
    QCOMPARE(m_world.service.callCount(QStringLiteral("/up/user_up.php")), 0);
    QCOMPARE(MessageBoxes::shown().size(), 0);
    QVERIFY(QFile::exists(local));

    // The volunteer presses 上传 again: a new round of attempts begins.
    FileDialogs::setNextFileName(local);
    QVERIFY(ClickUpload(*window));
    QCOMPARE(server.connectionCount(), 2 * UploadPolicy::RefusalsBeforeStop);
    QCOMPARE(Commands(server).value(commandsAtStop), QStringLiteral("USER tovaliwenku_huzhu_up"));
    QVERIFY(state->text().startsWith(stopped));
}

// After a confirmed STOR the window asks the size only to learn what it can: a different
// size fails the attempt; a refused or unreadable SIZE (an upload-only account, a server
// that moves files away at once) leaves the final reply standing.
void TestUploadRetries::finalSizeCheck_data()
{
    QTest::addColumn<QByteArray>("sizeReply");  // the first SIZE only; later ones 550
    QTest::addColumn<int>("attempts");
    QTest::newRow("SIZE refused (550)") << QByteArray("550 Not enough privileges.\r\n") << 1;
    QTest::newRow("SIZE unreadable") << QByteArray("213 about a megabyte\r\n") << 1;
    QTest::newRow("SIZE says the right size") << QByteArray("213 7000\r\n") << 1;
    QTest::newRow("SIZE says another size") << QByteArray("213 7001\r\n") << 2;
}

void TestUploadRetries::finalSizeCheck()
{
    QFETCH(QByteArray, sizeReply);
    QFETCH(int, attempts);
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.setReply("FEAT", "211-Features:\r\n UTF8\r\n REST STREAM\r\n SIZE\r\n211 End\r\n");
    server.addReply("SIZE", sizeReply);
    QVERIFY(useScripted(server));
    auto window = m_world.windowShowing(QStringLiteral("大小"), QStringLiteral("size1"), QStringLiteral("2"));
    QVERIFY(window);
    const QByteArray bytes = DocumentBytes(7000, 23);
    FileDialogs::setNextFileName(m_world.writeFile(QStringLiteral("size.pdf"), bytes));
    MessageBoxes::setNextAnswer(QMessageBox::Ok);
    TextRecorder texts(window->findChild<QLabel *>(QStringLiteral("Lab_up_state")));

    QVERIFY(ClickUpload(*window));

    QCOMPARE(int(server.commandWords().count("STOR")), attempts);
    QCOMPARE(texts.timesBegun(UploadTexts::TransferFailed), attempts - 1);
    QCOMPARE(server.lastDataConnection().received, bytes);
    checkOneSuccess(QStringLiteral("size1"));
}

// An attempt that hears nothing for upload/timeout seconds ends and is tried again.
void TestUploadRetries::stalledAttemptEnds()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.addReply("STOR", ScriptedFtpServer::Reply::silent());
    const int timeoutWas = m_world.timeoutSeconds;
    auto restore = qScopeGuard([&] { m_world.timeoutSeconds = timeoutWas; });
    m_world.timeoutSeconds = 2;
    QVERIFY(useScripted(server));
    auto window = m_world.windowShowing(QStringLiteral("停滞"), QStringLiteral("stall1"), QStringLiteral("2"));
    QVERIFY(window);
    const QByteArray bytes = DocumentBytes(8000, 29);
    FileDialogs::setNextFileName(m_world.writeFile(QStringLiteral("stall.doc"), bytes));
    MessageBoxes::setNextAnswer(QMessageBox::Ok);
    TextRecorder texts(window->findChild<QLabel *>(QStringLiteral("Lab_up_state")));

    QVERIFY(ClickUpload(*window, 60000));

    QCOMPARE(server.connectionCount(), 2);
    QCOMPARE(texts.timesBegun(UploadTexts::TransferFailed), 1);
    QCOMPARE(server.lastDataConnection().received, bytes);
    checkOneSuccess(QStringLiteral("stall1"));
}

// A server that has no REST (502) takes the upload: the first attempt never asks to
// restart, and after a broken transfer the next one sends the whole file again.
void TestUploadRetries::serverWithoutRest()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.setReply("FEAT", "211-Features:\r\n UTF8\r\n SIZE\r\n211 End\r\n");
    server.setReply("REST", "502 REST not implemented.\r\n");
    server.addReply("SIZE", "550 No such file.\r\n");
    ScriptedFtpServer::Transfer broken;
    broken.abortAfter = 100000;
    server.setTransfer("STOR", broken);
    connect(&server, &ScriptedFtpServer::dataConnectionEnded, this,
            [&] { server.setTransfer("STOR", ScriptedFtpServer::Transfer()); });
    QVERIFY(useScripted(server));
    auto window = m_world.windowShowing(QStringLiteral("无续传"), QStringLiteral("norest1"), QStringLiteral("2"));
    QVERIFY(window);
    const QByteArray bytes = DocumentBytes(600000, 37);
    FileDialogs::setNextFileName(m_world.writeFile(QStringLiteral("norest.doc"), bytes));
    MessageBoxes::setNextAnswer(QMessageBox::Ok);

    QVERIFY(ClickUpload(*window));

    QVERIFY(!server.commandWords().contains("REST"));
    QCOMPARE(int(server.commandWords().count("STOR")), 2);
    QCOMPARE(server.lastDataConnection().received, bytes);
    checkOneSuccess(QStringLiteral("norest1"));
}

TOVALI_WINDOW_TEST_MAIN(TestUploadRetries)
#include "test_upload_retries.moc"
