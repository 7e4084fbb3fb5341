// The window by keyboard alone: Tab reaches every action in the help panel's order, Space and
// Enter act, Escape closes the pop-up, F5 asks for another request; the confirmation of
// 永远不帮忙 keeps helping on Enter and Escape and speaks the system's language; a pop-up that
// arrives while the volunteer types elsewhere leaves the typing there.

#include "app/Dialogs.h"
#include "app/TovaliApp.h"
#include "support/Module1.h"
#include "support/Module_web.h"
#include "tests/fixtures/window/WindowFixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace {

// Reads a setting back the way the application stores it, so a test can compare what a key press
// left behind with what was there before.
QString Stored(const char *key)
{
    return Module1::ReadSetting(QString::fromLatin1(key));
}

// Every write to the settings table while it lives (a trigger in the real store).
class WriteLog
{
public:
    // Only updates on soft_set are logged: a setting written by inserting a new row would not
    // appear in writes().
    WriteLog()
    {
        // Drops first, because a table or trigger left by a test that stopped midway would make
        // the create statements below fail.
        drop();
        Module1::ExecuteSql(QStringLiteral("create table write_log(field_name text)"));
        Module1::ExecuteSql(QStringLiteral("create trigger log_writes after update on soft_set "
                                           "begin insert into write_log values(new.field_name); end"));
    }
    // Dropping on destruction keeps the trigger from logging writes made by later tests.
    ~WriteLog() { drop(); }
    // One row per updated settings row. For example, two settings changed by one key press give 2.
    int writes() const
    {
        return int(Module1::OpenRecordset(QStringLiteral("select field_name from write_log"), {}).count());
    }

private:
    // Shared by the constructor and destructor. The "if exists" clauses make it harmless when
    // nothing is there yet.
    static void drop()
    {
        Module1::ExecuteSql(QStringLiteral("drop trigger if exists log_writes"));
        Module1::ExecuteSql(QStringLiteral("drop table if exists write_log"));
    }
};

// The named control that has the keyboard (a web page's inner widget counts as its view).

// Tabs from the window's start until `name` has the focus; false when Tab never reaches it.
bool TabTo(frmMain &window, const QString &name)
{
    // Bounded at 20 presses, so a focus chain that cycles without ever reaching `name` ends with
    // false instead of looping forever. The caller puts the focus on the window first, so the
    // count starts from the top of the chain.
    for (int i = 0; i < 20; ++i) {
        Key(window, Qt::Key_Tab);
        if (FocusName(window) == name)
            return true;
    }
    return false;
}

bool Activate(frmMain &window)
{
    // What a click on the window does; everything after it is keys.
    window.activateWindow();
    // False when the window is not active within the wait, so no key is sent to a window that
    // would not receive it.
    return QTest::qWaitForWindowActive(&window);
}

// Runs the xdotool command line tool and optionally hands back its trimmed output.
bool Xdotool(const QStringList &arguments, QByteArray *out = nullptr)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    // False when the tool does not finish within 10 s, including when it could not be started at
    // all.
    if (!xdotool.waitForFinished(10000))
        return false;
    // Trimmed so the trailing newline does not spoil a numeric parse such as toULongLong in
    // popUpLeavesTheTypingElsewhere.
    if (out)
        *out = xdotool.readAllStandardOutput().trimmed();
    // Success needs both a normal exit and exit code 0. A crash or a nonzero code counts as
    // failure.
    return xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

}  // namespace

// Each test starts its own window from the shared world. init clears the recorded message boxes
// and file dialogs before every test, so the recorded lists hold only that test's entries.
class TestWindowKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void tabReachesEveryAction_data();
    void tabReachesEveryAction();
    void keysAskForAnotherRequest_data();
    void keysAskForAnotherRequest();
    void keysOpenTheRequestsPage_data();
    void keysOpenTheRequestsPage();
    void spaceOnUploadOpensTheDialogInTheDownloadFolder();
    void escapeEndsThePopUpWithoutASetting();
    void neverHelpConfirmationKeepsHelping_data();
    void neverHelpConfirmationKeepsHelping();
    void confirmationSpeaksTheSystemsLanguage();
    void popUpLeavesTheTypingElsewhere();
    void screenReaderHearsEveryControl_data();
    void screenReaderHearsEveryControl();
    void rendererAccessibilityFollowsTheScreenReader();

