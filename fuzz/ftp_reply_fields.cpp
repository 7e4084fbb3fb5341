// The readers of a reply's text: the address and port of a 227 reply and the directory of
// a 257 reply. The input is one reply as the connection hands it on (UTF-8 decoded).

#include "FtpReply.h"
#include "FuzzCheck.h"

#include <QString>
#include <QStringList>

namespace {

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Every whole run of digits in `text`, leading zeros dropped ("007" is "7").
QStringList numbersIn(QStringView text)
{
    QStringList numbers;
    qsizetype i = 0;
    while (i < text.size()) {
        if (!isDigit(text[i])) {
            ++i;
            continue;
        }
        qsizetype start = i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        while (start + 1 < i && text[start] == QLatin1Char('0'))
            ++start;
        numbers << text.mid(start, i - start).toString();
    }
    return numbers;
}

void checkPassive(const QString &reply)
{
    QString host;
    quint16 port = 0;
    if (!FtpReply::ParsePassiveReply(reply, &host, &port))
        return;

    const QStringList octets = host.split(QLatin1Char('.'));
    FUZZ_CHECK(octets.size() == 4);
    QStringList six;
    for (const QString &octet : octets) {
        bool ok = false;
        const uint value = octet.toUInt(&ok);
        FUZZ_CHECK(ok && value <= 255 && QString::number(value) == octet);
        six << octet;
    }
    six << QString::number(port >> 8) << QString::number(port & 0xFF);

    // The six numbers stand in the text after the code, one after the other, each a whole
    // number: none of them is the tail of a longer one (a number above 255 is refused).
    const QStringList numbers = numbersIn(QStringView(reply).mid(reply.size() >= 3 ? 3 : 0));
    bool found = false;
    for (qsizetype i = 0; !found && i + 6 <= numbers.size(); ++i)
        found = numbers.mid(i, 6) == six;
    FUZZ_CHECK(found);
}

void checkQuotedDirectory(const QString &reply)
{
    QString directory;
    if (!FtpReply::ParseQuotedDirectory(reply, &directory))
        return;
    // Quoting the name again gives the text that starts at the first quote, and the
    // closing quote is not half of a doubled one.
    QString quoted = directory;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    const qsizetype open = reply.indexOf(QLatin1Char('"'));
    FUZZ_CHECK(open >= 0);
    FUZZ_CHECK(QStringView(reply).mid(open).startsWith(quoted));
    FUZZ_CHECK(!QStringView(reply).mid(open + quoted.size()).startsWith(QLatin1Char('"')));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString reply = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    checkPassive(reply);
    checkQuotedDirectory(reply);
    return 0;
}
