#include "frmMain.h"

#include "Controls.h"
#include "Deployment.h"
#include "Dialogs.h"
#include "IdentityQuery.h"
#include "Module1.h"
#include "Module_web.h"
#include "ServiceUrls.h"
#include "SilentWebPage.h"
#include "TextForms.h"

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
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace {

constexpr int TwipsPerPixel = 15;

int Px(int twips)
{
    return int(std::lround(double(twips) / TwipsPerPixel));
}

const QString AppTitle = QStringLiteral("Tovali文库");
const QString KindGet = QStringLiteral("get");

// The text of the page's first div, or null when it has none. Run in a world
// of its own so that the page's scripts cannot change what is read.
const QString FirstDivScript = QStringLiteral(
    "(function(){var d=document.getElementsByTagName('div');"
    "return d.length?d[0].innerText:null;})()");

void SetTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

void SetBackground(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// A check box value as the store keeps it: "taken as a 16-bit integer".
bool CheckedFromStore(const QString &stored)
{
    bool ok = false;
    const double value = stored.trimmed().toDouble(&ok);
    if (!ok || std::nearbyint(value) < -32768 || std::nearbyint(value) > 32767)
        throw std::runtime_error("a check box setting is not a number");
    return std::nearbyint(value) != 0;
}

}  // namespace

frmMain::frmMain(const QString &programDir, const QStringList &arguments, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      m_programDir(programDir),
      m_arguments(arguments),
      m_instance(programDir)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Tovali小助手-Tovali文库"));
    setFont(Fonts::Base());
    SetBackground(this, Qt::black);
    resize(Px(10095), Px(8685));
    createControls();
    wireControls();
}

frmMain::~frmMain()
{
    m_upload.reset();
    // Pages go before their profile.
    delete WebBrowser_temp;
    WebBrowser_temp = nullptr;
    delete WebBrowser1;
    WebBrowser1 = nullptr;
    delete m_profile;
}

// ---------------------------------------------------------------- building

PictureButton *frmMain::addButton(QWidget *parent, const QString &name, ButtonArt::Kind kind, int left, int top,
                                  int width, int height)
{
    auto *button = new PictureButton(kind, parent);
    button->setObjectName(name);
    placeTwips(button, left, top, width, height);
    return button;
}

void frmMain::placeTwips(QWidget *widget, int left, int top, int width, int height)
{
    if (width < 0 || height < 0) {
        widget->move(Px(left), Px(top));
        widget->adjustSize();
    } else {
        widget->setGeometry(Px(left), Px(top), Px(width), Px(height));
    }
}

QLabel *frmMain::addLabel(QWidget *parent, const QString &name, const QString &text,
                          const QColor &color, const QFont &font, int left, int top)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    SetTextColor(label, color);
    placeTwips(label, left, top);
    return label;
}

void frmMain::createControls()
{
    m_profile = new QWebEngineProfile();  // no storage name: off the record, nothing on disk
    createTopLevel();
    createFrameDown();
    createFrameUp();
    createFrame1();
}

void frmMain::createTopLevel()
{
    logo = new PictureBox(ButtonArt::Kind::Logo, this);
    logo->setObjectName(QStringLiteral("logo"));
    placeTwips(logo, 105, 90, 255, 255);

    Lab_title = addLabel(this, QStringLiteral("Lab_title"),
                         QStringLiteral("Tovali小助手-Tovali文库【爱心互助下载】"),
                         QColor(255, 255, 0), Fonts::Song(9), 450, 135);

    Cmd_min = addButton(this, QStringLiteral("Cmd_min"), ButtonArt::Kind::Minimise, 9210, 75, 285, 285);

    Cmd_close = addButton(this, QStringLiteral("Cmd_close"), ButtonArt::Kind::Close, 9660, 75, 285, 285);
}

