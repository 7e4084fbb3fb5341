#include "FtpListing.h"

#include "FtpListingText.h"

#include <QDate>
#include <QStringView>
#include <QTime>

#include <array>
#include <functional>
#include <list>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

using namespace FtpListingText;

namespace {

// DOS servers may group digits: "9,730".
std::optional<qint64> toGroupedSize(QStringView s)
{
    if (!s.contains(QLatin1Char(',')))
        return toSize(s);
    const auto groups = s.split(QLatin1Char(','));
    QString digits;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        if (!allDigits(groups[i], i == 0 ? 1 : 3, 3))
            return std::nullopt;
        digits += groups[i];
    }
    return toSize(digits);
}

// "33.5k", "12M": sizes some servers print with a binary unit.
std::optional<qint64> toUnitSize(QStringView s)
{
    static const QLatin1String units("KMGT");
    if (s.size() < 2)
        return std::nullopt;
    const qsizetype unit = units.indexOf(s.back().toUpper());
    QStringView number = s.chopped(1);
    const qsizetype dot = number.indexOf(QLatin1Char('.'));
    // Six digits before the unit at most: people's sizes, and no overflow below 2^63.
    if (unit < 0 || !allDigits(number.left(dot < 0 ? number.size() : dot), 1, 6)
        || (dot >= 0 && !allDigits(number.mid(dot + 1), 1, 3)))
        return std::nullopt;
    const double value = number.toString().toDouble() * std::pow(1024.0, double(unit + 1));
    return static_cast<qint64>(std::llround(value));
}

bool isDay(QStringView s)
{
    if (s.endsWith(QLatin1Char('.')) || s.endsWith(QLatin1Char(',')))
        s.chop(1);
    return allDigits(s, 1, 2) && s.toInt() >= 1 && s.toInt() <= 31;
}

int dayOf(QStringView s)
{
    if (s.endsWith(QLatin1Char('.')) || s.endsWith(QLatin1Char(',')))
        s.chop(1);
    return s.toInt();
}

bool isTimeOrYear(QStringView s)
{
    return isClock(s) || allDigits(s, 4, 4);
}

// Digits followed by one of the given suffix characters ("3月", "6일"); the digits, or empty.
QStringView numberWithSuffix(QStringView s, const char16_t *suffixes)
{
    if (s.size() < 2)
        return {};
    const QStringView digits = s.chopped(1);
    if (!allDigits(digits, 1, 4))
        return {};
    for (const char16_t *p = suffixes; *p; ++p)
        if (s.back() == QChar(*p))
            return digits;
    return {};
}

// Splits "a-b-c" (or "a-b") at `sep` into parts that are all digits of the given lengths.
bool splitNumbers(QStringView s, QChar sep, std::initializer_list<std::pair<int, int>> lens,
                  std::array<QStringView, 3> &parts)
{
    const auto pieces = s.split(sep);
    if (pieces.size() != static_cast<qsizetype>(lens.size()))
        return false;
    qsizetype i = 0;
    for (const auto &len : lens) {
        if (!allDigits(pieces[i], len.first, len.second))
            return false;
        parts[static_cast<std::size_t>(i)] = pieces[i];
        ++i;
    }
    return true;
}

bool splitDashed(QStringView s, std::initializer_list<std::pair<int, int>> lens,
                 std::array<QStringView, 3> &parts)
{
    return splitNumbers(s, QLatin1Char('-'), lens, parts);
}

// A date found in a UNIX-style line: which tokens it covers and when it says. `when` is
// invalid where the shape is clear but the date itself is not (an unknown month name).
struct DateMatch
{
    int first = -1;
    int count = 0;
    QDateTime when;
    bool namePadded = false; // blanks before the name are padding, not part of it
};

// Day, month and a clock or a year, as `ls` writes them.
QDateTime dayMonthTimeOrYear(int day, int month, QStringView timeOrYear, const QDateTime &now)
{
    int hour = 0, minute = 0;
    if (readClock(timeOrYear, &hour, &minute))
        return recentDate(month, day, hour, minute, now);
    if (!allDigits(timeOrYear, 4, 4))
        return {};
    const QDate date(timeOrYear.toInt(), month, day);
    return date.isValid() ? QDateTime(date, QTime(0, 0)) : QDateTime();
}

