#include "frmMain.h"

#include "Controls.h"
#include "support/Deployment.h"
#include "Dialogs.h"
#include "policy/IdentityQuery.h"
#include "support/Module1.h"
#include "support/Module_web.h"
#include "support/RunLog.h"
#include "support/SettingsLocation.h"
#include "session/Preferences.h"
#include "session/SessionTexts.h"
#include "ServiceBrowser.h"
#include "policy/ServiceUrls.h"
#include "SilentWebPage.h"
#include "TovaliApp.h"
#include "support/TextForms.h"
#include "upload/UploadTexts.h"
#include "upload/Uploader.h"
#include "WindowLook.h"

#include <QCheckBox>
#include <QDebug>
#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QFontMetrics>
#include <QStandardPaths>
#include <QUrlQuery>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineView>
#include <QWindow>
#include <algorithm>
#include <cmath>

using namespace WindowLook;

Q_LOGGING_CATEGORY(lcStartup, "tovali.startup", QtWarningMsg)

namespace {

// How long the download panel's page waits for the first request's reply.
constexpr int PanelPageLatestMs = 2000;

// The service's address without its query: the identity stays out of the log.
QString LoggedAddress(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment).toString();
}

}  // namespace

frmMain::frmMain(const QString &programDir, const QStringList &arguments, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      m_programDir(programDir),
      m_arguments(arguments),
      m_instance(programDir)
{
    m_startupClock.start();
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Tovali小助手-Tovali文库"));
    setFont(Fonts::Base());
    SetBackground(this, Qt::black);
    resize(Px(10095), Px(8685));
    // The controls are made in Form_Load, once the first request is on its way.
}

frmMain::~frmMain()
{
    // The profile keeps its cookies itself; the reader keeps the same for the next start's first
    // call, made before the profile.
    if (WebBrowser_temp && !m_cookieFile.isEmpty())
        WebBrowser_temp->cookieJar()->save(m_cookieFile);
    m_upload.reset();
    // Pages go before their profile.
    delete WebBrowser1;
    WebBrowser1 = nullptr;
    delete m_profile;
}

// Every control meets its handler here.
void frmMain::wireControls()
{
    // Request cycle
    connect(Cmd_load_get, &QAbstractButton::clicked, this, &frmMain::Cmd_load_get_Click);
    connect(Wk_name, &ClickLabel::clicked, this, &frmMain::open_wenku_page);
    connect(Cmd_down, &QAbstractButton::clicked, this, &frmMain::open_wenku_page);

    // Upload
    createUpload();
    connect(Cmd_up, &QAbstractButton::clicked, this, &frmMain::Cmd_up_Click);
    connect(mnuCreateDir, &QAbstractButton::clicked, this, &frmMain::mnuCreateDir_Click);

    // Preferences and dismissal
    connect(Chk_is_help, &QCheckBox::toggled, this, &frmMain::Chk_is_help_Click);
    connect(Chk_is_friend, &QCheckBox::toggled, this, &frmMain::Chk_is_friend_Click);
    connect(Txt_friend_content, &QLineEdit::textChanged, this, &frmMain::Txt_friend_content_Change);
    connect(Txt_time_split, &QLineEdit::textChanged, this, &frmMain::Txt_time_split_Change);
    Txt_time_split->installEventFilter(this);  // DigitsOnlyKey on every typed character
    connect(Cmd_next_time, &QAbstractButton::clicked, this, &frmMain::Cmd_next_time_Click);
    connect(Cmd_never_no, &QAbstractButton::clicked, this, &frmMain::Cmd_never_no_Click);
    connect(Cmd_up_exit, &QAbstractButton::clicked, this, &frmMain::Cmd_up_exit_Click);
    connect(Cmd_buy, &QAbstractButton::clicked, this, &frmMain::Cmd_buy_Click);

    // Views and slide
    connect(Cmd_want_down, &QAbstractButton::clicked, this, &frmMain::Cmd_want_down_Click);
    connect(Timer_move, &QTimer::timeout, this, &frmMain::Timer_move_Timer);

    // Chrome
    connect(Cmd_min, &QAbstractButton::clicked, this, &frmMain::Cmd_min_Click);
    connect(Cmd_close, &QAbstractButton::clicked, this, &frmMain::Cmd_close_Click);
    m_dragHandles = {this, logo, Lab_title, Pic_logo1, Label_tittle1, Pic_logo2, Label_tittle2};
    for (QWidget *handle : std::as_const(m_dragHandles))
        handle->installEventFilter(this);
}

// ---------------------------------------------------------------- start-up

frmMain::StartResult frmMain::Form_Load()
{
    if (!m_instance.tryAcquire())
        return StartResult::OtherInstance;

    traceStartup("single instance");
    // The volunteer waits for the first request: it is asked for before anything else is made
    // (the controls, their fonts and pictures, and the web engine for the panel).
    createReader();
    traceStartup("service reader made");
    const auto unreadable = [](const std::exception &e) {
        const QString text = QStringLiteral("无法读取设置，程序不能启动。\n\n设置文件：%1\n原因：%2")
                                 .arg(QDir::toNativeSeparators(Module1::SettingsDatabasePath),
                                      QString::fromUtf8(e.what()));
        qWarning().noquote() << text;
        MessageBoxes::show(nullptr, QMessageBox::Critical, AppTitle(), text);
        return StartResult::StoreUnreadable;
    };
    try {
        locateSettings();
        ServiceBaseUrl = Deployment::current().text(DeploymentKey::ServiceBaseUrl);
        WebBrowser_temp->setFallbackCharset(serviceEncoding().trimmed().toLatin1());
        traceStartup("deployment read");
        buildIdentity();
        createSession();
        traceStartup("identity built (one store read)");
        Cmd_load_get_Click();
        traceStartup("request asked for");
    } catch (const std::exception &e) {
        return unreadable(e);
    }

    prepareControls();
    traceStartup("controls made");
    Txt_user_number->setText(TextForms::NumberText(MkeyValue));
    // Starting the web engine holds the main thread for a good while: the panel's page is made
    // once the first request's reply is in and drawn (the title label painted after it), or after
    // a while when the service is slow. Connected after the reply's handler.
    m_panelPage = QUrl(ServiceUrls::RequestPage(ServiceBaseUrl, IdentityQuery));
    connect(
        WebBrowser_temp, &ServiceReader::documentComplete, this,
        [this] {
            m_panelAfterPaint = true;
            Wk_name->installEventFilter(this);
            Wk_name->update();
        },
        Qt::SingleShotConnection);
    QTimer::singleShot(PanelPageLatestMs, this, &frmMain::loadPanelPage);
    try {
        // The design caption goes before the preferences are written back: an error in
        // that write must stay on the line, not be emptied with the caption.
        Lab_up_state->clear();
        loadPreferences();
        traceStartup("preferences read and written back");
    } catch (const std::exception &e) {
        return unreadable(e);
    }

    layoutPanels();
    SlideStep = 0;

    if (m_arguments == QStringList{QStringLiteral("/auto_show_up")}) {
        view(QStringLiteral("up"));
        // Above the bottom as designed, but never beyond the top of the screen's free area
        // (at a scale factor of 2 a 1080-line screen is only 540 lines high).
        const QRect free = availableArea();
        move(x(), std::clamp(Px(screenHeightTwips() - height() * TwipsPerPixel - 5625), free.top(),
                             std::max(free.top(), free.bottom() + 1 - height())));
        // It comes to the volunteer, who may be typing elsewhere: shown without taking the
        // keyboard, it gets the focus only when clicked.
        setAttribute(Qt::WA_ShowWithoutActivating);
        setLeftTwips(screenWidthTwips());
        SlideDirection = QStringLiteral("show");
        // Where the program cannot place its window (Wayland), the compositor does, and the
        // pop-up is shown at once rather than slid.
        m_movesIgnored = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
        m_session->setHeld(RequestSession::Hold::Slide, true);  // no re-ask while it slides
        Timer_move->start();
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    } else {
        view(QStringLiteral("all"));
    }
    show();
    traceStartup("window shown");
    return StartResult::Shown;
}

void frmMain::prepareControls()
{
    if (Frame_up)
        return;
    createControls();
    wireControls();
    wireKeyboard();
    wireAccessibility();
    // 取消上传 stands in 上传's place in the Tab order (上传 is hidden while it shows).
    setTabOrder(Cmd_up, Cmd_cancel_up);
    // The view stays without a page until the engine is started for it.
    WebBrowser1->hide();
    drawSession();  // the first request may be on its way already
}

void frmMain::loadPanelPage()
{
    if (m_panelPage.isEmpty() || m_ending)
        return;
    // The pop-up slides in first: the engine's start would hold its steps.
    if (Timer_move->isActive()) {
        QTimer::singleShot(100, this, &frmMain::loadPanelPage);
        return;
    }
    const QUrl page = m_panelPage;
    m_panelPage.clear();
    createPanelPage();
    traceStartup("profile and panel's page made");
    WebBrowser1->load(page);
    WebBrowser1->show();
    traceStartup("panel's page asked for");
    emit panelPageAsked();
}

void frmMain::createReader()
{
    WebBrowser_temp = new ServiceReader(this);
    WebBrowser_temp->setObjectName(QStringLiteral("WebBrowser_temp"));
    // As a browser of the panel's profile would ask; the profile, once made, says it itself.
    WebBrowser_temp->setUserAgent(ServiceBrowser::BrowserUserAgent());
    WebBrowser_temp->setAcceptLanguage(ServiceBrowser::BrowserAcceptLanguage());
    connect(WebBrowser_temp, &ServiceReader::documentComplete, this, &frmMain::WebBrowser_temp_DocumentComplete);
    // Beside the profile's own store, in the user's data folder.
    m_cookieFile = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/QtWebEngine/service-reader-cookies");
    WebBrowser_temp->cookieJar()->load(m_cookieFile);
    connect(WebBrowser_temp, &ServiceReader::callFinished, this, [this](const ServiceReader::Result &result) {
        RunLog::Write(QStringLiteral("service"),
                      QStringLiteral("%1: %2%3").arg(LoggedAddress(result.url),
                                                     result.outcome == ServiceReader::Outcome::Reply
                                                         ? QStringLiteral("answered")
                                                         : QStringLiteral("failed"),
                                                     result.reason.isEmpty() ? QString() : QStringLiteral(" (") + result.reason + QLatin1Char(')')));
    });
}

void frmMain::createPanelPage()
{
    // Asked here, not at start: the engine reads its flags when its first profile is made, and
    // asking the accessibility bus would hold up the first request.
    TovaliApp::PrepareRendererAccessibility();
    // One profile in the user's data folder: the service page keeps its cookies from one
    // start to the next, and the service reader shares them.
    m_profile = new QWebEngineProfile(QStringLiteral("service"));
    ServiceBrowser::ConfigureProfile(m_profile);
    ServiceBrowser::SetPageEncoding(m_profile, serviceEncoding());
    ServiceBrowser::ShareCookies(m_profile, WebBrowser_temp->cookieJar());
    WebBrowser_temp->setUserAgent(m_profile->httpUserAgent().toLatin1());
    // Said by the profile itself, so that the page and the reader say the same (left to itself,
    // this engine sends none with its pages).
    m_profile->setHttpAcceptLanguage(QString::fromLatin1(ServiceBrowser::BrowserAcceptLanguage()));
    WebBrowser1->setPage(new SilentWebPage(m_profile, WebBrowser1));
    wirePageKeyboard();
    // The service out of reach: a page of our own, in the volunteer's words, with a retry.
    connect(WebBrowser1->page(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        constexpr int Aborted = -3;  // a navigation that gave way to another: no failure
        if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus || info.errorCode() == Aborted
            || info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)  // the service's own answer stands
            return;
        const QUrl url = info.url();
        const QString reason = info.errorString();
        QTimer::singleShot(0, this, [this, url, reason] { showPanelUnreachable(url, reason); });
    });
    // Only a click of the volunteer's leaves the program, and only for a web page.
    connect(WebBrowser1->page(), &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest &request) {
                if (request.isUserInitiated() && ServiceBrowser::LeavesForTheBrowser(request.requestedUrl()))
                    openPage(request.requestedUrl().toString());
            });
}

