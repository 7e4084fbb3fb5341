// The help-request cycle against the reference service: what the service
// receives, what the window shows, what it ignores, and the click report.
// Also what pages cannot make the window do (start programs, show markup, load
// more than the call), a service that speaks GBK, and the upload report's arrival.

#include "support/Deployment.h"
#include "app/Dialogs.h"
#include "support/Module_web.h"
#include "support/TextForms.h"
#include "tests/fixtures/HostileService.h"
#include "tests/fixtures/window/UploadFixture.h"
#include "tests/fixtures/window/WindowFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QHelpEvent>
#include <QMenu>
#include <QNetworkCookie>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTcpServer>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QWebEnginePage>
#include <QWebEngineView>

// Takes what the system's URL handler would be given for a scheme.
class DesktopHandler : public QObject
{
    Q_OBJECT
public:
    // Every URL the desktop services routed to this handler, in the order they came.
    QList<QUrl> urls;
    // Q_INVOKABLE because QDesktopServices::setUrlHandler calls the handler by the method name
    // given ("open").
    Q_INVOKABLE void open(const QUrl &url) { urls << url; }
};

// Two worlds are used. m_world serves most tests, and m_gbk has a service that answers in GBK. The
// TOVALI_DEPLOYMENT environment variable, read by windows started afterwards, picks the deployment
// file. cleanup puts it back to m_world's file after each test.
class TestWindowRequests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void identityQueryReachesTheService();
    void firstRequestIsShown();
    void onlyTheFirstDivCounts();
    void repliesWithoutARequestChangeNothing_data();
    void repliesWithoutARequestChangeNothing();
    void failedCallSaysTheServiceIsUnreachable_data();
    void failedCallSaysTheServiceIsUnreachable();
    void serviceDownAtStart_data();
    void serviceDownAtStart();
    void replyCannotSteerTheWindow_data();
    void replyCannotSteerTheWindow();
    void secondPressStartsNoSecondCall();
    void clickReportOvertakesAPendingReply();
    void clickReportWithARequest();
    void clickReportWithoutARequest();
    void valuesWithQueryCharactersArriveWhole();
    void pasteIntoTheRequestFormFromTheContextMenu();
    void newWindowLinkGoesToTheBrowser();

    void pageStartsNothingByItself_data();
    void pageStartsNothingByItself();
    void clickOnANonWebLinkStartsNothing_data();
    void clickOnANonWebLinkStartsNothing();
    void browserGetsTheEnvironmentTheProgramStartedWith();
    void serviceTextShownAsText_data();
    void serviceTextShownAsText();
    void hiddenPageLoadsOnlyTheCall();
    void gbkReplyWithoutCharset_data();
    void gbkReplyWithoutCharset();
    void gbkPanelPageWithoutCharset();
    void contactNoteReachesAGbkService_data();
    void contactNoteReachesAGbkService();
    void reportArrivesOnce_data();
    void reportArrivesOnce();
    void uploadedRequestIsNotOfferedAgain_data();
    void uploadedRequestIsNotOfferedAgain();
    void panelPageReloadedAfterTheReport();
    void longTitleElided();
    void readerAsksAsThePanelDoes();
    void cookiesSharedWithThePanel();
    void panelShowsItsOwnPageWhenUnreachable();
    void requestShownBeforeTheEngine_data();
    void requestShownBeforeTheEngine();

    void cleanup();

private:
    // A link fixed on top of the download panel's page, clicked as the volunteer would;
    // returns once the page has it.
    bool clickLinkInPanel(frmMain &window, const QString &href, const QString &target);
    // A click on an http link that asks for a window: once the launcher has it, everything
    // the page asked for before it has been dealt with.
    bool launcherBarrier(frmMain &window);
    // Windows of the GBK service from now until the test ends.
    void useGbkService();
    // The session's pauses short (its re-ask while nothing is on offer, and after a failure).
    void useShortPauses(int retryMs = 300);
    // Uploads a small file from a window that shows a request; true when the upload ended.
    bool uploadOnce(frmMain &window);

    // A window with the request (title, link, price) on display; its id in *id.
    std::unique_ptr<frmMain> windowShowing(const QString &title, const QString &link,
                                           const QString &price, int *id = nullptr);

    // The default world, used by most tests.
    WindowWorld m_world;
    UploadWorld m_gbk;  // the reference service speaking GBK, with its own install root
    QStringList m_opened;  // addresses handed to the browser launcher
    DesktopHandler m_desktop;  // what reached the system's URL handler
    // Holds the short-pause deployment copy and the uploaded file. It lives as long as the test
    // object.
    QTemporaryDir m_files;
};

void TestWindowRequests::initTestCase()
{
    QString error;
    // The encoding is set before start, so the GBK service speaks it from its first answer.
    m_gbk.service.setEncoding(QStringLiteral("gbk"));
    QVERIFY2(m_gbk.start(&error), qPrintable(error));
    QVERIFY2(m_world.start(&error), qPrintable(error));
    Module_web::SetLauncherForTesting([this](const QString &url) {
        m_opened << url;
        return true;
    });
    // With a handler for each of these schemes, anything the panel hands to QDesktopServices for
    // them reaches m_desktop instead of a real program, and the tests can show that nothing
    // arrived.
    for (const QString &scheme : {QStringLiteral("someapp"), QStringLiteral("mailto"), QStringLiteral("file")})
        QDesktopServices::setUrlHandler(scheme, &m_desktop, "open");
}

void TestWindowRequests::cleanupTestCase()
{
    // The handlers are removed so that no registration points at m_desktop once the tests are
    // over.
    for (const QString &scheme : {QStringLiteral("someapp"), QStringLiteral("mailto"), QStringLiteral("file")})
        QDesktopServices::unsetUrlHandler(scheme);
}

void TestWindowRequests::init()
{
    // Both services are reset before every test, so requests, recorded calls, faults and delays
    // set by one test do not reach the next.
    QVERIFY(m_world.service.reset());
    QVERIFY(m_gbk.service.reset());
    m_opened.clear();
    m_desktop.urls.clear();
}

void TestWindowRequests::cleanup()
{
    // Undoes useShortPauses and useGbkService for the next test. Any tool tip left by ShownToolTip
    // is hidden as well.
    qputenv("TOVALI_DEPLOYMENT", m_world.service.deploymentFile().toLocal8Bit());
    QToolTip::hideText();
}

// Copies the deployment file, shortens three service pauses in the copy, and points
// TOVALI_DEPLOYMENT at it. Only windows started afterwards use the copy. The idle re-ask becomes
// 300 ms, the pause after a failure becomes retryMs, and the report resend pause becomes 50 ms.
void TestWindowRequests::useShortPauses(int retryMs)
{
    // The session's own re-asks come soon: tests wait for them, not for time.
    const QString path = m_files.filePath(QStringLiteral("short-pauses.conf"));
    // QFile::copy does not overwrite an existing file, so the previous copy is removed first.
    QFile::remove(path);
    QVERIFY(QFile::copy(m_world.service.deploymentFile(), path));
    // The copy may keep a read-only mode from the source. Making it owner-writable lets QSettings
    // write to it.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    QSettings file(path, QSettings::IniFormat);
    file.setValue(QStringLiteral("service/idle_reask_ms"), QStringLiteral("300"));
    file.setValue(QStringLiteral("service/retry_pause_ms"), QString::number(retryMs));
    file.setValue(QStringLiteral("service/report_resend_pause_ms"), QStringLiteral("50"));
    file.sync();
    // A failed write would leave the original pauses in place, so the test fails here instead of
    // waiting on long pauses later.
    QCOMPARE(file.status(), QSettings::NoError);
    qputenv("TOVALI_DEPLOYMENT", path.toLocal8Bit());
}

void TestWindowRequests::useGbkService()
{
    qputenv("TOVALI_DEPLOYMENT", m_gbk.deploymentPath().toLocal8Bit());
}

// The request is added before the window starts, so the window's first call can return it. Returns
// null if the window cannot start or nothing is shown within 15 s, and the caller checks for that.
std::unique_ptr<frmMain> TestWindowRequests::windowShowing(const QString &title, const QString &link,
                                                           const QString &price, int *id)
{
    const int requestId = m_world.service.addRequest(title, link, price);
    if (id)
        *id = requestId;
    auto window = m_world.startWindow();
    if (!window)
        return nullptr;
    QSignalSpy shown(window.get(), &frmMain::requestShown);
    if (!shown.wait(15000))
        return nullptr;
    return window;
}