private:
    // Started once in initTestCase and used by every test, so service call counts carry over from
    // one test to the next.
    WindowWorld m_world;
};

void TestWindowKeyboard::initTestCase()
{
    QString error;
    // When the world cannot start, its error text becomes the failure message.
    QVERIFY2(m_world.start(&error), qPrintable(error));
    TovaliApp::LoadQtTranslations();
    TovaliApp::PrepareRendererAccessibility();  // before the first page: the engine reads it once
}

void TestWindowKeyboard::init()
{
    // QtTest calls this before every test function and every data row.
    MessageBoxes::clearShown();
    FileDialogs::clearOpened();
}

void TestWindowKeyboard::tabReachesEveryAction_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("forward");   // Tab from the window's start
    QTest::addColumn<QStringList>("backward");  // Shift+Tab from the first
    // The shared prefix both rows reach first. The rows then differ in the controls that follow.
    const QStringList steps{"Wk_name", "Cmd_down", "Cmd_up", "Cmd_load_get",
                            "Chk_is_help", "Chk_is_friend", "Txt_friend_content", "Txt_time_split"};
    // The plain window ends its chain in the web view. Shift+Tab from Wk_name goes to Cmd_close,
    // Cmd_min and then the web view.
    QTest::newRow("window") << QStringList{} << steps + QStringList{"Cmd_want_down", "Cmd_buy", "WebBrowser1"}
                            << QStringList{"Cmd_close", "Cmd_min", "WebBrowser1"};
    // The pop-up row lists Wk_name again at the end: after Cmd_up_exit, Tab wraps back to the
    // first control.
    QTest::newRow("pop-up") << QStringList{"/auto_show_up"}
                            << steps + QStringList{"Cmd_never_no", "Cmd_want_down", "Cmd_next_time", "Cmd_up_exit",
                                                   "Wk_name"}
                            << QStringList{"Cmd_up_exit", "Cmd_next_time", "Cmd_want_down"};
}

void TestWindowKeyboard::tabReachesEveryAction()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, forward);
    QFETCH(QStringList, backward);
    auto window = m_world.startWindow(arguments);
    QVERIFY(window);
    // Waits for the slide to stop, so the controls are in their final places before any key is
    // sent.
    QVERIFY(QTest::qWaitFor([&] { return !window->slideTimer()->isActive(); }, 20000));
    // Only the plain window loads the download panel. Its page must finish loading before Tab is
    // expected to land in WebBrowser1.
    if (arguments.isEmpty()) {
        QSignalSpy panel(window->downloadBrowser(), &QWebEngineView::loadFinished);
        QVERIFY(panel.wait(20000));
    }
    QVERIFY(Activate(*window));
    // Focus on the window itself, so the first Tab lands on the first control of the chain.
    window->setFocus();
    QStringList reached;
    for (qsizetype i = 0; i < forward.size(); ++i) {
        Key(*window, Qt::Key_Tab);
        reached << FocusName(*window);
    }
    QCOMPARE(reached, forward);
    // The focused picture button shows it.
    auto *refresh = window->findChild<QAbstractButton *>(QStringLiteral("Cmd_load_get"));
    refresh->setFocus(Qt::TabFocusReason);
    // The button is captured while it has the focus and again after the focus leaves. Different
    // images show the focus is drawn.
    const QImage ringed = refresh->grab().toImage();
    // This also leaves the focus on Wk_name, which is where the backward walk below starts.
    window->findChild<QWidget *>(QStringLiteral("Wk_name"))->setFocus(Qt::TabFocusReason);
    QVERIFY(refresh->grab().toImage() != ringed);

    reached.clear();
    for (qsizetype i = 0; i < backward.size(); ++i) {
        Key(*window, Qt::Key_Backtab, Qt::ShiftModifier);
        reached << FocusName(*window);
    }
    QCOMPARE(reached, backward);
}