void frmMain::createFrameDown()
{
    Frame_down = new QWidget(this);
    Frame_down->setObjectName(QStringLiteral("Frame_down"));
    Frame_down->setAttribute(Qt::WA_NoMousePropagation);  // a panel is not a drag handle
    SetBackground(Frame_down, QColor(9, 84, 0));
    placeTwips(Frame_down, 0, 480, 9975, 5175);

    Shape_bg1 = new ShapeBox(QColor(9, 84, 0), QColor(19, 112, 8), Frame_down);
    Shape_bg1->setObjectName(QStringLiteral("Shape_bg1"));
    placeTwips(Shape_bg1, 0, 0, 9975, 5175);

    Shape_top1 = new ShapeBox(QColor(4, 35, 1), QColor(), Frame_down);
    Shape_top1->setObjectName(QStringLiteral("Shape_top1"));
    placeTwips(Shape_top1, 0, 0, 9975, 570);

    Pic_logo1 = new PictureBox(ButtonArt::Kind::Mascot, Frame_down);
    Pic_logo1->setObjectName(QStringLiteral("Pic_logo1"));
    placeTwips(Pic_logo1, 120, 0, 435, 570);

    Label_tittle1 = addLabel(Frame_down, QStringLiteral("Label_tittle1"),
                             QStringLiteral("我想下载百度文库文档"), QColor(224, 224, 224),
                             Fonts::Song(12.75), 585, 180);

    Cmd_buy = addButton(Frame_down, QStringLiteral("Cmd_buy"), ButtonArt::Kind::Buy, 8160, 120, 1680, 330);

    WebBrowser1 = new QWebEngineView(Frame_down);
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    WebBrowser1->setPage(new SilentWebPage(m_profile, WebBrowser1));
    WebBrowser1->setContextMenuPolicy(Qt::NoContextMenu);
    placeTwips(WebBrowser1, 0, 600, 9975, 4575);
}

