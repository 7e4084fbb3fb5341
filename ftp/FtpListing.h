#pragma once

#include "CFtpFiles.h"

#include <QDateTime>
#include <QString>

// Parser of LIST output: UNIX-style (ls -l and its server variants) and DOS-style lines.
namespace FtpListing {

// Turns listing text into entries, one per line, in order. Blank lines, "total" lines and
// UNIX-style "." and ".." give none. Lines end at LF, with or without a CR before it;
// blanks before the first field are ignored. Names are kept as the server wrote them.
// The caller owns the result, which is never null (empty for an empty listing).
CFtpFiles *ParseDirectoryListing(const QString &text);

// The date of a UNIX-style listing line at 00:00. timeOrYear holding ":" means the current
// year. month is "Jan".."Dec" (exact) or a number; day and month past their range carry
// over as calendar arithmetic does. A field that does not convert gives an invalid
// QDateTime and *ok false (ok may be null).
QDateTime BuildListingDate(const QString &day, const QString &month, const QString &timeOrYear,
                           bool *ok = nullptr);

} // namespace FtpListing
