#pragma once
// What the window's files share about its look: the twip grid the layout is
// drawn on, text and background colours, the title its boxes carry, and where the
// window system really has a window.

#include <QByteArray>
#include <QColor>
#include <QRect>
#include <QString>
#include <optional>

class QWidget;

namespace WindowLook {

constexpr int TwipsPerPixel = 15;

// Twips to whole pixels at 96 dpi.
int Px(int twips);

// The caption of the program's message boxes.
QString AppTitle();

void SetTextColor(QWidget *widget, const QColor &color);
void SetBackground(QWidget *widget, const QColor &color);

// The Qt platform the program asks for, or nothing to leave Qt's own choice. In a Wayland session
// with an X server at hand (Xwayland) it is X, where the program can place its window, keep it
// on top and slide it, none of which Wayland lets a program do; Wayland if the X server cannot
// be reached. The user's own QT_QPA_PLATFORM always wins, and without an X server Qt's choice
// (Wayland) stands.
QByteArray PreferredPlatform();

// A top-level window's place and size on the screen as the X server has them now, asked of the
// server (Qt's own idea follows what the program asked for until the window manager answers).
// Nothing on other platforms or before the window exists there.
std::optional<QRect> WindowSystemGeometry(const QWidget *window);

// Shows the window in front with the keyboard, when the volunteer asked for it from elsewhere (a
// second start): also where the window system would keep the focus where it was.
void BringToFront(QWidget *window);

}  // namespace WindowLook