void frmMain::showPanelUnreachable(const QUrl &url, const QString &reason)
{
    if (!ServiceBrowser::LeavesForTheBrowser(url))
        return;
    const QString retry = url.toString(QUrl::FullyEncoded).toHtmlEscaped();
    const QString html = QStringLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>无法连接服务</title>"
        "<style>body{font-family:sans-serif;margin:40px;color:#333}h1{font-size:20px;color:#c00}"
        "a{display:inline-block;margin-top:16px;padding:6px 18px;border:1px solid #888;border-radius:4px;"
        "color:#000;text-decoration:none;background:#eee}</style></head><body>"
        "<h1>无法连接服务…</h1><p>互助服务暂时无法访问，请检查网络连接后重试。</p>"
        "<p style=\"color:#888;font-size:12px\">%1</p><a id=\"retry\" href=\"%2\">重试</a></body></html>")
                             .arg(reason.toHtmlEscaped(), retry);
    static_cast<SilentWebPage *>(WebBrowser1->page())->showOwnPage(html);
}

QString frmMain::serviceEncoding() const
{
    return Deployment::current().text(DeploymentKey::ServiceEncoding);
}

QWebEngineView *frmMain::downloadBrowser() const
{
    return WebBrowser1;
}

void frmMain::traceStartup(const char *step) const
{
    qCDebug(lcStartup, "%6lld ms after the window's constructor began: %s",
            static_cast<long long>(m_startupClock.elapsed()), step);
}