// A numeric date and the clock after it; an ambiguous date gives an invalid time.
QDateTime numericWithClock(const QDate &date, QStringView clock)
{
    int hour = 0, minute = 0;
    if (!readClock(clock, &hour, &minute))
        return {};
    return dateAndClock(date, hour, minute);
}

// Dates with a month name: "Mar  5 14:07", "29 Jul 2014", "Oct 08, 2002 09:47",
// "2009. márc. 4.", "01-jun-99".
std::optional<DateMatch> matchNamedMonth(const Line &line, int i, const QDateTime &now)
{
    const QStringView a = line.at(i), b = line.at(i + 1), c = line.at(i + 2), d = line.at(i + 3);
    if (const int month = monthFromName(a); month && isDay(b)) {
        int hour = 0, minute = 0;
        if (b.endsWith(QLatin1Char(',')) && allDigits(c, 4, 4) && readClock(d, &hour, &minute))
            return DateMatch{i, 4, dateAndClock(QDate(c.toInt(), month, dayOf(b)), hour, minute)};
        if (isTimeOrYear(c))
            return DateMatch{i, 3, dayMonthTimeOrYear(dayOf(b), month, c, now)};
    }
    if (const int month = monthFromName(b); month && isDay(a) && isTimeOrYear(c))
        return DateMatch{i, 3, dayMonthTimeOrYear(dayOf(a), month, c, now)};
    // "3 29 03:26": the month as a number, only with a clock
    if (allDigits(a, 1, 2) && a.toInt() >= 1 && a.toInt() <= 12 && isDay(b) && isClock(c))
        return DateMatch{i, 3, dayMonthTimeOrYear(dayOf(b), a.toInt(), c, now)};
    // "2009. márc. 4.": the year first only with its dot, or a size and a day would do
    const QStringView year = a.chopped(a.endsWith(QLatin1Char('.')) ? 1 : 0);
    if (const int month = monthFromName(b);
        month && a.endsWith(QLatin1Char('.')) && allDigits(year, 4, 4) && isDay(c)) {
        const QDate date(year.toInt(), month, dayOf(c));
        int hour = 0, minute = 0;
        if (readClock(d, &hour, &minute))
            return DateMatch{i, 4, dateAndClock(date, hour, minute)};
        return DateMatch{i, 3, date.isValid() ? QDateTime(date, QTime(0, 0)) : QDateTime()};
    }
    // "01-jun-99", "01-jun-1999", with or without a clock
    const auto parts = a.split(QLatin1Char('-'));
    if (parts.size() == 3 && isDay(parts[0]) && monthFromName(parts[1])
        && (allDigits(parts[2], 2, 2) || allDigits(parts[2], 4, 4))) {
        const int y = parts[2].size() == 2 ? twoDigitYear(parts[2].toInt()) : parts[2].toInt();
        const QDate date(y, monthFromName(parts[1]), parts[0].toInt());
        if (isClock(b))
            return DateMatch{i, 2, numericWithClock(date, b)};
        return DateMatch{i, 1, date.isValid() ? QDateTime(date, QTime(0, 0)) : QDateTime()};
    }
    return std::nullopt;
}

// "3月 2 2003", "8月 17日 20:10", "2005년  1월  6일"
std::optional<DateMatch> matchCjk(const Line &line, int i, const QDateTime &now)
{
    const QStringView a = line.at(i), b = line.at(i + 1), c = line.at(i + 2);
    if (const QStringView m = numberWithSuffix(a, u"月월"); !m.isEmpty()) {
        QStringView d = numberWithSuffix(b, u"日일");
        if (d.isEmpty() && isDay(b))
            d = b;
        if (!d.isEmpty() && isTimeOrYear(c))
            return DateMatch{i, 3, dayMonthTimeOrYear(d.toInt(), m.toInt(), c, now)};
    }
    if (const QStringView y = numberWithSuffix(a, u"年년"); !y.isEmpty()) {
        const QStringView m = numberWithSuffix(b, u"月월");
        const QStringView d = numberWithSuffix(c, u"日일");
        if (!m.isEmpty() && !d.isEmpty()) {
            const QDate date(y.toInt(), m.toInt(), d.toInt());
            return DateMatch{i, 3, date.isValid() ? QDateTime(date, QTime(0, 0)) : QDateTime()};
        }
    }
    return std::nullopt;
}