void TestWindowKeyboard::keysAskForAnotherRequest_data()
{
    QTest::addColumn<QString>("focus");  // where Tab takes the keyboard first, if anywhere
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // Return, keypad Enter and Space act on the focused button. F5 and Ctrl+R are tried with the
    // focus elsewhere.
    QTest::newRow("Enter on 换") << "Cmd_load_get" << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("keypad Enter on 换") << "Cmd_load_get" << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("Space on 换") << "Cmd_load_get" << int(Qt::Key_Space) << int(Qt::NoModifier);
    QTest::newRow("F5 in the contact box") << "Txt_friend_content" << int(Qt::Key_F5) << int(Qt::NoModifier);
    QTest::newRow("Ctrl+R on the title") << "Wk_name" << int(Qt::Key_R) << int(Qt::ControlModifier);
}

void TestWindowKeyboard::keysAskForAnotherRequest()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    const QString gets = QStringLiteral("/up/user_get.php");
    // The service is shared across tests, so counts are measured from their value here rather than
    // from zero.
    const int atStart = m_world.service.callCount(gets);
    auto window = m_world.startWindow();
    QVERIFY(window);
    // The window makes one request as it starts. The key must add exactly one more.
    QTRY_COMPARE(m_world.service.callCount(gets), atStart + 1);  // the first request
    QVERIFY(Activate(*window));
    window->setFocus();
    QVERIFY(TabTo(*window, focus));
    Key(*window, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_COMPARE(m_world.service.callCount(gets), atStart + 2);
    // Waits a further 200 ms so that a key handled twice, for example on press and on release,
    // shows up as atStart + 3 and fails.
    QTest::qWait(200);
    QCOMPARE(m_world.service.callCount(gets), atStart + 2);  // one key, one request
}

void TestWindowKeyboard::keysOpenTheRequestsPage_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::newRow("Enter on the title") << "Wk_name" << int(Qt::Key_Return);
    QTest::newRow("Space on the title") << "Wk_name" << int(Qt::Key_Space);
    QTest::newRow("Enter on 帮忙下载") << "Cmd_down" << int(Qt::Key_Return);
}

void TestWindowKeyboard::keysOpenTheRequestsPage()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QStringList opened;
    // Records each address instead of launching a browser, so the test can count how many pages a
    // key opens.
    Module_web::SetLauncherForTesting([&opened](const QString &url) {
        opened << url;
        return true;
    });
    // The scope guard puts the default launcher back even when a QVERIFY returns early.
    const auto restore = qScopeGuard([] { Module_web::SetLauncherForTesting({}); });
    // A request on offer: with none, the first step opens nothing.
    QVERIFY(m_world.service.addRequest(QStringLiteral("论文"), QStringLiteral("keys1"), QStringLiteral("2")) > 0);
    auto window = m_world.startWindow();
    QVERIFY(window);
    // A nonzero id means a request is on display, so the title and 帮忙下载 have something to open.
    QTRY_VERIFY_WITH_TIMEOUT(window->currentDownId() != 0, 15000);
    QVERIFY(Activate(*window));
    window->setFocus();
    QVERIFY(TabTo(*window, focus));
    Key(*window, Qt::Key(key));
    // Exactly one address: a key acted on twice would open the page twice.
    QCOMPARE(opened.size(), 1);
}

