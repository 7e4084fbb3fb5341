#pragma once
// The text forms numbers and dates take in service addresses.

#include <QDateTime>
#include <QString>

namespace TextForms {

// Shortest form with at most 15 significant digits, no group separators,
// no fraction for whole values, the locale's decimal separator otherwise.
QString NumberText(double value);
// The system's short date, a blank, the long time.
QString NowText();
QString DateTimeText(const QDateTime &when);
// The system's short date alone.
QString ShortDateText(const QDateTime &when);

}  // namespace TextForms