void frmMain::createFrameUp()
{
    Frame_up = new QWidget(this);
    Frame_up->setObjectName(QStringLiteral("Frame_up"));
    Frame_up->setAttribute(Qt::WA_NoMousePropagation);
    SetBackground(Frame_up, QColor(9, 84, 0));
    placeTwips(Frame_up, 30, 5640, 9975, 2535);

    // Shapes first: they lie under every other control of the panel.
    Shape_bg2 = new ShapeBox(QColor(9, 84, 0), QColor(19, 112, 8), Frame_up);
    Shape_bg2->setObjectName(QStringLiteral("Shape_bg2"));
    placeTwips(Shape_bg2, 0, 720, 9975, 1815);

    Shape_bottom_bg2 = new ShapeBox(QColor(245, 255, 244), QColor(), Frame_up);
    Shape_bottom_bg2->setObjectName(QStringLiteral("Shape_bottom_bg2"));
    placeTwips(Shape_bottom_bg2, 0, 720, 9975, 1935);

    Shape_top2 = new ShapeBox(QColor(4, 35, 1), QColor(), Frame_up);
    Shape_top2->setObjectName(QStringLiteral("Shape_top2"));
    placeTwips(Shape_top2, 0, 0, 9975, 570);

    // Title row
    Pic_logo2 = new PictureBox(ButtonArt::Kind::Mascot, Frame_up);
    Pic_logo2->setObjectName(QStringLiteral("Pic_logo2"));
    placeTwips(Pic_logo2, 120, 0, 435, 570);

    Label_tittle2 = addLabel(Frame_up, QStringLiteral("Label_tittle2"),
                             QStringLiteral("帮网友下载百度文库文档"), QColor(224, 224, 224),
                             Fonts::Song(12.75), 585, 165);

    Cmd_never_no = addButton(Frame_up, QStringLiteral("Cmd_never_no"), ButtonArt::Kind::NeverHelp, 5280, 120, 1440, 330);

    Cmd_want_down = addButton(Frame_up, QStringLiteral("Cmd_want_down"), ButtonArt::Kind::WantDownload, 6840, 120, 1080, 330);

    Cmd_next_time = addButton(Frame_up, QStringLiteral("Cmd_next_time"), ButtonArt::Kind::NextTime, 8040, 120, 1590, 330);

    Cmd_up_exit = addButton(Frame_up, QStringLiteral("Cmd_up_exit"), ButtonArt::Kind::SmallClose, 9690, 120, 180, 180);

    // Request row
    Wk_name = new ClickLabel(QStringLiteral("暂无下载请求！"), Frame_up);
    Wk_name->setObjectName(QStringLiteral("Wk_name"));
    Wk_name->setTextFormat(Qt::PlainText);  // titles come from outside
    Wk_name->setFont(Fonts::Song(14.25, true));
    Wk_name->setCursor(Qt::PointingHandCursor);
    SetTextColor(Wk_name, QColor(0, 0, 192));
    placeTwips(Wk_name, 270, 780);

    // Step row
    const QFont small = Fonts::Song(9);
    Label3 = addLabel(Frame_up, QStringLiteral("Label3"), QStringLiteral("第一步："), Qt::black, small, 255, 1380);

    Cmd_down = addButton(Frame_up, QStringLiteral("Cmd_down"), ButtonArt::Kind::HelpDownload, 930, 1320, 1200, 360);

    Label8 = addLabel(Frame_up, QStringLiteral("Label8"), QStringLiteral("第二步："), Qt::black, small, 2265, 1380);
    // The colon's blank half may run under the button beside it; keep the labels clear of it.
    Label3->setFixedWidth(std::min(Label3->width(), Px(930 - 255)));
    Label8->setFixedWidth(std::min(Label8->width(), Px(2955 - 2265)));

    Cmd_up = addButton(Frame_up, QStringLiteral("Cmd_up"), ButtonArt::Kind::Upload, 2955, 1320, 720, 360);

    Lab_up_state = addLabel(Frame_up, QStringLiteral("Lab_up_state"), QStringLiteral("上传状态"),
                            QColor(255, 0, 0), small, 3720, 1380);
    Lab_up_state->setFixedWidth(Px(9120 - 3720 - 60));

    Cmd_load_get = addButton(Frame_up, QStringLiteral("Cmd_load_get"), ButtonArt::Kind::Refresh, 9120, 1320, 720, 360);

    ProgressBar1 = new QProgressBar(Frame_up);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setStyleSheet(QStringLiteral(
        "QProgressBar{border:1px solid rgb(150,190,150);background:rgb(255,255,255);}"
        "QProgressBar::chunk{background:rgb(40,160,40);}"));
    placeTwips(ProgressBar1, 240, 1680, 9495, 75);

    // Preference rows
    Chk_is_help = new QCheckBox(QStringLiteral("参与互助下载"), Frame_up);
    Chk_is_help->setObjectName(QStringLiteral("Chk_is_help"));
    Chk_is_help->setFont(small);
    SetTextColor(Chk_is_help, QColor(0, 128, 0));
    placeTwips(Chk_is_help, 240, 1800, 1800, 300);

    Chk_is_friend = new QCheckBox(QStringLiteral("参与交友："), Frame_up);
    Chk_is_friend->setObjectName(QStringLiteral("Chk_is_friend"));
    Chk_is_friend->setFont(small);
    SetTextColor(Chk_is_friend, QColor(0, 128, 0));
    placeTwips(Chk_is_friend, 3720, 1845, 1200, 270);

    Txt_friend_content = new QLineEdit(Frame_up);
    Txt_friend_content->setObjectName(QStringLiteral("Txt_friend_content"));
    Txt_friend_content->setFont(small);
    SetTextColor(Txt_friend_content, QColor(64, 64, 64));
    placeTwips(Txt_friend_content, 4920, 1830, 4815, 270);

    Label_every = addLabel(Frame_up, QStringLiteral("Label_every"), QStringLiteral("每隔"), Qt::black, small, 240, 2160);

    Txt_time_split = new QLineEdit(Frame_up);
    Txt_time_split->setObjectName(QStringLiteral("Txt_time_split"));
    Txt_time_split->setFont(small);
    placeTwips(Txt_time_split, 630, 2115, 525, 270);

    Label_minutes = addLabel(Frame_up, QStringLiteral("Label_minutes"), QStringLiteral("分钟帮助下载一次"),
                             Qt::black, small, 1200, 2175);
    Label_hint = addLabel(Frame_up, QStringLiteral("Label_hint"),
                          QStringLiteral("填写联系方式和交友宣言，说不定能交到好朋友哦(只有被帮助者能看到)"),
                          QColor(128, 128, 128), small, 3720, 2175);

    Timer_move = new QTimer(this);
    Timer_move->setObjectName(QStringLiteral("Timer_move"));
    Timer_move->setInterval(10);
    Timer_move->setTimerType(Qt::PreciseTimer);
}