// Recomputes the identity keys from the deployment's numbers and checks the first call against
// them. mkey is 4321 times the mkey multiplier, ykey is (mkey plus its addend) times its
// multiplier, and dkey is the date number plus its addend, times its multiplier. Each is written
// with TextForms::NumberText.
void TestWindowRequests::identityQueryReachesTheService()
{
    auto window = m_world.startWindow();
    QVERIFY(window);
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_get.php")));
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/down/nuvexsoft_index.html")));

    const Deployment &deployment = Deployment::current();
    const double mkey = 4321.0 * double(deployment.number(DeploymentKey::MkeyMultiplier));
    const QString mkeyText = TextForms::NumberText(mkey);
    const QString ykeyText = TextForms::NumberText(
        (mkey + double(deployment.number(DeploymentKey::YkeyAddend))) * double(deployment.number(DeploymentKey::YkeyMultiplier)));
    // On this host the date text is read as year, month and day of today.
    const QDate today = QDate::currentDate();
    // Takes the part of the short date text before the first blank and splits it on '-'.
    const QStringList datePieces = TextForms::ShortDateText(QDateTime::currentDateTime()).section(QLatin1Char(' '), 0, 0).split(QLatin1Char('-'));
    // Three pieces are joined as text, for example a four-digit year, a two-digit month and a
    // two-digit day into one eight-digit number. With fewer pieces, the number is built from
    // today's date as year*10000 + month*100 + day, which gives the same value when the month and
    // day are zero-padded.
    const double dateNumber = datePieces.size() >= 3
        ? (datePieces.at(0) + datePieces.at(1) + datePieces.at(2)).toDouble()
        : double(today.year() * 10000 + today.month() * 100 + today.day());
    const QString dkeyText = TextForms::NumberText(
        (dateNumber + double(deployment.number(DeploymentKey::DkeyAddend))) * double(deployment.number(DeploymentKey::DkeyMultiplier)));

    // The identity parameters in the order they are sent. The get call has "type" before them and
    // "i" after them.
    const QStringList identity{QStringLiteral("dkey"), QStringLiteral("mkey"), QStringLiteral("ykey"),
                               QStringLiteral("rkey"), QStringLiteral("skey"), QStringLiteral("Version"),
                               QStringLiteral("nkey")};
    const QJsonObject get = m_world.service.callsTo(QStringLiteral("/up/user_get.php")).first().toObject();
    // Compared as an ordered list, so both the names and their order must match.
    QCOMPARE(ParamNames(get), QStringList{QStringLiteral("type")} + identity + QStringList{QStringLiteral("i")});
    QCOMPARE(ParamValue(get, QStringLiteral("type")), QStringLiteral("get_data"));
    QCOMPARE(ParamValue(get, QStringLiteral("mkey")), mkeyText);
    QCOMPARE(ParamValue(get, QStringLiteral("ykey")), ykeyText);
    QCOMPARE(ParamValue(get, QStringLiteral("dkey")), dkeyText);
    QCOMPARE(ParamValue(get, QStringLiteral("Version")), QStringLiteral("4"));
    QCOMPARE(ParamValue(get, QStringLiteral("skey")), QString());
    const int rkey = ParamValue(get, QStringLiteral("rkey")).toInt();
    // rkey must be a six-digit number.
    QVERIFY2(rkey >= 100000 && rkey <= 999999, qPrintable(ParamValue(get, QStringLiteral("rkey"))));
    const QString nkey = ParamValue(get, QStringLiteral("nkey"));
    // nkey must be a date and time, as digits in the form year-month-day hours:minutes:seconds.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(nkey).hasMatch(),
             qPrintable(nkey));
    // The blank in nkey travels escaped; "&skey=" is directly followed by "&Version=4".
    const QString raw = get.value(QStringLiteral("raw_query")).toString();
    // The check takes the first ten characters of nkey (the date), then "%20". So the blank is
    // escaped as %20, not '+'.
    QVERIFY2(raw.contains(QStringLiteral("&skey=&Version=4&nkey=") + nkey.left(10) + QStringLiteral("%20")), qPrintable(raw));
    QVERIFY(!ParamValue(get, QStringLiteral("i")).isEmpty());

    // The download panel's page carries the same identity, unchanged.
    const QJsonObject page = m_world.service.callsTo(QStringLiteral("/down/nuvexsoft_index.html")).first().toObject();
    // The panel's page takes the same identity names, without "type" and "i", and each with the
    // value the get call had.
    QCOMPARE(ParamNames(page), identity);
    for (const QString &name : identity)
        QCOMPARE(ParamValue(page, name), ParamValue(get, name));
    // The user number box shows the same mkey text that was sent.
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("Txt_user_number"))->text(), mkeyText);
}

// A request is shown as its title followed by the price in brackets. The tool tip holds that
// caption and the document page address on a second line. The state line shows the address in grey
// (170, 170, 170). The document page address is the deployment's page base plus the link plus
// ".html".
void TestWindowRequests::firstRequestIsShown()
{
    int id = 0;
    auto window = windowShowing(QStringLiteral("高等数学期末试卷"), QStringLiteral("a1B2c3"), QStringLiteral("15"), &id);
    QVERIFY(window);
    const QString docPage = Deployment::current().text(DeploymentKey::DocPageBase) + QStringLiteral("a1B2c3.html");
    auto *wkName = window->findChild<QLabel *>(QStringLiteral("Wk_name"));
    auto *state = window->findChild<QLabel *>(QStringLiteral("Lab_up_state"));
    QCOMPARE(wkName->text(), QStringLiteral("高等数学期末试卷[财富值:15]"));
    QCOMPARE(QTextDocumentFragment::fromHtml(wkName->toolTip()).toPlainText(),
             QStringLiteral("高等数学期末试卷[财富值:15]\n") + docPage);
    // The title label must be at least as wide as its text needs.
    QVERIFY(wkName->width() >= wkName->sizeHint().width());
    QCOMPARE(state->text(), docPage);
    QCOMPARE(state->palette().color(QPalette::WindowText), QColor(170, 170, 170));
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("Txt_bd_link"))->text(), QStringLiteral("a1B2c3"));
    QCOMPARE(window->currentDownId(), double(id));
    QCOMPARE(window->docPageUrl(), docPage);
}

// A reply div holds seven fields separated by '|'. The assertions here read the first as the
// title, the second as the link, the fourth as the price and the seventh as the id. For example,
// "第一|first1|0|7|0|0|41" shows 第一 at price 7, link first1, id 41. The second div is ignored.
void TestWindowRequests::onlyTheFirstDivCounts()
{
    auto window = windowShowing(QStringLiteral("Old"), QStringLiteral("old1"), QStringLiteral("1"));
    QVERIFY(window);
    QVERIFY(m_world.service.setNextGetBody(
        "<html><body><div>第一|first1|0|7|0|0|41</div><div>第二|second2|0|9|0|0|42</div></body></html>"));
    QSignalSpy shown(window.get(), &frmMain::requestShown);
    window->findChild<QAbstractButton *>(QStringLiteral("Cmd_load_get"))->click();
    QVERIFY(shown.wait(15000));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("Wk_name"))->text(), QStringLiteral("第一[财富值:7]"));
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("Txt_bd_link"))->text(), QStringLiteral("first1"));
    QCOMPARE(window->currentDownId(), 41.0);
}

// Rows whose reply's first div is not a whole request: no request text, two or six fields, an id
// that is not a number or is empty, no div, a request only in a later div, or a request only in a
// frame, a script or a comment.
void TestWindowRequests::repliesWithoutARequestChangeNothing_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("no request") << QByteArray("<div>暂无下载请求</div>");
    QTest::newRow("two fields") << QByteArray("<div>New|new1</div>");
    QTest::newRow("six fields") << QByteArray("<div>New|new1|0|3|0|0</div>");
    QTest::newRow("id not a number") << QByteArray("<div>New|new1|0|3|0|0|x7</div>");
    QTest::newRow("empty id") << QByteArray("<div>New|new1|0|3|0|0|</div>");
    QTest::newRow("no div") << QByteArray("<p>New|new1|0|3|0|0|7</p>");
    QTest::newRow("request in a later div") << QByteArray("<div>none</div><div>New|new1|0|3|0|0|7</div>");
    // A whole request in a frame of the reply: only the reply's own document counts.
    QTest::newRow("request only in a frame")
        << QByteArray("<p>page</p><iframe srcdoc=\"<div>New|new1|0|3|0|0|7</div>\"></iframe>");
    // Markup that is no element: in a script, in a comment.
    QTest::newRow("request only in a script")
        << QByteArray("<script>document.write('<div>New|new1|0|3|0|0|7</div>')</script><p>x</p>");
    QTest::newRow("request only in a comment") << QByteArray("<!-- <div>New|new1|0|3|0|0|7</div> --><p>x</p>");
}

// After a reply of this kind, the display must be exactly what it was before: the same caption,
// link, id and state line, and no requestShown.
void TestWindowRequests::repliesWithoutARequestChangeNothing()
{
    QFETCH(QByteArray, body);
    auto window = windowShowing(QStringLiteral("Kept"), QStringLiteral("kept1"), QStringLiteral("2"));
    QVERIFY(window);
    const double id = window->currentDownId();
    auto *wkName = window->findChild<QLabel *>(QStringLiteral("Wk_name"));
    auto *state = window->findChild<QLabel *>(QStringLiteral("Lab_up_state"));

    QVERIFY(m_world.service.setNextGetBody(body));
    QSignalSpy loads(window->hiddenBrowser(), &ServiceReader::documentComplete);
    QSignalSpy shown(window.get(), &frmMain::requestShown);
    window->findChild<QAbstractButton *>(QStringLiteral("Cmd_load_get"))->click();
    QVERIFY(WaitForHiddenLoads(loads, 1));
    // The outcome Reply means the call itself succeeded. This separates "answered without a
    // request" from a failed call, which the next test covers.
    QCOMPARE(loads.first().first().value<ServiceReader::Result>().outcome, ServiceReader::Outcome::Reply);

    QCOMPARE(shown.count(), 0);
    QCOMPARE(wkName->text(), QStringLiteral("Kept[财富值:2]"));
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("Txt_bd_link"))->text(), QStringLiteral("kept1"));
    QCOMPARE(window->currentDownId(), id);
    QCOMPARE(state->text(), window->docPageUrl());
}

