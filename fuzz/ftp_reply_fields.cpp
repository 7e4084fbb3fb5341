// The readers of a reply's text: the address and port of a 227 reply, the port of a 229
// reply, the directory of a 257 reply, the number of a 213 reply, the size a 150 reply
// announces and the features of a FEAT reply. The input is one reply as the connection
// hands it on (UTF-8 decoded).

#include "ftp/FtpReply.h"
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

// A 229 port is a whole number from 1 to 65535 written in the text between three equal
// delimiters and a fourth, inside parentheses.
void checkExtendedPassive(const QString &reply)
{
    quint16 port = 0;
    if (!FtpReply::ParseExtendedPassiveReply(reply, &port))
        return;
    FUZZ_CHECK(port != 0);
    bool found = false;
    for (qsizetype open = reply.indexOf(QLatin1Char('(')); !found && open >= 0;
         open = reply.indexOf(QLatin1Char('('), open + 1)) {
        if (open + 4 >= reply.size())
            break;
        const QChar d = reply[open + 1];
        if (isDigit(d) || reply[open + 2] != d || reply[open + 3] != d)
            continue;
        const QStringView rest = QStringView(reply).mid(open + 4);
        qsizetype digits = 0;
        while (digits < rest.size() && isDigit(rest[digits]))
            ++digits;
        if (digits == 0 || rest.size() < digits + 2 || rest[digits] != d || rest[digits + 1] != QLatin1Char(')'))
            continue;
        bool ok = false;
        found = rest.left(digits).toString().toUInt(&ok) == port && ok;
    }
    FUZZ_CHECK(found);
}

// A 213 size is the whole text after "213 ", digits only, printed back the same way
// (leading zeros aside).
void checkSize(const QString &reply)
{
    qint64 size = -1;
    if (!FtpReply::ParseSizeReply(reply, &size))
        return;
    FUZZ_CHECK(size >= 0);
    FUZZ_CHECK(reply.startsWith(QLatin1String("213 ")));
    const QStringList numbers = numbersIn(QStringView(reply).mid(4));
    FUZZ_CHECK(numbers.size() == 1 && numbers.first() == QString::number(size));
    FUZZ_CHECK(reply.mid(4).trimmed().endsWith(numbers.first()));
}

// A 150 size stands as "(N bytes)" in the reply's first line.
void checkTransferSize(const QString &reply)
{
    qint64 size = -1;
    if (!FtpReply::ParseTransferSize(reply, &size))
        return;
    FUZZ_CHECK(size >= 0);
    const QString first = reply.left(reply.indexOf(QLatin1Char('\n')));
    const QStringList numbers = numbersIn(first);
    FUZZ_CHECK(numbers.contains(QString::number(size)));
    FUZZ_CHECK(first.contains(QLatin1String(" bytes)")));
}

// Features are trimmed upper-case lines of the reply, none empty, none a reply line;
// AUTH TLS is offered only when a feature line names AUTH.
void checkFeatures(const QString &reply)
{
    const QStringList features = FtpReply::FeatureLines(reply);
    const QStringList lines = reply.split(QLatin1Char('\n'));
    FUZZ_CHECK(features.size() <= qMax<qsizetype>(0, lines.size() - 2));
    for (const QString &feature : features) {
        FUZZ_CHECK(!feature.isEmpty() && feature == feature.trimmed() && feature == feature.toUpper());
        FUZZ_CHECK(!feature.contains(QLatin1Char('\n')));
        FUZZ_CHECK(!FtpReply::StartsWithCode(feature.toLatin1()));
    }
    if (FtpReply::FeaturesOfferAuthTls(reply)) {
        bool auth = false;
        for (const QString &feature : features)
            auth = auth || (feature.startsWith(QLatin1String("AUTH")) && feature.contains(QLatin1String("TLS")));
        FUZZ_CHECK(auth);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString reply = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    checkPassive(reply);
    checkExtendedPassive(reply);
    checkQuotedDirectory(reply);
    checkSize(reply);
    checkTransferSize(reply);
    checkFeatures(reply);
    return 0;
}
