// The help-request cycle against the reference service: what the service
// receives, what the window shows, what it ignores, and the click report.

#include "Deployment.h"
#include "Module_web.h"
#include "TextForms.h"
#include "WindowFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QMenu>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTcpServer>
#include <QWebEnginePage>
#include <QWebEngineView>

class TestWindowRequests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void identityQueryReachesTheService();
    void firstRequestIsShown();
    void onlyTheFirstDivCounts();
    void repliesWithoutARequestChangeNothing_data();
    void repliesWithoutARequestChangeNothing();
    void failedLoadChangesNothing();
    void clickReportOvertakesAPendingReply();
    void clickReportWithARequest();
    void clickReportWithoutARequest();
    void valuesWithQueryCharactersArriveWhole();
    void pasteIntoTheRequestFormFromTheContextMenu();
    void newWindowLinkGoesToTheBrowser();

private:
    // A window with the request (title, link, price) on display; its id in *id.
    std::unique_ptr<frmMain> windowShowing(const QString &title, const QString &link,
                                           const QString &price, int *id = nullptr);

    WindowWorld m_world;
    QStringList m_opened;  // addresses handed to the browser launcher
};

void TestWindowRequests::initTestCase()
{
    QString error;
    QVERIFY2(m_world.start(&error), qPrintable(error));
    Module_web::SetLauncherForTesting([this](const QString &url) {
        m_opened << url;
        return true;
    });
}

void TestWindowRequests::init()
{
    QVERIFY(m_world.service.reset());
    m_opened.clear();
}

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
    const QStringList datePieces = TextForms::ShortDateText(QDateTime::currentDateTime()).section(QLatin1Char(' '), 0, 0).split(QLatin1Char('-'));
    const double dateNumber = datePieces.size() >= 3
        ? (datePieces.at(0) + datePieces.at(1) + datePieces.at(2)).toDouble()
        : double(today.year() * 10000 + today.month() * 100 + today.day());
    const QString dkeyText = TextForms::NumberText(
        (dateNumber + double(deployment.number(DeploymentKey::DkeyAddend))) * double(deployment.number(DeploymentKey::DkeyMultiplier)));

    const QStringList identity{QStringLiteral("dkey"), QStringLiteral("mkey"), QStringLiteral("ykey"),
                               QStringLiteral("rkey"), QStringLiteral("skey"), QStringLiteral("Version"),
                               QStringLiteral("nkey")};
    const QJsonObject get = m_world.service.callsTo(QStringLiteral("/up/user_get.php")).first().toObject();
    QCOMPARE(ParamNames(get), QStringList{QStringLiteral("type")} + identity + QStringList{QStringLiteral("i")});
    QCOMPARE(ParamValue(get, QStringLiteral("type")), QStringLiteral("get_data"));
    QCOMPARE(ParamValue(get, QStringLiteral("mkey")), mkeyText);
    QCOMPARE(ParamValue(get, QStringLiteral("ykey")), ykeyText);
    QCOMPARE(ParamValue(get, QStringLiteral("dkey")), dkeyText);
    QCOMPARE(ParamValue(get, QStringLiteral("Version")), QStringLiteral("4"));
    QCOMPARE(ParamValue(get, QStringLiteral("skey")), QString());
    const int rkey = ParamValue(get, QStringLiteral("rkey")).toInt();
    QVERIFY2(rkey >= 100000 && rkey <= 999999, qPrintable(ParamValue(get, QStringLiteral("rkey"))));
    const QString nkey = ParamValue(get, QStringLiteral("nkey"));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(nkey).hasMatch(),
             qPrintable(nkey));
    // The blank in nkey travels escaped; "&skey=" is directly followed by "&Version=4".
    const QString raw = get.value(QStringLiteral("raw_query")).toString();
    QVERIFY2(raw.contains(QStringLiteral("&skey=&Version=4&nkey=") + nkey.left(10) + QStringLiteral("%20")), qPrintable(raw));
    QVERIFY(!ParamValue(get, QStringLiteral("i")).isEmpty());

    // The download panel's page carries the same identity, unchanged.
    const QJsonObject page = m_world.service.callsTo(QStringLiteral("/down/nuvexsoft_index.html")).first().toObject();
    QCOMPARE(ParamNames(page), identity);
    for (const QString &name : identity)
        QCOMPARE(ParamValue(page, name), ParamValue(get, name));
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("Txt_user_number"))->text(), mkeyText);
}