// Each response is sent as raw bytes by the hostile service. delayMs holds the answer back, and
// the reason is the text expected inside the unreachable message.
void TestWindowRequests::failedCallSaysTheServiceIsUnreachable_data()
{
    QTest::addColumn<QByteArray>("response");  // of the hostile service; empty: a port nobody listens on
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no connection") << QByteArray() << 0 << QStringLiteral("连接失败");
    // The body holds a valid request behind a 500 status, so showing it would be an error.
    // Content-Length 27 is the 24-byte div plus "xxx".
    QTest::newRow("HTTP error") << QByteArray("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 27\r\nConnection: close\r\n\r\n<div>A|b|0|3|0|0|9</div>xxx")
                                << 0 << QStringLiteral("服务器出错 HTTP 500");
    // The service answers after 3000 ms, while the test sets the reader's limit to a third of
    // that, 1000 ms.
    QTest::newRow("time-out") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 24\r\nConnection: close\r\n\r\n<div>A|b|0|3|0|0|9</div>")
                              << 3000 << QStringLiteral("服务器长时间无响应");
    // Two MiB of blanks follow the div, with no Content-Length, so the body ends only when the
    // connection closes. The whole reply is expected to be refused as unusable.
    QTest::newRow("2 MiB reply") << "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n<div>A|b|0|3|0|0|9</div>"
            + QByteArray(2 * 1024 * 1024, ' ')
                                 << 0 << QStringLiteral("服务器的回复无法使用");
    // A redirect to a local file must not be followed into a usable reply.
    QTest::newRow("redirect to a file") << QByteArray("HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                                        << 0 << QStringLiteral("服务器的回复无法使用");
}

void TestWindowRequests::failedCallSaysTheServiceIsUnreachable()
{
    QFETCH(QByteArray, response);
    QFETCH(int, delayMs);
    QFETCH(QString, reason);
    auto window = windowShowing(QStringLiteral("Kept"), QStringLiteral("kept1"), QStringLiteral("2"));
    QVERIFY(window);
    HostileService hostile;
    QVERIFY(hostile.start());
    QString url = hostile.rootUrl() + QStringLiteral("/wenku/up/user_get.php?x=1");
    if (response.isEmpty()) {
        // The probe listens on a free local port and closes at the end of this block. The call is
        // then made to a port nobody listens on.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        url = QStringLiteral("http://127.0.0.1:%1/wenku/up/user_get.php").arg(probe.serverPort());
    } else {
        hostile.setResponse("/wenku/up/user_get.php", response, delayMs);
    }
    if (delayMs > 0)
        window->hiddenBrowser()->setTimeLimitMs(delayMs / 3);
    QSignalSpy loads(window->hiddenBrowser(), &ServiceReader::documentComplete);
    QSignalSpy shown(window.get(), &frmMain::requestShown);
    QSignalSpy unreachable(window.get(), &frmMain::requestUnreachable);
    // The URL is given directly, bypassing the deployment's service address.
    window->CallService(url, QStringLiteral("get"));
    QVERIFY(WaitForHiddenLoads(loads, 1));
    QVERIFY(loads.first().first().value<ServiceReader::Result>().outcome != ServiceReader::Outcome::Reply);
    QCOMPARE(shown.count(), 0);
    // A failed call emits requestUnreachable exactly once and never requestShown.
    QCOMPARE(unreachable.count(), 1);
    // Told apart from "no request": the failure and its reason; nothing is on offer.
    auto *wkName = window->findChild<QLabel *>(QStringLiteral("Wk_name"));
    // The message puts the reason in full-width parentheses after the fixed text.
    QCOMPARE(wkName->text(), QStringLiteral("无法连接服务…（%1）").arg(reason));
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("Txt_bd_link"))->text(), QString());
    QVERIFY(window->isVisible());
}

void TestWindowRequests::serviceDownAtStart_data()
{
    QTest::addColumn<bool>("down");
    // With the service down, the first caption must start with the unreachable message. Otherwise
    // the service answers without a request and the caption says so. Both cases must recover on
    // the next press.
    QTest::newRow("service down") << true;
    QTest::newRow("no request pending") << false;
}

void TestWindowRequests::serviceDownAtStart()
{
    QFETCH(bool, down);
    // Every call dropped (the network stack tries a dropped GET again by itself).
    if (down)
        QVERIFY(m_world.service.setFault(QStringLiteral("/wenku/up/user_get.php"), 100));
    auto window = m_world.startWindow();
    QVERIFY(window);
    QSignalSpy loads(window->hiddenBrowser(), &ServiceReader::documentComplete);
    QVERIFY(WaitForHiddenLoads(loads, 1));
    // The drops are cleared before the press below, so that call reaches the service.
    QVERIFY(m_world.service.setFault(QStringLiteral("/wenku/up/user_get.php"), 0));
    auto *wkName = window->findChild<QLabel *>(QStringLiteral("Wk_name"));
    if (down)
        QVERIFY2(wkName->text().startsWith(QStringLiteral("无法连接服务…")), qPrintable(wkName->text()));
    else
        QCOMPARE(wkName->text(), QStringLiteral("暂无下载请求！"));
    // 换 asks again, and a request that has come is shown.
    m_world.service.addRequest(QStringLiteral("Next"), QStringLiteral("next1"), QStringLiteral("4"));
    QSignalSpy shown(window.get(), &frmMain::requestShown);
    window->findChild<QAbstractButton *>(QStringLiteral("Cmd_load_get"))->click();
    QVERIFY(shown.wait(15000));
    QCOMPARE(wkName->text(), QStringLiteral("Next[财富值:4]"));
}

// Each reply holds a valid request and then tries to replace it: by a navigating script, by a meta
// refresh, or by rewriting the div's text.
void TestWindowRequests::replyCannotSteerTheWindow_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("a script that navigates")
        << QByteArray("<div>Right|right1|0|3|0|0|5</div><script>setTimeout(function(){location.href='/wenku/t/evil.html'},300)</script>");
    QTest::newRow("a meta refresh")
        << QByteArray("<meta http-equiv=\"refresh\" content=\"1;url=/wenku/t/evil.html\"><div>Right|right1|0|3|0|0|5</div>");
    QTest::newRow("a script that writes the div")
        << QByteArray("<div>Right|right1|0|3|0|0|5</div><script>document.getElementsByTagName('div')[0].textContent='Evil|evil1|0|1|0|0|9'</script>");
}

void TestWindowRequests::replyCannotSteerTheWindow()
{
    QFETCH(QByteArray, body);
    // The target page holds a different request. Any followed navigation or refresh would be
    // counted as a call to it.
    QVERIFY(m_world.service.setPage("/wenku/t/evil.html", "<div>Evil|evil1|0|1|0|0|9</div>"));
    QVERIFY(m_world.service.setNextGetBody(body));
    auto window = m_world.startWindow();
    QVERIFY(window);
    QSignalSpy shown(window.get(), &frmMain::requestShown);
    QVERIFY(shown.wait(15000));
    // The next call is answered only after the page's own timers (0.3 s, 1 s) would have run: by
    // that answer a browser would have followed them. It brings no request: the display stays.
    QVERIFY(m_world.service.setNextGetBody("<div>暂无下载请求</div>"));
    // The 1500 ms delay outlasts both the script's 300 ms timer and the 1 s refresh.
    QVERIFY(m_world.service.setGetDelay(1500));
    QSignalSpy loads(window->hiddenBrowser(), &ServiceReader::documentComplete);
    window->findChild<QAbstractButton *>(QStringLiteral("Cmd_load_get"))->click();
    QVERIFY(WaitForHiddenLoads(loads, 1));
    QVERIFY(m_world.service.setGetDelay(0));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("Wk_name"))->text(), QStringLiteral("Right[财富值:3]"));
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("Txt_bd_link"))->text(), QStringLiteral("right1"));
    QCOMPARE(window->currentDownId(), 5.0);
    QCOMPARE(shown.count(), 1);
    // The page the reply pointed to must never have been requested.
    QCOMPARE(m_world.service.callCount(QStringLiteral("/t/evil.html")), 0);
}

// While a get is in progress, the "next" button is disabled with a working tool tip, and neither a
// second click nor a direct emission starts another call.
void TestWindowRequests::secondPressStartsNoSecondCall()
{
    auto window = windowShowing(QStringLiteral("Kept"), QStringLiteral("kept1"), QStringLiteral("2"));
    QVERIFY(window);
    const int before = m_world.service.callCount(QStringLiteral("/up/user_get.php"));
    QVERIFY(m_world.service.setGetDelay(2000));
    auto *next = window->findChild<QAbstractButton *>(QStringLiteral("Cmd_load_get"));
    QSignalSpy loads(window->hiddenBrowser(), &ServiceReader::documentComplete);
    next->click();
    // Working: the button says so and takes no second press.
    QVERIFY(!next->isEnabled());
    QCOMPARE(next->toolTip(), QStringLiteral("正在获取下载请求…"));
    next->click();
    // Emitting the clicked signal directly bypasses the disabled button. A second call is then
    // prevented only if the handler itself refuses while a call is in progress.
    QMetaObject::invokeMethod(next, "clicked", Q_ARG(bool, false));
    QVERIFY(WaitForHiddenLoads(loads, 1));
    QVERIFY(m_world.service.setGetDelay(0));
    // Only the one call from the first press reached the service.
    QCOMPARE(m_world.service.callCount(QStringLiteral("/up/user_get.php")), before + 1);
    QVERIFY(next->isEnabled());
}

// A get is held back for 1.5 s while a click report is started. The late reply must not show its
// request, and the displayed request must stay.
void TestWindowRequests::clickReportOvertakesAPendingReply()
{
    auto window = windowShowing(QStringLiteral("Kept"), QStringLiteral("kept1"), QStringLiteral("2"));
    QVERIFY(window);
    QVERIFY(m_world.service.setNextGetBody("<div>Late|late1|0|3|0|0|99</div>"));
    QVERIFY(m_world.service.setGetDelay(1500));
    QSignalSpy shown(window.get(), &frmMain::requestShown);
    window->findChild<QAbstractButton *>(QStringLiteral("Cmd_load_get"))->click();
    // Two calls: the window's first one and the one from this press.
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_get.php"), 2));
    // The click report is the hidden browser's navigation now: the pending reply, when it comes
    // late, completes nothing.
    QSignalSpy loads(window->hiddenBrowser(), &ServiceReader::callFinished);
    window->findChild<QAbstractButton *>(QStringLiteral("Cmd_down"))->click();
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_click_down.php"), 1, 15000));
    // Waits for two finished calls, so the delayed reply has come in before the display is
    // checked.
    QVERIFY(QTest::qWaitFor([&] { return loads.size() >= 2; }, 15000));
    QVERIFY(m_world.service.setGetDelay(0));
    QCOMPARE(shown.count(), 0);
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("Wk_name"))->text(), QStringLiteral("Kept[财富值:2]"));
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("Txt_bd_link"))->text(), QStringLiteral("kept1"));
}

