// Start-up: one instance, the command line, the views, the slide in and out,
// a settings store that cannot be read; screenshots of both views.

#include "support/Deployment.h"
#include "app/Dialogs.h"
#include "policy/InstanceGuard.h"
#include "app/ButtonArt.h"
#include "policy/IdentityQuery.h"
#include "support/Module1.h"
#include "tests/fixtures/SettingsFaultKit.h"
#include "support/SettingsInstaller.h"
#include "support/TextForms.h"
#include "tests/fixtures/window/WindowFixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QScopeGuard>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkCookie>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

// Creates the artifacts folder under the build directory on every call, so the first screenshot
// save cannot fail for want of it; mkpath also succeeds when the folder already exists.
QString ArtifactPath(const QString &name)
{
    QDir().mkpath(QStringLiteral(TOVALI_BINARY_DIR "/artifacts"));
    return QStringLiteral(TOVALI_BINARY_DIR "/artifacts/") + name;
}

// initTestCase checks that this rectangle starts at (0, 0), so the expected positions below, which
// are built from width and height alone, are absolute screen coordinates.
QRect ScreenRect()
{
    return QGuiApplication::primaryScreen()->geometry();
}

// Used to prove that an instance refused at start-up showed nothing at all, not even a message
// box.
bool AnyWindowVisible()
{
    const auto windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](QWidget *w) { return w->isVisible(); });
}

// Compares every fourth pixel in each direction with the top-left one, which is cheap enough to
// poll: a 100×100 image costs 625 reads. An image of size zero counts as one colour.
bool IsOneColour(const QImage &image)
{
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            if (image.pixel(x, y) != image.pixel(0, 0))
                return false;
    return true;
}

