/*
 * Provides the shared helpers for the listing readers. Line cuts one listing line into
 * space-separated tokens and keeps their offsets, so a reader can test columns by index and still
 * take a name verbatim with restFrom, afterOneBlank or span. The digit, size and clock tests check
 * a token's shape before it is converted. numericDate settles the field order of a numeric date
 * from the date itself, then from the orders the listing's lines allow in ListingContext, then
 * from a reader's preferred order. monthFromName, dateAndClock and recentDate turn month words,
 * clocks and year-less dates into QDate and QDateTime values.
 */
#include "FtpListingText.h"

#include <array>

namespace FtpListingText {

// Splits on the space character alone, so tabs stay inside tokens. Runs of spaces separate tokens,
// and leading or trailing ones make none. Each token stores [start, end) offsets into the viewed
// text, which must outlive the Line.
Line::Line(QStringView text) : m_text(text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && text[i] == QLatin1Char(' '))
            ++i;
        if (i == n)
            break;
        const qsizetype start = i;
        while (i < n && text[i] != QLatin1Char(' '))
            ++i;
        m_tokens.push_back({start, i});
    }
}

QStringView Line::at(int i) const
{
    // Out-of-range indexes give an empty view, which lets readers probe a token before checking
    // count().
    if (i < 0 || i >= count())
        return {};
    const Token &t = m_tokens[static_cast<std::size_t>(i)];
    return m_text.mid(t.start, t.end - t.start);
}

// For "12 A name  x", restFrom(2) gives "name  x"; the original spacing and trailing blanks are
// kept.
QStringView Line::restFrom(int i) const
{
    if (i < 0 || i >= count())
        return {};
    return m_text.mid(m_tokens[static_cast<std::size_t>(i)].start);
}

// Skips exactly one character after token i, so a name that begins with blanks keeps them. The
// result is an empty view when nothing follows.
QStringView Line::afterOneBlank(int i) const
{
    if (i < 0 || i >= count())
        return {};
    const qsizetype pos = m_tokens[static_cast<std::size_t>(i)].end + 1;
    return pos < m_text.size() ? m_text.mid(pos) : QStringView();
}

// Covers tokens first through last inclusive with their original spacing, so span(1, 4) of an MVS
// line can be compared with "Not Direct Access Device".
QStringView Line::span(int first, int last) const
{
    if (first > last || first < 0 || last >= count())
        return {};
    const qsizetype start = m_tokens[static_cast<std::size_t>(first)].start;
    return m_text.mid(start, m_tokens[static_cast<std::size_t>(last)].end - start);
}