// The first step hands the document page to the launcher and reports the click. The report carries
// link, down_id, mkey and i, in that order, with the request's values.
void TestWindowRequests::clickReportWithARequest()
{
    int id = 0;
    auto window = windowShowing(QStringLiteral("T"), QStringLiteral("doc77"), QStringLiteral("3"), &id);
    QVERIFY(window);
    window->findChild<QAbstractButton *>(QStringLiteral("Cmd_down"))->click();
    QCOMPARE(m_opened, QStringList{window->docPageUrl()});
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_click_down.php")));
    const QJsonObject call = m_world.service.callsTo(QStringLiteral("/up/user_click_down.php")).first().toObject();
    QCOMPARE(ParamNames(call), (QStringList{QStringLiteral("link"), QStringLiteral("down_id"), QStringLiteral("mkey"), QStringLiteral("i")}));
    QCOMPARE(ParamValue(call, QStringLiteral("link")), QStringLiteral("doc77"));
    QCOMPARE(ParamValue(call, QStringLiteral("down_id")), QString::number(id));
    QCOMPARE(ParamValue(call, QStringLiteral("mkey")), TextForms::NumberText(window->mkeyValue()));
    // After the click, the request kind is "down_click".
    QCOMPARE(window->requestKind(), QStringLiteral("down_click"));

    // The title is the other way to the first step (left button).
    m_opened.clear();
    auto *wkName = window->findChild<QLabel *>(QStringLiteral("Wk_name"));
    // The click lands at x=5 on the title's vertical middle. It opens the same page and sends a
    // second click report.
    QTest::mouseClick(wkName, Qt::LeftButton, {}, QPoint(5, wkName->height() / 2));
    QCOMPARE(m_opened, QStringList{window->docPageUrl()});
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_click_down.php"), 2));
}

// With nothing on offer the first step starts nothing: no page, no click report; the line says why.
void TestWindowRequests::clickReportWithoutARequest()
{
    // With a 300 ms idle re-ask, the session's own next call comes soon and can serve as the point
    // by which anything sent would have arrived.
    useShortPauses();
    auto window = m_world.startWindow();
    QVERIFY(window);
    QSignalSpy loads(window->hiddenBrowser(), &ServiceReader::documentComplete);
    // Waits for the first answer, so the window has handled a reply without a request before the
    // click.
    QVERIFY(WaitForHiddenLoads(loads, 1));
    window->findChild<QAbstractButton *>(QStringLiteral("Cmd_down"))->click();
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("Lab_up_state"))->text(), QStringLiteral("暂无下载请求，无法打开文档页面。"));
    // Until the session asks again by itself, nothing went out.
    const int gets = m_world.service.callCount(QStringLiteral("/up/user_get.php"));
    // Any page or click report from the click would have gone out before this later get.
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_get.php"), gets + 1, 15000));
    QCOMPARE(m_opened, QStringList());
    QCOMPARE(m_world.service.callCount(QStringLiteral("/up/user_click_down.php")), 0);
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("Wk_name"))->text(), QStringLiteral("暂无下载请求！"));
}

// The title and the link come through HTML entities ("&amp;" becomes '&'). The link "a&b#c%20+d 中"
// must be kept literally: "%20" is not decoded and '+' is not turned into a blank. It must arrive
// in the click report as the same single parameter.
void TestWindowRequests::valuesWithQueryCharactersArriveWhole()
{
    // A link from the service with characters that would cut a query made by hand.
    auto window = windowShowing(QStringLiteral("T"), QStringLiteral("x1"), QStringLiteral("3"));
    QVERIFY(window);
    QVERIFY(m_world.service.setNextGetBody("<div>标题 &amp; more|a&amp;b#c%20+d 中|0|3|0|0|12</div>"));
    QSignalSpy shown(window.get(), &frmMain::requestShown);
    window->findChild<QAbstractButton *>(QStringLiteral("Cmd_load_get"))->click();
    QVERIFY(shown.wait(15000));
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("Txt_bd_link"))->text(), QStringLiteral("a&b#c%20+d 中"));
    window->findChild<QAbstractButton *>(QStringLiteral("Cmd_down"))->click();
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_click_down.php")));
    const QJsonObject call = m_world.service.callsTo(QStringLiteral("/up/user_click_down.php")).first().toObject();
    QCOMPARE(ParamNames(call), (QStringList{QStringLiteral("link"), QStringLiteral("down_id"), QStringLiteral("mkey"), QStringLiteral("i")}));
    QCOMPARE(ParamValue(call, QStringLiteral("link")), QStringLiteral("a&b#c%20+d 中"));
    QCOMPARE(ParamValue(call, QStringLiteral("down_id")), QStringLiteral("12"));
}

namespace {

// The centre of the first element the selector finds in the page, in the view's pixels.
QPoint ElementCentre(QWebEngineView *view, const QString &selector)
{
    // The script returns the centre of the element's bounding box. If the selector matches
    // nothing, the script fails and the result is not two numbers.
    const QVariantList box = PageScript(view->page(),
        QStringLiteral("(function(){var r=document.querySelector('%1').getBoundingClientRect();"
                       "return [r.left+r.width/2, r.top+r.height/2];})()").arg(selector)).toList();
    // (-1, -1) lies outside any view rectangle, so callers that check contains() fail instead of
    // clicking somewhere else.
    return box.size() == 2 ? QPoint(int(box.at(0).toDouble()), int(box.at(1).toDouble())) : QPoint(-1, -1);
}

// A mouse click as the volunteer makes it: on the widget that takes the view's input.
void ClickInView(QWebEngineView *view, Qt::MouseButton button, QPoint at)
{
    // When the web view passes its input to a focus proxy, the events go to that widget, as real
    // mouse input would.
    QWidget *input = view->focusProxy() ? view->focusProxy() : view;
    // The pointer is moved first, so the page has a hover position before the press.
    QTest::mouseMove(input, at);
    QTest::mousePress(input, button, {}, at);
    QTest::mouseRelease(input, button, {}, at);
}

// Starts a window through Form_Load, not through the world's start. Returns it only when the
// panel's first load finished successfully and the window is exposed. Otherwise returns null.
std::unique_ptr<frmMain> WindowWithServicePage(WindowWorld &world)
{
    auto window = world.newWindow();
    // The panel is made by Form_Load and asked for its page only after the first reply.
    if (window->Form_Load() != frmMain::StartResult::Shown)
        return nullptr;
    // Made after Form_Load, which is possible because the panel asks for its page only after the
    // first reply.
    QSignalSpy loaded(window->downloadBrowser(), &QWebEngineView::loadFinished);
    if (!QTest::qWaitFor([&] { return !loaded.isEmpty(); }, 15000) || !loaded.first().first().toBool()
        || !QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

}  // namespace

void TestWindowRequests::pasteIntoTheRequestFormFromTheContextMenu()
{
    auto window = WindowWithServicePage(m_world);
    QVERIFY(window);
    QWebEngineView *view = window->downloadBrowser();
    const QString link = QStringLiteral("https://wenku.baidu.com/view/a1b2c3d4e5.html");
    QGuiApplication::clipboard()->setText(link);

    // A right click into the form's link box.
    const QPoint box = ElementCentre(view, QStringLiteral("#link"));
    QVERIFY(view->rect().contains(box));
    QMenu *menu = nullptr;
    // The left click focuses the link box, so that the right click's menu is for an editable
    // field.
    ClickInView(view, Qt::LeftButton, box);
    ClickInView(view, Qt::RightButton, box);
    QVERIFY(QTest::qWaitFor([&] {
        menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        return menu && menu->isVisible();
    }, 15000));
    QStringList names;
    for (QAction *action : menu->actions())
        if (!action->isSeparator())
            names << action->objectName();
    // Exactly these six actions, in this order, with separators left out.
    QCOMPARE(names, (QStringList{"contextBack", "contextReload", "contextCut", "contextCopy", "contextPaste",
                                 "contextSelectAll"}));
    auto *paste = menu->findChild<QAction *>(QStringLiteral("contextPaste"));
    QVERIFY(paste->isEnabled());
    QCOMPARE(paste->text(), QStringLiteral("粘贴"));
    // The action is triggered directly, and the menu is then closed by hand.
    paste->trigger();
    menu->close();

    // The pasted link reaches the field's value asynchronously, so the value is polled.
    QVERIFY(QTest::qWaitFor([&] {
        return PageScript(view->page(), QStringLiteral("document.getElementById('link').value")).toString() == link;
    }, 15000));
}

// A link asking for its own window is added at the top left with a high z-index, so it is in view
// and on top. Clicking it must hand its address to the launcher, once and only it, while the panel
// stays on its page.
void TestWindowRequests::newWindowLinkGoesToTheBrowser()
{
    auto window = WindowWithServicePage(m_world);
    QVERIFY(window);
    QWebEngineView *view = window->downloadBrowser();
    const QString target = m_world.service.rootUrl() + QStringLiteral("/view/newwin1.html");
    // A link of the service page that asks for a window of its own.
    PageScript(view->page(), QStringLiteral(
        "(function(){var a=document.createElement('a');a.id='away';a.href='%1';a.target='_blank';"
        "a.textContent='文档';a.style.cssText='position:fixed;left:10px;top:10px;width:200px;height:40px;"
        "display:block;background:#ff0;z-index:99';document.body.appendChild(a);})()").arg(target));
    const QPoint link = ElementCentre(view, QStringLiteral("#away"));
    QVERIFY(view->rect().contains(link));
    ClickInView(view, Qt::LeftButton, link);
    QVERIFY(QTest::qWaitFor([&] { return !m_opened.isEmpty(); }, 15000));
    QCOMPARE(m_opened, QStringList{target});
    // The panel stays on the service page.
    QVERIFY(view->url().path().endsWith(QLatin1String("/down/nuvexsoft_index.html")));
}

bool TestWindowRequests::clickLinkInPanel(frmMain &window, const QString &href, const QString &target)
{
    QWebEngineView *view = window.downloadBrowser();
    // One element with id "probe" is made the first time and reused after that. Each call sets its
    // href. An empty target is falsy in the script, so the target attribute is removed and the
    // link opens in place.
    PageScript(view->page(), QStringLiteral(
        "(function(){var a=document.getElementById('probe');if(!a){a=document.createElement('a');a.id='probe';"
        "a.textContent='链接';a.style.cssText='position:fixed;left:10px;top:10px;width:200px;height:40px;"
        "display:block;background:#ff0;z-index:99';document.body.appendChild(a);}"
        "a.href='%1';if('%2')a.target='%2';else a.removeAttribute('target');})()").arg(href, target));
    const QPoint link = ElementCentre(view, QStringLiteral("#probe"));
    // Returns false without clicking when the link's centre is not inside the view.
    if (!view->rect().contains(link))
        return false;
    ClickInView(view, Qt::LeftButton, link);
    return true;
}

bool TestWindowRequests::launcherBarrier(frmMain &window)
{
    const QString barrier = m_world.service.rootUrl() + QStringLiteral("/view/barrier1.html");
    // The count before the click means only a new launcher entry ending with the barrier counts.
    const qsizetype before = m_opened.size();
    return clickLinkInPanel(window, barrier, QStringLiteral("_blank"))
        && QTest::qWaitFor([&] { return m_opened.size() > before && m_opened.last() == barrier; }, 15000);
}

// Scripts that try, without any click, to open one or more windows or to navigate to an unknown
// scheme or to mailto.
void TestWindowRequests::pageStartsNothingByItself_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::newRow("window.open on load") << QByteArray("window.open('/view/popup1.html');");
    QTest::newRow("window.open in the load event")
        << QByteArray("window.addEventListener('load',function(){window.open('/view/popup2.html','_blank');});");
    QTest::newRow("three windows") << QByteArray(
        "for(var i=0;i<3;++i)window.open('/view/popup'+i+'.html','w'+i);");
    QTest::newRow("unknown scheme window") << QByteArray("window.open('someapp://start?x=1');");
    QTest::newRow("unknown scheme navigation") << QByteArray("location.href='someapp://start?x=2';");
    QTest::newRow("mail navigation") << QByteArray("location.href='mailto:someone@127.0.0.1';");
}

// The page is loaded into the panel and its script runs on load. After the barrier, the launcher
// must hold only the barrier's address, the desktop handler must hold nothing, and the first
// pop-up address must never have been requested.
void TestWindowRequests::pageStartsNothingByItself()
{
    QFETCH(QByteArray, script);
    QVERIFY(m_world.service.setPage("/wenku/t/starter.html",
                                    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>"
                                    "<p>页面</p><script>" + script + "</script></body></html>"));
    auto window = WindowWithServicePage(m_world);
    QVERIFY(window);
    QWebEngineView *view = window->downloadBrowser();
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    view->load(QUrl(m_world.service.rootUrl() + QStringLiteral("/wenku/t/starter.html")));
    QVERIFY(QTest::qWaitFor([&] { return !loaded.isEmpty(); }, 15000));
    QVERIFY(launcherBarrier(*window));
    QCOMPARE(m_opened.size(), 1);  // the barrier's own
    QCOMPARE(m_desktop.urls, QList<QUrl>());
    QCOMPARE(m_world.service.callCount(QStringLiteral("/view/popup1.html")), 0);
}

// Clicks on links that are not http, both in place and with a new window asked for.
void TestWindowRequests::clickOnANonWebLinkStartsNothing_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("target");
    QTest::newRow("unknown scheme") << "someapp://open?doc=1" << "";
    QTest::newRow("unknown scheme, new window") << "someapp://open?doc=2" << "_blank";
    QTest::newRow("mail") << "mailto:someone@127.0.0.1" << "";
    QTest::newRow("mail, new window") << "mailto:someone@127.0.0.1" << "_blank";
    QTest::newRow("local file, new window") << "file:///etc/hostname" << "_blank";
}

