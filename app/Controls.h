#pragma once
// The window's own kinds of control: picture buttons and pictures (drawn by
// ButtonArt), flat shapes, and a label that can be clicked.

#include "ButtonArt.h"

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

class QPainter;

// Draws the keyboard focus on the window's own controls: a ring inside their edge that reads on
// both the dark title bands and the light panel.
void PaintFocusRing(QPainter &painter, const QRect &rect);

// A borderless picture that acts on a single click, and, once Tab has brought the focus to it, on
// Space or Enter.
class PictureButton : public QAbstractButton
{
    Q_OBJECT
public:
    PictureButton(ButtonArt::Kind kind, QWidget *parent);
    ButtonArt::Kind kind() const { return m_kind; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    ButtonArt::Kind m_kind;
};

// A push button with a drawn face, for places typed as push buttons.
class PicturePushButton : public QPushButton
{
    Q_OBJECT
public:
    PicturePushButton(ButtonArt::Kind kind, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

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

// A label with a click (left button released over it, or Space or Enter while it has the focus).
class ClickLabel : public QLabel
{
    Q_OBJECT
public:
    ClickLabel(const QString &text, QWidget *parent);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_pressed = false;
};
