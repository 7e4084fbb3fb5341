// Cmd_close during an upload, once the question is answered 是, ends the program at once, with no report: the real
// program as a separate process (with the stdin driver of driven_main.cpp), so that
// the end of the process itself is what is checked.

#include "tests/fixtures/ScriptedFtpServer.h"
#include "tests/fixtures/window/UploadFixture.h"

#include <QFile>
#include <QProcess>
#include <algorithm>
#include <QTcpServer>

class TestUploadClose : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void closeDuringUpload_data();
    void closeDuringUpload();

private:
    UploadWorld m_world;
};

void TestUploadClose::initTestCase()
{
    QString error;
    // A time-out and a pause between attempts far beyond the bounds below: only the close can
    // end the waits in time.
    m_world.retryPauseMs = 3000 * 1000;
    QVERIFY2(m_world.start(&error, 3000), qPrintable(error));
    const QString driver = m_world.install.binDir() + QStringLiteral("/tovali-wenku-driven");
    QVERIFY(QFile::copy(QStringLiteral(TOVALI_BINARY_DIR "/tests-bin/tovali-wenku-driven"), driver));
}

void TestUploadClose::closeDuringUpload_data()
{
    QTest::addColumn<QString>("moment");
    QTest::newRow("waiting for the server's answer to STOR") << QStringLiteral("transfer");
    QTest::newRow("waiting between attempts") << QStringLiteral("retry wait");
}

void TestUploadClose::closeDuringUpload()
{
    QFETCH(QString, moment);
    QVERIFY(m_world.service.reset());

    ScriptedFtpServer server;
    QVERIFY(server.listen());
    quint16 port = server.port();
    if (moment == QLatin1String("transfer")) {
        server.setReply("STOR", ScriptedFtpServer::Reply::silent());
    } else {
        // A port nobody listens on: every attempt is refused at once.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    QVERIFY(m_world.useDeployment({{QStringLiteral("upload/host"), QStringLiteral("127.0.0.1")},
                                   {QStringLiteral("upload/port"), QString::number(port)}}));
    QVERIFY(m_world.service.addRequest(QStringLiteral("关闭"), QStringLiteral("close1"), QStringLiteral("1")) > 0);
    const QString local = m_world.writeFile(QStringLiteral("close.doc"), DocumentBytes(50000));

    QProcess program;
    QStringList out;
    connect(&program, &QProcess::readyReadStandardOutput, this, [&] {
        while (program.canReadLine())
            out << QString::fromUtf8(program.readLine()).trimmed();
    });
    QTemporaryDir runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.setReadChannel(QProcess::StandardOutput);
    connect(&program, &QProcess::readyReadStandardError, this,
            [&] { program.readAllStandardError(); });  // WebEngine's chatter
    program.start(m_world.install.binDir() + QStringLiteral("/tovali-wenku-driven"));
    QVERIFY(program.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(out.contains(QStringLiteral("request shown")), 30000);

    program.write(QStringLiteral("up %1\n").arg(local).toUtf8());
    if (moment == QLatin1String("transfer")) {
        QTRY_VERIFY_WITH_TIMEOUT(server.commandWords().contains("STOR"), 20000);
    } else {
        // The message, with the failed attempt's facts after it.
        const auto failedShown = [&] {
            return std::any_of(out.cbegin(), out.cend(), [](const QString &line) {
                return line.startsWith(QStringLiteral("status ") + UploadTexts::ConnectFailed);
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(failedShown(), 20000);
    }
    QVERIFY(program.state() == QProcess::Running);

    program.write("close\n");
    // The component's waits and the pause between attempts would last 3000 s: well before
    // either ends, the process is gone.
    QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 20000);
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(m_world.service.callCount(QStringLiteral("/up/user_up.php")), 0);
}

TOVALI_WINDOW_TEST_MAIN(TestUploadClose)
#include "test_upload_close.moc"
