/*
 * Implements the window's own controls, which paint themselves through ButtonArt::Paint or plain
 * fills and share one focus ring. PictureButton and PicturePushButton pass hover and pressed state
 * to Paint at every repaint. PictureButton also repaints on enter and leave so hover shows, and
 * clicks at once on Enter. ClickLabel turns a left press and release inside it, or Space or Enter
 * while focused, into clicked. PictureBox paints a picture with no states, and ShapeBox fills a
 * rectangle.
 */
#include "Controls.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

void PaintFocusRing(QPainter &painter, const QRect &rect)
{
    painter.save();
    // With antialiasing off, the rectangles fall on whole pixels instead of being blurred across
    // two rows.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    // Orange over a dark line: one of the two stands out on every background the window has.
    painter.setPen(QPen(QColor(40, 40, 40), 1));
    // The orange ring sits 2 px inside the dark outline and is twice as thick.
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
    painter.setPen(QPen(QColor(255, 160, 0), 2));
    painter.drawRect(rect.adjusted(2, 2, -2, -2));
    painter.restore();
}

namespace {

bool IsActivationKey(const QKeyEvent *event)
{
    // Return and keypad Enter count only with no modifier other than Keypad, so combinations such
    // as Ctrl+Enter go on to the base class.
    return (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier)
        && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter);
}

}  // namespace

PictureButton::PictureButton(ButtonArt::Kind kind, QWidget *parent)
    : QAbstractButton(parent), m_kind(kind)
{
    // The label is set as the button's text even though paintEvent never draws it.
    setText(ButtonArt::Label(kind));
    setToolTip(QString());
    setCursor(Qt::PointingHandCursor);
    // Tab reaches it; a click does not take the focus from the box being typed in.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(ButtonArt::Label(kind));
}

void PictureButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // underMouse and isDown are read at each paint; the enter and leave handlers request the
    // repaint that makes a hover change show.
    ButtonArt::Paint(painter, QRectF(rect()), m_kind, underMouse(), isDown());
    if (hasFocus())
        PaintFocusRing(painter, rect());
}

// Unlike PictureButton, this keeps QPushButton's own focus policy and key handling.
PicturePushButton::PicturePushButton(ButtonArt::Kind kind, QWidget *parent)
    : QPushButton(ButtonArt::Label(kind), parent), m_kind(kind)
{
    setCursor(Qt::PointingHandCursor);
}

void PicturePushButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    ButtonArt::Paint(painter, QRectF(rect()), m_kind, underMouse(), isDown());
    if (hasFocus())
        PaintFocusRing(painter, rect());
}

void PictureButton::keyPressEvent(QKeyEvent *event)
{
    // Space is the button's own (pressed, then clicked on release); Enter clicks at once.
    if (IsActivationKey(event) && !event->isAutoRepeat()) {
        // Auto-repeat is ignored so a held Enter clicks only once, and accepting the event keeps
        // the key from reaching the parent.
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void PictureButton::enterEvent(QEnterEvent *event)
{
    update();
    QAbstractButton::enterEvent(event);
}

void PictureButton::leaveEvent(QEvent *event)
{
    update();
    QAbstractButton::leaveEvent(event);
}

PictureBox::PictureBox(ButtonArt::Kind kind, QWidget *parent) : QWidget(parent), m_kind(kind)
{
}

void PictureBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    ButtonArt::Paint(painter, QRectF(rect()), m_kind, false, false);
}

ShapeBox::ShapeBox(const QColor &fill, const QColor &border, QWidget *parent)
    : QWidget(parent), m_fill(fill), m_border(border)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ShapeBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_fill);
    // An invalid colour, such as a default QColor, means no border.
    if (m_border.isValid()) {
        painter.setPen(m_border);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

ClickLabel::ClickLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setFocusPolicy(Qt::TabFocus);
}

void ClickLabel::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    if (hasFocus()) {
        QPainter painter(this);
        PaintFocusRing(painter, rect());
    }
}

void ClickLabel::keyPressEvent(QKeyEvent *event)
{
    // A QLabel has no Space handling of its own, so Space is taken here as well and acts on press.
    if ((IsActivationKey(event) || (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier))
        && !event->isAutoRepeat()) {
        event->accept();
        emit clicked();
        return;
    }
    QLabel::keyPressEvent(event);
}

void ClickLabel::mousePressEvent(QMouseEvent *event)
{
    // A press of any other button clears the flag, so a later left release over the label does not
    // count as a click.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void ClickLabel::mouseReleaseEvent(QMouseEvent *event)
{
    // The click counts only if the left button is released inside the label, so dragging off first
    // cancels it. The flag is cleared either way.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        emit clicked();
}