void TestWindowKeyboard::spaceOnUploadOpensTheDialogInTheDownloadFolder()
{
    // The volunteer's download folder, as the desktop names it.
    QTemporaryDir config;
    QTemporaryDir downloads;
    QFile dirs(config.filePath(QStringLiteral("user-dirs.dirs")));
    QVERIFY(dirs.open(QIODevice::WriteOnly));
    // A user-dirs.dirs file in a temporary XDG_CONFIG_HOME points the desktop's download folder at
    // a temporary directory.
    dirs.write("XDG_DOWNLOAD_DIR=\"" + downloads.path().toUtf8() + "\"\n");
    dirs.close();
    const QByteArray configWas = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", configWas); });
    // Confirms that Qt resolves the download folder through the temporary config before the test
    // relies on it.
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), downloads.path());

    // A request on offer: with none, 上传 opens no dialog.
    QVERIFY(m_world.service.addRequest(QStringLiteral("论文"), QStringLiteral("keys2"), QStringLiteral("2")) > 0);
    auto window = m_world.startWindow();
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(window->currentDownId() != 0, 15000);
    QVERIFY(Activate(*window));
    window->setFocus();
    QVERIFY(TabTo(*window, QStringLiteral("Cmd_up")));
    const QString chosen = downloads.filePath(QStringLiteral("sub/文档.doc"));  // not there: nothing is sent
    // The next file dialog returns this name without being shown.
    FileDialogs::setNextFileName(chosen);
    Key(*window, Qt::Key_Space);
    // Uploading ends on its own, because the chosen file does not exist.
    QTRY_VERIFY(!window->isUploading());
    FileDialogs::setNextFileName(QString());  // cancelled
    // Return on the same focused button opens the dialog a second time.
    Key(*window, Qt::Key_Return);
    QTRY_VERIFY(!window->isUploading());
    // First the download folder, then where the last file was chosen.
    QCOMPARE(FileDialogs::opened(), (QStringList{downloads.path(), chosen}));
}

void TestWindowKeyboard::escapeEndsThePopUpWithoutASetting()
{
    auto window = m_world.startWindow({QStringLiteral("/auto_show_up")});
    QVERIFY(window);
    QVERIFY(QTest::qWaitFor([&] { return !window->slideTimer()->isActive(); }, 20000));
    QVERIFY(Activate(*window));
    // The focus is on a check box, so Escape is not taken by a button.
    QVERIFY(TabTo(*window, QStringLiteral("Chk_is_help")));
    QSignalSpy ended(window.get(), &frmMain::programEnd);
    // Created after the window has started, so only writes made after the key are counted.
    WriteLog log;
    Key(*window, Qt::Key_Escape);
    // The slide direction changes as soon as Escape is handled. The window's end is awaited next.
    QCOMPARE(window->slideDirection(), QStringLiteral("hide"));
    QVERIFY(ended.wait(20000));
    // No setting row was updated, and no message box was shown.
    QCOMPARE(log.writes(), 0);
    QVERIFY(MessageBoxes::shown().isEmpty());
}

void TestWindowKeyboard::neverHelpConfirmationKeepsHelping_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Escape") << int(Qt::Key_Escape);
}

void TestWindowKeyboard::neverHelpConfirmationKeepsHelping()
{
    QFETCH(int, key);
    auto window = m_world.startWindow({QStringLiteral("/auto_show_up")});
    QVERIFY(window);
    // With Chk_is_help checked beforehand, wenku_is_help is expected to read "1" once the
    // confirmation is answered.
    window->findChild<QCheckBox *>(QStringLiteral("Chk_is_help"))->setChecked(true);
    QVERIFY(QTest::qWaitFor([&] { return !window->slideTimer()->isActive(); }, 20000));
    QVERIFY(Activate(*window));
    QVERIFY(TabTo(*window, QStringLiteral("Cmd_never_no")));
    QSignalSpy ended(window.get(), &frmMain::programEnd);
    WriteLog log;
    // The real box: one key, as soon as it is up.
    bool answered = false;
    QTimer keys;
    // The box is modal, so the Space press below does not return until the box closes. The answer
    // has to come from this timer, which runs inside the box's own event loop every 50 ms.
    connect(&keys, &QTimer::timeout, this, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            keys.stop();
            answered = true;
            // The key goes to the box's focused button when it has one, as a real key would.
            QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key(key));
        }
    });
    keys.start(50);
    Key(*window, Qt::Key_Space);
    // Proves that a real QMessageBox came up and received the key.
    QVERIFY(answered);
    QCOMPARE(log.writes(), 0);
    QCOMPARE(Stored("wenku_is_help"), QStringLiteral("1"));
    QCOMPARE(window->slideDirection(), QStringLiteral("show"));
    // qWaitFor returns false after 300 ms without programEnd, which is the expected outcome: the
    // program keeps running.
    QVERIFY(!QTest::qWaitFor([&] { return ended.count() > 0; }, 300));
    QCOMPARE(MessageBoxes::shown().size(), 1);
    // No is the default button, so Enter on the box answers No.
    QCOMPARE(MessageBoxes::shown().first().defaultButton, QMessageBox::No);
}

