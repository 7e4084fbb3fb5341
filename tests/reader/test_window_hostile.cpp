// The real window against a service that answers to harm it: a page nested 60,000 deep, a body
// that never ends. The window reads the answer, says so in its log and lives on, its memory
// bounded, the endless body dropped on the wire.

#include "tests/fixtures/HostileService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString kProgram = QStringLiteral(TOVALI_BINARY_DIR "/bin/tovali-wenku");
const QByteArray kIdentityPath = "/wenku/up/user_get.php";

// The peak resident size of a process, in KiB (0 when it cannot be read).
qint64 PeakKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}
}  // namespace

class TestWindowHostile : public QObject
{
    Q_OBJECT

private slots:
    void windowOutlivesTheReply_data();
    void windowOutlivesTheReply();
};

void TestWindowHostile::windowOutlivesTheReply_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("piece");  // repeated without end when not empty
    QTest::addColumn<QString>("logged");
    const QByteArray deep = "<div>" + QByteArray("<span>").repeated(60000) + "x" + QByteArray("</span>").repeated(60000) + "</div>";
    QTest::newRow("60,000 nested spans")
        << "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + QByteArray::number(deep.size())
               + "\r\nConnection: close\r\n\r\n" + deep
        << QByteArray() << QStringLiteral("answered");
    QTest::newRow("endless chunked body")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n")
        << "4000\r\n" + QByteArray(16 * 1024, 'x') + "\r\n" << QStringLiteral("larger than 1 MiB");
}

void TestWindowHostile::windowOutlivesTheReply()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, piece);
    QFETCH(QString, logged);
    HostileService service;
    QVERIFY(service.start());
    if (piece.isEmpty())
        service.setResponse(kIdentityPath, head);
    else
        service.setEndless(kIdentityPath, head, piece);
    QSignalSpy ended(&service, &HostileService::streamEnded);

    QTemporaryDir dir;
    QFile deployment(dir.filePath(QStringLiteral("tovali.conf")));
    QVERIFY(deployment.open(QIODevice::WriteOnly));
    deployment.write(QStringLiteral("[service]\nbase_url=%1/wenku\ndoc_page_base=%1/view/\nmaker_home_url=%1/maker\n"
                                    "encoding=utf-8\n\n[upload]\nhost=127.0.0.1\nuser=x\n")
                         .arg(service.rootUrl())
                         .toUtf8());
    deployment.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        env.insert(QLatin1String(name), dir.filePath(QLatin1String(name)));
    env.insert(QStringLiteral("TOVALI_DEPLOYMENT"), deployment.fileName());
    env.insert(QStringLiteral("TOVALI_UNATTENDED"), QStringLiteral("1"));
    const QString log = dir.filePath(QStringLiteral("XDG_STATE_HOME/tovali-wenku/tovali-wenku.log"));

    // A copy outside the build tree: once ./run has made its settings there, the build tree is a
    // portable install and the log would go beside them.
    const QString program = dir.filePath(QStringLiteral("root/bin/tovali-wenku"));
    QVERIFY(QDir().mkpath(QFileInfo(program).absolutePath()));
    QVERIFY(QFile::copy(kProgram, program));

    QProcess window;
    window.setProcessEnvironment(env);
    window.setProcessChannelMode(QProcess::ForwardedChannels);
    window.start(program, {});
    QVERIFY(window.waitForStarted(30000));
    const auto answerLogged = [&] {
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray &line : lines)
            if (line.contains(" service ") && line.contains("user_get.php") && line.contains(logged.toUtf8()))
                return true;
        return false;
    };
    QVERIFY2(QTest::qWaitFor([&] { return answerLogged() || window.state() != QProcess::Running; }, 90000),
             "the identity query's answer was never logged");
    const qint64 peak = PeakKiB(window.processId());
    QVERIFY2(window.state() == QProcess::Running,
             qPrintable(QStringLiteral("the window ended: status %1, code %2").arg(int(window.exitStatus())).arg(window.exitCode())));
    qInfo("peak resident memory after the answer: %lld KiB", peak);
    if (!piece.isEmpty()) {
        // Closed, having taken no more than the buffers on the way hold beside the cap.
        QVERIFY2(QTest::qWaitFor([&] { return !ended.isEmpty(); }, 10000),
                 qPrintable(QStringLiteral("still open after %1 bytes").arg(service.streamed())));
        QVERIFY2(service.streamed() < 24 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes taken").arg(service.streamed())));
    }
    qInfo("bytes the service wrote: %lld", service.streamed());
    window.terminate();
    if (!window.waitForFinished(15000)) {
        window.kill();
        window.waitForFinished(5000);
    }
}

QTEST_GUILESS_MAIN(TestWindowHostile)
#include "test_window_hostile.moc"