void frmMain::locateSettings()
{
    const Deployment deployment = Deployment::load(m_programDir);
    Deployment::setCurrent(deployment);
    // InstallRoot = the folder above the program's, the store in its data folder.
    Module1::SetSettingsLocation(m_programDir, deployment.text(DeploymentKey::SettingsDbPassword));
    // The run log: beside a portable install's settings, else in the user's state folder.
    const QString settingsPath = Module1::SettingsLocation(m_programDir);
    RunLog::Open(RunLog::FolderFor(settingsPath, settingsPath != Module1::UserSettingsPath()));
    RunLog::Write(QStringLiteral("start"), QStringLiteral("tovali-wenku " TOVALI_VERSION " started"));
}

void frmMain::buildIdentity()
{
    const Identity::Constants constants = Identity::Constants::fromDeployment(Deployment::current());
    MkeyValue = Identity::MkeyValue(Preferences::UserNumber(), constants);
    IdentityQuery = Identity::Build(MkeyValue, constants, Identity::Readings::now());
}

void frmMain::loadPreferences()
{
    using Preferences::Key;
    // A check box that is no number in the store means a damaged store: start-up stops rather than guess.
    Txt_friend_content->setText(Preferences::Text(Key::FriendContent));
    Txt_time_split->setText(Preferences::Text(Key::TimeSplit));
    Chk_is_friend->setChecked(Preferences::Flag(Key::IsFriend));
    Chk_is_help->setChecked(Preferences::Flag(Key::IsHelp));
}

