// The desktop notice at the end of an upload while the window is not the active one: against a
// small notification service on the test's own session bus (run under dbus-run-session); none,
// and no wait, when no service is there.

#include "app/DesktopNotice.h"
#include "app/Dialogs.h"
#include "app/frmMain.h"
#include "tests/fixtures/ScriptedFtpServer.h"
#include "tests/fixtures/window/UploadFixture.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

class TestWindowNotice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void endSaidOnTheDesktop_data();
    void endSaidOnTheDesktop();
    void noServiceNoNotice();

private:
    bool startService();
    QStringList notices();

    UploadWorld m_world;
    QProcess m_service;
    QString m_heard;
};

void TestWindowNotice::initTestCase()
{
    // Never the desktop's own bus: the test's notification service would stand in for the real one.
    if (qEnvironmentVariable("TOVALI_OWN_SESSION_BUS") != QLatin1String("1") || !QDBusConnection::sessionBus().isConnected())
        QSKIP("run on a session bus of its own (dbus-run-session, TOVALI_OWN_SESSION_BUS=1)");
    QString error;
    QVERIFY2(m_world.start(&error), qPrintable(error));
}

void TestWindowNotice::cleanup()
{
    m_service.kill();
    m_service.waitForFinished(5000);
    m_heard.clear();
    FileDialogs::setNextFileName(QString());
}

bool TestWindowNotice::startService()
{
    m_service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_service.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TOVALI_SOURCE_DIR "/tests/app/notify-server.py")});
    return m_service.waitForStarted(10000)
           && QTest::qWaitFor([&] { return notices().contains(QStringLiteral("ready")); }, 20000)
           && QTest::qWaitFor([] { return DesktopNotice::Available(); }, 10000);
}

QStringList TestWindowNotice::notices()
{
    m_heard += QString::fromUtf8(m_service.readAllStandardOutput());
    return m_heard.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestWindowNotice::endSaidOnTheDesktop_data()
{
    QTest::addColumn<bool>("refused");  // the login refused for good, else stored
    QTest::addColumn<QString>("expected");
    QTest::newRow("stored") << false << QStringLiteral("Notify|Tovali文库|上传完成|notice.pdf：文件上传成功");
    QTest::newRow("stopped for good") << true
                                      << QStringLiteral("Notify|Tovali文库|上传已停止|notice.pdf：上传出错，已停止：服务器拒绝登录");
}

void TestWindowNotice::endSaidOnTheDesktop()
{
    QFETCH(bool, refused);
    QFETCH(QString, expected);
    QVERIFY(startService());
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    if (refused)
        server.setReply("PASS", "530 Login incorrect.\r\n");
    QVERIFY(m_world.useDeployment({{QStringLiteral("upload/host"), server.host()},
                                   {QStringLiteral("upload/port"), QString::number(server.port())},
                                   {QStringLiteral("upload/data_mode"), QStringLiteral("passive")}}));
    auto window = m_world.windowShowing(QStringLiteral("桌面通知"), QStringLiteral("notice1"), QStringLiteral("2"));
    QVERIFY(window);
    // Another window of ours has the keyboard: the volunteer looks elsewhere.
    QWidget elsewhere;
    elsewhere.resize(200, 100);
    elsewhere.show();
    QVERIFY(QTest::qWaitFor([&] {
        elsewhere.activateWindow();
        return !window->isActiveWindow();
    }, 10000));

    FileDialogs::setNextFileName(m_world.writeFile(QStringLiteral("notice.pdf"), "notice"));
    MessageBoxes::setNextAnswer(QMessageBox::Ok);
    QVERIFY(ClickUpload(*window, 60000));
    QVERIFY2(QTest::qWaitFor([&] {
        const QStringList heard = notices();
        return std::any_of(heard.begin(), heard.end(), [&](const QString &line) { return line.startsWith(expected); });
    }, 10000), qPrintable(m_heard));
    QCOMPARE(notices().size(), 2);  // "ready" and the one notice
}

void TestWindowNotice::noServiceNoNotice()
{
    // Nothing owns the name: the upload ends as always, without a wait for a notice.
    QVERIFY(!DesktopNotice::Available());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!DesktopNotice::Show(QStringLiteral("上传完成"), QStringLiteral("x")));
    qInfo("no service: told in %lld ms", clock.elapsed());
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    QVERIFY(m_world.useDeployment({{QStringLiteral("upload/host"), server.host()},
                                   {QStringLiteral("upload/port"), QString::number(server.port())},
                                   {QStringLiteral("upload/data_mode"), QStringLiteral("passive")}}));
    auto window = m_world.windowShowing(QStringLiteral("没有通知服务"), QStringLiteral("notice2"), QStringLiteral("2"));
    QVERIFY(window);
    FileDialogs::setNextFileName(m_world.writeFile(QStringLiteral("quiet.pdf"), "quiet"));
    MessageBoxes::clearShown();
    MessageBoxes::setNextAnswer(QMessageBox::Ok);
    QVERIFY(ClickUpload(*window, 60000));
    QCOMPARE(MessageBoxes::shown().size(), 1);
}

QTEST_MAIN(TestWindowNotice)
#include "test_window_notice.moc"