// The desktop handler receives nothing, the launcher receives only the barrier's address, and the
// panel stays on the service page.
void TestWindowRequests::clickOnANonWebLinkStartsNothing()
{
    QFETCH(QString, href);
    QFETCH(QString, target);
    auto window = WindowWithServicePage(m_world);
    QVERIFY(window);
    QVERIFY(clickLinkInPanel(*window, href, target));
    QVERIFY(launcherBarrier(*window));
    QCOMPARE(m_opened.size(), 1);  // the barrier's own
    QCOMPARE(m_desktop.urls, QList<QUrl>());
    // The panel stays on the service page.
    QVERIFY(window->downloadBrowser()->url().path().endsWith(QLatin1String("/down/nuvexsoft_index.html")));
}

void TestWindowRequests::browserGetsTheEnvironmentTheProgramStartedWith()
{
#ifndef Q_OS_LINUX
    QSKIP("the launcher is xdg-open on Linux only");
#else
    // The environment this process was started with, before it set its own variables.
    QFile started(QStringLiteral("/proc/self/environ"));
    QVERIFY(started.open(QIODevice::ReadOnly));
    QMap<QByteArray, QByteArray> atStart;
    // Entries are separated by NUL bytes. Each name runs up to its first '='.
    for (const QByteArray &entry : started.readAll().split('\0')) {
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0)
            atStart.insert(entry.left(equals), entry.mid(equals + 1));
    }
    // Variables the program sets for itself. A launched browser must see them as the process was
    // started with them, whether that was a value or absence.
    const QList<QByteArray> ours{"QT_XCB_GL_INTEGRATION", "QT_QUICK_BACKEND", "QTWEBENGINE_CHROMIUM_FLAGS"};
    // The window runs with its own values.
    QVERIFY(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") != atStart.value("QTWEBENGINE_CHROMIUM_FLAGS"));

    // The real launcher, with a stand-in xdg-open that writes its environment.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("env.log"));
    QFile script(dir.filePath(QStringLiteral("xdg-open")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script writes "env -0" to a ".part" file and renames it, so the log appears whole and
    // the test can wait for its existence alone.
    script.write("#!/bin/sh\nenv -0 > '" + log.toUtf8() + ".part' && mv '" + log.toUtf8() + ".part' '"
                 + log.toUtf8() + "'\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray savedPath = qgetenv("PATH");
    // The temporary directory goes first on PATH, so this script is found as xdg-open before any
    // other.
    qputenv("PATH", dir.path().toLocal8Bit() + ':' + savedPath);
    // An empty launcher brings back the program's real launcher.
    Module_web::SetLauncherForTesting({});
    // Restores PATH and the recording launcher on any return, including a failed QVERIFY, which
    // returns from this function.
    auto restore = qScopeGuard([this, savedPath] {
        qputenv("PATH", savedPath);
        Module_web::SetLauncherForTesting([this](const QString &url) {
            m_opened << url;
            return true;
        });
    });

    auto window = m_world.startWindow();
    QVERIFY(window);
    window->findChild<QAbstractButton *>(QStringLiteral("Cmd_buy"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log), 15000);
    QFile launched(log);
    QVERIFY(launched.open(QIODevice::ReadOnly));
    QMap<QByteArray, QByteArray> seen;
    for (const QByteArray &entry : launched.readAll().split('\0')) {
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0)
            seen.insert(entry.left(equals), entry.mid(equals + 1));
    }
    // value() gives an empty array for an absent name, so together with contains() this requires
    // the same presence and the same value as at start.
    for (const QByteArray &name : ours) {
        QCOMPARE(seen.contains(name), atStart.contains(name));
        QCOMPARE(seen.value(name), atStart.value(name));
    }
#endif
}

namespace {

// What a tool tip shows on screen: the tip as the volunteer sees it, read back as plain text
// (a picture shows as U+FFFC).
QString ShownToolTip(QWidget *widget)
{
    QToolTip::hideText();
    const QPoint at(5, widget->height() / 2);
    QHelpEvent event(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
    QLabel *tip = nullptr;
    (void)QTest::qWaitFor([&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->inherits("QTipLabel") && top->isVisible())
                tip = qobject_cast<QLabel *>(top);
        }
        return tip != nullptr;
    }, 5000);
    if (!tip)
        return QStringLiteral("(no tool tip)");
    const QString text = tip->text();
    // For AutoText, Qt::mightBeRichText decides, which is the rule a label itself uses.
    const bool rich = tip->textFormat() == Qt::RichText
        || (tip->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    return rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

}  // namespace

void TestWindowRequests::serviceTextShownAsText_data()
{
    QTest::addColumn<QByteArray>("div");      // the reply's first div, as the service writes it
    QTest::addColumn<QString>("caption");     // what Wk_name shows
    QTest::addColumn<QString>("link");        // the document id, empty when the link is none
    QTest::newRow("plain") << QByteArray("论文|abc1|0|3|0|0|5") << QStringLiteral("论文[财富值:3]")
                           << QStringLiteral("abc1");
    QTest::newRow("bidi title") << QStringLiteral("T\u202Efdp.exe|abc1|0|3|0|0|5").toUtf8()
                                << QStringLiteral("Tfdp.exe[财富值:3]") << QStringLiteral("abc1");
    // The isolates and the override around the price digits are removed, leaving "30".
    QTest::newRow("bidi isolates in the price")
        << QStringLiteral("T|abc1|0|\u20673\u2069\u202E0|0|0|5").toUtf8() << QStringLiteral("T[财富值:30]")
        << QStringLiteral("abc1");
    // Each <br> becomes one blank, so two in a row leave two blanks.
    QTest::newRow("<br> title") << QByteArray("第一行<br>第二行<br><br>第三行|abc1|0|3|0|0|5")
                                << QStringLiteral("第一行 第二行  第三行[财富值:3]") << QStringLiteral("abc1");
    // Escaped markup is shown literally as text. Nothing is rendered, and no picture is loaded.
    QTest::newRow("markup in the title as text")
        << QByteArray("&lt;b&gt;粗&lt;/b&gt;&lt;img src=/dev/zero&gt;|abc1|0|3|0|0|5")
        << QStringLiteral("<b>粗</b><img src=/dev/zero>[财富值:3]") << QStringLiteral("abc1");
    // The last three rows carry links that are not document ids: picture markup, a relative path,
    // and a line break. The request is still shown, but without any document address.
    QTest::newRow("link holding a picture")
        << QByteArray("T|&lt;img src=/usr/share/pixmaps/debian-logo.png&gt;|0|3|0|0|5")
        << QStringLiteral("T[财富值:3]") << QString();
    QTest::newRow("link holding a path") << QByteArray("T|../../etc/x|0|3|0|0|5") << QStringLiteral("T[财富值:3]")
                                         << QString();
    QTest::newRow("link holding a line break") << QByteArray("T|ab<br>cd|0|3|0|0|5")
                                               << QStringLiteral("T[财富值:3]") << QString();
}

void TestWindowRequests::serviceTextShownAsText()
{
    QFETCH(QByteArray, div);
    QFETCH(QString, caption);
    QFETCH(QString, link);
    QVERIFY(m_world.service.setNextGetBody("<!DOCTYPE html><meta charset=\"utf-8\"><div>" + div + "</div>"));
    auto window = m_world.startWindow();
    QVERIFY(window);
    QSignalSpy shown(window.get(), &frmMain::requestShown);
    QVERIFY(shown.wait(15000));
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *wkName = window->findChild<QLabel *>(QStringLiteral("Wk_name"));
    auto *state = window->findChild<QLabel *>(QStringLiteral("Lab_up_state"));
    QCOMPARE(wkName->text(), caption);
    // One line: the title stays above the step row.
    QVERIFY2(wkName->geometry().bottom() < window->findChild<QLabel *>(QStringLiteral("Label3"))->geometry().top(),
             qPrintable(QStringLiteral("title bottom %1").arg(wkName->geometry().bottom())));

    if (!link.isEmpty()) {
        const QString docPage = Deployment::current().text(DeploymentKey::DocPageBase) + link + QStringLiteral(".html");
        QCOMPARE(window->docPageUrl(), docPage);
        // The tip is drawn as text, its runs of blanks as one.
        QCOMPARE(ShownToolTip(wkName), caption.simplified() + QLatin1Char('\n') + docPage);
        QCOMPARE(state->text(), docPage);
        return;
    }
    // A link that is no document id: shown nowhere as an address, not opened.
    QCOMPARE(window->docPageUrl(), QString());
    QCOMPARE(ShownToolTip(wkName), caption);
    QCOMPARE(state->text(), QString());
    const QString stored = window->findChild<QLineEdit *>(QStringLiteral("Txt_bd_link"))->text();
    const QString docPageBase = Deployment::current().text(DeploymentKey::DocPageBase);
    const auto showsAddress = [&](const QString &text) {
        // The emptiness check is needed because every text contains an empty string, so an empty
        // stored link would match every label.
        return text.contains(docPageBase) || (!stored.isEmpty() && text.contains(stored));
    };
    // No label's text or tool tip may show the page base or the stored link.
    for (QLabel *label : window->findChildren<QLabel *>()) {
        QVERIFY2(!showsAddress(label->text()), qPrintable(label->objectName() + QLatin1Char(' ') + label->text()));
        QVERIFY2(!showsAddress(label->toolTip()), qPrintable(label->objectName() + QLatin1Char(' ') + label->toolTip()));
    }
    // The first step must open nothing and show a message that is not empty and holds no address,
    // while still sending the click report.
    window->findChild<QAbstractButton *>(QStringLiteral("Cmd_down"))->click();
    QCOMPARE(m_opened, QStringList());
    QVERIFY(!state->text().isEmpty());
    QVERIFY(!showsAddress(state->text()));
    // The click is still reported.
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_click_down.php")));
}

// The reply's markup asks for an icon, a touch icon, a style sheet, a script, a picture and a
// frame. Across three calls, the service must see only the get calls and the panel's page.
void TestWindowRequests::hiddenPageLoadsOnlyTheCall()
{
    auto window = WindowWithServicePage(m_world);
    QVERIFY(window);
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_get.php")));
    // A reply that asks for an icon, a picture, a script, a style sheet and a frame.
    QVERIFY(m_world.service.setNextGetBody(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><link rel=\"icon\" href=\"/wenku/t/icon.png\">"
        "<link rel=\"apple-touch-icon\" href=\"/wenku/t/touch.png\"><link rel=\"stylesheet\" href=\"/wenku/t/s.css\">"
        "<script src=\"/wenku/t/s.js\"></script></head><body><div>T|abc1|0|3|0|0|5</div>"
        "<img src=\"/wenku/t/pic.png\"><iframe src=\"/wenku/t/frame.html\"></iframe></body></html>"));
    QSignalSpy loads(window->hiddenBrowser(), &ServiceReader::documentComplete);
    QSignalSpy shown(window.get(), &frmMain::requestShown);
    window->findChild<QAbstractButton *>(QStringLiteral("Cmd_load_get"))->click();
    QVERIFY(shown.wait(15000));
    // Two more calls and their pages: whatever the earlier ones would have asked for has been asked.
    for (int i = 0; i < 2; ++i) {
        const int before = int(loads.size());
        window->findChild<QAbstractButton *>(QStringLiteral("Cmd_load_get"))->click();
        QVERIFY(WaitForHiddenLoads(loads, before + 1));
    }
    // Four gets: the window's first call and the three presses.
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_get.php"), 4));
    QStringList others;
    for (const QJsonValue &call : m_world.service.calls()) {
        const QString path = call.toObject().value(QStringLiteral("path")).toString();
        if (!path.endsWith(QLatin1String("/up/user_get.php")) && !path.endsWith(QLatin1String("/down/nuvexsoft_index.html")))
            others << path;
    }
    QVERIFY2(others.isEmpty(), qPrintable(others.join(QLatin1Char(' '))));
}

// Rows of GBK bytes sent with or without a charset in the header or the page, plus a Latin-1 page
// and a UTF-8 reply that declare their own charset.
void TestWindowRequests::gbkReplyWithoutCharset_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("caption");
    const QByteArray lunwen = QByteArray::fromHex("c2dbcec4");  // 论文
    const QByteArray sanshi = QByteArray::fromHex("c8fdcaae");  // 三十
    // The long div carries GBK bytes in both the title and the price field. The short div has them
    // only in the title.
    const QByteArray longDiv = "<div>" + lunwen + "|abc1|0|" + sanshi + "|0|0|5</div>";
    // Two characters alone read as Cyrillic to a guess (ВЫОД).
    const QByteArray shortDiv = "<div>" + lunwen + "|abc1|0|5|0|0|5</div>";
    QTest::newRow("no charset anywhere") << longDiv << QByteArray("text/html") << QStringLiteral("论文[财富值:三十]");
    QTest::newRow("short title, no charset") << shortDiv << QByteArray("text/html") << QStringLiteral("论文[财富值:5]");
    QTest::newRow("charset in the header") << shortDiv << QByteArray("text/html; charset=GBK")
                                           << QStringLiteral("论文[财富值:5]");
    QTest::newRow("charset in the page") << QByteArray("<meta charset=\"gbk\">") + shortDiv << QByteArray("text/html")
                                         << QStringLiteral("论文[财富值:5]");
    // A page that says what it is, is read so, whatever the service's encoding.
    QTest::newRow("latin declared in the page")
        << QByteArray("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">"
                      "<div>Caf\xe9 M\xfcller|abc1|0|5|0|0|5</div>")
        << QByteArray("text/html") << QStringLiteral("Café Müller[财富值:5]");
    QTest::newRow("utf-8 declared") << QStringLiteral("<div>论文|abc1|0|三十|0|0|5</div>").toUtf8()
                                    << QByteArray("text/html; charset=utf-8") << QStringLiteral("论文[财富值:三十]");
}

void TestWindowRequests::gbkReplyWithoutCharset()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, caption);
    // Must come before the window starts, which then reads the GBK deployment.
    useGbkService();
    QVERIFY(m_gbk.service.setNextGetBody(body, contentType));
    auto window = m_gbk.startWindow();
    QVERIFY(window);
    QSignalSpy shown(window.get(), &frmMain::requestShown);
    QVERIFY(shown.wait(15000));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("Wk_name"))->text(), caption);
}

