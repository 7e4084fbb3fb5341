// Readers of the listing families other than UNIX and DOS: EPLF, RFC 3659 facts, VMS,
// IBM i, OS/2 and MVS. Each takes a line only when every field it needs has the shape its
// family gives it; anything else is left to the next reader or to no entry at all.

#include "FtpListingText.h"

#include <QTimeZone>

namespace FtpListingText {

namespace {

// True only for a non-empty run of ASCII capitals A to Z, so "DIR" passes and "Dir", "D1" or an
// empty token do not. It gates IBM i object types after their "*" and the short attribute words of
// OS/2 lines.
bool isUpperWord(QStringView s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (!(c >= QLatin1Char('A') && c <= QLatin1Char('Z')))
            return false;
    return true;
}

// "20071029155301" or with a fraction, in UTC.
QDateTime factTime(QStringView s)
{
    // A fraction such as "20071029155301.123" is cut at its dot, so only whole seconds are kept.
    if (const qsizetype dot = s.indexOf(QLatin1Char('.')); dot >= 0)
        s = s.left(dot);
    // Exactly fourteen digits, year first. Any other length or a sign gives an invalid QDateTime,
    // which readFacts then leaves unset.
    if (!allDigits(s, 14, 14))
        return {};
    const QDate date(s.left(4).toInt(), s.mid(4, 2).toInt(), s.mid(6, 2).toInt());
    const QTime time(s.mid(8, 2).toInt(), s.mid(10, 2).toInt(), s.mid(12, 2).toInt());
    // QDate and QTime reject a month 13 or a minute 60 here rather than rolling them over.
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

// A link's target decides whether it is taken for a folder, as for UNIX lines.
bool targetLooksLikeFolder(QStringView target)
{
    // Only the last path component counts: "/usr/lib" ends in "lib" with no dot and is a folder,
    // while "/etc/x.conf" is a file. With no slash, lastIndexOf gives -1 and the whole target is
    // checked.
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    return !target.mid(slash + 1).contains(QLatin1Char('.'));
}

} // namespace

// Reads an EPLF line: a '+', comma-separated facts, a tab, then the name verbatim. The tab must
// sit at index 2 or later so that at least one fact character exists, and something must follow
// it. Fields are written into file as facts are met, so a line rejected by a later bad size or
// time leaves the earlier ones set on file.
bool readEplf(QStringView line, CFtpFile &file)
{
    const qsizetype tab = line.indexOf(QLatin1Char('\t'));
    if (!line.startsWith(QLatin1Char('+')) || tab < 2 || tab + 1 >= line.size())
        return false;
    bool folder = false;
    bool known = false;
    // Facts this reader does not know, such as an "i" identifier, and empty ones from doubled
    // commas match no branch and are passed over.
    for (QStringView fact : line.mid(1, tab - 1).split(QLatin1Char(','))) {
        if (fact == QLatin1String("/")) {
            folder = known = true;
        } else if (fact == QLatin1String("r")) {
            known = true;
        } else if (fact.startsWith(QLatin1Char('s'))) {
            const auto size = toSize(fact.mid(1));
            if (!size)
                return false;
            file.setFileSize(*size);
        } else if (fact.startsWith(QLatin1Char('m'))) {
            const auto seconds = toSize(fact.mid(1));
            // A time of more than 2^40 seconds after the epoch rejects the whole line.
            if (!seconds || *seconds > (Q_INT64_C(1) << 40))
                return false;
            file.setLastWriteTime(QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC));
        } else if (fact.startsWith(QLatin1String("up"))) {
            file.setPermissions(fact.mid(2).toString());
        }
    }
    // Neither "/" nor "r": nothing says what the entry is.
    if (!known)
        return false;
    // "r" alone makes a plain file, and "/" anywhere among the facts makes a folder, whatever
    // order the facts come in.
    file.setIsDirectory(folder);
    file.setFileName(line.mid(tab + 1).toString());
    return true;
}

// Reads one RFC 3659 fact line: facts up to the first space or tab, then the name, which is
// everything after that single blank, inner and trailing spaces included. A true result with *skip
// true means the line was understood but names the listed folder or its parent and gives no entry.
// False means the line is not fact syntax or not a file or folder.
bool readFacts(QStringView line, CFtpFile &file, bool *skip)
{
    *skip = false;
    qsizetype blank = 0;
    while (blank < line.size() && line[blank] != QLatin1Char(' ') && line[blank] != QLatin1Char('\t'))
        ++blank;
    // At least two characters of facts and at least one of name are required.
    if (blank < 2 || blank + 1 >= line.size())
        return false;
    // Drafts before RFC 3659 left out the ';' after the last fact.
    const QStringView facts = line.left(blank).chopped(line[blank - 1] == QLatin1Char(';') ? 1 : 0);
    // With no closing ';' the line is taken only when it opens with "type=", so ordinary text that
    // holds a blank is not mistaken for facts.
    if (line[blank - 1] != QLatin1Char(';')
        && !facts.startsWith(QLatin1String("type="), Qt::CaseInsensitive))
        return false;
    QString type;
    QString target;
    bool hasSize = false;
    for (QStringView fact : facts.split(QLatin1Char(';'))) {
        const qsizetype eq = fact.indexOf(QLatin1Char('='));
        // A fact with no '=' or an empty name rejects the line, and so does the empty fact that a
        // doubled ";;" produces.
        if (eq <= 0)
            return false;
        // Fact names compare without case by being lowered; values keep their case, except type.
        const QString name = fact.left(eq).toString().toLower();
        const QStringView value = fact.mid(eq + 1);
        if (name == QLatin1String("type")) {
            type = value.toString().toLower();
            // "OS.unix=slink:/target" keeps the target's letter case.
            if (const qsizetype colon = value.indexOf(QLatin1Char(':')); colon >= 0)
                target = value.mid(colon + 1).toString();
        } else if (name == QLatin1String("size") || (name == QLatin1String("sizd") && !hasSize)) {
            const auto size = toSize(value);
            if (!size)
                return false;
            file.setFileSize(*size);
            hasSize = name == QLatin1String("size");
        } else if (name == QLatin1String("modify")) {
            // An unreadable modify time is ignored rather than rejecting the line.
            const QDateTime when = factTime(value);
            if (when.isValid())
                file.setLastWriteTime(when);
        } else if (name == QLatin1String("perm")) {
            file.setPermissions(value.toString());
        } else if (name == QLatin1String("unix.owner") || name == QLatin1String("unix.ownername")
                   || (name == QLatin1String("unix.uid") && file.Owner().isEmpty())) {
            file.setOwner(value.toString());
        } else if (name == QLatin1String("unix.group") || name == QLatin1String("unix.groupname")
                   || (name == QLatin1String("unix.gid") && file.Group().isEmpty())) {
            file.setGroup(value.toString());
        }
    }
    const QStringView name = line.mid(blank + 1);
    // "cdir" and "pdir" are the listed folder and its parent; "." and ".." are skipped the same
    // way whatever their type.
    if (type == QLatin1String("cdir") || type == QLatin1String("pdir")
        || name == QLatin1String(".") || name == QLatin1String("..")) {
        *skip = true;
        return true;
    }
    if (type == QLatin1String("dir")) {
        file.setIsDirectory(true);
    } else if (type.startsWith(QLatin1String("os.unix=slink"))
               || type.startsWith(QLatin1String("os.unix=symlink"))) {
        file.setFilePath(target);
        file.setIsDirectory(target.isEmpty() || targetLooksLikeFolder(target));
    } else if (type != QLatin1String("file")) {
        return false; // no type, or a device: not a file to list
    }
    file.setFileName(name.toString());
    return true;
}

// ---------------------------------------------------------------------------------------
// VMS: "NAME.EXT;1  9/20  2-JUN-1997 14:32:45  [GROUP,OWNER]  (RWED,RWED,RE,)"; some
// servers put the owner or the date before the size, leave out the clock or the brackets.

bool isVmsName(QStringView s)
{
    // A VMS name has exactly one ';', at least one character before it and a version of one to
    // five digits after it, as in "NAME.EXT;1". "NAME.EXT" and "A;B;1" both fail.
    const qsizetype semicolon = s.lastIndexOf(QLatin1Char(';'));
    return semicolon > 0 && allDigits(s.mid(semicolon + 1), 1, 5)
           && !s.left(semicolon).contains(QLatin1Char(';'));
}

namespace {

// "2-JUN-1997"; *known false when the month is not one name alone ("JUI": June or July).
bool vmsDate(QStringView s, QDate *date)
{
    // Needs a day of one or two digits, a month of at least three characters starting with a
    // letter, and a four-digit year. An unknown month still returns true with an invalid date, so
    // readVms takes the token as the date column but sets no time.
    const auto parts = s.split(QLatin1Char('-'));
    if (parts.size() != 3 || !allDigits(parts[0], 1, 2) || !allDigits(parts[2], 4, 4)
        || parts[1].size() < 3 || !parts[1].front().isLetter())
        return false;
    const int month = monthFromName(parts[1]);
    *date = month ? QDate(parts[2].toInt(), month, parts[0].toInt()) : QDate();
    return true;
}

// "9/20" is blocks used of blocks allocated, a bare number blocks of 512 bytes; "2KB" is
// bytes, as the line says.
std::optional<qint64> vmsSize(QStringView s)
{
    // A unit suffix counts bytes: "2KB" is 2 << 10 = 2048 and "3MB" is 3 << 20. The number is
    // capped at 2^30 before a shift of at most 30, so the result stays within qint64.
    static const QLatin1String units("KMG");
    if (s.size() >= 3 && s.endsWith(QLatin1Char('B')) && units.contains(s[s.size() - 2])) {
        const auto number = toSize(s.chopped(2));
        if (!number || *number > (Q_INT64_C(1) << 30))
            return std::nullopt;
        return *number << (10 * (units.indexOf(s[s.size() - 2]) + 1));
    }
    // In "9/20" only the used blocks before the slash count, giving 9 × 512 = 4608 bytes. The
    // allocated part must still be a number, or the token is no size.
    if (const qsizetype slash = s.indexOf(QLatin1Char('/')); slash > 0) {
        if (!toSize(s.mid(slash + 1)))
            return std::nullopt;
        s = s.left(slash);
    }
    const auto blocks = toSize(s);
    // Blocks are capped at 2^50 so the multiply by 512 cannot overflow.
    if (!blocks || *blocks > (Q_INT64_C(1) << 50))
        return std::nullopt;
    return *blocks * 512;
}

} // namespace

bool readVms(const Line &line, CFtpFile &file)
{
    // Each token after the name must be a size, the date, a clock after the date, a bracketed
    // owner, a parenthesised permission list, or an unbracketed owner after the date. Any other
    // token rejects the line.
    if (line.count() < 3 || !isVmsName(line.at(0)))
        return false;
    std::optional<qint64> size;
    bool dated = false;
    QDate date;
    int hour = 0, minute = 0, seconds = 0;
    bool clock = false;
    for (int i = 1; i < line.count(); ++i) {
        const QStringView t = line.at(i);
        // Only the first token that reads as a size is taken. The assignment inside the test
        // stores it, and later numeric tokens fall through to the other cases.
        if (!size && (size = vmsSize(t)))
            continue;
        if (!dated && vmsDate(t, &date)) {
            dated = true;
        } else if (dated && !clock && readClock(t, &hour, &minute)) {
            clock = true;
            if (isLongClock(t))
                seconds = t.mid(t.lastIndexOf(QLatin1Char(':')) + 1, 2).toInt();
        } else if (t.startsWith(QLatin1Char('['))) {
            // Long owners run into the next column and lose their "]".
            file.setOwner(t.mid(1, t.size() - (t.endsWith(QLatin1Char(']')) ? 2 : 1)).toString());
        } else if (t.startsWith(QLatin1Char('(')) && t.endsWith(QLatin1Char(')'))) {
            file.setPermissions(t.mid(1, t.size() - 2).toString());
        } else if (file.Owner().isEmpty() && dated && t.front().isLetter()) {
            file.setOwner(t.toString()); // an owner without brackets
        } else {
            return false;
        }
    }
    // Size and date are required. The clock is optional, and without it the time is midnight.
    if (!size || !dated)
        return false;
    const QStringView name = line.at(0);
    const QStringView base = name.left(name.lastIndexOf(QLatin1Char(';')));
    // A folder is a file of type DIR; its name is what CWD takes.
    const bool folder = base.endsWith(QLatin1String(".DIR"), Qt::CaseInsensitive);
    file.setIsDirectory(folder);
    // "SUB.DIR;1" becomes the folder "SUB", while files keep their ";version" suffix.
    file.setFileName(folder ? base.chopped(4).toString() : name.toString());
    file.setFileSize(*size);
    if (date.isValid())
        file.setLastWriteTime(dateAndClock(date, hour, minute).addSecs(seconds));
    // A name such as ".DIR;1" leaves an empty folder name and is refused.
    return !file.FileName().isEmpty();
}

// ---------------------------------------------------------------------------------------
// IBM i: "QSYS  77824 02/23/00 15:09:55 *DIR  QOpenSys/", and "*MEM  FILE.FILE/MBR.MBR"

namespace {

bool isObjectType(QStringView s)
{
    // A '*' followed by at least two capitals, as in "*DIR" or "*MEM".
    return s.size() >= 3 && s.startsWith(QLatin1Char('*')) && isUpperWord(s.mid(1));
}

bool splitIbmDate(QStringView s, QStringView parts[3])
{
    // The separator is '/' if there is one, else '.'. The three fields must have 2 to 4, exactly
    // 2, and 2 to 4 digits, as in "02/23/00".
    const QChar sep = s.contains(QLatin1Char('/')) ? QLatin1Char('/') : QLatin1Char('.');
    const auto split = s.split(sep);
    if (split.size() != 3)
        return false;
    for (int i = 0; i < 3; ++i)
        parts[i] = split[i];
    return allDigits(parts[0], 2, 4) && allDigits(parts[1], 2, 2) && allDigits(parts[2], 2, 4);
}

bool isIbmIEntry(const Line &line)
{
    QStringView parts[3];
    // Needs the owner, a size, the date, a clock with seconds and an object type, plus a sixth
    // token for the name.
    return line.count() >= 6 && toSize(line.at(1)) && splitIbmDate(line.at(2), parts)
           && isLongClock(line.at(3)) && isObjectType(line.at(4));
}

void setIbmIName(CFtpFile &file, QStringView type, QStringView name)
{
    // A trailing '/' marks a folder on its own. Without one, only *DIR, *LIB and *FLR objects are
    // folders, so "FILE.FILE/MBR.MBR" under *MEM is a file.
    const bool folderType = type == QLatin1String("*DIR") || type == QLatin1String("*LIB")
                            || type == QLatin1String("*FLR");
    if (name.endsWith(QLatin1Char('/'))) {
        file.setIsDirectory(true);
        name.chop(1);
    } else {
        file.setIsDirectory(folderType);
    }
    file.setFileName(name.toString());
}

} // namespace

// Returns the bitmask of date orders this line's date allows, or 0 for lines that are not IBM i
// entries. "02/23/00" gives MonthDayYear only, since 23 is no month in the other two orders.
int ibmIDateOrders(const Line &line)
{
    QStringView p[3];
    if (!isIbmIEntry(line) || !splitIbmDate(line.at(2), p))
        return 0;
    return possibleOrders(p[0], p[1], p[2], MonthDayYear | DayMonthYear | YearMonthDay);
}

bool readIbmI(const Line &line, const ListingContext &context, CFtpFile &file)
{
    // A member line of only "*MEM name" carries no owner, size or date.
    if (line.count() == 2 && line.at(0) == QLatin1String("*MEM")) {
        setIbmIName(file, line.at(0), line.at(1));
        return !file.FileName().isEmpty();
    }
    if (!isIbmIEntry(line))
        return false;
    QStringView p[3];
    // Its result is already known to be true from isIbmIEntry.
    splitIbmDate(line.at(2), p);
    int hour = 0, minute = 0;
    // The order follows the job's date format (*MDY, *DMY, *YMD...): where neither the
    // date nor the listing settles it, no date rather than a guessed one.
    const QDate date = numericDate(p[0], p[1], p[2], MonthDayYear | DayMonthYear | YearMonthDay,
                                   context);
    if (date.isValid() && readClock(line.at(3), &hour, &minute)) {
        // The seconds are parsed from the first eight characters, which drops a fraction. If that
        // fails, the time keeps only the hour and minute from readClock.
        const QTime seconds = QTime::fromString(line.at(3).left(8).toString(), QStringLiteral("H:mm:ss"));
        file.setLastWriteTime(QDateTime(date, seconds.isValid() ? seconds : QTime(hour, minute)));
    }
    file.setOwner(line.at(0).toString());
    // The dereference holds because isIbmIEntry checked that token 1 converts.
    file.setFileSize(*toSize(line.at(1)));
    // The name is the rest of the line from token 5, so spaces inside it survive.
    setIbmIName(file, line.at(4), line.restFrom(5));
    return !file.FileName().isEmpty();
}

// ---------------------------------------------------------------------------------------
// OS/2: "     0           DIR   12-06-96  10:58  os2", "  1234  A  02-06-97  13:52  README"

bool readOs2(const Line &line, const ListingContext &context, CFtpFile &file)
{
    // The first token must be the size in bytes.
    const auto size = toSize(line.at(0));
    if (!size)
        return false;
    int k = 1;
    bool folder = false;
    // Up to three attribute words of one to three capitals may sit between the size and the date.
    // "DIR" among them marks a folder, and others such as "A" are skipped.
    while (k < line.count() && k <= 3 && isUpperWord(line.at(k)) && line.at(k).size() <= 3) {
        folder = folder || line.at(k) == QLatin1String("DIR");
        ++k;
    }
    const auto parts = line.at(k).split(QLatin1Char('-'));
    int hour = 0, minute = 0;
    // k can run past the last token, and at() then gives an empty view that fails the split. The
    // clock must be a plain H:MM or HH:MM, and a name must follow it.
    if (parts.size() != 3 || !isClock(line.at(k + 1)) || !readClock(line.at(k + 1), &hour, &minute)
        || line.count() < k + 3)
        return false;
    // "02-06-97" fits both orders. Unless the listing's other lines settle it, the month-first
    // reading wins and gives 6 February 1997.
    const QDate date = numericDate(parts[0], parts[1], parts[2], MonthDayYear | DayMonthYear,
                                   context, MonthDayYear);
    // A date that fits neither order, such as "13-13-97", rejects the line.
    if (!possibleOrders(parts[0], parts[1], parts[2], MonthDayYear | DayMonthYear))
        return false;
    const QStringView name = line.restFrom(k + 2);
    // "." and ".." give no entry.
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    file.setIsDirectory(folder);
    file.setFileSize(*size);
    if (date.isValid())
        file.setLastWriteTime(dateAndClock(date, hour, minute));
    file.setFileName(name.toString());
    return true;
}

// ---------------------------------------------------------------------------------------
// MVS data sets and PDS members

namespace {

// "Volume Unit Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname"
bool isDataSetHeader(const Line &line)
{
    // Recognises the column header line of a data set listing by its first and last words.
    return line.count() >= 10 && line.at(0) == QLatin1String("Volume")
           && line.at(line.count() - 1) == QLatin1String("Dsname");
}

QDate slashDate(QStringView s)
{
    // Accepts only "yyyy/mm/dd" with exact widths, so "2002/9/12" fails, and a month 13 gives an
    // invalid QDate.
    const auto parts = s.split(QLatin1Char('/'));
    if (parts.size() != 3 || !allDigits(parts[0], 4, 4) || !allDigits(parts[1], 2, 2)
        || !allDigits(parts[2], 2, 2))
        return {};
    return QDate(parts[0].toInt(), parts[1].toInt(), parts[2].toInt());
}

bool isMemberName(QStringView s)
{
    // Member names allow QChar::isUpper letters, ASCII digits and @ # $ - _. A dot or a lower-case
    // letter fails.
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (!(c.isUpper() || isDigit(c) || c == QLatin1Char('@') || c == QLatin1Char('#')
              || c == QLatin1Char('$') || c == QLatin1Char('-') || c == QLatin1Char('_')))
            return false;
    return true;
}

// The organisation and the data set name are always the last two tokens, whatever columns come
// between them.
bool readDataSet(const Line &line, CFtpFile &file)
{
    const int n = line.count();
    if (n < 3)
        return false;
    const QStringView dsorg = line.at(n - 2);
    const QStringView name = line.at(n - 1);
    // "Pseudo Directory NAME" is a folder with nothing else to read.
    if (line.at(0) == QLatin1String("Pseudo") && line.at(1) == QLatin1String("Directory")
        && n == 3) {
        file.setIsDirectory(true);
        file.setFileName(name.toString());
        return true;
    }
    // "TSO004 3390   VSAM NAME", "V43525 Tape   NAME", "ARCIVE Not Direct Access Device NAME":
    // no organisation, a file.
    if ((n == 4 && line.at(2) == QLatin1String("VSAM"))
        || (n == 3 && line.at(1) == QLatin1String("Tape"))
        || (n == 6 && line.span(1, 4) == QLatin1String("Not Direct Access Device"))) {
        file.setFileName(name.toString());
        return true;
    }
    // Partitioned data sets (PO, PO-E) hold members and are folders, while PS, DA and VS are
    // files. Any other organisation rejects the line.
    const bool folder = dsorg == QLatin1String("PO") || dsorg == QLatin1String("PO-E");
    const bool plain = dsorg == QLatin1String("PS") || dsorg == QLatin1String("DA")
                       || dsorg == QLatin1String("VS");
    // Volume, unit, the referred date (or none) and at last the organisation and the name.
    const QDate referred = slashDate(line.at(2));
    // A full row has at least eight tokens, with the referred date or "**NONE**" as the third. A
    // valid date sets the time to midnight of that day.
    if (!(folder || plain) || n < 8
        || !(referred.isValid() || line.at(2) == QLatin1String("**NONE**")))
        return false;
    file.setIsDirectory(folder);
    if (referred.isValid())
        file.setLastWriteTime(QDateTime(referred, QTime(0, 0)));
    file.setFileName(name.toString());
    return true;
}

// "TBSHELF   01.03 2002/09/12 2002/10/11 09:37    11    11     0 KIMB"
bool readMember(const Line &line, const ListingContext &context, CFtpFile &file)
{
    // One-token lines count as names only when the context says a member list is being read.
    // Otherwise a line needs the version, the created and changed dates, and the clock.
    if (!isMemberName(line.at(0)))
        return false;
    if (line.count() == 1 && context.memberList) {
        file.setFileName(line.at(0).toString());
        return true;
    }
    const QStringView version = line.at(1);
    int hour = 0, minute = 0;
    const QDate changed = slashDate(line.at(3));
    // The version must be "VV.MM", as in "01.03". Tokens 2 and 3 are the created and changed
    // dates, and only the changed date with the clock at token 4 becomes the time.
    if (line.count() < 5 || version.size() != 5 || version[2] != QLatin1Char('.')
        || !allDigits(version.left(2), 2, 2) || !allDigits(version.mid(3), 2, 2)
        || !slashDate(line.at(2)).isValid() || !changed.isValid()
        || !readClock(line.at(4), &hour, &minute))
        return false;
    file.setLastWriteTime(dateAndClock(changed, hour, minute));
    file.setFileName(line.at(0).toString());
    // The owner is token 8, present only on full rows such as the example's.
    if (line.count() >= 9)
        file.setOwner(line.at(8).toString());
    return true;
}

// A load library: " Name      Size   TTR   Alias-of AC --------- Attributes ---------"
bool readLoadModule(const Line &line, const ListingContext &context, CFtpFile &file)
{
    // Only in a member list. Tokens 1 (the size) and 2 must each be exactly six upper-case
    // hexadecimal digits.
    if (!context.memberList || line.count() < 3 || !isMemberName(line.at(0)))
        return false;
    for (int i = 1; i <= 2; ++i)
        for (QChar c : line.at(i))
            if (!(isDigit(c) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
                return false;
    if (line.at(1).size() != 6 || line.at(2).size() != 6)
        return false;
    file.setFileName(line.at(0).toString());
    // "000A20" gives 2592.
    file.setFileSize(line.at(1).toLongLong(nullptr, 16)); // bytes, in hexadecimal
    return true;
}

bool isMemberHeaderLine(const Line &line)
{
    // Matches "Name VV.MM ..." for source members and "Name Size ..." for load modules.
    return line.count() >= 3 && line.at(0) == QLatin1String("Name")
           && (line.at(1) == QLatin1String("VV.MM") || line.at(1) == QLatin1String("Size"));
}

// "Migrated  NAME": a data set moved off line by the storage manager.
bool readMigrated(QStringView text, CFtpFile &file)
{
    // "Migrated" must be followed by whitespace at index 8, and the line must be at least ten
    // characters long.
    if (!text.startsWith(QLatin1String("Migrated")) || text.size() < 10 || !text[8].isSpace())
        return false;
    const QStringView name = text.mid(8).trimmed();
    // The rest must be one word, so a name with a blank is refused.
    if (name.isEmpty() || name.contains(QLatin1Char(' ')) || name.contains(QLatin1Char('\t')))
        return false;
    file.setFileName(name.toString());
    return true;
}

} // namespace

bool isMemberHeader(const Line &line)
{
    // Exposes the member header test outside the anonymous namespace.
    return isMemberHeaderLine(line);
}

bool readMvs(const Line &line, const ListingContext &context, CFtpFile &file)
{
    // The first reader that accepts the line wins, in this order. Each of these readers sets
    // fields on file only once it has accepted, so a refusal leaves file as it was.
    return readMigrated(line.text(), file) || readDataSet(line, file) || readMember(line, context, file)
           || readLoadModule(line, context, file);
}

bool isHeaderLine(const Line &line)
{
    // Reading token 1 of a one-token line gives an empty view, so the comparisons simply fail.
    const QStringView first = line.at(0);
    // VMS: "Directory DISK$USER:[NAME]", "Total of 3 files, 20/42 blocks.", "Grand total of"
    if (first == QLatin1String("Directory") && line.count() == 2)
        return true;
    if ((first == QLatin1String("Total") && line.at(1) == QLatin1String("of"))
        || (first == QLatin1String("Grand") && line.at(1) == QLatin1String("total")))
        return true;
    // MVS column headers count as headers too.
    return isDataSetHeader(line) || isMemberHeaderLine(line);
}

// ---------------------------------------------------------------------------------------
// VShell: "206876  Apr 04, 2000 21:06 name", folders with a "/" after the name.

bool readVShell(const Line &line, CFtpFile &file)
{
    // For "206876  Apr 04, 2000 21:06 name", the day token must end in a comma and the year must
    // have four digits.
    const auto size = toSize(line.at(0));
    const int month = monthFromName(line.at(1));
    const QStringView day = line.at(2);
    int hour = 0, minute = 0;
    if (!size || !month || !day.endsWith(QLatin1Char(',')) || !allDigits(day.chopped(1), 1, 2)
        || !allDigits(line.at(3), 4, 4) || !readClock(line.at(4), &hour, &minute)
        || line.count() < 6)
        return false;
    // The name is the rest of the line from token 5, with inner spaces kept. A trailing '/' marks
    // a folder and is cut off.
    QStringView name = line.restFrom(5);
    const bool folder = name.endsWith(QLatin1Char('/'));
    if (folder)
        name.chop(1);
    if (name.isEmpty())
        return false;
    file.setIsDirectory(folder);
    file.setFileSize(*size);
    // An impossible day such as "Feb 31," makes the QDate invalid, so dateAndClock returns an
    // empty QDateTime and the entry is kept without a time.
    file.setLastWriteTime(dateAndClock(QDate(line.at(3).toInt(), month, day.chopped(1).toInt()),
                                       hour, minute));
    file.setFileName(name.toString());
    return true;
}

} // namespace FtpListingText