// "2005-04-08 11:22", "1999/10/12 17:12", "09-26 13:45", "09-26 2000", "24-04-2003 17:12",
// "24.04.2003 17:12"
std::optional<DateMatch> matchNumeric(const Line &line, int i, const ListingContext &context)
{
    const QStringView a = line.at(i), b = line.at(i + 1);
    std::array<QStringView, 3> p;
    if ((splitDashed(a, {{4, 4}, {1, 2}, {1, 2}}, p)
         || splitNumbers(a, QLatin1Char('/'), {{4, 4}, {1, 2}, {1, 2}}, p))
        && isLongClock(b) && isClock(b.left(b.lastIndexOf(QLatin1Char(':'))))) {
        // "--full-iso": seconds, a fraction and a zone after the clock
        const QDate date(p[0].toInt(), p[1].toInt(), p[2].toInt());
        const QStringView zone = line.at(i + 2);
        const bool hasZone = zone.size() == 5 && (zone[0] == QLatin1Char('+') || zone[0] == QLatin1Char('-'))
                             && allDigits(zone.mid(1), 4, 4);
        return DateMatch{i, hasZone ? 3 : 2, numericWithClock(date, b)};
    }
    if ((splitDashed(a, {{4, 4}, {1, 2}, {1, 2}}, p)
         || splitNumbers(a, QLatin1Char('/'), {{4, 4}, {1, 2}, {1, 2}}, p))
        && isClock(b))
        return DateMatch{i, 2, numericWithClock(QDate(p[0].toInt(), p[1].toInt(), p[2].toInt()), b)};
    if (splitDashed(a, {{1, 2}, {1, 2}}, p)) {
        const int month = p[0].toInt(), day = p[1].toInt();
        int hour = 0, minute = 0;
        if (allDigits(b, 4, 4)) {
            const QDate date(b.toInt(), month, day);
            return DateMatch{i, 2, date.isValid() ? QDateTime(date, QTime(0, 0)) : QDateTime()};
        }
        if (readClock(b, &hour, &minute))
            return DateMatch{i, 2, recentDate(month, day, hour, minute, context.now)};
    }
    if (splitNumbers(a, QLatin1Char('.'), {{4, 4}, {2, 2}, {2, 2}}, p)) {
        const QDate date(p[0].toInt(), p[1].toInt(), p[2].toInt());
        return DateMatch{i, 1, date.isValid() ? QDateTime(date, QTime(0, 0)) : QDateTime(), true};
    }
    if ((splitDashed(a, {{1, 2}, {1, 2}, {4, 4}}, p)
         || splitNumbers(a, QLatin1Char('.'), {{1, 2}, {1, 2}, {4, 4}}, p))
        && isClock(b)) {
        const int orders = a.contains(QLatin1Char('.')) ? DayMonthYear : MonthDayYear | DayMonthYear;
        return DateMatch{i, 2, numericWithClock(numericDate(p[0], p[1], p[2], orders, context), b)};
    }
    return std::nullopt;
}

std::optional<DateMatch> matchStrictDate(const Line &line, int i, const ListingContext &context)
{
    if (auto m = matchNamedMonth(line, i, context.now))
        return m;
    if (auto m = matchCjk(line, i, context.now))
        return m;
    return matchNumeric(line, i, context);
}

// A month name in a language not known here: the date is not understood, the fields
// around it are.
std::optional<DateMatch> matchLooseDate(const Line &line, int i)
{
    const QStringView a = line.at(i), b = line.at(i + 1), c = line.at(i + 2);
    if (!isTimeOrYear(c))
        return std::nullopt;
    auto notNumber = [](QStringView s) { return !allDigits(s, 1, s.size()); };
    if ((isDay(b) && notNumber(a)) || (isDay(a) && notNumber(b)))
        return DateMatch{i, 3, QDateTime()};
    return std::nullopt;
}

bool isSizeLike(QStringView s)
{
    return (!s.isEmpty() && isDigit(s.back())) || toUnitSize(s);
}

