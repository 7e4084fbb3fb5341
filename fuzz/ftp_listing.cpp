// The LIST parser on any text (UNIX, DOS and anything else), decoded both as UTF-8 and as
// Latin-1 since servers send either.

#include "CFtpFiles.h"
#include "FtpListing.h"
#include "FuzzCheck.h"

#include <QString>
#include <QStringView>

#include <memory>

namespace {

bool sameEntry(const CFtpFile &a, const CFtpFile &b)
{
    return a.IsDirectory() == b.IsDirectory() && a.FileSize() == b.FileSize()
        && a.LastWriteTime() == b.LastWriteTime() && a.FileName() == b.FileName()
        && a.FilePath() == b.FilePath() && a.Permissions() == b.Permissions()
        && a.Owner() == b.Owner() && a.Group() == b.Group();
}

void checkListing(const QString &text)
{
    const std::unique_ptr<CFtpFiles> files(FtpListing::ParseDirectoryListing(text));
    FUZZ_CHECK(files != nullptr);
    FUZZ_CHECK(files->Count() >= 0 && files->Count() <= text.count(QLatin1Char('\n')) + 1);

    // One entry at most per line, in order: parsing the lines one by one gives the same
    // entries. Names (and link targets) are taken from their line as written.
    int position = 0;
    qsizetype from = 0;
    while (from <= text.size()) {
        qsizetype lf = text.indexOf(QLatin1Char('\n'), from);
        if (lf < 0)
            lf = text.size();
        const QString line = text.mid(from, lf - from);
        from = lf + 1;
        const std::unique_ptr<CFtpFiles> alone(FtpListing::ParseDirectoryListing(line));
        FUZZ_CHECK(alone != nullptr && alone->Count() <= 1);
        // A line of blanks (CR LF or LF ended) gives no entry.
        QStringView content(line);
        if (content.endsWith(QLatin1Char('\r')))
            content.chop(1);
        if (content.count(QLatin1Char(' ')) == content.size())
            FUZZ_CHECK(alone->Count() == 0);
        if (alone->Count() == 0)
            continue;
        const CFtpFile *entry = alone->Item(1);
        ++position;
        FUZZ_CHECK(position <= files->Count());
        FUZZ_CHECK(sameEntry(*entry, *files->Item(position)));
        FUZZ_CHECK(line.contains(entry->FileName()));
        FUZZ_CHECK(line.contains(entry->FilePath()));
        // A size read from digits; a negative one would break progress and resume.
        FUZZ_CHECK(entry->FileSize() >= 0);
    }
    FUZZ_CHECK(position == files->Count());

    // The date builder on the first three fields of the first line: a valid date at
    // 00:00 exactly when it says so.
    const QStringList fields = text.left(text.indexOf(QLatin1Char('\n'))).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() >= 3) {
        bool ok = false;
        const QDateTime when = FtpListing::BuildListingDate(fields[0], fields[1], fields[2], &ok);
        FUZZ_CHECK(ok == when.isValid());
        if (ok)
            FUZZ_CHECK(when.time() == QTime(0, 0));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    const auto length = static_cast<qsizetype>(size);
    checkListing(QString::fromUtf8(bytes, length));
    checkListing(QString::fromLatin1(bytes, length));
    return 0;
}