// Controls that overlap would hide each other: no two visible ones of a panel
// (shapes, the backgrounds, aside) share a pixel.
bool VisibleControlsApart(QWidget *panel)
{
    // Direct children only: controls nested inside Frame_up or Frame_down are checked by calling
    // this on that frame.
    const QList<QWidget *> controls = panel->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    // Hidden widgets and those named Shape_… or Frame… are left out, so only the controls a user
    // can click take part.
    auto counts = [](QWidget *w) {
        return w->isVisible() && !w->objectName().startsWith(QLatin1String("Shape_"))
            && !w->objectName().startsWith(QLatin1String("Frame"));
    };
    for (QWidget *a : controls) {
        for (QWidget *b : controls) {
            // Comparing the pointers visits each unordered pair once and never pairs a widget with
            // itself.
            if (a < b && counts(a) && counts(b) && a->geometry().intersects(b->geometry())) {
                // The warning names both widgets, so a failed check in the log says which two
                // overlap.
                qWarning("%s overlaps %s", qPrintable(a->objectName()), qPrintable(b->objectName()));
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// Shares one WindowWorld, with its install and its fake service, across all slots. init clears the
// service's call record and the recorded message boxes before every row, so call counts start at
// zero in each test.
class TestWindowStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void secondInstanceEndsWithoutWindow();
    void copiesInTwoFoldersShareOneInstance();
    void crashedOrReadOnlyStoreStarts_data();
    void crashedOrReadOnlyStoreStarts();
    void commandLine_data();
    void commandLine();
    void slideInThenOutEndsTheProgram();
    void viewToggling();
    void unreadableStore_data();
    void unreadableStore();
    void unreadableStoreEndsTheProgram();
    void writeBackErrorStaysShown();
    void servicePageKeepsItsCookie();

private:
    // Counts the requests to user_get.php that the fake service has recorded since init last reset
    // it.
    int getCalls() { return m_world.service.callCount(QStringLiteral("/up/user_get.php")); }

    WindowWorld m_world;
};

// Any error text from starting the world becomes the failure message.
void TestWindowStartup::initTestCase()
{
    QString error;
    QVERIFY2(m_world.start(&error), qPrintable(error));
    // Every expected geometry in this file assumes the primary screen's origin is (0, 0).
    QCOMPARE(ScreenRect().topLeft(), QPoint(0, 0));
}

void TestWindowStartup::init()
{
    // Without this reset, the counts from one test would carry into the next and break each exact
    // comparison with getCalls().
    QVERIFY(m_world.service.reset());
    MessageBoxes::clearShown();
}

void TestWindowStartup::secondInstanceEndsWithoutWindow()
{
    QString error;
    QVERIFY2(m_world.install.copyProgram(&error), qPrintable(error));
    // The lock file's name is derived from the install's bin folder. Checking that it is absent
    // first shows that its later presence comes from the first process.
    const QString lockFile = InstanceGuard(m_world.install.binDir()).lockFileName();
    QVERIFY(!QFile::exists(lockFile));

    // A first instance, as its own process.
    QProcess first;
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(m_world.install.programPath(), {});
    QVERIFY(first.waitForStarted());
    // The first process's service call shows that it got past the instance check. The lock must
    // exist by this point.
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_get.php"), 1, 30000));
    QVERIFY(QFile::exists(lockFile));

    // A second one in this process: nothing shown, nothing asked of the service.
    {
        // The block ends this window's lifetime before the processes below start.
        auto second = m_world.newWindow();
        QCOMPARE(second->Form_Load(), frmMain::StartResult::OtherInstance);
        QVERIFY(!AnyWindowVisible());
    }
    // And as a process: it ends at once, without a window and without calls.
    QProcess third;
    third.setProcessChannelMode(QProcess::ForwardedChannels);
    // Even with the argument that normally opens the compact view, the program must end with code
    // 0.
    third.start(m_world.install.programPath(), {QStringLiteral("/auto_show_up")});
    QVERIFY(third.waitForFinished(30000));
    QCOMPARE(third.exitStatus(), QProcess::NormalExit);
    QCOMPARE(third.exitCode(), 0);
    // Still 1: only the first instance asked the service for anything.
    QCOMPARE(getCalls(), 1);
    QCOMPARE(first.state(), QProcess::Running);

    // The first instance crashes: its lock must not keep the program from starting.
    first.kill();
    // A killed process leaves its lock file on disk. The window below must start anyway.
    QVERIFY(first.waitForFinished(10000));
    auto window = m_world.startWindow();
    QVERIFY(window);
    QVERIFY(window->isVisible());

    // While this window runs, a started program ends again.
    QProcess fourth;
    fourth.setProcessChannelMode(QProcess::ForwardedChannels);
    fourth.start(m_world.install.programPath(), {});
    QVERIFY(fourth.waitForFinished(30000));
    QCOMPARE(fourth.exitCode(), 0);
    // The second call is this window's own. The fourth process added none.
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_get.php"), 2));
    // This window's own request has come back: the service has seen all it will see.
    QVERIFY(QTest::qWaitFor([&] { return !window->hiddenBrowser()->isLoading(); }, 15000));
    HiddenPageFirstDiv(*window);
    // Exactly two: the killed first instance's call and this window's call.
    QCOMPARE(getCalls(), 2);  // the first instance's and this window's
}

void TestWindowStartup::copiesInTwoFoldersShareOneInstance()
{
    // Two installed copies, no portable file beside either: both use the user's own file.
    QTemporaryDir folders;
    QString error;
    QStringList programs;
    // Builds one/bin and two/bin, each holding its own copy of the built program, so the two
    // copies differ only in their folder.
    for (const char *name : {"one", "two"}) {
        const QString bin = folders.filePath(QLatin1String(name) + QStringLiteral("/bin"));
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(QFile::copy(QStringLiteral(TOVALI_BINARY_DIR "/bin/tovali-wenku"), bin + QStringLiteral("/tovali-wenku")));
        programs << bin + QStringLiteral("/tovali-wenku");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOVALI_UNATTENDED"), QStringLiteral("1"));
    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(programs.at(0), {});
    QVERIFY(first.waitForStarted());
    // Kills the first copy on every way out of the slot, including a failed QVERIFY, which returns
    // early.
    auto stopFirst = qScopeGuard([&] {
        first.kill();
        first.waitForFinished(10000);
    });
    // Waiting for its first service call shows that the first copy holds the instance before the
    // second copy starts.
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_get.php"), 1, 60000));

    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(programs.at(1), {QStringLiteral("/auto_show_up")});
    QVERIFY2(second.waitForFinished(60000), "a second copy on the same settings file kept running");
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    // One call: the second copy ended without asking the service for anything.
    QCOMPARE(getCalls(), 1);
    QCOMPARE(first.state(), QProcess::Running);
}

// Two rows, and each sets exactly one of the two faults.
void TestWindowStartup::crashedOrReadOnlyStoreStarts_data()
{
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("a settings write killed at its commit") << true << false;
    QTest::newRow("settings file mode 0400") << false << true;
}

void TestWindowStartup::crashedOrReadOnlyStoreStarts()
{
    QFETCH(bool, crashed);
    QFETCH(bool, readOnly);
    InstallRoot install;
    QString error;
    // Creates the store with user number 77. The identity checks below compare against this value.
    QVERIFY2(install.create(77, &error), qPrintable(error));
    QVERIFY2(install.copyProgram(&error), qPrintable(error));
    const Deployment deployment = Deployment::load(install.binDir());
    // The deployment's store key is needed both to leave the journal and, in the crash row, to
    // read the store afterwards.
    const QString password = deployment.text(DeploymentKey::SettingsDbPassword);
    if (crashed) {
        // Leaves an uncommitted update of every soft_set row behind as a journal. Opening the
        // store must roll it back, and the checks below confirm that neither the row count nor
        // user_number shows any trace of it.
        QVERIFY2(SettingsFaultKit::LeaveHotJournal(install.databasePath(), password,
                                                   QStringLiteral("update soft_set set content='99', field_name='x'"), &error),
                 qPrintable(error));
    }
    // Mode 0400: the owner may only read.
    if (readOnly)
        QVERIFY(QFile::setPermissions(install.databasePath(), QFile::ReadOwner));

    // The program as the volunteer starts it; as root, without root's way through file modes.
    QVERIFY(m_world.service.addRequest(QStringLiteral("崩溃之后的请求"), QStringLiteral("after1"), QStringLiteral("5")) > 0);
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOVALI_UNATTENDED"), QStringLiteral("1"));
    env.insert(QStringLiteral("TOVALI_QUIT_ON_FIRST_REQUEST"), QStringLiteral("1"));
    program.setProcessEnvironment(env);
    // The kit's argument list comes first and the program path last. takeFirst splits off the
    // executable, and the rest become its arguments.
    QStringList command = SettingsFaultKit::SetprivArguments();
    command << install.programPath();
    program.start(command.takeFirst(), command);
    QVERIFY(program.waitForFinished(90000));
    // Read only after the process has finished, and then used as the failure message for every
    // check that follows.
    const QString said = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0, qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("first request shown")), qPrintable(said));
    // The unreadable-settings text must not appear: a crashed or read-only store is still
    // readable.
    QVERIFY2(!said.contains(QStringLiteral("无法读取设置")), qPrintable(said));

    // The same identity as before the crash: user_number 77.
    const QJsonArray gets = m_world.service.callsTo(QStringLiteral("/up/user_get.php"));
    QCOMPARE(gets.size(), 1);
    // The mkey is derived from user number 77 and the deployment's constants. Matching it in the
    // request shows that the identity survived.
    const QString mkey = TextForms::NumberText(Identity::MkeyValue(77, Identity::Constants::fromDeployment(deployment)));
    QCOMPARE(ParamValue(gets.first().toObject(), QStringLiteral("mkey")), mkey);
    if (crashed) {
        // The journal's removal shows that the program resolved it rather than leaving it behind.
        QVERIFY(!QFile::exists(install.databasePath() + QStringLiteral("-journal")));
        // These globals point Module1's static helpers at this install's store.
        Module1::SettingsDatabasePath = install.databasePath();
        Module1::SettingsDatabasePassword = password;
        QCOMPARE(Module1::OpenRecordset(QStringLiteral("select field_name from soft_set")).count(), 6);
        QCOMPARE(Module1::ReadSetting(QStringLiteral("user_number")), QStringLiteral("77"));
        // The crash row ends here. The window part below belongs to the read-only row.
        return;
    }

    // Read-only: the window shows, and a preference change tells that it could not be saved.
    SettingsFaultKit::ProcessWithoutFileOverride asAnyUser;
    QVERIFY(asAnyUser.ok());
    frmMain window(install.binDir(), {});
    QCOMPARE(window.Form_Load(), frmMain::StartResult::Shown);
    QVERIFY(window.isVisible());
    auto *state = window.findChild<QLabel *>(QStringLiteral("Lab_up_state"));
    auto *friends = window.findChild<QCheckBox *>(QStringLiteral("Chk_is_friend"));
    // Clearing the label first makes the text checked after the click come from that click alone.
    state->clear();
    // The click lands 5 pixels in, at half the height (for example (5, 10) on a box 20 pixels
    // high), which is on the indicator rather than past the text.
    QTest::mouseClick(friends, Qt::LeftButton, {}, QPoint(5, friends->height() / 2));
    QVERIFY(friends->isChecked());
    // The check stays ticked in the window even though saving failed. The label reports the
    // failure together with the store's read-only error.
    QVERIFY2(state->text().startsWith(QStringLiteral("设置保存失败")), qPrintable(state->text()));
    QVERIFY2(state->text().contains(QStringLiteral("readonly")), qPrintable(state->text()));
    // Waiting out the hidden browser's load keeps its request from outliving the test.
    QVERIFY(QTest::qWaitFor([&] { return !window.hiddenBrowser()->isLoading(); }, 15000));
    HiddenPageFirstDiv(window);
}

// Only the single exact argument "/auto_show_up" opens the compact view. Each other row changes
// one thing: case, a blank, a repeat, an extra argument or the slash.
void TestWindowStartup::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("compact");
    QTest::newRow("exactly") << QStringList{"/auto_show_up"} << true;
    QTest::newRow("none") << QStringList{} << false;
    QTest::newRow("upper case") << QStringList{"/AUTO_SHOW_UP"} << false;
    QTest::newRow("blank after") << QStringList{"/auto_show_up "} << false;
    QTest::newRow("blank before") << QStringList{" /auto_show_up"} << false;
    QTest::newRow("twice") << QStringList{"/auto_show_up", "/auto_show_up"} << false;
    QTest::newRow("further argument") << QStringList{"/auto_show_up", "x"} << false;
    QTest::newRow("without slash") << QStringList{"auto_show_up"} << false;
}

void TestWindowStartup::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, compact);
    auto window = m_world.startWindow(arguments);
    QVERIFY(window);
    const QRect screen = ScreenRect();
    auto *frameDown = window->findChild<QWidget *>(QStringLiteral("Frame_down"));
    auto *frameUp = window->findChild<QWidget *>(QStringLiteral("Frame_up"));
    QVERIFY(window->isVisible());
    // The compact view hides the lower panel, stays on top and slides in. The full view does none
    // of these. Both views are frameless.
    QCOMPARE(frameDown->isVisible(), !compact);
    QCOMPARE(bool(window->windowFlags() & Qt::WindowStaysOnTopHint), compact);
    QCOMPARE(bool(window->windowFlags() & Qt::FramelessWindowHint), true);
    QCOMPARE(window->slideTimer()->isActive(), compact);
    // These three buttons appear only in the compact view.
    for (const char *name : {"Cmd_next_time", "Cmd_never_no", "Cmd_up_exit"})
        QCOMPARE(window->findChild<QWidget *>(QLatin1String(name))->isVisible(), compact);
    if (compact) {
        // Just beyond the right edge, 5625 twips above the bottom, about to slide in: as a window,
        // its first column at the edge, from which it grows.
        QCOMPARE(window->slideDirection(), QStringLiteral("show"));
        // 15 twips per pixel: on a 1920-pixel screen, 1920 × 15 = 28800, which is just past the
        // right edge.
        QCOMPARE(window->leftTwips(), screen.width() * 15);
        // 5625 twips / 15 = 375 pixels above the bottom. With a 1080-pixel screen and a window 300
        // high, the top is 1080 − 300 − 375 = 405. The window is 1 pixel wide, at x = width − 1.
        QCOMPARE(window->geometry(), QRect(screen.width() - 1, screen.height() - window->height() - 375, 1, window->height()));
        // The compact height is Frame_up's height plus one pixel, with Frame_up moved to the top.
        QCOMPARE(window->height(), frameUp->height() + 1);
        QCOMPARE(frameUp->y(), 0);
    } else {
        QCOMPARE(window->slideDirection(), QString());
        QCOMPARE(window->width(), 669);  // Frame_up + 60 twips
        QCOMPARE(window->height(), 537);
        // Centred by integer halving: on 1920×1080 this gives ((1920 − 669) / 2, (1080 − 537) / 2)
        // = (625, 271).
        QCOMPARE(window->pos(), QPoint((screen.width() - 669) / 2, (screen.height() - 537) / 2));
        QCOMPARE(frameUp->y(), 367);
    }
}

