// A volunteer's day on the real window, by keys alone: what is on offer follows the service by
// itself, the steps refuse with nothing on offer, and the focus follows each change. The
// session's pauses are made short; the tests wait for its calls and its states, never for time.

#include "app/Dialogs.h"
#include "app/frmMain.h"
#include "session/RequestSession.h"
#include "support/Module_web.h"
#include "tests/fixtures/window/UploadFixture.h"
#include "tests/fixtures/window/WindowFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

const QString GetPath = QStringLiteral("/up/user_get.php");

// Tabs until `name` has the focus; false when Tab never reaches it.
bool TabTo(frmMain &window, const QString &name)
{
    QStringList seen;
    // The panel's page, once made, may have taken the activation: a click on the window again.
    if (!QApplication::focusWidget() || !window.isActiveWindow()) {
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            qWarning() << "the window is not active; active:" << QApplication::activeWindow();
    }
    for (int i = 0; i < 30 && FocusName(window) != name; ++i) {
        Key(window, Qt::Key_Tab);
        seen << FocusName(window);
    }
    if (FocusName(window) != name)
        qWarning() << "Tab passed" << seen;
    return FocusName(window) == name;
}

QString Title(frmMain &window)
{
    return window.findChild<QLabel *>(QStringLiteral("Wk_name"))->text();
}

QString Line(frmMain &window)
{
    return window.findChild<QLabel *>(QStringLiteral("Lab_up_state"))->text();
}

}  // namespace

class TestWindowDay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void aDayByKeys();
    void stepsRefuseWithNothingOnOffer_data();
    void stepsRefuseWithNothingOnOffer();
    void dialogStartsWithoutTheLastRequestsFile();
    void cancelByKeysLeavesTheKeyboardOnLoadGet();

private:
    std::unique_ptr<frmMain> startActive();
    QString file(const QString &name);
    static bool checkBoxHasFocus(frmMain &)
    {
        return qobject_cast<QCheckBox *>(QApplication::focusWidget()) != nullptr;
    }

    WindowWorld m_world;
    QTemporaryDir m_files;
    QStringList m_opened;
};

void TestWindowDay::initTestCase()
{
    QString error;
    QVERIFY2(m_world.start(&error), qPrintable(error));
    Module_web::SetLauncherForTesting([this](const QString &url) {
        m_opened << url;
        return true;
    });
}

void TestWindowDay::init()
{
    QVERIFY(m_world.service.reset());
    m_opened.clear();
    FileDialogs::clearOpened();
    // The session's own calls come soon.
    const QString path = m_files.filePath(QStringLiteral("day.conf"));
    QFile::remove(path);
    QVERIFY(QFile::copy(m_world.service.deploymentFile(), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(QStringLiteral("service/idle_reask_ms"), QStringLiteral("300"));
    settings.setValue(QStringLiteral("service/retry_pause_ms"), QStringLiteral("300"));
    settings.setValue(QStringLiteral("service/reask_cap_ms"), QStringLiteral("600"));
    settings.sync();
    QCOMPARE(settings.status(), QSettings::NoError);
    qputenv("TOVALI_DEPLOYMENT", path.toLocal8Bit());
}

void TestWindowDay::cleanup()
{
    qputenv("TOVALI_DEPLOYMENT", m_world.service.deploymentFile().toLocal8Bit());
}

std::unique_ptr<frmMain> TestWindowDay::startActive()
{
    auto window = m_world.startWindow();
    if (!window)
        return nullptr;
    // What a click on the window does; everything after it is keys.
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get()))
        return nullptr;
    return window;
}

QString TestWindowDay::file(const QString &name)
{
    const QString path = m_files.filePath(name);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write("%PDF-1.4 a day's document\n") < 0)
        return {};
    return path;
}