// The leftmost date preceded by something that can hold a size; well-known shapes first.
std::optional<DateMatch> findUnixDate(const Line &line, const ListingContext &context)
{
    for (int i = 2; i < line.count(); ++i)
        if (isSizeLike(line.at(i - 1)))
            if (auto m = matchStrictDate(line, i, context))
                return m;
    for (int i = 2; i < line.count(); ++i)
        if (toSize(line.at(i - 1)))
            if (auto m = matchLooseDate(line, i))
                return m;
    return std::nullopt;
}

// "name -> target": the link's name and target; a target without a "." after its last "/"
// is taken for a folder, as is a link whose target is not listed.
void applyLink(CFtpFile &file, QStringView nameField)
{
    const qsizetype arrow = nameField.indexOf(QLatin1String(" -> "));
    if (arrow < 0) {
        file.setFileName(nameField.toString());
        file.setIsDirectory(true);
        return;
    }
    const QStringView target = nameField.mid(arrow + 4);
    file.setFileName(nameField.left(arrow).toString());
    file.setFilePath(target.toString());
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    file.setIsDirectory(!target.mid(slash + 1).contains(QLatin1Char('.')));
}

void finishUnix(CFtpFile &file, QStringView nameField)
{
    const QString permissions = file.Permissions();
    file.setIsDirectory(permissions.startsWith(QLatin1Char('d')));
    if (permissions.startsWith(QLatin1Char('l')))
        applyLink(file, nameField);
    else
        file.setFileName(nameField.toString());
}

bool isDotEntry(const CFtpFile &file)
{
    return file.FileName() == QLatin1String(".") || file.FileName() == QLatin1String("..");
}

// "drwxr-xr-x", "-rw-------+", "drwxrwx" (HylaFAX), "d" of NetWare. The link count may run
// into it: "drwxr-x---+1464". Returns the length of the permissions, 0 if none.
qsizetype permissionsLength(QStringView s)
{
    static const QLatin1String types("-dlcbpsDn");
    static const QLatin1String modes("rwxsStTlL-");
    if (s.isEmpty() || !types.contains(s[0]))
        return 0;
    qsizetype n = 1;
    while (n < s.size() && n < 10 && modes.contains(s[n]))
        ++n;
    if (n != 7 && n != 10)
        return 0;
    if (n < s.size() && (s[n] == QLatin1Char('+') || s[n] == QLatin1Char('@')
                         || s[n] == QLatin1Char('.')))
        ++n;
    if (n < s.size() && !allDigits(s.mid(n), 1, 10))
        return 0;
    return n;
}

bool isNetWare(const Line &line)
{
    const QStringView t = line.at(1);
    return (line.at(0) == QLatin1String("d") || line.at(0) == QLatin1String("-"))
           && t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'));
}

bool isUnixLine(const Line &line)
{
    return permissionsLength(line.at(0)) > 0 || isNetWare(line);
}

// Owner is the first word; the group is what stands between owner and size, as written.
// A group name that the size ran into ("ftpadmin125435904") is split off.
void readOwnerGroupSize(const Line &line, int next, int sizeIndex, CFtpFile &file)
{
    QStringView sizeText = line.at(sizeIndex);
    QStringView groupTail;
    if (!toSize(sizeText) && !toUnitSize(sizeText)) {
        qsizetype d = sizeText.size();
        while (d > 0 && isDigit(sizeText[d - 1]))
            --d;
        if (d > 0 && d < sizeText.size() && sizeText[d - 1].isLetter()) {
            groupTail = sizeText.left(d);
            sizeText = sizeText.mid(d);
        }
    }
    if (const auto size = toSize(sizeText))
        file.setFileSize(*size);
    else if (const auto unitSize = toUnitSize(sizeText))
        file.setFileSize(*unitSize);

    const int lastOwnerGroup = sizeIndex - 1;
    if (next <= lastOwnerGroup) {
        file.setOwner(line.at(next).toString());
        QString group = line.span(next + 1, lastOwnerGroup).toString();
        if (!groupTail.isEmpty())
            group = (group.isEmpty() ? QString() : group + QLatin1Char(' ')) + groupTail.toString();
        file.setGroup(group);
    } else if (!groupTail.isEmpty()) {
        file.setOwner(groupTail.toString());
    }
}