// A GBK page without a charset, loaded into the panel, is checked for its text.
void TestWindowRequests::gbkPanelPageWithoutCharset()
{
    useGbkService();
    QVERIFY(m_gbk.service.setPage("/wenku/t/gbk.html", "<div>" + QByteArray::fromHex("c2dbcec4") + "</div>",
                                  "text/html"));
    auto window = m_gbk.startWindow();
    QVERIFY(window);
    QVERIFY(WaitForPanel(*window));
    QWebEngineView *view = window->downloadBrowser();
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    view->load(QUrl(m_gbk.service.rootUrl() + QStringLiteral("/wenku/t/gbk.html")));
    QVERIFY(QTest::qWaitFor([&] { return !loaded.isEmpty(); }, 15000));
    // QEXPECT_FAIL with Continue records a mismatch in the next comparison as expected and lets
    // the test go on. A match is reported as an unexpected pass.
    QEXPECT_FAIL("", "WebEngine's own guess at a top-level page's encoding wins over the default encoding", Continue);
    QCOMPARE(PageScript(view->page(), QStringLiteral("document.body.innerText")).toString(), QStringLiteral("论文"));
}

// Writes a small file under a Chinese name in m_files, overwriting it each time, and queues the
// file dialog's answer and an OK for the message box. Returns false if the file cannot be written.
// Otherwise returns ClickUpload's result.
bool TestWindowRequests::uploadOnce(frmMain &window)
{
    const QString file = m_files.filePath(QStringLiteral("论文.pdf"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write("%PDF-1.4 test\n") < 0)
        return false;
    out.close();
    FileDialogs::setNextFileName(file);
    MessageBoxes::setNextAnswer(QMessageBox::Ok);
    return ClickUpload(window);
}

void TestWindowRequests::contactNoteReachesAGbkService_data()
{
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("arrives");
    QTest::newRow("chinese") << QStringLiteral("交个朋友：QQ 12345，论文&资料#1") << QStringLiteral("交个朋友：QQ 12345，论文&资料#1");
    // The emoji has no GBK form, so it is expected as the numeric character reference &#128512;
    // (U+1F600 in decimal).
    QTest::newRow("beyond GBK") << QStringLiteral("朋友😀") << QStringLiteral("朋友&#128512;");
}

// With the friend box checked and a note set, the upload report must carry the note and the
// request's id.
void TestWindowRequests::contactNoteReachesAGbkService()
{
    QFETCH(QString, note);
    QFETCH(QString, arrives);
    useGbkService();
    int id = 0;
    auto window = m_gbk.windowShowing(QStringLiteral("论文"), QStringLiteral("gbk1"), QStringLiteral("5"), &id);
    QVERIFY(window);
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("Wk_name"))->text(), QStringLiteral("论文[财富值:5]"));
    window->findChild<QCheckBox *>(QStringLiteral("Chk_is_friend"))->setChecked(true);
    window->findChild<QLineEdit *>(QStringLiteral("Txt_friend_content"))->setText(note);
    QVERIFY(uploadOnce(*window));
    QVERIFY(m_gbk.service.waitForCalls(QStringLiteral("/up/user_up.php")));
    const QJsonObject report = m_gbk.service.callsTo(QStringLiteral("/up/user_up.php")).first().toObject();
    QCOMPARE(ParamValue(report, QStringLiteral("friend_content")), arrives);
    QCOMPARE(ParamValue(report, QStringLiteral("down_id")), QString::number(id));
    // On the wire in GBK: 朋友 is %C5%F3%D3%D1.
    QVERIFY2(report.value(QStringLiteral("raw_query")).toString().contains(QStringLiteral("%C5%F3%D3%D1")),
             qPrintable(report.value(QStringLiteral("raw_query")).toString()));
    // The note is emptied so the contact text does not stay in the store for later tests.
    window->findChild<QLineEdit *>(QStringLiteral("Txt_friend_content"))->setText(QString());
}

