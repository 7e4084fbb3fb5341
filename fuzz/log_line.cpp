// The run log's writing: whatever text a server or a page gives, each entry is one line that
// starts with its time and area, holds no control character, line or paragraph separator or
// bidi control, and a repeat of it adds no second copy. The escaping changes nothing it made.

#include "FuzzCheck.h"
#include "support/RunLog.h"

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

namespace {

bool Escapable(char16_t c)
{
    return (c < 0x20 && c != '\t') || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029
        || c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    static QTemporaryDir dir;
    // The first byte picks how the bytes are read (UTF-8 or Latin-1) and the area.
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    const QString text = (data[0] & 1) ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
    const QString area = (data[0] & 2) ? QStringLiteral("ftp") : QStringLiteral("service");

    const QString printable = RunLog::Printable(text);
    FUZZ_CHECK(RunLog::Printable(printable) == printable);
    for (const QChar c : printable)
        FUZZ_CHECK(!Escapable(c.unicode()));

    const QString folder = dir.filePath(QStringLiteral("s"));
    QFile::remove(folder + QStringLiteral("/tovali-wenku.log"));
    RunLog::Open(folder);
    const QString path = RunLog::FilePath();
    FUZZ_CHECK(!path.isEmpty());
    RunLog::Write(area, text);
    RunLog::Write(area, text);
    RunLog::Write(QStringLiteral("upload"), QStringLiteral("end"));
    RunLog::Close();

    QFile log(path);
    FUZZ_CHECK(log.open(QIODevice::ReadOnly));
    const QByteArray all = log.readAll();
    FUZZ_CHECK(all.endsWith('\n'));
    const QStringList lines = QString::fromUtf8(all.left(all.size() - 1)).split(QLatin1Char('\n'));
    // Each write's entry and the counts of the repeats it ends (at most one per line it holds),
    // then the end.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    const qsizetype textLines = text.count(lineBreak) + 1;
    FUZZ_CHECK(lines.size() >= 2 && lines.size() <= 4 * textLines + 2);
    static const QRegularExpression head(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\S* (ftp|service|upload) "));
    for (const QString &line : lines) {
        FUZZ_CHECK(head.match(line).hasMatch());
        for (const QChar c : line)
            FUZZ_CHECK(!Escapable(c.unicode()));
    }
    FUZZ_CHECK(lines.last().endsWith(QLatin1String(" upload end")));
    return 0;
}