// ---------------------------------------------------------------- views and slide

void frmMain::view(const QString &t_type)
{
    const bool compact = t_type == QStringLiteral("up");
    Frame_down->setVisible(!compact);
    if (compact) {
        Frame_up->move(Frame_up->x(), 0);
        resize(width(), Frame_up->height() + Px(15));  // as wide as a slide has made it
        Label_tittle2->setText(QStringLiteral("百度文库互助下载[有网友请你帮忙下载下面的文档]"));
        Label_tittle2->setFont(Fonts::Song(10));
    } else {
        Frame_up->move(Frame_up->x(), Px(5500));
        resize(designedWidth(), Frame_down->height() + Frame_up->height() + Px(345));
        Label_tittle2->setText(QStringLiteral("帮网友下载百度文库文档"));
        Label_tittle2->setFont(Fonts::Song(12));
    }
    Label_tittle2->adjustSize();
    // Keep the title centred in its band whatever its size.
    Label_tittle2->move(Label_tittle2->x(), Shape_top2->y() + (Shape_top2->height() - Label_tittle2->height()) / 2);
    Cmd_next_time->setVisible(compact);
    Cmd_never_no->setVisible(compact);
    Cmd_up_exit->setVisible(compact);
    // The pop-up's panel covers the window's own two buttons: out of the Tab chain with it.
    Cmd_min->setVisible(!compact);
    Cmd_close->setVisible(!compact);
    if (!compact) {
        const QRect screenRect = (screen() ? screen() : QGuiApplication::primaryScreen())->geometry();
        move(screenRect.x() + (screenRect.width() - width()) / 2,
             screenRect.y() + (screenRect.height() - height()) / 2);
    }
}

void frmMain::Cmd_want_down_Click()
{
    view(Frame_down->isVisible() ? QStringLiteral("up") : QStringLiteral("all"));
}

QRect frmMain::availableArea() const
{
    // The part of the screen that panels and docks leave free.
    const QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s->availableGeometry();
}

int frmMain::screenWidthTwips() const
{
    const QRect free = availableArea();
    return (free.x() + free.width()) * TwipsPerPixel;
}

int frmMain::screenHeightTwips() const
{
    const QRect free = availableArea();
    return (free.y() + free.height()) * TwipsPerPixel;
}

int frmMain::designedWidth() const
{
    return Frame_up->width() + Px(60);
}

int frmMain::leftTwips() const
{
    // The window may have been dragged since the last slide step. A window manager's late word
    // on an earlier step is no drag.
    return m_placedXs.contains(x()) ? m_leftTwips : x() * TwipsPerPixel;
}

void frmMain::setLeftTwips(int twips)
{
    m_leftTwips = twips;
    // Only the part of the window that is on the screen is a window: it grows from the screen's
    // right edge and narrows towards it, its content held at its left, so the content moves as
    // if the whole window slid. Window managers that keep windows on the screen (GNOME's) would
    // not let a window move in from beyond the edge.
    const int right = Px(screenWidthTwips());
    const int left = Px(twips);
    rememberPlacedX(std::min(left, right - 1));
    setGeometry(m_placedXs.last(), y(), std::clamp(right - left, 1, designedWidth()), height());
}