void TestWindowRequests::firstRequestIsShown()
{
    int id = 0;
    auto window = windowShowing(QStringLiteral("高等数学期末试卷"), QStringLiteral("a1B2c3"), QStringLiteral("15"), &id);
    QVERIFY(window);
    const QString docPage = Deployment::current().text(DeploymentKey::DocPageBase) + QStringLiteral("a1B2c3.html");
    auto *wkName = window->findChild<QLabel *>(QStringLiteral("Wk_name"));
    auto *state = window->findChild<QLabel *>(QStringLiteral("Lab_up_state"));
    QCOMPARE(wkName->text(), QStringLiteral("高等数学期末试卷[财富值:15]"));
    QCOMPARE(wkName->toolTip(), docPage);
    QVERIFY(wkName->width() >= wkName->sizeHint().width());
    QCOMPARE(state->text(), docPage);
    QCOMPARE(state->palette().color(QPalette::WindowText), QColor(170, 170, 170));
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("Txt_bd_link"))->text(), QStringLiteral("a1B2c3"));
    QCOMPARE(window->currentDownId(), double(id));
    QCOMPARE(window->docPageUrl(), docPage);
}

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

void TestWindowRequests::repliesWithoutARequestChangeNothing_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("frameDiv");  // the first div of the page's frame, as loaded
    QTest::newRow("no request") << QByteArray("<div>暂无下载请求</div>") << QString();
    QTest::newRow("two fields") << QByteArray("<div>New|new1</div>") << QString();
    QTest::newRow("six fields") << QByteArray("<div>New|new1|0|3|0|0</div>") << QString();
    QTest::newRow("id not a number") << QByteArray("<div>New|new1|0|3|0|0|x7</div>") << QString();
    QTest::newRow("empty id") << QByteArray("<div>New|new1|0|3|0|0|</div>") << QString();
    QTest::newRow("no div") << QByteArray("<p>New|new1|0|3|0|0|7</p>") << QString();
    QTest::newRow("request in a later div") << QByteArray("<div>none</div><div>New|new1|0|3|0|0|7</div>") << QString();
    // A whole request, loaded in a frame of the reply: only the reply's own document counts.
    QTest::newRow("request only in a frame")
        << QByteArray("<p>page</p><iframe srcdoc=\"<div>New|new1|0|3|0|0|7</div>\"></iframe>")
        << QStringLiteral("New|new1|0|3|0|0|7");
}

void TestWindowRequests::repliesWithoutARequestChangeNothing()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, frameDiv);
    auto window = windowShowing(QStringLiteral("Kept"), QStringLiteral("kept1"), QStringLiteral("2"));
    QVERIFY(window);
    const double id = window->currentDownId();
    auto *wkName = window->findChild<QLabel *>(QStringLiteral("Wk_name"));
    auto *state = window->findChild<QLabel *>(QStringLiteral("Lab_up_state"));

    QVERIFY(m_world.service.setNextGetBody(body));
    QSignalSpy loads(window->hiddenBrowser(), &QWebEnginePage::loadFinished);
    QSignalSpy shown(window.get(), &frmMain::requestShown);
    window->findChild<QAbstractButton *>(QStringLiteral("Cmd_load_get"))->click();
    QVERIFY(WaitForHiddenLoads(loads, 1));
    QVERIFY(loads.first().first().toBool());
    HiddenPageFirstDiv(*window);  // the window's own reading has answered by now
    if (!frameDiv.isEmpty()) {
        // The frame was there with its request when the window read the reply.
        QCOMPARE(PageScript(window->hiddenBrowser(),
                            QStringLiteral("(function(){var f=document.getElementsByTagName('iframe')[0];"
                                           "var d=f.contentDocument.getElementsByTagName('div');"
                                           "return d.length?d[0].innerText:'';})()")).toString(),
                 frameDiv);
    }

    QCOMPARE(shown.count(), 0);
    QCOMPARE(wkName->text(), QStringLiteral("Kept[财富值:2]"));
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("Txt_bd_link"))->text(), QStringLiteral("kept1"));
    QCOMPARE(window->currentDownId(), id);
    QCOMPARE(state->text(), window->docPageUrl());
}

void TestWindowRequests::failedLoadChangesNothing()
{
    auto window = windowShowing(QStringLiteral("Kept"), QStringLiteral("kept1"), QStringLiteral("2"));
    QVERIFY(window);
    // A port nobody listens on: the browser shows its error page, which has text.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    QSignalSpy loads(window->hiddenBrowser(), &QWebEnginePage::loadFinished);
    QSignalSpy shown(window.get(), &frmMain::requestShown);
    window->CallService(QStringLiteral("http://127.0.0.1:%1/wenku/up/user_get.php?x=A|b|0|3|0|0|9").arg(closedPort),
                        QStringLiteral("get"));
    QVERIFY(WaitForHiddenLoads(loads, 1));
    QCOMPARE(loads.first().first().toBool(), false);
    HiddenPageFirstDiv(*window);
    QCOMPARE(shown.count(), 0);
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("Wk_name"))->text(), QStringLiteral("Kept[财富值:2]"));
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("Txt_bd_link"))->text(), QStringLiteral("kept1"));
}