void TestWindowDay::aDayByKeys()
{
    auto window = startActive();
    QVERIFY(window);
    RequestSession *session = window->session();
    // An empty queue: 暂无.
    QTRY_COMPARE_WITH_TIMEOUT(Title(*window), QStringLiteral("暂无下载请求！"), 15000);
    QVERIFY(!checkBoxHasFocus(*window));

    // A request comes into the queue: it appears by itself, no key pressed.
    QSignalSpy shown(window.get(), &frmMain::requestShown);
    m_world.service.addRequest(QStringLiteral("论文"), QStringLiteral("day1"), QStringLiteral("5"));
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 15000);
    QCOMPARE(Title(*window), QStringLiteral("论文[财富值:5]"));
    QVERIFY(!checkBoxHasFocus(*window));
    m_world.service.addRequest(QStringLiteral("下一篇"), QStringLiteral("day2"), QStringLiteral("3"));

    // 上传 by keys. While the upload starts, the keyboard is on 取消上传, in 上传's place.
    QVERIFY(TabTo(*window, QStringLiteral("Cmd_up")));
    QStringList focusWhileUploading;
    QList<bool> keptAfterClose;
    connect(session, &RequestSession::stateChanged, this, [&](RequestSession::State state) {
        if (state != RequestSession::State::Uploading)
            return;
        QTimer::singleShot(0, this, [&] {
            focusWhileUploading << FocusName(*window);
            Key(*window, Qt::Key_Tab, Qt::ShiftModifier);
            focusWhileUploading << FocusName(*window);
            Key(*window, Qt::Key_Tab);
            focusWhileUploading << FocusName(*window);
            // Closing is asked first; 否 keeps the upload going.
            MessageBoxes::setNextAnswer(QMessageBox::No);
            window->close();
            keptAfterClose << (window->isVisible() && window->isUploading() && !window->isEnding());
            MessageBoxes::setNextAnswer(QMessageBox::Ok);  // for the thanks
        });
    });
    // The report and the thanks come after the upload's run has returned.
    QList<bool> uploadingAtReport;
    connect(session, &RequestSession::reportSent, this, [&] { uploadingAtReport << window->isUploading(); });
    FileDialogs::setNextFileName(file(QStringLiteral("论文.pdf")));
    MessageBoxes::clearShown();
    MessageBoxes::setNextAnswer(QMessageBox::Ok);
    shown.clear();
    Key(*window, Qt::Key_Space);
    QCOMPARE(m_world.service.ftpStored().size(), 1);
    QCOMPARE(focusWhileUploading,
             (QStringList{QStringLiteral("Cmd_cancel_up"), QStringLiteral("Cmd_down"), QStringLiteral("Cmd_cancel_up")}));
    QCOMPARE(keptAfterClose, QList<bool>{true});
    QCOMPARE(uploadingAtReport, QList<bool>{false});
    QCOMPARE(m_world.service.callCount(QStringLiteral("/up/user_up.php")), 1);
    QCOMPARE(MessageBoxes::shown().size(), 2);
    QCOMPARE(MessageBoxes::shown().first().defaultButton, QMessageBox::No);
    // Thanks, then the next request, with the keyboard on its title (or 换), never a check box.
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 15000);
    QCOMPARE(Title(*window), QStringLiteral("下一篇[财富值:3]"));
    QVERIFY2(FocusName(*window) == QLatin1String("Wk_name") || FocusName(*window) == QLatin1String("Cmd_load_get"),
             qPrintable(FocusName(*window)));

    // The service goes down: F5 finds it out of reach.
    QVERIFY(m_world.service.setFault(QStringLiteral("/wenku") + GetPath, 1000));
    QSignalSpy unreachable(window.get(), &frmMain::requestUnreachable);
    Key(*window, Qt::Key_F5);
    QTRY_VERIFY_WITH_TIMEOUT(!unreachable.isEmpty(), 30000);
    QVERIFY2(Title(*window).startsWith(QStringLiteral("无法连接服务…")), qPrintable(Title(*window)));
    QCOMPARE(session->state(), RequestSession::State::Unreachable);
    QVERIFY(!checkBoxHasFocus(*window));

    // The service comes back: the session's own retry finds the request again.
    shown.clear();
    QVERIFY(m_world.service.setFault(QStringLiteral("/wenku") + GetPath, 0));
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 30000);
    QCOMPARE(Title(*window), QStringLiteral("下一篇[财富值:3]"));
    QCOMPARE(session->state(), RequestSession::State::Shown);
    QVERIFY(!checkBoxHasFocus(*window));
}

// 上传 and 帮忙下载 with no request shown start nothing, send nothing, and say why.
void TestWindowDay::stepsRefuseWithNothingOnOffer_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("down");  // the service out of reach, else an empty queue
    QTest::addColumn<QString>("said");
    QTest::newRow("上传, none") << "Cmd_up" << false << QStringLiteral("暂无下载请求，无法上传。");
    QTest::newRow("帮忙下载, none") << "Cmd_down" << false << QStringLiteral("暂无下载请求，无法打开文档页面。");
    QTest::newRow("上传, unreachable") << "Cmd_up" << true << QStringLiteral("无法连接服务，暂时没有可上传的下载请求。");
    QTest::newRow("帮忙下载, unreachable") << "Cmd_down" << true << QStringLiteral("无法连接服务，暂时没有可上传的下载请求。");
}

void TestWindowDay::stepsRefuseWithNothingOnOffer()
{
    QFETCH(QString, step);
    QFETCH(bool, down);
    QFETCH(QString, said);
    if (down)
        QVERIFY(m_world.service.setFault(QStringLiteral("/wenku") + GetPath, 1000));
    auto window = startActive();
    QVERIFY(window);
    // The first answer (or failure) is in.
    QTRY_VERIFY_WITH_TIMEOUT(window->hiddenBrowser()->lastResult().has_value() && !window->hiddenBrowser()->isLoading(), 30000);
    FileDialogs::setNextFileName(file(QStringLiteral("notes.txt")));
    QVERIFY(TabTo(*window, step));
    Key(*window, Qt::Key_Space);
    QCOMPARE(Line(*window), said);
    QVERIFY(!window->isUploading());
    // Until the session's next call of its own, nothing went out.
    const int asked = m_world.service.callCount(GetPath) + m_world.service.droppedCount(GetPath);
    QTRY_VERIFY_WITH_TIMEOUT(m_world.service.callCount(GetPath) + m_world.service.droppedCount(GetPath) > asked, 30000);
    QCOMPARE(FileDialogs::opened(), QStringList());
    QCOMPARE(m_opened, QStringList());
    QCOMPARE(m_world.service.ftpStored().size(), 0);
    QCOMPARE(m_world.service.callCount(QStringLiteral("/up/user_up.php")), 0);
    QCOMPARE(m_world.service.callCount(QStringLiteral("/up/user_click_down.php")), 0);
    QVERIFY(m_world.service.setFault(QStringLiteral("/wenku") + GetPath, 0));
    FileDialogs::setNextFileName(QString());  // the answer not taken stays for no later test
    FileDialogs::clearOpened();
}

