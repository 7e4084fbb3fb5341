#include "FtpListing.h"

#include <QDate>
#include <QStringView>
#include <QTime>

#include <array>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace {

// A run of non-blank characters and where it sits in the line, so that names can be taken
// from the line as written instead of being rebuilt from tokens.
struct Token
{
    qsizetype start;
    qsizetype end; // one past the last character
};

class Line
{
public:
    explicit Line(QStringView text) : m_text(text)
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

    int count() const { return static_cast<int>(m_tokens.size()); }
    QStringView at(int i) const
    {
        if (i < 0 || i >= count())
            return {};
        const Token &t = m_tokens[static_cast<std::size_t>(i)];
        return m_text.mid(t.start, t.end - t.start);
    }
    // From the first character of token i to the end of the line.
    QStringView restFrom(int i) const
    {
        if (i < 0 || i >= count())
            return {};
        return m_text.mid(m_tokens[static_cast<std::size_t>(i)].start);
    }
    // What follows token i after exactly one blank, blanks included.
    QStringView afterOneBlank(int i) const
    {
        const qsizetype pos = m_tokens[static_cast<std::size_t>(i)].end + 1;
        return pos < m_text.size() ? m_text.mid(pos) : QStringView();
    }
    // From the start of token first to the end of token last, inner blanks as written.
    QStringView span(int first, int last) const
    {
        if (first > last || first < 0 || last >= count())
            return {};
        const qsizetype start = m_tokens[static_cast<std::size_t>(first)].start;
        return m_text.mid(start, m_tokens[static_cast<std::size_t>(last)].end - start);
    }

private:
    QStringView m_text;
    std::vector<Token> m_tokens;
};

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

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
    if (!allDigits(s, 1, 19))
        return std::nullopt;
    bool ok = false;
    const qint64 v = s.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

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

bool isEnglishMonth(QStringView s)
{
    static const std::array<const char *, 12> names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (const char *name : names)
        if (s == QLatin1String(name))
            return true;
    return false;
}

bool isDay(QStringView s)
{
    return allDigits(s, 1, 2) && s.toInt() >= 1 && s.toInt() <= 31;
}

