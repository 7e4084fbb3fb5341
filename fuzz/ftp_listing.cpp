// The listing readers on any text: LIST output of every family (UNIX, DOS, VMS, MVS, OS/2,
// IBM i, EPLF, fact lines, anything else) and MLSD output, decoded both as UTF-8 and as
// Latin-1 since servers send either.

#include "ftp/CFtpFiles.h"
#include "ftp/FtpListing.h"
#include "FuzzCheck.h"

#include <QString>
#include <QStringView>

#include <memory>

namespace {

QStringList linesOf(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        while (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return lines;
}

// Nothing but blanks, TABs and control characters.
bool isBlank(QStringView line)
{
    for (QChar c : line)
        if (!(c.isSpace() || c.category() == QChar::Other_Control))
            return false;
    return true;
}

// What every listing reader promises: at most one entry per line and never an entry
// without a name; names, link targets and unread lines are text of the listing; sizes
// not negative.
void checkEntries(const CFtpFiles &files, const QString &text)
{
    const qsizetype lines = text.count(QLatin1Char('\n')) + 1;
    FUZZ_CHECK(files.Count() >= 0 && files.Count() + files.UnreadLines().size() <= lines);
    for (const CFtpFile &entry : files) {
        FUZZ_CHECK(!entry.FileName().isEmpty());
        FUZZ_CHECK(text.contains(entry.FileName()));
        FUZZ_CHECK(text.contains(entry.FilePath()));
        // A size read from digits; a negative one would break progress and resume.
        FUZZ_CHECK(entry.FileSize() >= 0);
    }
    for (const QString &line : files.UnreadLines()) {
        FUZZ_CHECK(!isBlank(line));
        FUZZ_CHECK(text.contains(line));
    }
}

void checkListing(const QString &text)
{
    const std::unique_ptr<CFtpFiles> files(FtpListing::ParseDirectoryListing(text));
    FUZZ_CHECK(files != nullptr);
    checkEntries(*files, text);

    // Each line alone: one entry or one unread line at most, nothing for a blank line.
    for (const QString &line : linesOf(text)) {
        const std::unique_ptr<CFtpFiles> alone(FtpListing::ParseDirectoryListing(line));
        FUZZ_CHECK(alone != nullptr);
        FUZZ_CHECK(alone->Count() + alone->UnreadLines().size() <= 1);
        if (isBlank(line))
            FUZZ_CHECK(alone->Count() == 0 && alone->UnreadLines().isEmpty());
        checkEntries(*alone, line);
    }

    // The date builder on the first three fields of the first line: valid exactly when it
    // says so, at 00:00 when it was given a year.
    const QStringList fields = text.left(text.indexOf(QLatin1Char('\n'))).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() >= 3) {
        bool ok = false;
        const QDateTime when = FtpListing::BuildListingDate(fields[0], fields[1], fields[2], &ok);
        FUZZ_CHECK(ok == when.isValid());
        if (ok && !fields[2].contains(QLatin1Char(':')))
            FUZZ_CHECK(when.time() == QTime(0, 0));
    }
}

// MLSD: the same promises; every line is an entry, nothing (blank, the folder itself, its
// parent) or unread; times are UTC.
void checkMachineListing(const QString &text)
{
    const std::unique_ptr<CFtpFiles> files(FtpListing::ParseMachineListing(text));
    FUZZ_CHECK(files != nullptr);
    checkEntries(*files, text);
    for (const CFtpFile &entry : *files)
        FUZZ_CHECK(entry.LastWriteTime() == CFtpFile::ZeroDateTime()
                   || entry.LastWriteTime().timeSpec() == Qt::UTC);
    int entries = 0;
    for (const QString &line : linesOf(text)) {
        const std::unique_ptr<CFtpFiles> alone(FtpListing::ParseMachineListing(line));
        FUZZ_CHECK(alone->Count() + alone->UnreadLines().size() <= 1);
        entries += alone->Count();
    }
    FUZZ_CHECK(entries == files->Count());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    const auto length = static_cast<qsizetype>(size);
    for (const QString &text : {QString::fromUtf8(bytes, length), QString::fromLatin1(bytes, length)}) {
        checkListing(text);
        checkMachineListing(text);
    }
    return 0;
}
