#include "WindowLook.h"

#include <QPalette>
#include <QWidget>
#include <cmath>

namespace WindowLook {

int Px(int twips)
{
    return int(std::lround(double(twips) / TwipsPerPixel));
}

QString AppTitle()
{
    return QStringLiteral("Tovali文库");
}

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

}  // namespace WindowLook
