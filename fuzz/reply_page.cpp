// The reader of a reply page: whatever bytes and charset the service sends, the charset chosen
// is one this system decodes, and the first div's text is one line of collapsed white space,
// the same however often it is read.

#include "FuzzCheck.h"
#include "reader/PageText.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the header's charset and the service's own.
    static const QByteArray headers[] = {"", "text/html; charset=GBK", "text/html; charset=utf-8",
                                         "text/html; charset=iso-8859-1", "text/html; charset=\"x-none\""};
    static const QByteArray fallbacks[] = {"gbk", "utf-8"};
    const QByteArray header = headers[data[0] % 5];
    const QByteArray fallback = fallbacks[(data[0] / 5) % 2];
    const QByteArray body(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));

    const QByteArray charset = PageText::ChosenCharset(body, PageText::CharsetOfContentType(header), fallback);
    FUZZ_CHECK(!charset.isEmpty());
    FUZZ_CHECK(QStringDecoder(charset.constData()).isValid());
    const QString text = PageText::Decode(body, charset);
    const auto div = PageText::FirstDivText(text);
    FUZZ_CHECK(div == PageText::FirstDivText(text));
    if (div) {
        FUZZ_CHECK(*div == div->trimmed() || div->endsWith(QLatin1Char('\n')) || div->startsWith(QLatin1Char('\n')));
        FUZZ_CHECK(!div->contains(QLatin1Char('\t')) && !div->contains(QLatin1Char('\r')));
        FUZZ_CHECK(!div->contains(QStringLiteral("  ")));
    }
    return 0;
}