void TestWindowRequests::clickReportOvertakesAPendingReply()
{
    auto window = windowShowing(QStringLiteral("Kept"), QStringLiteral("kept1"), QStringLiteral("2"));
    QVERIFY(window);
    QVERIFY(m_world.service.setNextGetBody("<div>Late|late1|0|3|0|0|99</div>"));
    QVERIFY(m_world.service.setGetDelay(1500));
    QSignalSpy shown(window.get(), &frmMain::requestShown);
    window->findChild<QAbstractButton *>(QStringLiteral("Cmd_load_get"))->click();
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_get.php"), 2));
    // The click report navigates the hidden browser away from the pending reply;
    // once the report's page has loaded, the reply has nowhere left to go.
    QSignalSpy loads(window->hiddenBrowser(), &QWebEnginePage::loadFinished);
    window->findChild<QAbstractButton *>(QStringLiteral("Cmd_down"))->click();
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_click_down.php"), 1, 15000));
    QVERIFY(QTest::qWaitFor([&] {
        return window->hiddenBrowser()->url().path().endsWith(QLatin1String("/up/user_click_down.php"))
            && !loads.isEmpty() && loads.last().first().toBool();
    }, 15000));
    HiddenPageFirstDiv(*window);
    QVERIFY(m_world.service.setGetDelay(0));
    QCOMPARE(shown.count(), 0);
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("Wk_name"))->text(), QStringLiteral("Kept[财富值:2]"));
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("Txt_bd_link"))->text(), QStringLiteral("kept1"));
}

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
    QCOMPARE(window->requestKind(), QStringLiteral("down_click"));

    // The title is the other way to the first step (left button).
    m_opened.clear();
    auto *wkName = window->findChild<QLabel *>(QStringLiteral("Wk_name"));
    QTest::mouseClick(wkName, Qt::LeftButton, {}, QPoint(5, wkName->height() / 2));
    QCOMPARE(m_opened, QStringList{window->docPageUrl()});
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_click_down.php"), 2));
}

void TestWindowRequests::clickReportWithoutARequest()
{
    auto window = m_world.startWindow();
    QVERIFY(window);
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_get.php")));
    window->findChild<QAbstractButton *>(QStringLiteral("Cmd_down"))->click();
    QCOMPARE(m_opened, QStringList{Deployment::current().text(DeploymentKey::MakerHomeUrl) + QStringLiteral("?tovali_wenku_nolink")});
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_click_down.php")));
    const QJsonObject call = m_world.service.callsTo(QStringLiteral("/up/user_click_down.php")).first().toObject();
    QCOMPARE(ParamNames(call), (QStringList{QStringLiteral("link"), QStringLiteral("down_id"), QStringLiteral("mkey"), QStringLiteral("i")}));
    QCOMPARE(ParamValue(call, QStringLiteral("link")), QString());
    QCOMPARE(ParamValue(call, QStringLiteral("down_id")), QStringLiteral("0"));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("Wk_name"))->text(), QStringLiteral("暂无下载请求！"));
}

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
    const QVariantList box = PageScript(view->page(),
        QStringLiteral("(function(){var r=document.querySelector('%1').getBoundingClientRect();"
                       "return [r.left+r.width/2, r.top+r.height/2];})()").arg(selector)).toList();
    return box.size() == 2 ? QPoint(int(box.at(0).toDouble()), int(box.at(1).toDouble())) : QPoint(-1, -1);
}

// A mouse click as the volunteer makes it: on the widget that takes the view's input.
void ClickInView(QWebEngineView *view, Qt::MouseButton button, QPoint at)
{
    QWidget *input = view->focusProxy() ? view->focusProxy() : view;
    QTest::mouseMove(input, at);
    QTest::mousePress(input, button, {}, at);
    QTest::mouseRelease(input, button, {}, at);
}

std::unique_ptr<frmMain> WindowWithServicePage(WindowWorld &world)
{
    auto window = world.newWindow();
    QSignalSpy loaded(window->downloadBrowser(), &QWebEngineView::loadFinished);
    if (window->Form_Load() != frmMain::StartResult::Shown
        || !QTest::qWaitFor([&] { return !loaded.isEmpty(); }, 15000) || !loaded.first().first().toBool()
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
    QCOMPARE(names, (QStringList{"contextBack", "contextReload", "contextCut", "contextCopy", "contextPaste",
                                 "contextSelectAll"}));
    auto *paste = menu->findChild<QAction *>(QStringLiteral("contextPaste"));
    QVERIFY(paste->isEnabled());
    QCOMPARE(paste->text(), QStringLiteral("粘贴"));
    paste->trigger();
    menu->close();

    QVERIFY(QTest::qWaitFor([&] {
        return PageScript(view->page(), QStringLiteral("document.getElementById('link').value")).toString() == link;
    }, 15000));
}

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

TOVALI_WINDOW_TEST_MAIN(TestWindowRequests)
#include "test_window_requests.moc"
