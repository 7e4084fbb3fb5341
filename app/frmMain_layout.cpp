/*
 * Builds every widget of the main window and gives each its name, colours, font and place.
 * createControls runs four builders in order: the title strip, the lower panel with the embedded
 * page, the help panel with its request, step and preference rows, and then a hidden frame. That
 * frame holds controls the upload code reads but that are never shown. Each widget is placed
 * through placeTwips, which either sets a full rectangle or, given a negative size, moves the
 * widget and lets it size itself to its content. layoutPanels runs afterwards to line up both
 * panels and widen the window to fit them.
 */
#include "frmMain.h"

// Where every control sits and how it looks, on the design's twip grid; the
// handlers live in frmMain.cpp, the upload in frmMain_upload.cpp.

#include "Controls.h"
#include "Dialogs.h"
#include "ServiceBrowser.h"
#include "WindowLook.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QValidator>
#include <algorithm>

using namespace WindowLook;

namespace {

// Minutes between two pop-ups: 1 to 1440 (a day), or empty. A paste that would make the box hold
// anything else is refused whole.
class MinutesValidator : public QValidator
{
public:
    using QValidator::QValidator;
    // Editing is checked character by character, so the first rule a string breaks decides the
    // result. For example, "" is Acceptable, "12345" is Invalid on length, "3a" is Invalid on its
    // letter, "1441" is Invalid on range, "0" or "00" is Intermediate, and "30" is Acceptable.
    State validate(QString &input, int &) const override
    {
        // An empty box is allowed, so the volunteer can clear the field before typing a new value.
        if (input.isEmpty())
            return Acceptable;
        // This matches the setMaxLength(4) given to Txt_time_split; "1440" is the longest value
        // the box can hold.
        if (input.size() > 4)
            return Invalid;
        // Only ASCII digits pass this range test, so signs, spaces and other scripts' digits are
        // refused before toInt sees them.
        for (const QChar c : std::as_const(input)) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return Invalid;
        }
        const int minutes = input.toInt();
        // After the checks above, toInt cannot fail, and the value lies between 0 and 9999.
        if (minutes > 1440)
            return Invalid;
        // Zero is kept as Intermediate rather than Invalid: the box may show it while the
        // volunteer is typing, but QLineEdit does not treat it as a finished entry.
        return minutes == 0 ? Intermediate : Acceptable;
    }
};

}  // namespace

// Creates the picture button for the given art inside parent, names it so it can be found by
// objectName, and places it with an explicit size.
PictureButton *frmMain::addButton(QWidget *parent, const QString &name, ButtonArt::Kind kind, int left, int top,
                                  int width, int height)
{
    auto *button = new PictureButton(kind, parent);
    button->setObjectName(name);
    placeTwips(button, left, top, width, height);
    return button;
}

// A negative width or height keeps only the position and lets adjustSize size the widget from its
// content. Otherwise the full rectangle is set. The labels rely on the first branch, which is why
// their widths can be read right after they are created.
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
    // Every label in this file is made here with plain text, so a title is never read as rich
    // text.
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    SetTextColor(label, color);
    placeTwips(label, left, top);
    return label;
}

// The order matters because a child created later is stacked above its earlier siblings. Frame_up
// ends up above Frame_down, where the two overlap: Frame_down spans 480 to 5655 and Frame_up
// starts at 5640, so the overlap is 15 twips.
void frmMain::createControls()
{
    createTopLevel();
    createFrameDown();
    createFrameUp();
    createFrame1();
}

void frmMain::createTopLevel()
{
    logo = new PictureBox(ButtonArt::Kind::Logo, this);
    logo->setObjectName(QStringLiteral("logo"));
    // The logo is a 255-twip square in the top-left corner of the title strip; the title text
    // starts at 450, clear of it.
    placeTwips(logo, 105, 90, 255, 255);

    Lab_title = addLabel(this, QStringLiteral("Lab_title"),
                         QStringLiteral("Tovali小助手-Tovali文库【爱心互助下载】"),
                         QColor(255, 255, 0), Fonts::Song(9), 450, 135);

    // The minimise button spans 9210 to 9495, and the close button spans 9660 to 9945. Both lie
    // inside the 9975-wide panels below them.
    Cmd_min = addButton(this, QStringLiteral("Cmd_min"), ButtonArt::Kind::Minimise, 9210, 75, 285, 285);

    Cmd_close = addButton(this, QStringLiteral("Cmd_close"), ButtonArt::Kind::Close, 9660, 75, 285, 285);
}