// Permissions and the link count; the index of the owner's token.
int readPermissions(const Line &line, int sizeIndex, bool *netware, CFtpFile &file)
{
    *netware = isNetWare(line);
    if (*netware) {
        file.setPermissions(line.span(0, 1).toString());
        return 2;
    }
    const QStringView first = line.at(0);
    const qsizetype length = permissionsLength(first);
    file.setPermissions(first.left(length).toString());
    if (length < first.size())
        return 1; // the link count ran into the permissions
    return allDigits(line.at(1), 1, 10) && 1 < sizeIndex - 1 ? 2 : 1;
}

// A UNIX-style line whose date was found: everything else is read around it.
std::optional<CFtpFile> parseUnix(const Line &line, const DateMatch &date)
{
    CFtpFile file;
    bool netware = false;
    const int sizeIndex = date.first - 1;
    const int next = readPermissions(line, sizeIndex, &netware, file);
    readOwnerGroupSize(line, next, sizeIndex, file);
    if (date.when.isValid())
        file.setLastWriteTime(date.when);

    QStringView name = line.afterOneBlank(date.first + date.count - 1);
    if (netware || date.namePadded) // NetWare pads before the name
        while (name.startsWith(QLatin1Char(' ')))
            name = name.mid(1);
    if (name.isEmpty())
        return std::nullopt;
    finishUnix(file, name);
    if (file.FileName().isEmpty())
        return std::nullopt;
    return file;
}

// Servers that print no date: "drwxr-xr-x 3 slopri devlab 512 name". Taken only from a
// listing in which no line has a date, since a date of an unknown shape would otherwise
// end up in the name.
std::optional<CFtpFile> parseUnixWithoutDate(const Line &line)
{
    if (line.count() < 6 || permissionsLength(line.at(0)) != line.at(0).size()
        || !allDigits(line.at(1), 1, 10) || !toSize(line.at(4)))
        return std::nullopt;
    // A clock, a year or a month name after the size is a date not understood, and so is
    // a number before more words.
    if (line.count() > 6 && isDigit(line.at(5).front()))
        return std::nullopt;
    for (int i = 5; i < line.count(); ++i)
        if (isTimeOrYear(line.at(i)) || monthFromName(line.at(i)))
            return std::nullopt;
    CFtpFile file;
    file.setPermissions(line.at(0).toString());
    file.setOwner(line.at(2).toString());
    file.setGroup(line.at(3).toString());
    file.setFileSize(*toSize(line.at(4)));
    finishUnix(file, line.afterOneBlank(4));
    if (file.FileName().isEmpty())
        return std::nullopt;
    return file;
}

// "03-05-13 02:07PM": months first unless the listing says otherwise; "2002-09-02 17:03".
QDateTime dosDateTime(QStringView dateText, QStringView timeText, const ListingContext &context)
{
    std::array<QStringView, 3> p;
    QDate date;
    if (splitDashed(dateText, {{4, 4}, {1, 2}, {1, 2}}, p))
        date = QDate(p[0].toInt(), p[1].toInt(), p[2].toInt());
    else if (splitDashed(dateText, {{1, 2}, {1, 2}, {2, 4}}, p) && p[2].size() != 3)
        date = numericDate(p[0], p[1], p[2], MonthDayYear | DayMonthYear, context, MonthDayYear);
    QStringView clock = timeText;
    int addHours = -1; // -1: 24-hour clock
    if (clock.endsWith(QLatin1String("AM"), Qt::CaseInsensitive)) {
        addHours = 0;
        clock.chop(2);
    } else if (clock.endsWith(QLatin1String("PM"), Qt::CaseInsensitive)) {
        addHours = 12;
        clock.chop(2);
    }
    if (!isClock(clock) || !date.isValid())
        return {};
    const qsizetype colon = clock.indexOf(QLatin1Char(':'));
    int hour = clock.left(colon).toInt();
    const int minute = clock.mid(colon + 1).toInt();
    if (addHours >= 0) {
        if (hour < 1 || hour > 12)
            return {};
        hour = hour % 12 + addHours;
    }
    const QTime time(hour, minute);
    return time.isValid() ? QDateTime(date, time) : QDateTime();
}

bool isDosDate(QStringView d)
{
    std::array<QStringView, 3> p;
    return splitDashed(d, {{1, 2}, {1, 2}, {2, 2}}, p) || splitDashed(d, {{1, 2}, {1, 2}, {4, 4}}, p)
           || splitDashed(d, {{4, 4}, {1, 2}, {1, 2}}, p);
}

