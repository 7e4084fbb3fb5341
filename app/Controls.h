#pragma once
// The window's own kinds of control: picture buttons and pictures drawn here,
// flat shapes, and a label that can be clicked.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QWidget>

namespace Fonts {
// 宋体 where it is installed, else an installed CJK face; sized in points at 96 dpi.
QFont Song(double points, bool bold = false);
// The window's base font, Tahoma 8.25.
QFont Base();
int PointsToPixels(double points);
}  // namespace Fonts

namespace ButtonArt {

enum class Kind {
    Minimise,      // red square, white bar
    Close,         // red square, white cross
    SmallClose,    // small red close box
    Buy,           // 购买文库财富值
    NeverHelp,     // 永远不帮忙
    WantDownload,  // up arrow, 我要下载
    NextTime,      // Next 这次不帮忙
    HelpDownload,  // down arrow, 帮忙下载
    Upload,        // up arrow, 上传
    Refresh,       // refresh arrow, 换
    Logo,          // small logo
    Mascot,        // the panels' mascot
};

QString Label(Kind kind);  // the text the image carries
void Paint(QPainter &painter, const QRectF &rect, Kind kind, bool hover, bool down);

}  // namespace ButtonArt

// A borderless picture that acts on a single click.
class PictureButton : public QAbstractButton
{
    Q_OBJECT
public:
    PictureButton(ButtonArt::Kind kind, QWidget *parent);
    ButtonArt::Kind kind() const { return m_kind; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    ButtonArt::Kind m_kind;
};

// A picture without an action of its own (logos, mascots).
class PictureBox : public QWidget
{
    Q_OBJECT
public:
    PictureBox(ButtonArt::Kind kind, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ButtonArt::Kind m_kind;
};

// A filled rectangle with a border; clicks go through to what lies below.
class ShapeBox : public QWidget
{
    Q_OBJECT
public:
    ShapeBox(const QColor &fill, const QColor &border, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
    QColor m_border;
};

// A label with a click (left button released over it).
class ClickLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_pressed = false;
};
