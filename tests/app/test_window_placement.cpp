// The pop-up whole on the screen, wherever it runs: at a scale factor that leaves a small screen
// (2 on 1920×1080 is 960×540), and under a window system that does not follow a program's moves
// (weston's X bridge), where the slide still ends.

#include "tests/fixtures/window/WindowFixture.h"

#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

namespace {

// Where the X server has the window, in the screen's own pixels; empty when it cannot be asked.
QRect ServerRect(WId window)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                                              QString::number(window)});
    if (!xdotool.waitForFinished(10000) || xdotool.exitCode() != 0)
        return {};
    QHash<QString, int> values;
    for (const QByteArray &line : xdotool.readAllStandardOutput().split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromLatin1(line.left(eq)), line.mid(eq + 1).toInt());
    }
    return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                 values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
}

QString Text(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

}  // namespace

class TestWindowPlacement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void popUpWholeOnTheScreen();

private:
    WindowWorld m_world;
};

void TestWindowPlacement::initTestCase()
{
    QString error;
    QVERIFY2(m_world.start(&error), qPrintable(error));
}

void TestWindowPlacement::popUpWholeOnTheScreen()
{
    auto window = m_world.startWindow({QStringLiteral("/auto_show_up")});
    QVERIFY(window);
    QWidget *panel = window->findChild<QWidget *>(QStringLiteral("Frame_up"));
    QVERIFY(panel);
    // The slide ends, whatever the window system does with the moves.
    QVERIFY2(QTest::qWaitFor([&] { return !window->slideTimer()->isActive(); }, 60000),
             qPrintable(Text(window->geometry())));
    QVERIFY(window->isVisible());
    const QScreen *screen = window->screen();
    const QRect free = screen->availableGeometry();
    qInfo().noquote() << "screen" << Text(screen->geometry()) << "free" << Text(free) << "scale"
                      << screen->devicePixelRatio() << "window" << Text(window->geometry());
    QVERIFY2(free.contains(window->geometry()), qPrintable(Text(window->geometry())));
    QVERIFY2(window->width() > panel->width(), qPrintable(Text(window->geometry())));
    QVERIFY(window->height() >= panel->height());

    // As the X server has it: whole, in the screen's pixels.
    if (QGuiApplication::platformName() != QLatin1String("xcb")
        || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        return;
    const qreal scale = window->devicePixelRatioF();
    const QRect device(QPoint(0, 0), screen->geometry().size() * scale);
    QRect server;
    QVERIFY2(QTest::qWaitFor([&] {
                 server = ServerRect(window->winId());
                 return server.width() >= int(window->width() * scale) - 1 && device.contains(server);
             }, 15000),
             qPrintable(Text(server) + QStringLiteral(" on ") + Text(device)));
}

TOVALI_WINDOW_TEST_MAIN(TestWindowPlacement)
#include "test_window_placement.moc"