bool isDosLine(const Line &line)
{
    QStringView t = line.at(1);
    if (t.endsWith(QLatin1String("AM"), Qt::CaseInsensitive)
        || t.endsWith(QLatin1String("PM"), Qt::CaseInsensitive))
        t.chop(2);
    return line.count() >= 4 && isDosDate(line.at(0)) && isClock(t)
           && (line.at(2) == QLatin1String("<DIR>") || toGroupedSize(line.at(2)));
}

// Date, time, <DIR> or size, name. The name starts at its first non-blank (the column
// before it is padded differently by different servers) and keeps every blank after that.
CFtpFile parseDos(const Line &line, const ListingContext &context)
{
    CFtpFile file;
    if (line.at(2) == QLatin1String("<DIR>"))
        file.setIsDirectory(true);
    else
        file.setFileSize(*toGroupedSize(line.at(2)));
    const QDateTime when = dosDateTime(line.at(0), line.at(1), context);
    if (when.isValid())
        file.setLastWriteTime(when);
    file.setFileName(line.restFrom(3).toString());
    return file;
}

// Nothing but blanks, TABs and control characters.
bool isBlank(QStringView raw)
{
    for (QChar c : raw)
        if (!(c.isSpace() || c.category() == QChar::Other_Control))
            return false;
    return true;
}

// The orders a line's numeric date allows, for the listing's vote.
int lineDateOrders(const Line &line)
{
    if (isDosLine(line)) {
        std::array<QStringView, 3> p;
        if (splitDashed(line.at(0), {{1, 2}, {1, 2}, {2, 4}}, p))
            return possibleOrders(p[0], p[1], p[2], MonthDayYear | DayMonthYear);
        return 0;
    }
    return ibmIDateOrders(line);
}

// Lines as views of the text; joined lines live in `storage`.
using Lines = std::vector<QStringView>;

Lines splitLines(const QString &text)
{
    Lines lines;
    const QStringView all(text);
    qsizetype pos = 0;
    while (pos < all.size()) {
        qsizetype eol = all.indexOf(QLatin1Char('\n'), pos);
        if (eol < 0)
            eol = all.size();
        QStringView raw = all.mid(pos, eol - pos);
        pos = eol + 1;
        // CR CR LF: some servers end lines twice.
        while (raw.endsWith(QLatin1Char('\r')))
            raw.chop(1);
        lines.push_back(raw);
    }
    return lines;
}

// VMS puts a long name alone on its line and the rest of the entry on the next.
void joinVmsEntries(Lines &lines, std::list<QString> &storage)
{
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const Line name(lines[i]);
        if (name.count() != 1 || !isVmsName(name.at(0)))
            continue;
        const Line rest(lines[i + 1]);
        if (rest.count() < 2 || isVmsName(rest.at(0)) || !isDigit(rest.at(0).front()))
            continue;
        QString joined = name.at(0).toString() + QLatin1Char(' ') + rest.restFrom(0).toString();
        CFtpFile file;
        if (!readVms(Line(joined), file))
            continue; // the two lines stay as they came
        storage.push_back(std::move(joined));
        lines[i] = storage.back();
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
}

ListingContext readContext(const Lines &lines, const QDateTime &now, bool *anyUnixDate)
{
    ListingContext context;
    context.now = now;
    int orders = MonthDayYear | DayMonthYear | YearMonthDay;
    *anyUnixDate = false;
    for (QStringView text : lines) {
        if (isBlank(text))
            continue;
        const Line line(text);
        if (isMemberHeader(line))
            context.memberList = true;
        if (const int lineOrders = lineDateOrders(line))
            orders &= lineOrders;
        if (!*anyUnixDate && isUnixLine(line) && findUnixDate(line, context))
            *anyUnixDate = true;
    }
    context.dateOrders = orders;
    return context;
}

enum class LineResult { Entry, Nothing, NotUnderstood };