bool isClock(QStringView s)
{
    const qsizetype colon = s.indexOf(QLatin1Char(':'));
    return colon > 0 && allDigits(s.left(colon), 1, 2) && allDigits(s.mid(colon + 1), 2, 2);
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

// Splits "a-b-c" (or "a-b") into parts that are all digits of the given lengths.
bool splitDashed(QStringView s, std::initializer_list<std::pair<int, int>> lens,
                 std::array<QStringView, 3> &parts)
{
    const auto pieces = s.split(QLatin1Char('-'));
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

// A date found in a UNIX-style line: which tokens it covers and the fields it gives.
struct DateMatch
{
    int first = -1;
    int count = 0;
    QString day;
    QString month;
    QString timeOrYear;
};

// Date shapes servers really send, tried at token i. The size sits right before.
std::optional<DateMatch> matchStrictDate(const Line &line, int i)
{
    const QStringView a = line.at(i), b = line.at(i + 1), c = line.at(i + 2);
    auto make = [i](int count, QStringView day, QStringView month, QStringView toy) {
        return DateMatch{i, count, day.toString(), month.toString(), toy.toString()};
    };
    // "Mar  5 14:07", "Dec 31  2012"
    if (isEnglishMonth(a) && isDay(b) && isTimeOrYear(c))
        return make(3, b, a, c);
    // "29 Jul 02:27"
    if (isDay(a) && isEnglishMonth(b) && isTimeOrYear(c))
        return make(3, a, b, c);
    // "3月 2 2003", "8月 17日 20:10"
    if (const QStringView m = numberWithSuffix(a, u"月월"); !m.isEmpty()) {
        QStringView d = numberWithSuffix(b, u"日일");
        if (d.isEmpty() && isDay(b))
            d = b;
        if (!d.isEmpty() && isTimeOrYear(c))
            return make(3, d, m, c);
    }
    // "2005년  1월  6일"
    if (const QStringView y = numberWithSuffix(a, u"年년"); !y.isEmpty()) {
        const QStringView m = numberWithSuffix(b, u"月월");
        const QStringView d = numberWithSuffix(c, u"日일");
        if (!m.isEmpty() && !d.isEmpty())
            return make(3, d, m, y);
    }
    std::array<QStringView, 3> p;
    // "2005-04-08 11:22"
    if (splitDashed(a, {{4, 4}, {1, 2}, {1, 2}}, p) && isClock(b))
        return make(2, p[2], p[1], p[0]);
    // "09-26 2000"
    if (splitDashed(a, {{1, 2}, {1, 2}}, p) && allDigits(b, 4, 4))
        return make(2, p[1], p[0], b);
    return std::nullopt;
}

// Month names in other languages: the date is not understood, but the fields around it are.
std::optional<DateMatch> matchLooseDate(const Line &line, int i)
{
    const QStringView a = line.at(i), b = line.at(i + 1), c = line.at(i + 2);
    if (!isTimeOrYear(c))
        return std::nullopt;
    if (isDay(b) && !allDigits(a, 1, a.size()))
        return DateMatch{i, 3, b.toString(), a.toString(), c.toString()};
    if (isDay(a) && !allDigits(b, 1, b.size()))
        return DateMatch{i, 3, a.toString(), b.toString(), c.toString()};
    return std::nullopt;
}

bool endsWithDigit(QStringView s)
{
    return !s.isEmpty() && isDigit(s.back());
}

// The leftmost date preceded by something that can hold a size; well-known shapes first.
std::optional<DateMatch> findUnixDate(const Line &line)
{
    for (int i = 2; i < line.count(); ++i)
        if (endsWithDigit(line.at(i - 1)))
            if (auto m = matchStrictDate(line, i))
                return m;
    for (int i = 2; i < line.count(); ++i)
        if (toSize(line.at(i - 1)))
            if (auto m = matchLooseDate(line, i))
                return m;
    return std::nullopt;
}

void setDate(CFtpFile &file, const QString &day, const QString &month, const QString &timeOrYear)
{
    bool ok = false;
    const QDateTime when = FtpListing::BuildListingDate(day, month, timeOrYear, &ok);
    if (ok)
        file.setLastWriteTime(when);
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

// A UNIX-style line whose date was found: everything else is read around it.
CFtpFile parseUnix(const Line &line, const DateMatch &date)
{
    CFtpFile file;
    int next = 1;
    QStringView perms = line.at(0);
    bool linkCountSeen = false;
    // "drwxr-xr-x1732", "drwxr-x---+1464": the link count run into the permissions.
    if (perms.size() > 10) {
        qsizetype cut = 10;
        if (perms[cut] == QLatin1Char('+') || perms[cut] == QLatin1Char('@')
            || perms[cut] == QLatin1Char('.'))
            ++cut;
        if (cut < perms.size() && allDigits(perms.mid(cut), 1, perms.size())) {
            perms = perms.left(cut);
            linkCountSeen = true;
        }
    }
    bool netware = false;
    // NetWare: "d [RWCEAFMS] owner"
    if (line.at(1).startsWith(QLatin1Char('[')) && line.at(1).endsWith(QLatin1Char(']'))
        && 1 < date.first - 1) {
        perms = line.span(0, 1);
        next = 2;
        netware = true;
    } else if (!linkCountSeen && allDigits(line.at(1), 1, 10) && 1 < date.first - 1) {
        next = 2; // the link count, not used
    }
    file.setPermissions(perms.toString());

    const int sizeIndex = date.first - 1;
    QStringView sizeText = line.at(sizeIndex);
    QStringView groupTail; // a group name that the size ran into: "ftpadmin125435904"
    if (!toSize(sizeText)) {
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

    // Owner is the first word; the group is what stands between owner and size, as written.
    const int lastOwnerGroup = sizeIndex - 1;
    if (next <= lastOwnerGroup) {
        file.setOwner(line.at(next).toString());
        if (!groupTail.isEmpty())
            file.setGroup((next < lastOwnerGroup
                               ? line.span(next + 1, lastOwnerGroup).toString() + QLatin1Char(' ')
                               : QString())
                          + groupTail.toString());
        else
            file.setGroup(line.span(next + 1, lastOwnerGroup).toString());
    } else if (!groupTail.isEmpty()) {
        file.setOwner(groupTail.toString());
    }

    setDate(file, date.day, date.month, date.timeOrYear);

    const int lastDate = date.first + date.count - 1;
    QStringView name = line.afterOneBlank(lastDate);
    if (netware) // NetWare pads before the name
        while (name.startsWith(QLatin1Char(' ')))
            name = name.mid(1);
    finishUnix(file, name);
    return file;
}

// A line of nine or more fields with no date recognised: fields by position.
CFtpFile parseUnixByPosition(const Line &line)
{
    CFtpFile file;
    file.setPermissions(line.at(0).toString());
    file.setOwner(line.at(2).toString());
    file.setGroup(line.at(3).toString());
    if (const auto size = toSize(line.at(4)))
        file.setFileSize(*size);
    setDate(file, line.at(6).toString(), line.at(5).toString(), line.at(7).toString());
    finishUnix(file, line.afterOneBlank(7));
    return file;
}

// "03-05-13", "05-26-1995", "2002-09-02" with "02:07PM" or "17:03".
QDateTime dosDateTime(QStringView dateText, QStringView timeText)
{
    std::array<QStringView, 3> p;
    int year = 0, month = 0, day = 0;
    if (splitDashed(dateText, {{1, 2}, {1, 2}, {2, 2}}, p)) {
        // Two-digit years in the window 1930..2029.
        const int yy = p[2].toInt();
        year = yy < 30 ? 2000 + yy : 1900 + yy;
        month = p[0].toInt();
        day = p[1].toInt();
    } else if (splitDashed(dateText, {{1, 2}, {1, 2}, {4, 4}}, p)) {
        year = p[2].toInt();
        month = p[0].toInt();
        day = p[1].toInt();
    } else if (splitDashed(dateText, {{4, 4}, {1, 2}, {1, 2}}, p)) {
        year = p[0].toInt();
        month = p[1].toInt();
        day = p[2].toInt();
    } else {
        return {};
    }
    const QDate date(year, month, day);

    QStringView clock = timeText;
    int addHours = -1; // -1: 24-hour clock
    if (clock.endsWith(QLatin1String("AM"), Qt::CaseInsensitive)) {
        addHours = 0;
        clock.chop(2);
    } else if (clock.endsWith(QLatin1String("PM"), Qt::CaseInsensitive)) {
        addHours = 12;
        clock.chop(2);
    }
    if (!isClock(clock))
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
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}

bool looksLikeDosLine(const Line &line)
{
    std::array<QStringView, 3> p;
    const QStringView d = line.at(0);
    const bool dateShape = splitDashed(d, {{1, 2}, {1, 2}, {2, 2}}, p)
                           || splitDashed(d, {{1, 2}, {1, 2}, {4, 4}}, p)
                           || splitDashed(d, {{4, 4}, {1, 2}, {1, 2}}, p);
    QStringView t = line.at(1);
    if (t.endsWith(QLatin1String("AM"), Qt::CaseInsensitive)
        || t.endsWith(QLatin1String("PM"), Qt::CaseInsensitive))
        t.chop(2);
    return dateShape && isClock(t) && line.count() >= 3;
}

// DOS style, also the reading of any line that is neither: date, time, <DIR> or size, name.
// The name starts at its first non-blank (the column before it is padded differently by
// different servers) and keeps every blank after that.
CFtpFile parseDos(const Line &line)
{
    CFtpFile file;
    if (line.at(2) == QLatin1String("<DIR>"))
        file.setIsDirectory(true);
    else if (const auto size = toGroupedSize(line.at(2)))
        file.setFileSize(*size);
    const QDateTime when = dosDateTime(line.at(0), line.at(1));
    if (when.isValid())
        file.setLastWriteTime(when);
    file.setFileName(line.restFrom(3).toString());
    return file;
}

} // namespace

namespace FtpListing {

QDateTime BuildListingDate(const QString &day, const QString &month, const QString &timeOrYear,
                           bool *ok)
{
    if (ok)
        *ok = false;
    static const std::array<const char *, 12> names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    bool converted = false;
    int year = 0;
    if (timeOrYear.contains(QLatin1Char(':'))) {
        year = QDate::currentDate().year();
    } else {
        year = timeOrYear.toShort(&converted);
        if (!converted)
            return {};
    }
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
    const QDate date = QDate(year, 1, 1).addMonths(monthNumber - 1).addDays(dayNumber - 1);
    if (!date.isValid())
        return {};
    if (ok)
        *ok = true;
    return QDateTime(date, QTime(0, 0));
}

CFtpFiles *ParseDirectoryListing(const QString &text)
{
    auto files = std::make_unique<CFtpFiles>();
    const QStringView all(text);
    qsizetype pos = 0;
    while (pos < all.size()) {
        qsizetype eol = all.indexOf(QLatin1Char('\n'), pos);
        if (eol < 0)
            eol = all.size();
        QStringView raw = all.mid(pos, eol - pos);
        pos = eol + 1;
        if (raw.endsWith(QLatin1Char('\r')))
            raw.chop(1);

        // Some servers indent every line (STAT bodies): the blanks are not a field.
        const Line line(raw);
        if (line.count() == 0)
            continue;
        if (line.restFrom(0).left(5).compare(QLatin1String("total"), Qt::CaseInsensitive) == 0)
            continue;

        CFtpFile file;
        bool unixStyle = false;
        if (looksLikeDosLine(line)) {
            file = parseDos(line);
        } else if (const auto date = findUnixDate(line)) {
            file = parseUnix(line, *date);
            unixStyle = true;
        } else if (line.count() >= 9) {
            file = parseUnixByPosition(line);
            unixStyle = true;
        } else {
            file = parseDos(line);
        }
        if (unixStyle && isDotEntry(file))
            continue;
        const QString key = file.FileName();
        files->Add(std::move(file), key);
    }
    return files.release();
}

} // namespace FtpListing
