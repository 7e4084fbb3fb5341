#pragma once
// What the window's files share about its look: the twip grid the layout is
// drawn on, text and background colours, the title its boxes carry, and where the
// window system really has a window.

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

// A top-level window's place and size on the screen as the X server has them now, asked of the
// server (Qt's own idea follows what the program asked for until the window manager answers).
// Nothing on other platforms or before the window exists there.
std::optional<QRect> WindowSystemGeometry(const QWidget *window);

}  // namespace WindowLook