bool isDigit(QChar c)
{
    // ASCII only; digits of other scripts do not count.
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Both length bounds are inclusive, so an empty string fails whenever minLen is at least 1.
bool allDigits(QStringView s, qsizetype minLen, qsizetype maxLen)
{
    if (s.size() < minLen || s.size() > maxLen)
        return false;
    for (QChar c : s)
        if (!isDigit(c))
            return false;
    return true;
}

std::optional<qint64> toSize(QStringView s)
{
    // Unsigned only. A 19-digit value beyond the qint64 maximum fails toLongLong and gives
    // nullopt.
    if (!allDigits(s, 1, 19))
        return std::nullopt;
    bool ok = false;
    const qint64 v = s.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

bool isClock(QStringView s)
{
    const qsizetype colon = s.indexOf(QLatin1Char(':'));
    // One or two hour digits, a colon, then exactly two minute digits. There is no range check
    // here, so "99:99" passes and "12:5" does not.
    return colon > 0 && allDigits(s.left(colon), 1, 2) && allDigits(s.mid(colon + 1), 2, 2);
}

bool isLongClock(QStringView s)
{
    QStringView whole = s;
    if (const qsizetype dot = s.indexOf(QLatin1Char('.')); dot >= 0) {
        if (!allDigits(s.mid(dot + 1), 1, 3))
            return false;
        whole = s.left(dot);
    }
    const qsizetype colon = whole.lastIndexOf(QLatin1Char(':'));
    // "15:09:55" and "15:09:55.123" pass; a fraction needs one to three digits.
    return colon > 0 && isClock(whole.left(colon)) && allDigits(whole.mid(colon + 1), 2, 2);
}

bool readClock(QStringView s, int *hour, int *minute)
{
    // The seconds are cut off before the hour and minute are read.
    if (isLongClock(s))
        s = s.left(s.lastIndexOf(QLatin1Char(':')));
    if (!isClock(s))
        return false;
    const qsizetype colon = s.indexOf(QLatin1Char(':'));
    const int h = s.left(colon).toInt();
    const int m = s.mid(colon + 1).toInt();
    // Accepts hours 0 to 24, with 24 only as "24:00", which dateAndClock turns into the next day's
    // midnight.
    if (m > 59 || h > 24 || (h == 24 && m != 0))
        return false;
    *hour = h;
    *minute = m;
    return true;
}

int twoDigitYear(int yy)
{
    // The window 1930..2029, as DOS-style servers have always been read.
    return yy < 30 ? 2000 + yy : 1900 + yy;
}

namespace {

QDate orderedDate(int order, QStringView a, QStringView b, QStringView c)
{
    // Three digits: years counted from 1900 by servers that were not ready for 2000.
    auto year = [](QStringView s) {
        // One or two digits use the 1930 to 2029 window, three digits add 1900 ("100" is 2000),
        // and four stand as written.
        const int y = s.toInt();
        return s.size() <= 2 ? twoDigitYear(y) : s.size() == 3 ? 1900 + y : y;
    };
    switch (order) {
    case MonthDayYear:
        return QDate(year(c), a.toInt(), b.toInt());
    case DayMonthYear:
        return QDate(year(c), b.toInt(), a.toInt());
    case YearMonthDay:
        // A three-digit first field is not taken as a year in the year-first order.
        return a.size() == 3 ? QDate() : QDate(year(a), b.toInt(), c.toInt());
    }
    return {};
}

int singleOrder(int mask)
{
    // A mask with no bit or with several bits yields 0, meaning undecided.
    for (int order : {MonthDayYear, DayMonthYear, YearMonthDay})
        if (mask == order)
            return order;
    return 0;
}

} // namespace

int possibleOrders(QStringView a, QStringView b, QStringView c, int allowed)
{
    // The first and last fields take one to four digits, the middle one one or two.
    if (!allDigits(a, 1, 4) || !allDigits(b, 1, 2) || !allDigits(c, 1, 4))
        return 0;
    int mask = 0;
    // With both day orders allowed, "12","06","96" returns both. "13","06","96" returns
    // DayMonthYear only, since month 13 makes QDate invalid.
    for (int order : {MonthDayYear, DayMonthYear, YearMonthDay})
        if ((allowed & order) && orderedDate(order, a, b, c).isValid())
            mask |= order;
    return mask;
}

QDate numericDate(QStringView a, QStringView b, QStringView c, int allowed,
                  const ListingContext &context, int preferred)
{
    // The date's own numbers decide first, then their overlap with the orders the listing allows
    // in context.dateOrders, then the preferred order if the numbers allow it. Otherwise the date
    // is invalid rather than guessed.
    const int mask = possibleOrders(a, b, c, allowed);
    int order = singleOrder(mask);
    if (!order)
        order = singleOrder(mask & context.dateOrders);
    if (!order && preferred && (mask & preferred))
        order = preferred;
    return order ? orderedDate(order, a, b, c) : QDate();
}

namespace {

struct MonthName
{
    // Lower-case name, matched against listing text without regard to case.
    const char16_t *name;
    int month;
};

// Abbreviations and names as `ls` and servers print them in English and the languages met
// on public servers (German, French, Spanish, Italian, Portuguese, Dutch, Swedish, Polish,
// Czech, Hungarian, Finnish, Russian).
const MonthName monthNames[] = {
    {u"jan", 1}, {u"january", 1}, {u"janv", 1}, {u"janvier", 1}, {u"jän", 1}, {u"jänner", 1},
    {u"januar", 1}, {u"ene", 1}, {u"enero", 1}, {u"gen", 1}, {u"gennaio", 1}, {u"sty", 1},
    {u"led", 1}, {u"január", 1}, {u"tammi", 1}, {u"янв", 1}, {u"января", 1}, {u"januari", 1},
    {u"feb", 2}, {u"february", 2}, {u"fév", 2}, {u"févr", 2}, {u"février", 2}, {u"fev", 2},
    {u"febr", 2}, {u"február", 2}, {u"februar", 2}, {u"lut", 2}, {u"úno", 2}, {u"helmi", 2},
    {u"фев", 2}, {u"февр", 2}, {u"февраля", 2}, {u"febrero", 2}, {u"februari", 2},
    {u"mar", 3}, {u"march", 3}, {u"mär", 3}, {u"mrz", 3}, {u"märz", 3}, {u"mars", 3},
    {u"mrt", 3}, {u"márc", 3}, {u"március", 3}, {u"marzo", 3}, {u"bře", 3}, {u"maalis", 3},
    {u"мар", 3}, {u"марта", 3}, {u"maart", 3},
    {u"apr", 4}, {u"april", 4}, {u"avr", 4}, {u"avril", 4}, {u"abr", 4}, {u"abril", 4},
    {u"ápr", 4}, {u"április", 4}, {u"kwi", 4}, {u"dub", 4}, {u"huhti", 4}, {u"апр", 4},
    {u"апреля", 4}, {u"aprile", 4},
    {u"may", 5}, {u"mai", 5}, {u"mei", 5}, {u"maj", 5}, {u"máj", 5}, {u"május", 5},
    {u"mag", 5}, {u"maggio", 5}, {u"mayo", 5}, {u"kvě", 5}, {u"touko", 5}, {u"май", 5},
    {u"мая", 5},
    {u"jun", 6}, {u"june", 6}, {u"juin", 6}, {u"jún", 6}, {u"június", 6}, {u"juni", 6},
    {u"junio", 6}, {u"giu", 6}, {u"giugno", 6}, {u"cze", 6}, {u"čer", 6}, {u"kesä", 6},
    {u"июн", 6}, {u"июня", 6},
    {u"jul", 7}, {u"july", 7}, {u"juil", 7}, {u"juillet", 7}, {u"júl", 7}, {u"július", 7},
    {u"juli", 7}, {u"julio", 7}, {u"lug", 7}, {u"luglio", 7}, {u"lip", 7}, {u"čvc", 7},
    {u"heinä", 7}, {u"июл", 7}, {u"июля", 7},
    {u"aug", 8}, {u"august", 8}, {u"août", 8}, {u"aout", 8}, {u"ago", 8}, {u"agosto", 8},
    {u"augusztus", 8}, {u"augustus", 8}, {u"sie", 8}, {u"srp", 8}, {u"elo", 8}, {u"авг", 8},
    {u"августа", 8},
    {u"sep", 9}, {u"sept", 9}, {u"september", 9}, {u"septembre", 9}, {u"szept", 9},
    {u"szeptember", 9}, {u"set", 9}, {u"settembre", 9}, {u"septiembre", 9}, {u"wrz", 9},
    {u"zář", 9}, {u"syys", 9}, {u"сен", 9}, {u"сент", 9}, {u"сентября", 9},
    {u"oct", 10}, {u"october", 10}, {u"octobre", 10}, {u"okt", 10}, {u"október", 10},
    {u"oktober", 10}, {u"ott", 10}, {u"ottobre", 10}, {u"out", 10}, {u"octubre", 10},
    {u"paź", 10}, {u"říj", 10}, {u"loka", 10}, {u"окт", 10}, {u"октября", 10},
    {u"nov", 11}, {u"november", 11}, {u"novembre", 11}, {u"noviembre", 11}, {u"lis", 11},
    {u"marras", 11}, {u"ноя", 11}, {u"нояб", 11}, {u"ноября", 11},
    {u"dec", 12}, {u"december", 12}, {u"déc", 12}, {u"décembre", 12}, {u"dez", 12},
    {u"dezember", 12}, {u"dic", 12}, {u"dicembre", 12}, {u"diciembre", 12}, {u"gru", 12},
    {u"pro", 12}, {u"joulu", 12}, {u"дек", 12}, {u"декабря", 12},
};

} // namespace

int monthFromName(QStringView s)
{
    // One trailing comma and then one trailing dot are stripped, so "Apr,", "févr." and "Jan.,"
    // all match.
    if (s.endsWith(QLatin1Char(',')))
        s.chop(1);
    if (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    // The word must be 3 to 12 characters long and start with a letter.
    if (s.size() < 3 || s.size() > 12 || !s.front().isLetter())
        return 0;
    // Only a whole-word match counts, and the first entry found gives the month, so "Janu" or
    // "JUI" give 0.
    for (const MonthName &m : monthNames)
        if (s.compare(QStringView(m.name), Qt::CaseInsensitive) == 0)
            return m.month;
    return 0;
}

QDateTime dateAndClock(const QDate &date, int hour, int minute)
{
    if (!date.isValid())
        return {};
    // "24:00" on 31 December becomes midnight on 1 January of the next year, because addDays
    // carries over.
    if (hour == 24)
        return QDateTime(date.addDays(1), QTime(0, 0));
    return QDateTime(date, QTime(hour, minute));
}

QDateTime recentDate(int month, int day, int hour, int minute, const QDateTime &now)
{
    const QDateTime limit = now.addDays(1);
    // Back from next year: 29 February waits for a leap year.
    for (int year = now.date().year() + 1; year > now.date().year() - 9; --year) {
        const QDateTime when = dateAndClock(QDate(year, month, day), hour, minute);
        // A date is taken when it is no more than a day after now. "Mar 11 10:00" read with now at
        // Mar 10 12:00 stays in now's year, but read at Mar 9 12:00 it falls back a year.
        if (when.isValid() && when <= limit)
            return when;
    }
    // Empty when none of the ten years fit.
    return {};
}

} // namespace FtpListingText
