#include "frmMain.h"

// The window by keyboard and by screen reader: the focus order, the keys a volunteer would
// guess, and the names assistive technology speaks.

#include "Controls.h"
#include "ServiceBrowser.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QShortcut>
#include <QStatusBar>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

// What a screen reader is told of a panel: its shown controls only (Qt lists hidden children
// too, and the drawn shapes and pictures, which are no controls).
class ShownControls : public QAccessibleWidget
{
public:
    ShownControls(QWidget *widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    int childCount() const override { return int(children().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<QWidget *> shown = children();
        return index >= 0 && index < shown.size() ? QAccessible::queryAccessibleInterface(shown.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child ? int(children().indexOf(qobject_cast<QWidget *>(child->object()))) : -1;
    }

private:
    QList<QWidget *> children() const
    {
        QList<QWidget *> shown;
        for (QObject *object : widget()->children()) {
            auto *child = qobject_cast<QWidget *>(object);
            if (child && !child->isWindow() && !child->isHidden() && !qobject_cast<ShapeBox *>(child)
                && !qobject_cast<PictureBox *>(child))
                shown << child;
        }
        return shown;
    }
};

// The help panel's status line is spoken as what it says: its name is its whole text (the shown
// one may be cut to its rows; the whole is then its tool tip), and the label's own change event
// announces each new text.
class StatusText : public QAccessibleWidget
{
public:
    explicit StatusText(QWidget *widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override
    {
        auto *label = static_cast<QLabel *>(widget());
        if (kind == QAccessible::Name) {
            const QString shown = label->text();
            const QString whole = label->toolTip();
            if (shown.endsWith(QStringLiteral("…")) && whole.startsWith(shown.chopped(1)))
                return whole;
            return shown;
        }
        if (kind == QAccessible::Description)
            return QStringLiteral("上传状态");
        return QAccessibleWidget::text(kind);
    }
};

// The frameless top-level window is a frame named by its caption (a plain widget would be
// spoken as a "filler" without a name); its two panels are groups named by their titles.
QAccessibleInterface *WindowParts(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (className == QLatin1String("frmMain"))
        return new ShownControls(widget, QAccessible::Window);
    if (widget->objectName() == QLatin1String("Lab_up_state") && qobject_cast<QLabel *>(widget))
        return new StatusText(widget);
    if (widget->objectName() == QLatin1String("Frame_up") || widget->objectName() == QLatin1String("Frame_down"))
        return new ShownControls(widget, QAccessible::Grouping);
    return nullptr;
}

}  // namespace

void frmMain::wireKeyboard()
{
    // The help panel's steps first, then the preferences, then the panel's buttons, the
    // download panel, the window's own buttons. Hidden controls are passed over by Tab.
    const QList<QWidget *> order = {Wk_name,      Cmd_down,      Cmd_up,             Cmd_load_get,
                                    Chk_is_help,  Chk_is_friend, Txt_friend_content, Txt_time_split,
                                    Cmd_never_no, Cmd_want_down, Cmd_next_time,      Cmd_up_exit,
                                    Cmd_buy,      Cmd_min,       Cmd_close};
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order.at(i), order.at(i + 1));
    for (QWidget *stored : Frame1->findChildren<QWidget *>())
        stored->setFocusPolicy(Qt::NoFocus);

    // 换 by the keys a browser uses to load again.
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)}) {
        auto *refresh = new QShortcut(keys, this);
        connect(refresh, &QShortcut::activated, Cmd_load_get, [this] {
            if (Cmd_load_get->isVisible())
                Cmd_load_get->click();
        });
    }
    // In the pop-up, Escape is its close box: it slides out, and no setting is written.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, Cmd_up_exit, [this] {
        if (Cmd_up_exit->isVisible())
            Cmd_up_exit->click();
    });
}

void frmMain::wirePageKeyboard()
{
    // The web page takes the keyboard through a widget of the engine's, made with the page's
    // first view: it goes between its panel's button and the window's own.
    connect(WebBrowser1->page(), &QWebEnginePage::loadFinished, this, [this] {
        QWidget *page = WebBrowser1->focusProxy();
        if (!page)
            return;
        setTabOrder(Cmd_buy, page);
        setTabOrder(page, Cmd_min);
        setTabOrder(Cmd_min, Cmd_close);
    }, Qt::SingleShotConnection);
}

void frmMain::wireAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(WindowParts);
        return true;
    }();
    Q_UNUSED(installed);

    // The storage controls are never shown: as a window of their own that never opens they are
    // out of the window's accessibility tree (a hidden child would still be listed), and so is
    // the status bar's English state text.
    Frame1->setWindowFlags(Qt::Window);
    Frame1->hide();

    Txt_friend_content->setAccessibleName(QStringLiteral("联系方式和交友宣言"));
    Txt_friend_content->setAccessibleDescription(Label_hint->text());
    Txt_time_split->setAccessibleName(QStringLiteral("每隔几分钟帮助下载一次"));
    Txt_time_split->setAccessibleDescription(QStringLiteral("1 到 1440 分钟"));
    ProgressBar1->setAccessibleName(QStringLiteral("上传进度"));
    // The status line's name is its text (StatusText); the English state text stays silent: a
    // label with a name of its own sends no change event when its text changes.
    sbStatusBarPanel1->setAccessibleName(QStringLiteral("状态栏"));
    Wk_name->setAccessibleName(Wk_name->text());
    Wk_name->setAccessibleDescription(QStringLiteral("下载请求的文档，按回车键打开文档页面"));
    // The title's tool tip is rich text (it is drawn by Qt); what is spoken is the plain title
    // and the address it opens.
    connect(this, &frmMain::requestShown, Wk_name, [this] {
        Wk_name->setAccessibleDescription(docPageUrl().isEmpty() ? QStringLiteral("这个下载请求的文档链接无效")
                                                               : docPageUrl());
    });
    WebBrowser1->setAccessibleName(QStringLiteral("我想下载百度文库文档"));
    Frame_down->setAccessibleName(Label_tittle1->text());
    Frame_up->setAccessibleName(QStringLiteral("帮网友下载百度文库文档"));
    Cmd_next_time->setAccessibleName(QStringLiteral("这次不帮忙"));
    Cmd_up_exit->setAccessibleName(QStringLiteral("关闭弹出窗口"));
    Cmd_close->setAccessibleName(QStringLiteral("关闭程序"));
}