void TestWindowStartup::slideInThenOutEndsTheProgram()
{
    auto window = m_world.startWindow({QStringLiteral("/auto_show_up")});
    QVERIFY(window);
    const int screenWidth = ScreenRect().width();
    const int top = window->y();

    QList<QPoint> inPositions;
    // Records the position on each tick while sliding in. The direction check keeps other ticks
    // out.
    auto recordIn = connect(window->slideTimer(), &QTimer::timeout, this, [&] {
        if (window->slideDirection() == QStringLiteral("show"))
            inPositions << window->pos();
    });
    QVERIFY(QTest::qWaitFor([&] { return !window->slideTimer()->isActive(); }, 20000));
    // Disconnected so that the slide-out's ticks do not enter inPositions.
    disconnect(recordIn);

    // 5 pixels (75 twips) a tick, from the right edge, until the window is in.
    QVERIFY(inPositions.size() > 100);
    // The last tick only stops the timer, so it repeats the previous position and does not count
    // as a move.
    const int moves = inPositions.size() - 1;  // the last tick only stops the timer
    // slideStep counts every tick, including the one that stops the timer.
    QCOMPARE(window->slideStep(), inPositions.size());
    for (int i = 0; i < moves; ++i)
        QCOMPARE(inPositions.at(i), QPoint(screenWidth - 5 * (i + 1), top));
    QCOMPARE(inPositions.last(), inPositions.at(moves - 1));
    const int right = window->x() + window->width();
    // The slide stops within the last 5 pixels: the right edge lies on the screen, less than one
    // step short of its edge.
    QVERIFY2(right <= screenWidth && right > screenWidth - 5, qPrintable(QString::number(right)));
    // After, for example, 150 moves on 1920 pixels: (1920 − 750) × 15 = 17550 twips.
    QCOMPARE(window->leftTwips(), (screenWidth - 5 * moves) * 15);

    // The close box starts the slide-out, one twip faster on every tick.
    QList<int> outLefts{window->leftTwips()};
    // Stays connected through the slide-out and records the left edge after every tick.
    connect(window->slideTimer(), &QTimer::timeout, this, [&] { outLefts << window->leftTwips(); });
    QSignalSpy ended(window.get(), &frmMain::programEnd);
    // Read before the click: the steps out grow from this count.
    const int stepsIn = window->slideStep();
    auto *close = window->findChild<QAbstractButton *>(QStringLiteral("Cmd_up_exit"));
    QTest::mouseClick(close, Qt::LeftButton);
    QCOMPARE(window->slideDirection(), QStringLiteral("hide"));
    QVERIFY(ended.wait(20000));
    QCOMPARE(ended.count(), 1);
    // The single programEnd signal carries 0.
    QCOMPARE(ended.first().first().toInt(), 0);
    QVERIFY(!window->isVisible());
    QVERIFY(!window->slideTimer()->isActive());
    QVERIFY(outLefts.size() > 3);
    for (int i = 1; i < outLefts.size() - 1; ++i)
        QCOMPARE(outLefts.at(i) - outLefts.at(i - 1), stepsIn + i);
    // Together with the next check, this shows the slide ends on the first tick that reaches the
    // right edge, and not before.
    QVERIFY(outLefts.at(outLefts.size() - 2) >= screenWidth * 15);
    QVERIFY(outLefts.at(outLefts.size() - 3) < screenWidth * 15);
}