void frmMain::rememberPlacedX(int x)
{
    m_placedXs.removeAll(x);
    m_placedXs.append(x);
    if (m_placedXs.size() > 32)
        m_placedXs.removeFirst();
}

// A window system that does not move the window when asked (a compositor's X bridge, or a
// platform that places windows itself): it gives the window the sizes the slide asks for but
// keeps it where it was, or, after a long while of asking, has done nothing at all. A window
// manager that is only slow (GNOME's, at its start) is waited for.
bool frmMain::slideMovesIgnored()
{
    if (m_movesIgnored)
        return true;
    const std::optional<QRect> real = WindowSystemGeometry(this);
    if (!real)
        return false;
    if (!m_slideOrigin) {
        m_slideOrigin = real;
        m_slideLast = real;
        m_slideOriginStep = SlideStep;
        m_slideClock.start();
        return false;
    }
    // Moved from one place the slide asked for to another: the window system follows, and is
    // trusted from then on (a first mapping somewhere is no such move).
    if (real->x() != m_slideLast->x() && m_placedXs.contains(real->x()) && m_placedXs.contains(m_slideLast->x()))
        m_slideSeenMoving = true;
    if (m_slideSeenMoving)
        return false;
    // Sized but not moved since the tick before, and still so a few ticks later (a window manager
    // may size a window before it moves it). Weston's X bridge maps the window where it was first
    // asked for and then only sizes it.
    if (real->topLeft() != m_slideLast->topLeft())
        m_slideSizedNotMoved = 0;
    else if (real->size() != m_slideLast->size())
        ++m_slideSizedNotMoved;
    m_slideLast = real;
    m_movesIgnored = m_slideSizedNotMoved >= 5
        || (real->topLeft() == m_slideOrigin->topLeft() && m_slideClock.elapsed() >= 3000
            && SlideStep - m_slideOriginStep >= 100);
    return m_movesIgnored;
}

void frmMain::placeAtSlideEnd()
{
    Timer_move->stop();
    if (SlideDirection != QStringLiteral("show")) {
        endProgram();  // the slide-out's end: off the screen
        return;
    }
    m_leftTwips = screenWidthTwips() - designedWidth() * TwipsPerPixel;
    rememberPlacedX(Px(m_leftTwips));
    // On the screen's free area whatever the window system made of the window meanwhile.
    const QRect free = availableArea();
    const int top = std::clamp(y(), free.top(), std::max(free.top(), free.bottom() + 1 - height()));
    const QRect end(m_placedXs.last(), top, designedWidth(), height());
    if (QGuiApplication::platformName() == QLatin1String("xcb") && isVisible()) {
        // Such a window system keeps a window where it was made: it is made anew where the slide ends.
        hide();
        destroy();
        setGeometry(end);
        show();
    } else {
        setGeometry(end);
    }
}

void frmMain::Timer_move_Timer()
{
    slideTick();
    if (!Timer_move->isActive() && m_session)
        m_session->setHeld(RequestSession::Hold::Slide, false);
}

void frmMain::slideTick()
{
    if (SlideStep < 32767)
        ++SlideStep;
    const bool sliding = SlideDirection == QStringLiteral("show") || SlideDirection == QStringLiteral("hide");
    if (sliding && slideMovesIgnored()) {
        placeAtSlideEnd();
        return;
    }
    if (SlideDirection == QStringLiteral("show")) {
        // Where the slide has got to, not where the window is: a window system that put the
        // window somewhere of its own (weston's X bridge) must not end the slide at its first step.
        if (screenWidthTwips() - designedWidth() * TwipsPerPixel >= m_leftTwips)
            Timer_move->stop();
        else
            setLeftTwips(screenWidthTwips() - SlideStep * 75);
    } else if (SlideDirection == QStringLiteral("hide")) {
        if (leftTwips() >= screenWidthTwips()) {
            Timer_move->stop();
            endProgram();
        } else {
            setLeftTwips(leftTwips() + SlideStep);
        }
    }
}

void frmMain::exit_move()
{
    if (SlideDirection != QStringLiteral("hide")) {
        m_slideOrigin.reset();  // the slide-out watches the window system afresh
        m_slideLast.reset();
        m_slideSeenMoving = false;
        m_slideSizedNotMoved = 0;
    }
    SlideDirection = QStringLiteral("hide");
    Timer_move->start();
}

// ---------------------------------------------------------------- request cycle

void frmMain::CallService(const QString &url, const QString &kind)
{
    m_session->callService(url, kind);
}

