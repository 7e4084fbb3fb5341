#pragma once
// What assistive technology is told of changes a widget does not announce by itself.

class QWidget;

namespace Speech {

// The widget's text (its accessible name) has changed: a screen reader speaks the new one.
void NameChanged(QWidget *widget);

}  // namespace Speech