void TestWindowStartup::viewToggling()
{
    // A waiting request gives the window content to show. The returned id is not needed here.
    m_world.service.addRequest(QStringLiteral("计算机网络（第七版）课后习题答案"), QStringLiteral("f3a9c2e1"), QStringLiteral("20"));
    auto window = m_world.newWindow();
    // Created before Form_Load so that a signal emitted during start-up is not missed.
    QSignalSpy shown(window.get(), &frmMain::requestShown);
    QCOMPARE(window->Form_Load(), frmMain::StartResult::Shown);
    QSignalSpy pageLoaded(window->downloadBrowser(), &QWebEngineView::loadFinished);
    QVERIFY(shown.wait(15000));
    QVERIFY(QTest::qWaitFor([&] { return pageLoaded.count() > 0; }, 15000));
    // The page has painted once the panel shows more than one colour.
    QVERIFY(QTest::qWaitFor([&] { return !IsOneColour(window->downloadBrowser()->grab().toImage()); }, 15000));
    // ... drawn without a GL driver in the process: loading one (llvmpipe, where there
    // is no GPU) cost more start-up than all of the window's own work.
    QFile maps(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    for (const QByteArray &line : maps.readAll().split('\n'))
        QVERIFY2(!line.contains("_dri.so") && !line.contains("libGLX_mesa") && !line.contains("libLLVM"), line.constData());
    // ... and the service's page in a renderer process of its own.
    QVERIFY(window->downloadBrowser()->page()->renderProcessPid() > 0);
    const QRect screen = ScreenRect();
    auto *frameDown = window->findChild<QWidget *>(QStringLiteral("Frame_down"));
    auto *frameUp = window->findChild<QWidget *>(QStringLiteral("Frame_up"));
    auto *title = window->findChild<QLabel *>(QStringLiteral("Label_tittle2"));
    auto *toggle = window->findChild<QAbstractButton *>(QStringLiteral("Cmd_want_down"));
    const QPoint centred((screen.width() - 669) / 2, (screen.height() - 537) / 2);
    QCOMPARE(window->geometry(), QRect(centred, QSize(669, 537)));
    QCOMPARE(title->text(), QStringLiteral("帮网友下载百度文库文档"));
    // The full view's title is 12 points, turned into pixels by the same conversion the window
    // uses.
    QCOMPARE(title->font().pixelSize(), Fonts::PointsToPixels(12));
    QVERIFY(window->grab().save(ArtifactPath(QStringLiteral("window-full.png"))));
    // Checked for both panels and for the window's own direct children.
    QVERIFY(VisibleControlsApart(frameUp));
    QVERIFY(VisibleControlsApart(frameDown));
    QVERIFY(VisibleControlsApart(window.get()));

    // Compact: same corner, only the help panel.
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(window->geometry(), QRect(centred, QSize(669, frameUp->height() + 1)));
    QVERIFY(!frameDown->isVisible());
    QCOMPARE(frameUp->y(), 0);
    QCOMPARE(title->text(), QStringLiteral("百度文库互助下载[有网友请你帮忙下载下面的文档]"));
    QCOMPARE(title->font().pixelSize(), Fonts::PointsToPixels(10));
    QVERIFY(window->findChild<QWidget *>(QStringLiteral("Cmd_next_time"))->isVisible());
    QVERIFY(window->grab().save(ArtifactPath(QStringLiteral("window-compact.png"))));
    QVERIFY(VisibleControlsApart(frameUp));

    // Moved, then back to the full view: centred again.
    window->move(40, 60);
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(window->geometry(), QRect(centred, QSize(669, 537)));
    QVERIFY(frameDown->isVisible());
    QCOMPARE(frameUp->y(), 367);
    QVERIFY(!window->findChild<QWidget *>(QStringLiteral("Cmd_next_time"))->isVisible());
    QCOMPARE(title->text(), QStringLiteral("帮网友下载百度文库文档"));
    QCOMPARE(title->font().pixelSize(), Fonts::PointsToPixels(12));

    QVERIFY(VisibleControlsApart(frameUp));
}

// Five ways to make the store unreadable. The first three damage the file or its key, and the last
// two leave a readable store without a usable user number.
void TestWindowStartup::unreadableStore_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("missing file") << "missing";
    QTest::newRow("not a database") << "garbage";
    QTest::newRow("user number not a number") << "user_number";
    QTest::newRow("no user number row") << "no_row";
    QTest::newRow("wrong key on a valid store") << "wrong_key";
}