void frmMain::createSession()
{
    m_session = new RequestSession(WebBrowser_temp, SessionSettings::FromDeployment(), this);
    m_session->setIdentity(SessionIdentity{ServiceBaseUrl, IdentityQuery, MkeyValue, serviceEncoding(),
                                           Deployment::current().text(DeploymentKey::DocPageBase)});
    connect(m_session, &RequestSession::called, this, [](const QUrl &url, const QString &kind) {
        RunLog::Write(QStringLiteral("service"), QStringLiteral("call %1 (%2)").arg(LoggedAddress(url), kind));
    });
    connect(m_session, &RequestSession::stateChanged, this, &frmMain::drawSession);
    connect(m_session, &RequestSession::displayChanged, this, &frmMain::drawSession);
    connect(m_session, &RequestSession::requestShown, this, [this] {
        // The line under the steps shows the document's address, unless an upload has it.
        if (Lab_up_state && !isUploading())
            setUpState(docPageUrl(), QColor(170, 170, 170));
        traceStartup("request shown");
        emit requestShown();
    });
    connect(m_session, &RequestSession::askFailed, this, &frmMain::requestUnreachable);
    // Both panels come back together: the download panel leaves its page of absence.
    connect(m_session, &RequestSession::serviceBack, this, [this] {
        if (m_profile && WebBrowser1->url().scheme() != QLatin1String("http") && WebBrowser1->url().scheme() != QLatin1String("https"))
            WebBrowser1->load(QUrl(ServiceUrls::RequestPage(ServiceBaseUrl, IdentityQuery)));
    });
    connect(m_session, &RequestSession::reportSent, this, [this](const UploadJob &job) {
        RunLog::Write(QStringLiteral("service"), QStringLiteral("upload report for link=%1 down_id=%2")
                                                     .arg(job.request.link, TextForms::NumberText(job.request.downId)));
        // Not from inside the session's own call: the thanks box waits for the volunteer.
        QTimer::singleShot(0, this, &frmMain::thankForUpload);
    });
    // The requester's list in the panel now says the request is uploaded.
    connect(m_session, &RequestSession::reportDelivered, this, [this] {
        if (m_profile)
            WebBrowser1->reload();
    });
    connect(m_session, &RequestSession::reportGivenUp, this, [this] {
        qWarning("the upload report did not reach the service after %d attempts", m_session->settings().reportAttempts);
        setUpState(SessionTexts::ReportGivenUp);
    });
}

double frmMain::currentDownId() const
{
    const auto shown = m_session ? m_session->displayed() : std::nullopt;
    return shown ? shown->reply.downId : 0;
}

QString frmMain::docPageUrl() const
{
    const auto shown = m_session ? m_session->displayed() : std::nullopt;
    return shown ? shown->docPageUrl : QString();
}

void frmMain::Cmd_load_get_Click()
{
    // One fetch at a time: a second press while one is under way starts nothing.
    m_session->ask();
}

void frmMain::setFetching(bool fetching)
{
    // Made after the first request is asked for.
    if (!Cmd_load_get)
        return;
    // A button that turns busy would pass the keyboard's focus on to whatever follows it (a
    // check box a Space would toggle): the title holds it meanwhile.
    if (fetching && Cmd_load_get->hasFocus()) {
        Wk_name->setFocus(Qt::OtherFocusReason);
        m_fetchTookFocus = true;
    }
    Cmd_load_get->setEnabled(!fetching);
    Cmd_load_get->setToolTip(fetching ? QStringLiteral("正在获取下载请求…") : QString());
    if (fetching)
        Wk_name->setCursor(Qt::BusyCursor);
    else
        Wk_name->setCursor(Qt::PointingHandCursor);
    if (!fetching && m_fetchTookFocus) {
        m_fetchTookFocus = false;
        if (Wk_name->hasFocus())
            Cmd_load_get->setFocus(Qt::OtherFocusReason);
    }
}

void frmMain::WebBrowser_temp_DocumentComplete(const ServiceReader::Result &result)
{
    // The session reads the reply; the window draws what it made of it.
    traceStartup(result.outcome == ServiceReader::Outcome::Reply ? "a service reply read" : "a service call failed");
}

void frmMain::drawSession()
{
    // The controls may be made before the settings are read (and the session made).
    if (!Wk_name || !m_session)
        return;
    const auto shown = m_session->displayed();
    if (shown) {
        Txt_bd_link->setText(shown->reply.link);
        showCaption(shown->reply.title,
                    QStringLiteral("[财富值:") + shown->reply.wealth + QStringLiteral("]")
                        + (m_session->displayedIsUploaded() ? SessionTexts::UploadedMark : QString()),
                    shown->docPageUrl);
    } else {
        // Nothing is on offer: the service has nothing, or cannot be asked (and why).
        Txt_bd_link->clear();
        const QString reason = m_session->unreachableReason();
        showTitleText(reason.isEmpty() ? SessionTexts::NoneOnOffer : SessionTexts::UnreachableTitle(reason));
    }
    setFetching(m_session->isAsking() || m_session->state() == RequestSession::State::Reporting);
}

