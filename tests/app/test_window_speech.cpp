// What a screen reader hears of an upload, listened to on the accessibility bus as one does
// (tests/app/a11y-events.py): each new text of the status line announced with the text itself,
// notes included, and the hidden English status bar silent. One upload against the scripted
// server: started, a refused transfer, the pause, a slow transfer's progress, success.

#include "app/Dialogs.h"
#include "app/frmMain.h"
#include "tests/fixtures/ScriptedFtpServer.h"
#include "tests/fixtures/window/UploadFixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QProcess>
#include <QtTest>

class TestWindowSpeech : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void statusLineIsSpoken();

private:
    UploadWorld m_world;
};

namespace {

// The listener's lines so far.
class Listener
{
public:
    bool start(const QString &script)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"), {script});
        return m_process.waitForStarted(10000) && waitFor(QStringLiteral("ready"), 20000);
    }
    ~Listener()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QStringList lines()
    {
        m_buffer += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_buffer.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    bool heard(const QString &piece)
    {
        const QStringList all = lines();
        return std::any_of(all.begin(), all.end(), [&](const QString &line) { return line.contains(piece); });
    }
    bool waitFor(const QString &piece, int ms)
    {
        return QTest::qWaitFor([&] { return heard(piece); }, ms);
    }
    // The names announced by name changes.
    QStringList namesAnnounced()
    {
        QStringList names;
        for (const QString &line : lines())
            if (line.startsWith(QLatin1String("object:PropertyChange:accessible-name|")))
                names << line.section(QLatin1Char('|'), 2);
        return names;
    }

private:
    QProcess m_process;
    QString m_buffer;
};

}  // namespace

void TestWindowSpeech::initTestCase()
{
    QString error;
    QVERIFY2(m_world.start(&error), qPrintable(error));
}

void TestWindowSpeech::statusLineIsSpoken()
{
    const QString reader = qEnvironmentVariable("TOVALI_ATSPI_READER");
    if (reader.isEmpty())
        QSKIP("run on an accessibility bus (tests/app/a11y-tree.sh)");
    const QString script = QFileInfo(reader).absolutePath() + QStringLiteral("/a11y-events.py");

    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.addReply("STOR", "451 Disk hiccup, try later.\r\n");
    ScriptedFtpServer::Transfer slow;
    slow.uploadBytesPerSecond = 2 * 1024 * 1024;
    server.setTransfer("STOR", slow);
    QVERIFY(m_world.useDeployment({{QStringLiteral("upload/host"), server.host()},
                                   {QStringLiteral("upload/port"), QString::number(server.port())},
                                   {QStringLiteral("upload/data_mode"), QStringLiteral("passive")}}));
    auto window = m_world.windowShowing(QStringLiteral("读屏软件听到的上传"), QStringLiteral("speech1"), QStringLiteral("3"));
    QVERIFY(window);
    auto *state = window->findChild<QLabel *>(QStringLiteral("Lab_up_state"));
    QVERIFY(state);

    Listener listener;
    QVERIFY(listener.start(script));
    // The bridge learns of the listener a little later: a probe text until one is heard.
    int probe = 0;
    QVERIFY2(QTest::qWaitFor([&] {
        state->setText(QStringLiteral("试音 %1").arg(++probe));
        QAccessibleEvent changed(state, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
        return listener.waitFor(QStringLiteral("试音 %1").arg(probe), 500);
    }, 30000), qPrintable(listener.lines().join(QLatin1Char('\n'))));

    const auto onTheWay = [](const QString &name) {
        return name.startsWith(QStringLiteral("上传中 ")) && !name.startsWith(QStringLiteral("上传中 0%"))
            && !name.startsWith(QStringLiteral("上传中 100%"));
    };
    // Once a figure on the way has been heard, a second click puts up a note (earlier, the
    // note would cover the figures of a short retry's whole transfer).
    bool noted = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        const QStringList heard = listener.namesAnnounced();
        if (!noted && std::any_of(heard.begin(), heard.end(), onTheWay)) {
            noted = true;
            Button(*window, "Cmd_up")->click();
        }
        // The thanks box stays until the line's 上传完成 has been heard, as a volunteer's would.
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            if (listener.heard(QStringLiteral("上传完成")))
                box->button(QMessageBox::Ok)->click();
    });
    watch.start(20);
    FileDialogs::setNextFileName(m_world.writeFile(QStringLiteral("speech.pdf"), DocumentBytes(8 * 1024 * 1024, 5)));
    const bool ended = ClickUpload(*window, 60000);
    QVERIFY2(ended, qPrintable(listener.lines().join(QLatin1Char('\n'))));
    QVERIFY(noted);
    const bool done = listener.waitFor(QStringLiteral("上传完成"), 20000);
    for (const QString &line : listener.lines())
        qInfo().noquote() << line;
    QVERIFY(done);

    const QStringList names = listener.namesAnnounced();
    const QStringList lines = listener.lines();
    const auto said = [&](const QString &piece) {
        return std::any_of(names.begin(), names.end(), [&](const QString &name) { return name.contains(piece); });
    };
    QVERIFY2(said(QStringLiteral("上传中。。。。。。")), "the attempt's start");
    QVERIFY2(said(QStringLiteral("文件上传失败，正在重试中。。。。。。。。。。。！第 1 次失败：服务器拒绝（451 Disk hiccup, try later.）")),
             "the failure with its reason");
    QVERIFY2(said(QStringLiteral("正在上传，请等本次上传结束。")), "the note");
    QVERIFY2(std::any_of(names.begin(), names.end(), onTheWay), "progress on the way");
    QVERIFY2(said(QStringLiteral("上传完成")), "success");
    for (const QString &line : lines)
        for (const char *english : {"Transfer", "Uploading", "bytes)", "Connected", "Host resolved"})
            QVERIFY2(!line.contains(QLatin1String(english)), qPrintable(line));
}

QTEST_MAIN(TestWindowSpeech)
#include "test_window_speech.moc"