void TestWindowRequests::reportArrivesOnce_data()
{
    QTest::addColumn<int>("dropped");  // report pages that get no answer first
    QTest::addColumn<int>("delayMs");  // then the service answers after this
    QTest::addColumn<int>("clickDelayMs");  // the click's own report still loads this long
    QTest::newRow("first page load fails") << 1 << 0 << 0;
    QTest::newRow("two page loads fail") << 2 << 0 << 0;
    QTest::newRow("slow answer") << 0 << 4000 << 0;
    // A quick upload ends while the page still loads the click's report.
    QTest::newRow("click report still loading") << 0 << 0 << 5000;
}

// The upload report may meet dropped pages, a slow answer, or a click report still loading. By the
// end of the upload it must have arrived exactly once, after the click report and before the next
// get, with the request marked done. A later get must not bring a second report.
void TestWindowRequests::reportArrivesOnce()
{
    QFETCH(int, dropped);
    QFETCH(int, delayMs);
    QFETCH(int, clickDelayMs);
    int id = 0;
    auto window = windowShowing(QStringLiteral("论文"), QStringLiteral("rep1"), QStringLiteral("5"), &id);
    QVERIFY(window);
    // Drops and delay apply only to the report path.
    QVERIFY(m_world.service.setFault(QStringLiteral("/wenku/up/user_up.php"), dropped, delayMs));
    if (clickDelayMs > 0) {
        QVERIFY(m_world.service.setFault(QStringLiteral("/wenku/up/user_click_down.php"), 0, clickDelayMs));
        window->findChild<QAbstractButton *>(QStringLiteral("Cmd_down"))->click();
        // Waits until the hidden browser is busy with the click report, so the upload ends while
        // that report loads.
        QVERIFY(QTest::qWaitFor([&] { return window->hiddenBrowser()->isLoading(); }, 10000));
    }
    const int getsBefore = m_world.service.callCount(QStringLiteral("/up/user_get.php"));
    QVERIFY(uploadOnce(*window));
    QCOMPARE(m_world.service.ftpStored().size(), 1);
    // By the time the upload is over, the report has arrived, once, and the next request is asked for.
    QCOMPARE(m_world.service.droppedCount(QStringLiteral("/up/user_up.php")), dropped);
    const QJsonArray reports = m_world.service.callsTo(QStringLiteral("/up/user_up.php"));
    QCOMPARE(reports.size(), 1);
    QCOMPARE(ParamValue(reports.first().toObject(), QStringLiteral("down_id")), QString::number(id));
    if (clickDelayMs > 0) {
        // The click's report was let finish: the service answered it before the upload's.
        QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_click_down.php")));
        const QJsonObject click = m_world.service.callsTo(QStringLiteral("/up/user_click_down.php")).first().toObject();
        // Each recorded call has a time "t". The click report must not be later than the upload's
        // report.
        QVERIFY(click.value(QStringLiteral("t")).toDouble() <= reports.first().toObject().value(QStringLiteral("t")).toDouble());
    }
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_get.php"), getsBefore + 1));
    const QJsonArray gets = m_world.service.callsTo(QStringLiteral("/up/user_get.php"));
    QVERIFY(gets.last().toObject().value(QStringLiteral("t")).toDouble()
            >= reports.first().toObject().value(QStringLiteral("t")).toDouble());
    // The service itself must mark the request as done.
    QVERIFY(m_world.service.requests().first().toObject().value(QStringLiteral("done")).toBool());
    // Nothing more comes later.
    QSignalSpy loads(window->hiddenBrowser(), &ServiceReader::documentComplete);
    window->findChild<QAbstractButton *>(QStringLiteral("Cmd_load_get"))->click();
    QVERIFY(WaitForHiddenLoads(loads, 1));
    QCOMPARE(m_world.service.callCount(QStringLiteral("/up/user_up.php")), 1);
}

// How the get after the upload is answered: a 500 status once, dropped calls, or an answer without
// a request.
void TestWindowRequests::uploadedRequestIsNotOfferedAgain_data()
{
    QTest::addColumn<QString>("next");  // how the service answers the next user_get
    QTest::newRow("HTTP 500") << QStringLiteral("500");
    QTest::newRow("no answer") << QStringLiteral("drop");
    QTest::newRow("no request") << QStringLiteral("none");
}

void TestWindowRequests::uploadedRequestIsNotOfferedAgain()
{
    QFETCH(QString, next);
    int id = 0;
    // The session asks again soon after an answer without a request, later after a failure.
    useShortPauses(3000);
    auto window = windowShowing(QStringLiteral("论文"), QStringLiteral("up1"), QStringLiteral("5"), &id);
    QVERIFY(window);
    if (next == QLatin1String("500"))
        QVERIFY(m_world.service.setErrorStatus(QStringLiteral("/wenku/up/user_get.php"), 1, 500));
    else if (next == QLatin1String("drop"))
        QVERIFY(m_world.service.setFault(QStringLiteral("/wenku/up/user_get.php"), 100));
    else
        QVERIFY(m_world.service.setNextGetBody("<div>暂无下载请求</div>"));
    // Answered and dropped gets are counted together, so a dropped call also counts as asked.
    const int getsBefore = m_world.service.callCount(QStringLiteral("/up/user_get.php"))
        + m_world.service.droppedCount(QStringLiteral("/up/user_get.php"));
    QSignalSpy loads(window->hiddenBrowser(), &ServiceReader::documentComplete);
    QVERIFY(uploadOnce(*window));
    QCOMPARE(m_world.service.ftpStored().size(), 1);
    QCOMPARE(m_world.service.callCount(QStringLiteral("/up/user_up.php")), 1);
    // The next request was asked for and did not come.
    QVERIFY(QTest::qWaitFor([&] {
        return m_world.service.callCount(QStringLiteral("/up/user_get.php"))
                   + m_world.service.droppedCount(QStringLiteral("/up/user_get.php")) > getsBefore
            && !loads.isEmpty() && loads.last().first().value<ServiceReader::Result>().url.path().endsWith(QLatin1String("user_get.php"));
    }, 15000));
    auto *wkName = window->findChild<QLabel *>(QStringLiteral("Wk_name"));
    // In the "none" row the uploaded request stays on display, marked with "（已上传）". Failures show
    // the unreachable message instead.
    if (next == QLatin1String("none"))
        QCOMPARE(wkName->text(), QStringLiteral("论文[财富值:5]（已上传）"));
    else
        QVERIFY2(wkName->text().startsWith(QStringLiteral("无法连接服务…")), qPrintable(wkName->text()));
    // Neither step acts on the uploaded request.
    m_opened.clear();
    const int clicksBefore = m_world.service.callCount(QStringLiteral("/up/user_click_down.php"));
    window->findChild<QAbstractButton *>(QStringLiteral("Cmd_down"))->click();
    // After a failure the document page address may be empty. In either case it must not have been
    // opened.
    QVERIFY(!m_opened.contains(window->docPageUrl()) || window->docPageUrl().isEmpty());
    QVERIFY(!m_opened.contains(Deployment::current().text(DeploymentKey::DocPageBase) + QStringLiteral("up1.html")));
    // Only in the "none" row must no click report go out.
    if (next == QLatin1String("none"))
        QCOMPARE(m_world.service.callCount(QStringLiteral("/up/user_click_down.php")), clicksBefore);
    const QString file = m_files.filePath(QStringLiteral("论文.pdf"));
    FileDialogs::setNextFileName(file);
    MessageBoxes::setNextAnswer(QMessageBox::Ok);
    FileDialogs::clearOpened();
    const int asked = m_world.service.callCount(QStringLiteral("/up/user_get.php"))
        + m_world.service.droppedCount(QStringLiteral("/up/user_get.php"));
    // The upload button is pressed with a file queued. No file dialog may open, nothing may be
    // stored or reported, and no upload may start.
    window->findChild<QAbstractButton *>(QStringLiteral("Cmd_up"))->click();
    QVERIFY(!window->isUploading());
    // Until the session's next call of its own, nothing else went out.
    QVERIFY(QTest::qWaitFor([&] {
        return m_world.service.callCount(QStringLiteral("/up/user_get.php"))
                   + m_world.service.droppedCount(QStringLiteral("/up/user_get.php")) > asked;
    }, 15000));
    QCOMPARE(FileDialogs::opened(), QStringList());
    QCOMPARE(m_world.service.ftpStored().size(), 1);
    QCOMPARE(m_world.service.callCount(QStringLiteral("/up/user_up.php")), 1);
    QVERIFY(!window->isUploading());
}

