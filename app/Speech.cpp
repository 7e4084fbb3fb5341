/*
 * Tells assistive technology that a widget's name changed; does nothing for a null widget or while
 * accessibility is inactive.
 */
#include "Speech.h"

#include <QAccessible>
#include <QWidget>

namespace Speech {

void NameChanged(QWidget *widget)
{
    if (!widget || !QAccessible::isActive())
        return;
    QAccessibleEvent changed(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}

}  // namespace Speech