void TestWindowKeyboard::confirmationSpeaksTheSystemsLanguage()
{
    // The button texts compared below are the Chinese ones, so the test only runs under a zh_CN
    // system locale.
    if (QLocale::system().name() != QLatin1String("zh_CN"))
        QSKIP("run with LANG=zh_CN.UTF-8 (ctest does)");
    auto window = m_world.startWindow({QStringLiteral("/auto_show_up")});
    QVERIFY(window);
    QStringList texts;
    QTimer look;
    connect(&look, &QTimer::timeout, this, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            look.stop();
            for (QAbstractButton *button : box->buttons())
                texts << button->text().remove(QLatin1Char('&')).section(QLatin1Char('('), 0, 0);
            QTest::keyClick(box, Qt::Key_Escape);
        }
    });
    look.start(50);
    // The click runs the box inside this call. The timer answers it and closes it with Escape.
    window->findChild<QAbstractButton *>(QStringLiteral("Cmd_never_no"))->click();
    // Sorted, so the order of the buttons in the box does not matter.
    texts.sort();
    QCOMPARE(texts, (QStringList{QStringLiteral("否"), QStringLiteral("是")}));
}

void TestWindowKeyboard::popUpLeavesTheTypingElsewhere()
{
    if (qEnvironmentVariableIsEmpty("TOVALI_TEST_WM"))
        QSKIP("without a window manager focus is whatever was mapped last: run under one");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed");
    // Another window, in which the volunteer types.
    QWidget other;
    other.setWindowTitle(QStringLiteral("editor"));
    auto *typing = new QLineEdit(&other);
    new QVBoxLayout(&other);
    other.layout()->addWidget(typing);
    other.setGeometry(40, 40, 300, 80);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    // With --sync, xdotool waits until the window manager has activated the editor.
    QVERIFY(Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(other.winId())}));
    QTRY_VERIFY(other.isActiveWindow());
    typing->setFocus();

    auto window = m_world.startWindow({QStringLiteral("/auto_show_up")});
    QVERIFY(window);
    // Recorded before the pop-up, so the test can check that no key typed into the editor changed
    // it.
    const QString helpWas = Stored("wenku_is_help");
    QVERIFY(QTest::qWaitFor([&] { return !window->slideTimer()->isActive(); }, 30000));
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTest::qWait(300);  // the window manager's word on the new window
    QByteArray focused;
    QVERIFY(Xdotool({QStringLiteral("getwindowfocus")}, &focused));
    // The window manager reports the editor's window as focused, not the pop-up.
    QCOMPARE(focused.toULongLong(), quint64(other.winId()));
    QVERIFY(!window->isActiveWindow());
    QVERIFY(other.isActiveWindow());

    // Space, Enter and letters go where the volunteer was typing.
    QVERIFY(Xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral(" a b")}));
    QVERIFY(Xdotool({QStringLiteral("key"), QStringLiteral("Return"), QStringLiteral("space")}));
    QTRY_COMPARE(typing->text(), QStringLiteral(" a b "));
    QCOMPARE(Stored("wenku_is_help"), helpWas);
    QCOMPARE(window->slideDirection(), QStringLiteral("show"));
}