void frmMain::createFrame1()
{
    Frame1 = new QWidget(this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(Px(1200), Px(1200), 200, 120);
    Frame1->hide();

    Txt_bd_link = new QLineEdit(Frame1);
    Txt_bd_link->setObjectName(QStringLiteral("Txt_bd_link"));
    Txt_user_number = new QLineEdit(Frame1);
    Txt_user_number->setObjectName(QStringLiteral("Txt_user_number"));

    WebBrowser_temp = new SilentWebPage(m_profile, nullptr);
    WebBrowser_temp->setObjectName(QStringLiteral("WebBrowser_temp"));

    mnuCreateDir = new QPushButton(QStringLiteral("创建文件夹"), Frame1);
    mnuCreateDir->setObjectName(QStringLiteral("mnuCreateDir"));
    Check1 = new QCheckBox(QStringLiteral("被动模式"), Frame1);
    Check1->setObjectName(QStringLiteral("Check1"));
    Check1->setChecked(false);
    dlgCommonDialog = new CommonDialog(this);
    dlgCommonDialog->setObjectName(QStringLiteral("dlgCommonDialog"));
    sbStatusBar = new QStatusBar(Frame1);
    sbStatusBar->setObjectName(QStringLiteral("sbStatusBar"));
    sbStatusBarPanel1 = new QLabel(sbStatusBar);
    sbStatusBarPanel1->setObjectName(QStringLiteral("sbStatusBarPanel1"));
    sbStatusBarPanel1->setTextFormat(Qt::PlainText);
    sbStatusBar->addWidget(sbStatusBarPanel1, 1);
}

// Every control meets its handler here.
void frmMain::wireControls()
{
    // Request cycle
    connect(Cmd_load_get, &QAbstractButton::clicked, this, &frmMain::Cmd_load_get_Click);
    connect(WebBrowser_temp, &QWebEnginePage::loadFinished, this, &frmMain::WebBrowser_temp_DocumentComplete);
    connect(Wk_name, &ClickLabel::clicked, this, &frmMain::open_wenku_page);
    connect(Cmd_down, &QAbstractButton::clicked, this, &frmMain::open_wenku_page);

    // Upload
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

    try {
        locateSettings();
        ServiceBaseUrl = Deployment::current().text(DeploymentKey::ServiceBaseUrl);
        buildIdentity();
        WebBrowser1->load(QUrl(ServiceUrls::RequestPage(ServiceBaseUrl, IdentityQuery)));
        Cmd_load_get_Click();
        loadPreferences();
    } catch (const std::exception &e) {
        const QString text = QStringLiteral("无法读取设置，程序不能启动。\n\n设置文件：%1\n原因：%2")
                                 .arg(QDir::toNativeSeparators(Module1::SettingsDatabasePath),
                                      QString::fromUtf8(e.what()));
        qWarning().noquote() << text;
        MessageBoxes::show(nullptr, QMessageBox::Critical, AppTitle, text);
        return StartResult::StoreUnreadable;
    }

    layoutPanels();
    Lab_up_state->clear();
    SlideStep = 0;

    if (m_arguments == QStringList{QStringLiteral("/auto_show_up")}) {
        view(QStringLiteral("up"));
        setLeftTwips(screenWidthTwips());
        move(x(), Px(screenHeightTwips() - height() * TwipsPerPixel - 5625));
        SlideDirection = QStringLiteral("show");
        Timer_move->start();
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    } else {
        view(QStringLiteral("all"));
    }
    show();
    return StartResult::Shown;
}

void frmMain::locateSettings()
{
    const Deployment deployment = Deployment::load(m_programDir);
    Deployment::setCurrent(deployment);
    // InstallRoot = the folder above the program's, the store in its data folder.
    Module1::SetSettingsLocation(m_programDir, deployment.text(DeploymentKey::SettingsDbPassword));
}

void frmMain::buildIdentity()
{
    const Identity::Constants constants = Identity::Constants::fromDeployment(Deployment::current());
    bool ok = false;
    const double userNumber = Module1::ReadSetting(QStringLiteral("user_number")).trimmed().toDouble(&ok);
    if (!ok)
        throw std::runtime_error("user_number is not a number");
    MkeyValue = Identity::MkeyValue(userNumber, constants);
    Txt_user_number->setText(TextForms::NumberText(MkeyValue));
    IdentityQuery = Identity::Build(MkeyValue, constants, Identity::Readings::now());
}

void frmMain::loadPreferences()
{
    using Module1::ReadSetting;
    Txt_friend_content->setText(ReadSetting(QStringLiteral("wenku_friend_content")));
    Txt_time_split->setText(ReadSetting(QStringLiteral("wenku_time_split")));
    Chk_is_friend->setChecked(CheckedFromStore(ReadSetting(QStringLiteral("wenku_is_friend"))));
    Chk_is_help->setChecked(CheckedFromStore(ReadSetting(QStringLiteral("wenku_is_help"))));
}

void frmMain::layoutPanels()
{
    Frame_down->move(Px(30), Frame_down->y());
    Frame_up->move(Px(30), Frame_up->y());
    resize(Frame_up->width() + Px(60), height());
    Shape_bottom_bg2->move(Shape_bottom_bg2->x(), Shape_top2->y() + Shape_top2->height() + Px(15));
    Label_tittle2->move(Label_tittle2->x(), Shape_top2->y() + (Shape_top2->height() - Label_tittle2->height()) / 2);
}

// ---------------------------------------------------------------- views and slide

void frmMain::view(const QString &t_type)
{
    const bool compact = t_type == QStringLiteral("up");
    Frame_down->setVisible(!compact);
    if (compact) {
        Frame_up->move(Frame_up->x(), 0);
        resize(width(), Frame_up->height() + Px(15));
        Label_tittle2->setText(QStringLiteral("百度文库互助下载[有网友请你帮忙下载下面的文档]"));
        Label_tittle2->setFont(Fonts::Song(10));
    } else {
        Frame_up->move(Frame_up->x(), Px(5500));
        resize(width(), Frame_down->height() + Frame_up->height() + Px(345));
        Label_tittle2->setText(QStringLiteral("帮网友下载百度文库文档"));
        Label_tittle2->setFont(Fonts::Song(12.75));
    }
    Label_tittle2->adjustSize();
    // Keep the title centred in its band whatever its size.
    Label_tittle2->move(Label_tittle2->x(), Shape_top2->y() + (Shape_top2->height() - Label_tittle2->height()) / 2);
    Cmd_next_time->setVisible(compact);
    Cmd_never_no->setVisible(compact);
    Cmd_up_exit->setVisible(compact);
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

int frmMain::screenWidthTwips() const
{
    const QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
    return (s->geometry().x() + s->geometry().width()) * TwipsPerPixel;
}

int frmMain::screenHeightTwips() const
{
    const QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
    return (s->geometry().y() + s->geometry().height()) * TwipsPerPixel;
}

int frmMain::leftTwips() const
{
    // The window may have been dragged since the last slide step.
    return Px(m_leftTwips) == x() ? m_leftTwips : x() * TwipsPerPixel;
}

void frmMain::setLeftTwips(int twips)
{
    m_leftTwips = twips;
    move(Px(twips), y());
}

void frmMain::Timer_move_Timer()
{
    if (SlideStep < 32767)
        ++SlideStep;
    if (SlideDirection == QStringLiteral("show")) {
        if (screenWidthTwips() - width() * TwipsPerPixel >= leftTwips())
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
    SlideDirection = QStringLiteral("hide");
    Timer_move->start();
}

// ---------------------------------------------------------------- request cycle

void frmMain::CallService(const QString &url, const QString &kind)
{
    ++m_callSerial;
    WebBrowser_temp->load(QUrl(url));
    RequestKind = kind;
}

void frmMain::Cmd_load_get_Click()
{
    CallService(ServiceUrls::AskForRequest(ServiceBaseUrl, IdentityQuery, TextForms::NowText()), KindGet);
}

void frmMain::WebBrowser_temp_DocumentComplete(bool ok)
{
    // A failed load still has text (the browser's error page): never read it.
    if (!ok || RequestKind != KindGet)
        return;
    const quint64 serial = m_callSerial;
    WebBrowser_temp->runJavaScript(FirstDivScript, QWebEngineScript::ApplicationWorld,
                                   [this, serial](const QVariant &text) {
                                       // A newer call has taken the browser over.
                                       if (serial != m_callSerial || RequestKind != KindGet)
                                           return;
                                       if (text.isNull() || !text.isValid())
                                           return;
                                       if (const auto reply = ServiceReply::parse(text.toString()))
                                           showRequest(*reply);
                                   });
}

void frmMain::showRequest(const ServiceReply &reply)
{
    Txt_bd_link->setText(reply.link);
    CurrentDownId = reply.downId;
    DocPageUrl = ServiceUrls::DocPage(Deployment::current().text(DeploymentKey::DocPageBase), Txt_bd_link->text());
    Wk_name->setText(reply.caption());
    Wk_name->adjustSize();
    Wk_name->setToolTip(DocPageUrl);
    Lab_up_state->setText(DocPageUrl);
    SetTextColor(Lab_up_state, QColor(170, 170, 170));
    emit requestShown();
}

void frmMain::open_wenku_page()
{
    if (!Txt_bd_link->text().isEmpty())
        openPage(DocPageUrl);
    else
        openPage(ServiceUrls::NoLinkPage(Deployment::current().text(DeploymentKey::MakerHomeUrl)));
    CallService(ServiceUrls::ClickReport(ServiceBaseUrl, Txt_bd_link->text(), CurrentDownId, MkeyValue,
                                         TextForms::NowText()),
                QStringLiteral("down_click"));
}

void frmMain::openPage(const QString &url)
{
    try {
        Module_web::OpenInBrowser(url);
    } catch (const std::exception &) {
        SetTextColor(Lab_up_state, QColor(255, 0, 0));
        Lab_up_state->setText(QStringLiteral("无法打开浏览器，请手动访问：") + url);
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
        SetTextColor(Lab_up_state, QColor(255, 0, 0));
        Lab_up_state->setText(QStringLiteral("设置保存失败：") + QString::fromUtf8(e.what()));
    }
}

void frmMain::Chk_is_help_Click()
{
    const qint64 value = Chk_is_help->isChecked() ? 1 : 0;
    storeSetting([value] { Module1::WriteSetting(QStringLiteral("wenku_is_help"), value); });
}

void frmMain::Chk_is_friend_Click()
{
    const qint64 value = Chk_is_friend->isChecked() ? 1 : 0;
    storeSetting([value] { Module1::WriteSetting(QStringLiteral("wenku_is_friend"), value); });
}

void frmMain::Txt_friend_content_Change()
{
    const QString text = Txt_friend_content->text();
    storeSetting([&text] { Module1::WriteSetting(QStringLiteral("wenku_friend_content"), text); });
}

void frmMain::Txt_time_split_Change()
{
    const QString text = Txt_time_split->text();
    storeSetting([&text] { Module1::WriteSetting(QStringLiteral("wenku_time_split"), text); });
}

void frmMain::Cmd_next_time_Click()
{
    storeSetting([] {
        Module1::ExecuteSql(QStringLiteral("update soft_set set content=content+1 where field_name='wenku_next_time'"));
    });
    exit_move();
}

void frmMain::Cmd_never_no_Click()
{
    const auto answer = MessageBoxes::show(this, QMessageBox::Question, QStringLiteral("拒绝互助"),
                                           QStringLiteral("您确认真的如此“残忍”的永远拒绝帮忙吗！"),
                                           QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    storeSetting([] { Module1::WriteSetting(QStringLiteral("wenku_is_help"), qint64(0)); });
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
    endProgram();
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
    event->accept();
    endProgram();
}

void frmMain::beginDrag(QWidget *handle, const QPointF &globalPos)
{
    // The window system's own move where there is one; otherwise follow the mouse.
    if (windowHandle() && windowHandle()->startSystemMove()) {
        m_dragHandle = nullptr;
        return;
    }
    m_dragHandle = handle;
    m_dragOffset = globalPos.toPoint() - pos();
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Txt_time_split && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->text().isEmpty())
            return false;  // keys without a character (arrows, delete) raise no key press
        qint16 code = qint16(key->text().at(0).unicode());
        Module1::DigitsOnlyKey(code);
        return code == 0;
    }
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || !m_dragHandles.contains(widget))
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        beginDrag(widget, static_cast<QMouseEvent *>(event)->globalPosition());
        return true;
    case QEvent::MouseMove:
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