void frmMain::showCaption(const QString &title, const QString &tail, const QString &address)
{
    const QString shownTitle = TextForms::ShownText(title);
    const QString whole = shownTitle + TextForms::ShownText(tail);
    // As wide as the panel leaves it: from its left to the panel's right edge less its margin.
    const int room = Frame_up->width() - Wk_name->x() - Wk_name->x() / 2;
    const QFontMetrics metrics(Wk_name->font());
    QString text = whole;
    if (metrics.horizontalAdvance(whole) > room)
        text = metrics.elidedText(shownTitle, Qt::ElideRight, std::max(0, room - metrics.horizontalAdvance(tail))) + tail;
    Wk_name->setText(text);
    Wk_name->adjustSize();
    Wk_name->resize(std::min(Wk_name->width(), std::max(room, 1)), Wk_name->height());
    Wk_name->setToolTip(
        TextForms::ToolTipText(address.isEmpty() ? whole : whole + QLatin1Char('\n') + address));
    // A screen reader speaks the whole title, not what fits.
    Wk_name->setAccessibleName(whole);
}

void frmMain::showTitleText(const QString &text)
{
    Wk_name->setText(text);
    Wk_name->adjustSize();
    Wk_name->setToolTip(TextForms::ToolTipText(text));
    Wk_name->setAccessibleName(text);
}

void frmMain::setUpState(const QString &text, const QColor &color)
{
    SetTextColor(Lab_up_state, color);
    Lab_up_state->setText(text);
}

void frmMain::showUpStateNote(const QString &note)
{
    if (!m_noteTimer) {
        m_noteTimer = new QTimer(this);
        m_noteTimer->setSingleShot(true);
        connect(m_noteTimer, &QTimer::timeout, this, [this] {
            // Unless the line has moved on meanwhile, what it said before comes back.
            if (Lab_up_state->text() == m_noteText)
                setUpState(m_noteCovered, m_noteCoveredColor);
        });
    }
    if (!m_noteTimer->isActive() || Lab_up_state->text() != m_noteText) {
        m_noteCovered = Lab_up_state->text();
        m_noteCoveredColor = Lab_up_state->palette().color(QPalette::WindowText);
    }
    m_noteText = note;
    setUpState(note);
    m_noteTimer->start(NoteMs);
}

bool frmMain::refused(RequestSession::Action action)
{
    const RequestSession::Refusal why = m_session->refusal(action);
    if (why == RequestSession::Refusal::None)
        return false;
    showUpStateNote(SessionTexts::RefusalText(why, action));
    return true;
}

void frmMain::open_wenku_page()
{
    // With nothing on offer nothing is opened and nothing reported: the volunteer is told why.
    if (refused(RequestSession::Action::OpenPage))
        return;
    const auto request = m_session->offered();
    if (!request)
        return;
    armDownloadWatch();
    if (!request->docPageUrl.isEmpty())
        openPage(request->docPageUrl);
    else
        showUpStateNote(QStringLiteral("这个下载请求的文档链接无效，无法打开文档页面。"));
    m_session->reportClick();
}

void frmMain::thankForUpload()
{
    MessageBoxes::show(this, QMessageBox::Information, WindowLook::AppTitle(), UploadTexts::Thanks, QMessageBox::Ok);
    if (m_ending)
        return;
    Lab_up_state->clear();
    Lab_up_state->setToolTip(QString());
    // The next request's title has the keyboard (换 is busy while it is asked for), never a check box.
    Wk_name->setFocus(Qt::OtherFocusReason);
    m_session->thanksClosed();
}

void frmMain::openPage(const QString &url)
{
    try {
        Module_web::OpenInBrowser(url);
    } catch (const std::exception &) {
        setUpState(QStringLiteral("无法打开浏览器，请手动访问：") + url);
    }
}

// ---------------------------------------------------------------- preferences and dismissal

template<typename Write>
void frmMain::storeSetting(Write write)
{
    // A write that fails is told to the volunteer; the program goes on.
    try {
        write();
    } catch (const std::exception &e) {
        setUpState(QStringLiteral("设置保存失败：") + QString::fromUtf8(e.what()));
    }
}

void frmMain::Chk_is_help_Click()
{
    const bool on = Chk_is_help->isChecked();
    storeSetting([on] { Preferences::SetFlag(Preferences::Key::IsHelp, on); });
}

void frmMain::Chk_is_friend_Click()
{
    const bool on = Chk_is_friend->isChecked();
    storeSetting([on] { Preferences::SetFlag(Preferences::Key::IsFriend, on); });
}