void TestWindowStartup::unreadableStore()
{
    QFETCH(QString, damage);
    InstallRoot install;
    QString error;
    QVERIFY2(install.create(77, &error), qPrintable(error));
    if (damage == QLatin1String("missing")) {
        QVERIFY(QFile::remove(install.databasePath()));
    } else if (damage == QLatin1String("garbage")) {
        QFile file(install.databasePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // 4096 'x' bytes replace the store's contents.
        file.write(QByteArray(4096, 'x'));
    } else if (damage == QLatin1String("wrong_key")) {
        QVERIFY(QFile::remove(install.databasePath()));
        // A store with the default rows for 77 but a different key, so only the key is wrong.
        Module1::CreateSettingsDatabase(install.databasePath(), QStringLiteral("not the deployment's key"),
                                        Module1::DefaultSettingsRows(77));
        QVERIFY(QFile::exists(install.databasePath()));
    } else {
        // The two remaining rows edit a store that is still valid, through Module1, using the
        // right key.
        Module1::SettingsDatabasePath = install.databasePath();
        Module1::SettingsDatabasePassword = Deployment::load(install.binDir()).text(DeploymentKey::SettingsDbPassword);
        if (damage == QLatin1String("user_number"))
            Module1::WriteSetting(QStringLiteral("user_number"), QStringLiteral("abc"));
        else
            Module1::ExecuteSql(QStringLiteral("delete from soft_set where field_name='user_number'"));
    }
    frmMain window(install.binDir(), {});
    // Set before Form_Load, so the recorded box returns Ok without waiting for a user.
    MessageBoxes::setNextAnswer(QMessageBox::Ok);
    QCOMPARE(window.Form_Load(), frmMain::StartResult::StoreUnreadable);
    QVERIFY(!window.isVisible());
    const auto boxes = MessageBoxes::shown();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().icon, QMessageBox::Critical);
    QCOMPARE(boxes.first().caption, QStringLiteral("Tovali文库"));
    QVERIFY2(boxes.first().text.contains(QStringLiteral("无法读取设置")), qPrintable(boxes.first().text));
    // The text names the store's path in native separators.
    QVERIFY(boxes.first().text.contains(QDir::toNativeSeparators(install.databasePath())));
    // The key of the store is never shown.
    QVERIFY(!boxes.first().text.contains(Deployment::load(install.binDir()).text(DeploymentKey::SettingsDbPassword)));
}

