#include "TextForms.h"

#include <QLocale>
#include <QTextDocument>
#include <cmath>

namespace TextForms {

QString NumberText(double value)
{
    return NumberText(value, QLocale::system());
}

QString NumberText(double value, const QLocale &locale)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    if (value == 0.0)
        return QStringLiteral("0");  // no "-0"
    // Like %.15g: plain digits while the exponent is -5..14, otherwise "1E+15", "1E-05".
    QString text = QString::number(value, 'g', 15);
    text.replace(QLatin1Char('e'), QLatin1Char('E'));
    text.replace(QLatin1Char('.'), locale.decimalPoint());
    return text;
}

QString TimeFormatWithoutZone(const QLocale &locale)
{
    if (locale.language() == QLocale::C)
        return QStringLiteral("HH:mm:ss");
    // The long time form of some locales holds a zone name ("t"), which has no place
    // in an address: drop it (with brackets left empty around it) and keep the rest.
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString kept;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        kept.append(c);
    }
    kept.remove(QStringLiteral("()"));
    return kept.simplified();
}

QString NowText()
{
    return DateTimeText(QDateTime::currentDateTime());
}

QString DateTimeText(const QDateTime &when)
{
    return DateTimeText(when, QLocale::system());
}

QString DateTimeText(const QDateTime &when, const QLocale &locale)
{
    const QDateTime local = when.toLocalTime();
    return ShortDateText(local, locale) + QLatin1Char(' ') + locale.toString(local.time(), TimeFormatWithoutZone(locale));
}

QString ShortDateText(const QDateTime &when)
{
    return ShortDateText(when, QLocale::system());
}

QString ShortDateText(const QDateTime &when, const QLocale &locale)
{
    // No locale chosen ("C", "POSIX"): the numeric year-month-day form rather than
    // Qt's "d MMM yyyy", which holds blanks and month names.
    if (locale.language() == QLocale::C)
        return when.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
    return locale.toString(when.toLocalTime().date(), QLocale::ShortFormat);
}

QString ShownText(const QString &serviceText)
{
    QString shown;
    shown.reserve(serviceText.size());
    for (qsizetype i = 0; i < serviceText.size(); ++i) {
        const char16_t c = serviceText.at(i).unicode();
        if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
            continue;
        if (c == u'\r' && i + 1 < serviceText.size() && serviceText.at(i + 1) == QLatin1Char('\n'))
            continue;  // one blank for CR LF
        const bool lineBreak = c == u'\n' || c == u'\r' || c == u'\t' || c == 0x0B || c == 0x0C || c == 0x85
            || c == 0x2028 || c == 0x2029;
        shown.append(lineBreak ? QChar(u' ') : serviceText.at(i));
    }
    return shown;
}

QString ToolTipText(const QString &plainText)
{
    if (plainText.isEmpty())
        return {};  // no tool tip at all
    return Qt::convertFromPlainText(plainText, Qt::WhiteSpaceNormal);
}

}  // namespace TextForms
