#pragma once
// What the window's files share about its look: the twip grid the layout is
// drawn on, text and background colours, and the title its boxes carry.

#include <QColor>
#include <QString>

class QWidget;

namespace WindowLook {

constexpr int TwipsPerPixel = 15;

// Twips to whole pixels at 96 dpi.
int Px(int twips);

// The caption of the program's message boxes.
QString AppTitle();

void SetTextColor(QWidget *widget, const QColor &color);
void SetBackground(QWidget *widget, const QColor &color);

}  // namespace WindowLook