void frmMain::createFrameDown()
{
    Frame_down = new QWidget(this);
    Frame_down->setObjectName(QStringLiteral("Frame_down"));
    // With this attribute, mouse events that reach the panel stop there instead of passing on to
    // the window.
    Frame_down->setAttribute(Qt::WA_NoMousePropagation);  // a panel is not a drag handle
    SetBackground(Frame_down, QColor(9, 84, 0));
    placeTwips(Frame_down, 0, 480, 9975, 5175);

    Shape_bg1 = new ShapeBox(QColor(9, 84, 0), QColor(19, 112, 8), Frame_down);
    Shape_bg1->setObjectName(QStringLiteral("Shape_bg1"));
    // This shape fills the whole panel. Shape_top1 is created after it, so the dark title strip is
    // drawn over its top 570 twips.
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

    // Its page comes with the profile, once start-up knows this is the only instance.
    WebBrowser1 = new ServiceView(Frame_down);
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    // The page starts at 600, just under the 570-high strip, and is 4575 high. It ends at 5175,
    // exactly the panel's height.
    placeTwips(WebBrowser1, 0, 600, 9975, 4575);
}

void frmMain::createFrameUp()
{
    Frame_up = new QWidget(this);
    Frame_up->setObjectName(QStringLiteral("Frame_up"));
    Frame_up->setAttribute(Qt::WA_NoMousePropagation);
    SetBackground(Frame_up, QColor(9, 84, 0));
    // The panel is set at x 30 here, while Frame_down is set at 0; layoutPanels later moves both
    // to the same margin.
    placeTwips(Frame_up, 30, 5640, 9975, 2535);

    // Shapes first: they lie under every other control of the panel.
    Shape_bg2 = new ShapeBox(QColor(9, 84, 0), QColor(19, 112, 8), Frame_up);
    Shape_bg2->setObjectName(QStringLiteral("Shape_bg2"));
    // This shape runs from 720 to 2535, the panel's full height. Shape_bottom_bg2 is created next,
    // at the same top, so it lies above this shape.
    placeTwips(Shape_bg2, 0, 720, 9975, 1815);

    Shape_bottom_bg2 = new ShapeBox(QColor(245, 255, 244), QColor(), Frame_up);
    Shape_bottom_bg2->setObjectName(QStringLiteral("Shape_bottom_bg2"));
    // At 1935 high, this shape reaches 2655, 120 twips past the panel's bottom edge; that part is
    // clipped by the panel. layoutPanels later moves its top to just under Shape_top2.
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

    // The title-row buttons run left to right with 120-twip gaps: 5280 to 6720, 6840 to 7920 and
    // 8040 to 9630. Then comes the small close button at 9690.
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
    // No size is given, so the label is sized once to the text "暂无下载请求！" that it starts with.
    placeTwips(Wk_name, 270, 780);

    // Step row
    const QFont small = Fonts::Song(9);
    // The step row's labels sit at 1380 and its buttons at 1320, which leaves the text lower
    // within the 360-twip button height.
    Label3 = addLabel(Frame_up, QStringLiteral("Label3"), QStringLiteral("第一步："), Qt::black, small, 255, 1380);

    Cmd_down = addButton(Frame_up, QStringLiteral("Cmd_down"), ButtonArt::Kind::HelpDownload, 930, 1320, 1200, 360);

    Label8 = addLabel(Frame_up, QStringLiteral("Label8"), QStringLiteral("第二步："), Qt::black, small, 2265, 1380);
    // The colon's blank half may run under the button beside it; keep the labels clear of it.
    Label3->setFixedWidth(std::min(Label3->width(), Px(930 - 255)));
    Label8->setFixedWidth(std::min(Label8->width(), Px(2955 - 2265)));

    Cmd_up = addButton(Frame_up, QStringLiteral("Cmd_up"), ButtonArt::Kind::Upload, 2955, 1320, 720, 360);

    Lab_up_state = addLabel(Frame_up, QStringLiteral("Lab_up_state"), QStringLiteral("上传状态"),
                            QColor(255, 0, 0), small, 3720, 1380);
    // The status text fills the space from 3720 to Cmd_load_get's left edge at 9120, less a
    // 60-twip gap: 5340 twips.
    Lab_up_state->setFixedWidth(Px(9120 - 3720 - 60));

    Cmd_load_get = addButton(Frame_up, QStringLiteral("Cmd_load_get"), ButtonArt::Kind::Refresh, 9120, 1320, 720, 360);

    ProgressBar1 = new QProgressBar(Frame_up);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    // The 0–100 range holds a percentage; the upload handlers set it and reset it to the minimum.
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setStyleSheet(QStringLiteral(
        "QProgressBar{border:1px solid rgb(150,190,150);background:rgb(255,255,255);}"
        "QProgressBar::chunk{background:rgb(40,160,40);}"));
    // The bar is 75 twips high and runs from 240 to 9735, just under the step row.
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
    Txt_time_split->setMaxLength(4);
    // Giving the validator the line edit as its parent means Qt's object tree deletes the
    // validator along with the box.
    Txt_time_split->setValidator(new MinutesValidator(Txt_time_split));

    Label_minutes = addLabel(Frame_up, QStringLiteral("Label_minutes"), QStringLiteral("分钟帮助下载一次"),
                             Qt::black, small, 1200, 2175);
    Label_hint = addLabel(Frame_up, QStringLiteral("Label_hint"),
                          QStringLiteral("填写联系方式和交友宣言，说不定能交到好朋友哦(只有被帮助者能看到)"),
                          QColor(128, 128, 128), small, 3720, 2175);

    Timer_move = new QTimer(this);
    Timer_move->setObjectName(QStringLiteral("Timer_move"));
    Timer_move->setInterval(10);
    // The timer is only set up here, with a 10 ms precise interval; it is neither connected nor
    // started in this method.
    Timer_move->setTimerType(Qt::PreciseTimer);
}

