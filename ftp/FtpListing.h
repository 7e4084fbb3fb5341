#pragma once

#include "CFtpFiles.h"

#include <QDateTime>
#include <QString>

// Readers of directory listings: LIST output of the servers met in the wild (UNIX ls and
// its variants, DOS/IIS, NetWare, VMS, MVS, OS/2, IBM i, EPLF, RFC 3659 fact lines) and
// MLSD output.
namespace FtpListing {

// Turns LIST text into entries, one per line, in order. A line read as no known format
// gives no entry and is kept in the result's UnreadLines(); blank lines, "total" lines,
// headers and "." and ".." give nothing. Lines end at LF, with or without CRs before it.
// Names are kept as the server wrote them. Where a line alone does not settle a date's
// order or a format, the other lines of the listing do. `now` (the clock when invalid)
// places dates listed without a year. The caller owns the result, which is never null.
CFtpFiles *ParseDirectoryListing(const QString &text, const QDateTime &now = QDateTime());

// Turns MLSD text (RFC 3659 facts and a name per line) into entries; times are UTC.
CFtpFiles *ParseMachineListing(const QString &text);

// The date of a UNIX-style listing line. timeOrYear is a year, or a clock: then the date
// is the last one at that clock that lies no more than a day after `now` (the clock when
// invalid), and "24:00" is the next day's start. month is "Jan".."Dec" (exact) or a number;
// day and month past their range carry over as calendar arithmetic does. A field that does
// not convert gives an invalid QDateTime and *ok false (ok may be null).
QDateTime BuildListingDate(const QString &day, const QString &month, const QString &timeOrYear,
                           bool *ok = nullptr, const QDateTime &now = QDateTime());

} // namespace FtpListing