void TestWindowStartup::unreadableStoreEndsTheProgram()
{
    InstallRoot install;
    QString error;
    QVERIFY2(install.create(77, &error), qPrintable(error));
    QVERIFY2(install.copyProgram(&error), qPrintable(error));
    // Kept so that the file can be compared byte for byte after the run.
    const QByteArray garbage(4096, 'x');
    {
        QFile file(install.databasePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(garbage), garbage.size());
    }
    QTemporaryDir userData;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOVALI_UNATTENDED"), QStringLiteral("1"));
    // An empty user data folder. That it is still empty at the end shows no replacement store was
    // made there.
    env.insert(QStringLiteral("XDG_DATA_HOME"), userData.path());
    program.setProcessEnvironment(env);
    program.start(install.programPath(), {});
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    // Exit code 1, unlike the 0 a refused second instance returns.
    QCOMPARE(program.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY(said.contains(QStringLiteral("无法读取设置")));
    // The advice to move it aside says what goes with it: the installation's identity.
    QVERIFY2(said.contains(QStringLiteral("移到别处")) && said.contains(QStringLiteral("user_number")), qPrintable(said));
    // The unreadable store is left as it was, and no other one is made.
    QFile file(install.databasePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), garbage);
    QVERIFY(QDir(userData.path()).isEmpty());
}