void frmMain::Txt_friend_content_Change()
{
    const QString text = Txt_friend_content->text();
    storeSetting([&text] { Preferences::SetText(Preferences::Key::FriendContent, text); });
}

void frmMain::Txt_time_split_Change()
{
    // A number of minutes a day holds, or empty; a 0 on its way to 10 is not stored.
    if (!Txt_time_split->hasAcceptableInput())
        return;
    const QString text = Txt_time_split->text();
    storeSetting([&text] { Preferences::SetText(Preferences::Key::TimeSplit, text); });
}

void frmMain::Cmd_next_time_Click()
{
    storeSetting([] { Preferences::CountNotThisTime(); });
    exit_move();
}

void frmMain::Cmd_never_no_Click()
{
    // The irreversible answer is never the default: Enter and Escape both keep helping.
    const auto answer = MessageBoxes::show(this, QMessageBox::Question, QStringLiteral("拒绝互助"),
                                           QStringLiteral("您确认真的如此“残忍”的永远拒绝帮忙吗！"),
                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    storeSetting([] { Preferences::SetFlag(Preferences::Key::IsHelp, false); });
    Chk_is_help->setChecked(false);
    exit_move();
}

void frmMain::Cmd_up_exit_Click()
{
    exit_move();
}

void frmMain::Cmd_buy_Click()
{
    openPage(ServiceUrls::PurchasePage(Deployment::current().text(DeploymentKey::MakerHomeUrl), MkeyValue));
}

// ---------------------------------------------------------------- chrome

void frmMain::Cmd_min_Click()
{
    showMinimized();
}

void frmMain::Cmd_close_Click()
{
    if (keepUploading())
        return;
    endProgram();
}

bool frmMain::keepUploading()
{
    if (m_ending || !isUploading())
        return false;
    // Closing would cut the upload off: asked first, and the safe answer is the default.
    const auto answer = MessageBoxes::show(this, QMessageBox::Question, WindowLook::AppTitle(),
                                           QStringLiteral("文件正在上传。现在关闭程序会中断上传，确定要关闭吗？"),
                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer != QMessageBox::Yes;
}

void frmMain::endProgram()
{
    if (m_ending)
        return;
    m_ending = true;
    Timer_move->stop();
    hide();
    emit programEnd(0);
}

void frmMain::closeEvent(QCloseEvent *event)
{
    if (keepUploading()) {
        event->ignore();
        return;
    }
    event->accept();
    endProgram();
}

void frmMain::beginDrag(QWidget *handle, const QPointF &globalPos, Qt::MouseButton button)
{
    // Where a program cannot place its own window (Wayland), the window system moves it; its
    // move follows the left button only. On X11 the window follows the mouse: Qt 6.4's system
    // move there hands the pointer to a window manager that cannot take it while Qt holds its
    // XInput2 grab (openbox), and the window then stays put and deaf to the mouse.
    if (button == Qt::LeftButton && QGuiApplication::platformName() != QLatin1String("xcb") && windowHandle()
        && windowHandle()->startSystemMove()) {
        m_dragHandle = nullptr;
        return;
    }
    m_dragHandle = handle;
    m_dragOffset = globalPos.toPoint() - pos();
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Wk_name && m_panelAfterPaint && event->type() == QEvent::Paint) {
        m_panelAfterPaint = false;
        QTimer::singleShot(0, this, &frmMain::loadPanelPage);
        return false;
    }
    if (watched == Txt_time_split && event->type() == QEvent::KeyPress) {
        // Only typed characters go through the digits filter. Editing keys may carry a
        // control character as their text (X11 gives Delete U+007F, Tab U+0009, Ctrl+V
        // U+0016); they edit, move or copy and are let through.
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->text().isEmpty() || key->text().at(0).category() == QChar::Other_Control)
            return false;
        qint16 code = qint16(key->text().at(0).unicode());
        Module1::DigitsOnlyKey(code);
        return code == 0;
    }
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || !m_dragHandles.contains(widget))
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        beginDrag(widget, static_cast<QMouseEvent *>(event)->globalPosition(),
                  static_cast<QMouseEvent *>(event)->button());
        return true;
    case QEvent::MouseMove:
        if (m_dragHandle == widget && static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton)
            m_dragHandle = nullptr;  // released where we were not told (the window system's move)
        if (m_dragHandle == widget) {
            move(static_cast<QMouseEvent *>(event)->globalPosition().toPoint() - m_dragOffset);
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (m_dragHandle == widget && static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton)
            m_dragHandle = nullptr;
        return m_dragHandle == nullptr;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
