#pragma once

// Pieces shared by the readers of the listing formats; not part of the component's interface.

#include "CFtpFile.h"

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace FtpListingText {

// A listing line cut into blank-separated tokens that remember where they sit, so that names
// are taken from the line as written instead of being rebuilt from tokens.
class Line
{
public:
    explicit Line(QStringView text);

    int count() const { return static_cast<int>(m_tokens.size()); }
    QStringView text() const { return m_text; }
    QStringView at(int i) const;
    // From the first character of token i to the end of the line.
    QStringView restFrom(int i) const;
    // What follows token i after exactly one blank, blanks included.
    QStringView afterOneBlank(int i) const;
    // From the start of token first to the end of token last, inner blanks as written.
    QStringView span(int first, int last) const;

private:
    struct Token
    {
        qsizetype start;
        qsizetype end; // one past the last character
    };
    QStringView m_text;
    std::vector<Token> m_tokens;
};

bool isDigit(QChar c);
bool allDigits(QStringView s, qsizetype minLen, qsizetype maxLen);
std::optional<qint64> toSize(QStringView s);
bool isClock(QStringView s);      // "14:07", "0:23"
bool isLongClock(QStringView s);  // "14:07:33", "14:07:33.25"
// "14:07" or "14:07:33": hours and minutes; "24:00" gives 24.
bool readClock(QStringView s, int *hour, int *minute);

// Orders of a numeric date whose parts are all short: which of them a date allows.
enum DateOrder { MonthDayYear = 1, DayMonthYear = 2, YearMonthDay = 4 };

// What the whole listing says where a single line cannot: the order of numeric dates, and
// the context of an MVS member listing.
struct ListingContext
{
    QDateTime now;
    int dateOrders = MonthDayYear | DayMonthYear | YearMonthDay; // those all dates allow
    bool memberList = false;
};

// Numeric date parts (strings of digits) in the order they stand; `allowed` a mask of
// DateOrder. The date when exactly one allowed order gives a valid date, else when the
// listing's orders leave one; `preferred` breaks a tie left by both.
QDate numericDate(QStringView a, QStringView b, QStringView c, int allowed,
                  const ListingContext &context, int preferred = 0);
// The orders a date allows on its own.
int possibleOrders(QStringView a, QStringView b, QStringView c, int allowed);
int twoDigitYear(int yy);

// 1..12 for a month name or abbreviation in English or a common European language, any
// case, with or without a final dot; 0 otherwise.
int monthFromName(QStringView s);

// A date with a clock but no year: the last year in which it lies no more than a day
// after `now`. "24:00" is the next day's start.
QDateTime recentDate(int month, int day, int hour, int minute, const QDateTime &now);
// A full date and clock; "24:00" is the next day's start. Invalid when the date is.
QDateTime dateAndClock(const QDate &date, int hour, int minute);

// Readers of the other families; each returns false when the line is not of its family.
bool readEplf(QStringView line, CFtpFile &file);
// RFC 3659 facts and a name. *skip: the entry is the folder itself or its parent.
bool readFacts(QStringView line, CFtpFile &file, bool *skip);
bool readVms(const Line &line, CFtpFile &file);
bool readIbmI(const Line &line, const ListingContext &context, CFtpFile &file);
bool readOs2(const Line &line, const ListingContext &context, CFtpFile &file);
bool readMvs(const Line &line, const ListingContext &context, CFtpFile &file);
bool readVShell(const Line &line, CFtpFile &file);
// Lines that say something about the listing but are no entry (headers, totals).
bool isHeaderLine(const Line &line);
bool isMemberHeader(const Line &line);
// The numeric date of an IBM i line, for the listing's vote on date order.
int ibmIDateOrders(const Line &line);
bool isVmsName(QStringView s);

} // namespace FtpListingText