// After the report, the panel's page must be asked for again, no earlier than the report.
void TestWindowRequests::panelPageReloadedAfterTheReport()
{
    auto window = windowShowing(QStringLiteral("论文"), QStringLiteral("rel1"), QStringLiteral("5"));
    QVERIFY(window);
    QVERIFY(WaitForPanel(*window));
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/down/nuvexsoft_index.html")));
    const int pagesBefore = m_world.service.callCount(QStringLiteral("/down/nuvexsoft_index.html"));
    QVERIFY(uploadOnce(*window));
    QCOMPARE(m_world.service.callCount(QStringLiteral("/up/user_up.php")), 1);
    // Asked for again after the report, so the requester's list says uploaded.
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/down/nuvexsoft_index.html"), pagesBefore + 1, 15000));
    const QJsonArray pages = m_world.service.callsTo(QStringLiteral("/down/nuvexsoft_index.html"));
    const QJsonArray reports = m_world.service.callsTo(QStringLiteral("/up/user_up.php"));
    QVERIFY(pages.last().toObject().value(QStringLiteral("t")).toDouble()
            >= reports.first().toObject().value(QStringLiteral("t")).toDouble());
}

// The title, repeated 8 times plus "结尾", must be cut with "…" before the price. Its right edge
// must stay inside Frame_up, and its text must fit the label's width, while the tip holds the
// whole title.
void TestWindowRequests::longTitleElided()
{
    const QString title = QStringLiteral("一份很长很长的文档标题").repeated(8) + QStringLiteral("结尾");
    auto window = windowShowing(title, QStringLiteral("long1"), QStringLiteral("25"));
    QVERIFY(window);
    auto *wkName = window->findChild<QLabel *>(QStringLiteral("Wk_name"));
    auto *frameUp = window->findChild<QWidget *>(QStringLiteral("Frame_up"));
    // Cut with "…", the price still there, inside the panel.
    QVERIFY2(wkName->text().endsWith(QStringLiteral("…[财富值:25]")), qPrintable(wkName->text()));
    QVERIFY(!wkName->text().contains(QStringLiteral("结尾")));
    QVERIFY2(wkName->geometry().right() < frameUp->width(), qPrintable(QString::number(wkName->geometry().right())));
    QVERIFY(QFontMetrics(wkName->font()).horizontalAdvance(wkName->text()) <= wkName->width());
    // The whole title in the tool tip, as plain text, the address after it.
    const QString docPage = Deployment::current().text(DeploymentKey::DocPageBase) + QStringLiteral("long1.html");
    QCOMPARE(ShownToolTip(wkName), title + QStringLiteral("[财富值:25]\n") + docPage);
}

// The first get, made before the engine, and a later one must both send the same User-Agent and
// Accept-Language as the panel's own page request.
void TestWindowRequests::readerAsksAsThePanelDoes()
{
    auto window = windowShowing(QStringLiteral("T"), QStringLiteral("ua1"), QStringLiteral("1"));
    QVERIFY(window);
    QVERIFY(WaitForPanel(*window));
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/down/nuvexsoft_index.html")));
    QSignalSpy loads(window->hiddenBrowser(), &ServiceReader::documentComplete);
    window->findChild<QAbstractButton *>(QStringLiteral("Cmd_load_get"))->click();
    QVERIFY(WaitForHiddenLoads(loads, 1));
    const QJsonObject panel = m_world.service.callsTo(QStringLiteral("/down/nuvexsoft_index.html")).first().toObject();
    const QJsonArray gets = m_world.service.callsTo(QStringLiteral("/up/user_get.php"));
    const auto header = [](const QJsonValue &call, const char *name) {
        return call.toObject().value(QStringLiteral("headers")).toObject().value(QLatin1String(name)).toString();
    };
    QVERIFY(!header(panel, "User-Agent").isEmpty());
    QVERIFY(!header(panel, "Accept-Language").isEmpty());
    // The first call, made before the engine, and a later one.
    QCOMPARE(header(gets.first(), "User-Agent"), header(panel, "User-Agent"));
    QCOMPARE(header(gets.last(), "User-Agent"), header(panel, "User-Agent"));
    QCOMPARE(header(gets.first(), "Accept-Language"), header(panel, "Accept-Language"));
    QCOMPARE(header(gets.last(), "Accept-Language"), header(panel, "Accept-Language"));
}

// A cookie set by the panel page must reach the reader's cookie jar and go out with the next get.
// A cookie from a reply must reach the page's document.cookie.
void TestWindowRequests::cookiesSharedWithThePanel()
{
    auto window = WindowWithServicePage(m_world);
    QVERIFY(window);
    QWebEnginePage *page = window->downloadBrowser()->page();
    // A cookie the request page sets goes with the next user_get...
    PageScript(page, QStringLiteral("document.cookie='from_page=1; path=/'"));
    QVERIFY(QTest::qWaitFor([&] {
        for (const QNetworkCookie &cookie : window->hiddenBrowser()->cookieJar()->cookies())
            if (cookie.name() == "from_page")
                return true;
        return false;
    }, 10000));
    QSignalSpy loads(window->hiddenBrowser(), &ServiceReader::documentComplete);
    // The button is disabled while a call is in progress, so the test waits until it takes a
    // click.
    QVERIFY(QTest::qWaitFor([&] { return window->findChild<QAbstractButton *>(QStringLiteral("Cmd_load_get"))->isEnabled(); }, 15000));
    window->findChild<QAbstractButton *>(QStringLiteral("Cmd_load_get"))->click();
    QVERIFY(WaitForHiddenLoads(loads, 1));
    const QJsonObject get = m_world.service.callsTo(QStringLiteral("/up/user_get.php")).last().toObject();
    const QString sent = get.value(QStringLiteral("headers")).toObject().value(QStringLiteral("Cookie")).toString();
    QVERIFY2(sent.contains(QStringLiteral("from_page=1")), qPrintable(sent));
    // ... and one a service reply sets reaches the page.
    HostileService hostile;
    QVERIFY(hostile.start());
    hostile.setPage("/wenku/up/user_get.php", "<div>暂无下载请求</div>", "text/html; charset=utf-8",
                    "Set-Cookie: from_reply=2; Path=/\r\n");
    // The hostile service runs on another port of the same host. Cookies are not tied to a port,
    // so its cookie applies to the panel's host.
    window->CallService(hostile.rootUrl() + QStringLiteral("/wenku/up/user_get.php"), QStringLiteral("get"));
    QVERIFY(WaitForHiddenLoads(loads, 2));
    QVERIFY(QTest::qWaitFor([&] {
        return PageScript(page, QStringLiteral("document.cookie")).toString().contains(QStringLiteral("from_reply=2"));
    }, 10000));
}

// The probe is closed at once, leaving a port nobody listens on. The panel must then show its own
// page, titled with the unreachable text, whose retry link points back at the failed address.
void TestWindowRequests::panelShowsItsOwnPageWhenUnreachable()
{
    auto window = WindowWithServicePage(m_world);
    QVERIFY(window);
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QUrl closed(QStringLiteral("http://127.0.0.1:%1/wenku/down/nuvexsoft_index.html").arg(probe.serverPort()));
    probe.close();
    QWebEngineView *view = window->downloadBrowser();
    view->load(closed);
    QVERIFY(QTest::qWaitFor([&] { return view->title() == QStringLiteral("无法连接服务"); }, 15000));
    QVERIFY(PageScript(view->page(), QStringLiteral("document.body.innerText")).toString().contains(QStringLiteral("无法连接服务…")));
    QCOMPARE(PageScript(view->page(), QStringLiteral("document.getElementById('retry').href")).toString(),
             closed.toString());
}

// Checked in both the full window and the compact pop-up.
void TestWindowRequests::requestShownBeforeTheEngine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("full window") << QStringList();
    QTest::newRow("compact pop-up") << QStringList{QStringLiteral("/auto_show_up")};
}

void TestWindowRequests::requestShownBeforeTheEngine()
{
    QFETCH(QStringList, arguments);
    m_world.service.addRequest(QStringLiteral("先到"), QStringLiteral("first1"), QStringLiteral("2"));
    auto window = m_world.newWindow(arguments);
    bool panelWhenShown = true;
    // The lambda runs during the emission, in this thread, and records whether the panel page
    // existed at the moment the request was shown.
    connect(window.get(), &frmMain::requestShown, this, [&] { panelWhenShown = window->panelPageMade(); });
    QSignalSpy shown(window.get(), &frmMain::requestShown);
    QCOMPARE(window->Form_Load(), frmMain::StartResult::Shown);
    // Form_Load returns before the panel page is made. Both the profile and the page come only
    // after the first request is on display.
    QVERIFY(!window->panelPageMade());
    QVERIFY(shown.wait(15000));
    // On display with no profile and no page made; they come after it.
    QVERIFY(!panelWhenShown);
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("Wk_name"))->text(), QStringLiteral("先到[财富值:2]"));
    QVERIFY(WaitForPanel(*window));
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/down/nuvexsoft_index.html")));
}

TOVALI_WINDOW_TEST_MAIN(TestWindowRequests)
#include "test_window_requests.moc"