void TestWindowKeyboard::screenReaderHearsEveryControl_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("web");  // the download panel's page is shown, and read
    QTest::newRow("window") << QStringList{} << true;
    QTest::newRow("pop-up") << QStringList{"/auto_show_up"} << false;
}

void TestWindowKeyboard::screenReaderHearsEveryControl()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, web);
    const QString reader = qEnvironmentVariable("TOVALI_ATSPI_READER");
    if (reader.isEmpty())
        QSKIP("run on an accessibility bus (tests/app/a11y-tree.sh)");
    // A request on display: its title is spoken plain, with the address it opens.
    static const bool requested = m_world.service.addRequest(QStringLiteral("读屏软件能读到的标题"),
                                                             QStringLiteral("a11y0001"), QStringLiteral("3")) > 0;
    QVERIFY(requested);
    auto window = m_world.startWindow(arguments);
    QVERIFY(window);
    QSignalSpy shown(window.get(), &frmMain::requestShown);
    // requestShown means the title is on display before the reader walks the tree.
    QVERIFY(shown.wait(20000));
    QVERIFY(QTest::qWaitFor([&] { return !window->slideTimer()->isActive(); }, 20000));
    if (web) {
        QSignalSpy panel(window->downloadBrowser(), &QWebEngineView::loadFinished);
        QVERIFY(panel.wait(20000));
    }
    // As an upload leaves it: the hidden status bar with the connection's English state.
    window->findChild<QLabel *>(QStringLiteral("sbStatusBarPanel1"))->setText(QStringLiteral("Host resolved"));
    // Output and errors are merged, so the whole report can be printed and quoted on failure.
    QProcess read;
    read.setProcessChannelMode(QProcess::MergedChannels);
    read.start(QStringLiteral("/usr/bin/python3"), {reader, QStringLiteral("tovali-wenku"), QStringLiteral("60"),
                                                     web ? QStringLiteral("--web") : QString()});
    // The window answers the reader's questions from this event loop.
    QVERIFY(QTest::qWaitFor([&] { return read.state() == QProcess::NotRunning; }, 90000));
    const QString tree = QString::fromUtf8(read.readAll());
    // The full tree goes to the log. Only its last 3000 characters become the failure message.
    qInfo().noquote() << tree;
    QVERIFY2(read.exitStatus() == QProcess::NormalExit && read.exitCode() == 0, qPrintable(tree.right(3000)));
}

void TestWindowKeyboard::rendererAccessibilityFollowsTheScreenReader()
{
    if (qEnvironmentVariableIsEmpty("TOVALI_ATSPI_READER"))
        QSKIP("run on an accessibility bus (tests/app/a11y-tree.sh)");
    const QByteArray always = qgetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // Both variables are put back after the test, however it ends.
    auto restore = qScopeGuard([&] {
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", always);
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    });
    // Unset, so that only the bus's ScreenReaderEnabled property, set below, decides the outcome.
    qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    // Tries the reader off and then on.
    for (const bool reader : {false, true}) {
        // What a screen reader says to the accessibility bus when it starts.
        QCOMPARE(QProcess::execute(QStringLiteral("busctl"),
                                   {QStringLiteral("--user"), QStringLiteral("set-property"), QStringLiteral("org.a11y.Bus"),
                                    QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Status"),
                                    QStringLiteral("ScreenReaderEnabled"), QStringLiteral("b"),
                                    reader ? QStringLiteral("true") : QStringLiteral("false")}),
                 0);
        // Reset on each pass, so the second pass does not see the first pass's flags. Flags
        // already present are kept, and the new flag is appended after a space.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
        TovaliApp::PrepareRendererAccessibility();
        // For example, with the reader on, "--disable-gpu" becomes "--disable-gpu
        // --force-renderer-accessibility". With it off, the flags are left unchanged.
        QCOMPARE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"),
                 reader ? QByteArray("--disable-gpu --force-renderer-accessibility") : QByteArray("--disable-gpu"));
    }
}

TOVALI_WINDOW_TEST_MAIN(TestWindowKeyboard)
#include "test_window_keyboard.moc"