// The next request's dialog opens in the folder of the last file, with no file chosen: one Enter
// must not send the last request's document to another.
void TestWindowDay::dialogStartsWithoutTheLastRequestsFile()
{
    m_world.service.addRequest(QStringLiteral("甲"), QStringLiteral("first1"), QStringLiteral("2"));
    m_world.service.addRequest(QStringLiteral("乙"), QStringLiteral("second2"), QStringLiteral("2"));
    auto window = startActive();
    QVERIFY(window);
    QTRY_COMPARE_WITH_TIMEOUT(Title(*window), QStringLiteral("甲[财富值:2]"), 15000);
    const QString first = file(QStringLiteral("甲.pdf"));
    FileDialogs::setNextFileName(first);
    MessageBoxes::setNextAnswer(QMessageBox::Ok);
    QSignalSpy shown(window.get(), &frmMain::requestShown);
    QVERIFY(TabTo(*window, QStringLiteral("Cmd_up")));
    Key(*window, Qt::Key_Space);
    QCOMPARE(m_world.service.ftpStored().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 15000);
    QCOMPARE(Title(*window), QStringLiteral("乙[财富值:2]"));
    FileDialogs::clearOpened();
    FileDialogs::setNextFileName(QString());  // the volunteer cancels
    QVERIFY(TabTo(*window, QStringLiteral("Cmd_up")));
    Key(*window, Qt::Key_Space);
    QCOMPARE(FileDialogs::opened().size(), 1);
    QCOMPARE(FileDialogs::opened().first(), QFileInfo(first).absolutePath() + QLatin1Char('/'));
}

// 取消上传 by Space: the keyboard goes to 换, and 上传 stands again where 取消上传 stood.
void TestWindowDay::cancelByKeysLeavesTheKeyboardOnLoadGet()
{
    m_world.service.addRequest(QStringLiteral("取消"), QStringLiteral("cancel1"), QStringLiteral("2"));
    auto window = startActive();
    QVERIFY(window);
    QTRY_COMPARE_WITH_TIMEOUT(Title(*window), QStringLiteral("取消[财富值:2]"), 15000);
    QStringList focusAtCancel;
    QList<bool> uploadingAtCancel;
    connect(window->session(), &RequestSession::stateChanged, this, [&](RequestSession::State state) {
        if (state != RequestSession::State::Uploading)
            return;
        QTimer::singleShot(0, this, [&] {
            // The panel's page may take the activation meanwhile: the window's own focus is asked.
            focusAtCancel << (window->focusWidget() ? window->focusWidget()->objectName() : QString());
            uploadingAtCancel << window->isUploading();
            Key(*window, Qt::Key_Space);
        });
    });
    FileDialogs::setNextFileName(file(QStringLiteral("取消.pdf")));
    MessageBoxes::clearShown();
    QVERIFY(TabTo(*window, QStringLiteral("Cmd_up")));
    Key(*window, Qt::Key_Space);

    QCOMPARE(focusAtCancel, QStringList{QStringLiteral("Cmd_cancel_up")});
    QCOMPARE(uploadingAtCancel, QList<bool>{true});
    QVERIFY(!window->isUploading());
    QCOMPARE(m_world.service.ftpStored().size(), 0);
    QCOMPARE(window->session()->state(), RequestSession::State::Shown);
    QCOMPARE(MessageBoxes::shown().size(), 0);
    QCOMPARE(window->focusWidget()->objectName(), QStringLiteral("Cmd_load_get"));
    QVERIFY(window->findChild<QWidget *>(QStringLiteral("Cmd_cancel_up"))->isHidden());
    // Back from 换 (forward, Tab runs into the panel's page): 上传 is reached, in 取消上传's place
    // after 帮忙下载.
    QStringList back;
    for (int i = 0; i < 15 && window->focusWidget()->objectName() != QLatin1String("Cmd_up"); ++i) {
        Key(*window, Qt::Key_Tab, Qt::ShiftModifier);
        back << window->focusWidget()->objectName();
    }
    QVERIFY2(back.endsWith(QStringLiteral("Cmd_up")) && !back.contains(QStringLiteral("Cmd_cancel_up")),
             qPrintable(back.join(QLatin1Char(' '))));
    Key(*window, Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(window->focusWidget()->objectName(), QStringLiteral("Cmd_down"));
    Key(*window, Qt::Key_Tab);
    QCOMPARE(window->focusWidget()->objectName(), QStringLiteral("Cmd_up"));
}

QTEST_MAIN(TestWindowDay)
#include "test_window_day.moc"