LineResult readLine(QStringView text, const ListingContext &context, bool unixDatesSeen,
                    CFtpFile &file)
{
    if (isBlank(text))
        return LineResult::Nothing;
    const Line line(text);
    if (line.restFrom(0).left(5).compare(QLatin1String("total"), Qt::CaseInsensitive) == 0
        || isHeaderLine(line))
        return LineResult::Nothing;
    if (readEplf(text, file))
        return LineResult::Entry;
    bool skip = false;
    file = CFtpFile();
    if (readFacts(text, file, &skip))
        return skip ? LineResult::Nothing : LineResult::Entry;
    file = CFtpFile();
    if (isUnixLine(line)) {
        std::optional<CFtpFile> unix;
        if (const auto date = findUnixDate(line, context))
            unix = parseUnix(line, *date);
        else if (!unixDatesSeen)
            unix = parseUnixWithoutDate(line);
        if (!unix)
            return LineResult::NotUnderstood;
        file = *unix;
        return isDotEntry(file) ? LineResult::Nothing : LineResult::Entry;
    }
    if (isDosLine(line)) {
        file = parseDos(line, context);
        return LineResult::Entry;
    }
    // The other families; each reader starts from an empty entry.
    const std::function<bool(CFtpFile &)> readers[] = {
        [&](CFtpFile &f) { return readVms(line, f); },
        [&](CFtpFile &f) { return readIbmI(line, context, f); },
        [&](CFtpFile &f) { return readVShell(line, f); },
        [&](CFtpFile &f) { return readOs2(line, context, f); },
        [&](CFtpFile &f) { return readMvs(line, context, f); },
    };
    for (const auto &read : readers) {
        file = CFtpFile();
        if (read(file))
            return LineResult::Entry;
    }
    return LineResult::NotUnderstood;
}

} // namespace

namespace FtpListing {

QDateTime BuildListingDate(const QString &day, const QString &month, const QString &timeOrYear,
                           bool *ok, const QDateTime &now)
{
    if (ok)
        *ok = false;
    static const std::array<const char *, 12> names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    bool converted = false;
    int monthNumber = 0;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (month == QLatin1String(names[i]))
            monthNumber = static_cast<int>(i) + 1;
    if (monthNumber == 0) {
        monthNumber = month.toShort(&converted);
        if (!converted)
            return {};
    }
    const int dayNumber = day.toShort(&converted);
    if (!converted)
        return {};
    // Out-of-range months and days carry over: month 13 is January of the next year.
    auto carried = [&](int year) {
        return QDate(year, 1, 1).addMonths(monthNumber - 1).addDays(dayNumber - 1);
    };
    QDateTime result;
    int hour = 0, minute = 0;
    if (readClock(timeOrYear, &hour, &minute)) {
        const QDateTime limit = now.isValid() ? now : QDateTime::currentDateTime();
        for (int year = limit.date().year() + 1; year > limit.date().year() - 2; --year) {
            result = dateAndClock(carried(year), hour, minute);
            if (result.isValid() && result <= limit.addDays(1))
                break;
        }
    } else {
        const int year = timeOrYear.toShort(&converted);
        if (!converted)
            return {};
        const QDate date = carried(year);
        if (date.isValid())
            result = QDateTime(date, QTime(0, 0));
    }
    if (!result.isValid())
        return {};
    if (ok)
        *ok = true;
    return result;
}

CFtpFiles *ParseDirectoryListing(const QString &text, const QDateTime &now)
{
    auto files = std::make_unique<CFtpFiles>();
    Lines lines = splitLines(text);
    std::list<QString> joined;
    joinVmsEntries(lines, joined);
    bool unixDatesSeen = false;
    const ListingContext context = readContext(
        lines, now.isValid() ? now : QDateTime::currentDateTime(), &unixDatesSeen);
    for (QStringView line : lines) {
        CFtpFile file;
        switch (readLine(line, context, unixDatesSeen, file)) {
        case LineResult::Entry: {
            const QString key = file.FileName();
            files->Add(std::move(file), key);
            break;
        }
        case LineResult::NotUnderstood:
            files->AddUnreadLine(line.toString());
            break;
        case LineResult::Nothing:
            break;
        }
    }
    return files.release();
}

CFtpFiles *ParseMachineListing(const QString &text)
{
    auto files = std::make_unique<CFtpFiles>();
    for (QStringView line : splitLines(text)) {
        if (isBlank(line))
            continue;
        CFtpFile file;
        bool skip = false;
        if (!readFacts(line, file, &skip)) {
            files->AddUnreadLine(line.toString());
        } else if (!skip) {
            const QString key = file.FileName();
            files->Add(std::move(file), key);
        }
    }
    return files.release();
}

} // namespace FtpListing
