#pragma once
// The text forms numbers and dates take in service addresses, and the form text
// from the service takes where the window shows it.

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace TextForms {

// Shortest form with at most 15 significant digits, no group separators,
// no fraction for whole values, the locale's decimal separator otherwise.
// Plain digits while the decimal exponent is -5..14, else "1E+15" / "1E-05".
QString NumberText(double value);
QString NumberText(double value, const QLocale &locale);
// The system's short date, a blank, the long time (local time). A zone name in the
// locale's long time form is left out: it has no place in an address.
QString NowText();
QString DateTimeText(const QDateTime &when);
QString DateTimeText(const QDateTime &when, const QLocale &locale);
// The system's short date alone (local time); "yyyy-MM-dd" under the C locale.
QString ShortDateText(const QDateTime &when);
QString ShortDateText(const QDateTime &when, const QLocale &locale);
// The locale's long time format with any zone field removed; "HH:mm:ss" under the C locale.
QString TimeFormatWithoutZone(const QLocale &locale);

// Text from the service as one line of plain text: bidi embedding, override and
// isolate controls (U+202A..U+202E, U+2066..U+2069) removed, so that the text reads
// in the order it was written; every line break (and tab) a blank.
QString ShownText(const QString &serviceText);
// A tool tip that shows plain text as it is: Qt takes a tool tip that looks like
// markup for rich text (pictures, links, files read from disk).
QString ToolTipText(const QString &plainText);

}  // namespace TextForms