void frmMain::createFrame1()
{
    Frame1 = new QWidget(this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    // The position is in design units passed through Px, while the 200×120 size is raw pixels. The
    // frame is hidden at once in any case.
    Frame1->setGeometry(Px(1200), Px(1200), 200, 120);
    Frame1->hide();

    Txt_bd_link = new QLineEdit(Frame1);
    Txt_bd_link->setObjectName(QStringLiteral("Txt_bd_link"));
    // The upload reads this box's text as the user number given to UploadJob::Make.
    Txt_user_number = new QLineEdit(Frame1);
    Txt_user_number->setObjectName(QStringLiteral("Txt_user_number"));

    mnuCreateDir = new QPushButton(QStringLiteral("创建文件夹"), Frame1);
    mnuCreateDir->setObjectName(QStringLiteral("mnuCreateDir"));
    Check1 = new QCheckBox(QStringLiteral("被动模式"), Frame1);
    Check1->setObjectName(QStringLiteral("Check1"));
    // Unchecked by default; the upload copies this state into settings.forcePassive.
    Check1->setChecked(false);
    // The dialog's parent is the window, not the hidden Frame1.
    dlgCommonDialog = new CommonDialog(this);
    dlgCommonDialog->setObjectName(QStringLiteral("dlgCommonDialog"));
    sbStatusBar = new QStatusBar(Frame1);
    sbStatusBar->setObjectName(QStringLiteral("sbStatusBar"));
    sbStatusBarPanel1 = new QLabel(sbStatusBar);
    sbStatusBarPanel1->setObjectName(QStringLiteral("sbStatusBarPanel1"));
    sbStatusBarPanel1->setTextFormat(Qt::PlainText);
    // A stretch of 1 lets the single panel take the whole width of the status bar, where the FTP
    // state and progress texts appear.
    sbStatusBar->addWidget(sbStatusBarPanel1, 1);
}

// Start-up's final placement: both panels on the same left margin, the window as wide as they are.
void frmMain::layoutPanels()
{
    // Only x changes, so the vertical places set by the builders stay as they are.
    Frame_down->move(Px(30), Frame_down->y());
    Frame_up->move(Px(30), Frame_up->y());
    // The window is as wide as a panel plus 60, leaving a 30 margin on each side. Its height stays
    // unchanged.
    resize(Frame_up->width() + Px(60), height());
    // The light bottom shape now starts 15 below the title strip's bottom edge. With the strip at
    // 0 and 570 high, that is 585 in design units.
    Shape_bottom_bg2->move(Shape_bottom_bg2->x(), Shape_top2->y() + Shape_top2->height() + Px(15));
    // This centres the title vertically within Shape_top2; integer division drops any odd pixel,
    // which goes below the text.
    Label_tittle2->move(Label_tittle2->x(), Shape_top2->y() + (Shape_top2->height() - Label_tittle2->height()) / 2);
}
