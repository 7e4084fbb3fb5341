#pragma once
// The help panel's status line holds two rows between the step buttons and the bar: a text
// longer than that is set in a smaller type (down to a floor) so it stays in its place.

#include <QString>

class QLabel;

namespace StatusLine {

constexpr int SmallestPixels = 9;

// Whether `text` fits `label` in the label's present font.
bool Fits(const QLabel *label, const QString &text);
// Sets `text`, in the label's own type when it fits, else in the largest smaller one that does
// (or the floor).
void SetFitted(QLabel *label, const QString &text);

}  // namespace StatusLine
