#include "Controls.h"

#include <QMouseEvent>
#include <QPainter>

PictureButton::PictureButton(ButtonArt::Kind kind, QWidget *parent)
    : QAbstractButton(parent), m_kind(kind)
{
    setText(ButtonArt::Label(kind));
    setToolTip(QString());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void PictureButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    ButtonArt::Paint(painter, QRectF(rect()), m_kind, underMouse(), isDown());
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
    if (m_border.isValid()) {
        painter.setPen(m_border);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void ClickLabel::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void ClickLabel::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        emit clicked();
}