void TestWindowStartup::writeBackErrorStaysShown()
{
    // Reads work; the store refuses the write-back of the stored "wenku_is_help" (1).
    Module1::SetSettingsLocation(m_world.install.binDir(),
                                 Deployment::load(m_world.install.binDir()).text(DeploymentKey::SettingsDbPassword));
    // Aborts updates of the wenku_is_help row only. Reads and other rows are unaffected.
    Module1::ExecuteSql(QStringLiteral(
        "create trigger refuse_help before update on soft_set when new.field_name='wenku_is_help' "
        "begin select raise(abort, 'refused by the test'); end"));
    // Drops the trigger on every exit from the slot. The store is shared, so a leftover trigger
    // would break later tests.
    auto dropTrigger = qScopeGuard([] { Module1::ExecuteSql(QStringLiteral("drop trigger refuse_help")); });
    QCOMPARE(Module1::ReadSetting(QStringLiteral("wenku_is_help")), QStringLiteral("1"));

    auto window = m_world.startWindow();
    QVERIFY(window);
    auto *state = window->findChild<QLabel *>(QStringLiteral("Lab_up_state"));
    // The failed write-back appears in Lab_up_state, in red, carrying the store's own error text.
    QVERIFY2(state->text().startsWith(QStringLiteral("设置保存失败")), qPrintable(state->text()));
    QVERIFY2(state->text().contains(QStringLiteral("refused by the test")), qPrintable(state->text()));
    QCOMPARE(state->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    // The check shows the stored value of 1 even though writing it back failed.
    QVERIFY(window->findChild<QCheckBox *>(QStringLiteral("Chk_is_help"))->isChecked());

    // Start-up is over (no request waits, so the reply changes nothing): the error is still on display.
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_get.php")));
    QVERIFY(QTest::qWaitFor([&] { return !window->hiddenBrowser()->isLoading(); }, 15000));
    HiddenPageFirstDiv(*window);
    QVERIFY2(state->text().startsWith(QStringLiteral("设置保存失败")), qPrintable(state->text()));
    QVERIFY(state->isVisible());
    // A non-empty visible region shows that nothing covers the label.
    QVERIFY(!state->visibleRegion().isEmpty());
}

void TestWindowStartup::servicePageKeepsItsCookie()
{
    const QString cookie = QStringLiteral("tovali_kept=yes");
    // Two starts in a row on the same world. The first sets the cookie, and the second must still
    // see it, both in the page and in its first request.
    for (int start = 1; start <= 2; ++start) {
        // A fresh window each pass, destroyed at the end of the pass, so the second start cannot
        // reuse the first one's objects.
        auto window = m_world.newWindow();
        QCOMPARE(window->Form_Load(), frmMain::StartResult::Shown);
        QSignalSpy loaded(window->downloadBrowser(), &QWebEngineView::loadFinished);
        QVERIFY(QTest::qWaitFor([&] { return !loaded.isEmpty(); }, 15000));
        // loadFinished's argument is true only when the page loaded successfully.
        QVERIFY(loaded.first().first().toBool());
        QWebEnginePage *page = window->downloadBrowser()->page();
        const QString cookies = PageScript(page, QStringLiteral("document.cookie")).toString();
        if (start == 1) {
            QVERIFY2(!cookies.contains(cookie), qPrintable(cookies));
            // A cookie the service page sets for a day, as a log-in would.
            PageScript(page, QStringLiteral("document.cookie='tovali_kept=yes; max-age=86400; path=/'"));
            QVERIFY(PageScript(page, QStringLiteral("document.cookie")).toString().contains(cookie));
            // The service reader has it too.
            QVERIFY(QTest::qWaitFor([&] {
                for (const QNetworkCookie &kept : window->hiddenBrowser()->cookieJar()->cookies())
                    if (kept.name() == "tovali_kept")
                        return true;
                return false;
            }, 10000));
        } else {
            QVERIFY2(cookies.contains(cookie), qPrintable(cookies));
            // The service saw it with the first request of this start, made before the profile.
            const QJsonArray gets = m_world.service.callsTo(QStringLiteral("/up/user_get.php"));
            // The last recorded call belongs to this start. Its Cookie header shows what was sent.
            const QString sent = gets.last().toObject().value(QStringLiteral("headers")).toObject()
                                     .value(QStringLiteral("Cookie")).toString();
            QVERIFY2(sent.contains(cookie), qPrintable(sent));
        }
    }
}

TOVALI_WINDOW_TEST_MAIN(TestWindowStartup)
#include "test_window_startup.moc"
