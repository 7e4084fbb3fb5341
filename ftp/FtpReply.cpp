/*
 * Reads control-connection bytes and reply texts without touching a socket. It finds where lines
 * and replies end, follows multi-line replies as pieces arrive, classifies codes, checks reply
 * bytes for faults, and takes sizes, addresses, ports, directories and features out of reply text.
 * Boundary work builds up from LineLength, the multi-line tests and CompleteReplyLength, which
 * CompleteRepliesLength, CompletesFinalReply and ScanForAbortReply walk again and again over a
 * buffer. The parsers write their outputs only when they return true.
 */
#include "FtpReply.h"

#include <QRegularExpression>

namespace FtpReply {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool startsWithCode(const QByteArray &buffer, qsizetype at)
{
    // The size test comes first so that the three indexed bytes always exist; every call in this
    // file passes 0 for `at`.
    return buffer.size() >= at + 3 && isDigit(buffer[at]) && isDigit(buffer[at + 1]) && isDigit(buffer[at + 2]);
}

}  // namespace

qsizetype LineLength(const QByteArray &buffer, qsizetype from)
{
    const qsizetype lf = buffer.indexOf('\n', from);
    // No LF yet gives 0, which callers read as incomplete; "220 ok\r\n" from 0 has its LF at 7 and
    // gives 8.
    return lf < 0 ? 0 : lf + 1 - from;
}

bool StartsWithCode(const QByteArray &line)
{
    return startsWithCode(line, 0);
}

bool OpensMultiLine(const QByteArray &line)
{
    return startsWithCode(line, 0) && line.size() > 3 && line[3] == '-';
}

bool ClosesMultiLine(const QByteArray &line, const QByteArray &code)
{
    // The line must start with the saved code and with three digits; the byte after the code then
    // decides, so "226-more" or "2260" stays text inside the reply.
    if (!line.startsWith(code) || !startsWithCode(line, 0))
        return false;
    // A bare "ddd" with nothing after it does not close the reply.
    if (line.size() <= 3)
        return false;
    const char next = line[3];
    return next == ' ' || next == '\r' || next == '\n';
}

bool ScanForAbortReply(QByteArray &line, QByteArray &multiCode, const QByteArray &piece)
{
    line += piece;
    bool abortReply = false;
    qsizetype at = 0;
    for (;;) {
        const qsizetype length = LineLength(line, at);
        if (length == 0)
            break;
        const QByteArray current = line.mid(at, length);
        at += length;
        // Inside an open multi-line reply, lines are only tested for its close, so a "426" within
        // that text never sets abortReply.
        if (!multiCode.isEmpty()) {
            if (ClosesMultiLine(current, multiCode))
                multiCode.clear();
            continue;
        }
        // An opening line still reaches the 426 test below, so "426-..." counts as well.
        if (OpensMultiLine(current))
            multiCode = current.left(3);
        if (current.startsWith("426"))
            abortReply = true;
    }
    // Only complete lines are dropped; the unfinished tail stays in `line` for the next piece.
    line.remove(0, at);
    return abortReply;
}

QStringList FeatureLines(const QString &reply)
{
    QStringList features;
    const QStringList lines = reply.split(QLatin1Char('\n'));
    // The first line is skipped by the bound. The closing line is skipped by the bound when the
    // text has no final LF, and by the code test when a final LF leaves an empty last element.
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QString feature = lines[i].trimmed().toUpper();
        if (!feature.isEmpty() && !StartsWithCode(feature.toLatin1()))
            features.append(feature);
    }
    return features;
}

bool ParseSizeReply(const QString &reply, qint64 *size)
{
    if (!reply.startsWith(QLatin1String("213 ")))
        return false;
    const QString number = reply.mid(4).trimmed();
    // At most 19 digits, the length of 2^63 - 1; a 19-digit number above it still fails through
    // the ok flag. The digit loop also rejects signs and inner blanks.
    if (number.isEmpty() || number.size() > 19)
        return false;
    for (const QChar c : number) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    const qint64 value = number.toLongLong(&ok);
    if (!ok)
        return false;
    *size = value;
    return true;
}

bool ParseTransferSize(const QString &reply, qint64 *size)
{
    static const QRegularExpression bytes(QStringLiteral("\\((\\d{1,19}) bytes\\)"));
    // With no LF, indexOf gives -1 and left(-1) keeps the whole text.
    const QString first = reply.left(reply.indexOf(QLatin1Char('\n')));
    QRegularExpressionMatchIterator it = bytes.globalMatch(first);
    bool found = false;
    qint64 value = 0;
    // Each match overwrites the last, so "(12 bytes) (34 bytes)" gives 34; a match too large for
    // qint64 is skipped, and an earlier one stays.
    while (it.hasNext()) {
        bool ok = false;
        const qint64 n = it.next().captured(1).toLongLong(&ok);
        if (ok) {
            value = n;
            found = true;
        }
    }
    if (found)
        *size = value;
    return found;
}

FtpReplyClass ClassOfReply(int code)
{
    // The named codes are tested before the hundreds digit, so 552 becomes Quota rather than
    // Permanent.
    switch (code) {
    case 530:
        return FtpReplyClass::RefusedLogin;
    case 552:
        return FtpReplyClass::Quota;
    case 553:
        return FtpReplyClass::RefusedName;
    default:
        break;
    }
    switch (code / 100) {
    case 1:
        return FtpReplyClass::Preliminary;
    case 2:
        return FtpReplyClass::Completion;
    case 3:
        return FtpReplyClass::Intermediate;
    case 4:
        return FtpReplyClass::Transient;
    default:
        // Any positive code outside 100..499 is Permanent, for example 550, 631 or 42; 0 or less
        // is None.
        return code > 0 ? FtpReplyClass::Permanent : FtpReplyClass::None;
    }
}

const char *ReplyClassName(FtpReplyClass replyClass)
{
    switch (replyClass) {
    case FtpReplyClass::None:
        return "none";
    case FtpReplyClass::Preliminary:
        return "preliminary";
    case FtpReplyClass::Completion:
        return "completion";
    case FtpReplyClass::Intermediate:
        return "intermediate";
    case FtpReplyClass::Transient:
        return "transient";
    case FtpReplyClass::Permanent:
        return "permanent";
    case FtpReplyClass::RefusedLogin:
        return "refused login";
    case FtpReplyClass::RefusedName:
        return "refused name";
    case FtpReplyClass::Quota:
        return "quota";
    case FtpReplyClass::Protocol:
        return "protocol";
    }
    // Reached only for a value that matches no enumerator, such as one cast from a stored integer.
    return "?";
}

bool RefusalLasts(FtpReplyClass replyClass)
{
    return replyClass == FtpReplyClass::RefusedLogin || replyClass == FtpReplyClass::RefusedName
        || replyClass == FtpReplyClass::Quota;
}

ReplyFault CheckReply(const QByteArray &reply)
{
    // The fourth byte, when there is one, must be a blank, a hyphen or a line end; a bare "220"
    // passes.
    if (!startsWithCode(reply, 0) || (reply.size() > 3 && !QByteArray(" -\r\n").contains(reply[3])))
        return ReplyFault::NoCode;
    for (qsizetype i = 0; i < reply.size(); ++i) {
        const uchar c = uchar(reply[i]);
        // TAB and LF pass anywhere; CR passes only directly before LF, so a lone CR or a final CR
        // is a fault.
        if (c == '\t' || c == '\n' || (c == '\r' && i + 1 < reply.size() && reply[i + 1] == '\n'))
            continue;
        if (c < 0x20 || c == 0x7f)
            return ReplyFault::ControlCharacter;
    }
    return ReplyFault::None;
}

QByteArray PrintableLine(const QByteArray &bytes)
{
    qsizetype end = bytes.indexOf('\n');
    if (end < 0)
        end = bytes.size();
    // One CR before the LF belongs to the line end and is dropped; any other CR is written out
    // like other control characters.
    if (end > 0 && bytes[end - 1] == '\r')
        --end;
    QByteArray line;
    for (qsizetype i = 0; i < end; ++i) {
        const uchar c = uchar(bytes[i]);
        // Byte 27 becomes "\x1B": upper-case hex padded to two digits. Bytes 0x80 and above are
        // kept as they are.
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            line += "\\x" + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
        else
            line += char(c);
    }
    return line;
}

qsizetype CompleteRepliesLength(const QByteArray &buffer)
{
    qsizetype at = 0;
    for (;;) {
        // Returns the offset just after the last complete reply, and 0 when even the first is
        // incomplete.
        const qsizetype length = CompleteReplyLength(at == 0 ? buffer : buffer.mid(at));
        if (length == 0)
            return at;
        at += length;
    }
}

bool CompletesFinalReply(const QByteArray &buffer, qsizetype from)
{
    qsizetype at = from;
    for (;;) {
        const qsizetype length = CompleteReplyLength(buffer.mid(at));
        if (length == 0)
            return false;
        // The first reply found that does not begin with '1' is final. "150 x\n226 y\n" after
        // `from` gives true at the 226, while "150 x\n" alone gives false.
        if (buffer[at] != '1')
            return true;
        at += length;
    }
}

qsizetype CompleteReplyLength(const QByteArray &buffer)
{
    const qsizetype first = LineLength(buffer, 0);
    if (first == 0)
        return 0;
    // A first line that does not open with "ddd-", including one with no code, is a reply on its
    // own.
    if (!OpensMultiLine(buffer))
        return first;
    const QByteArray code = buffer.left(3);
    qsizetype at = first;
    for (;;) {
        const qsizetype length = LineLength(buffer, at);
        // While the closing line is missing, the whole reply counts as incomplete, even though
        // earlier lines are in.
        if (length == 0)
            return 0;
        if (ClosesMultiLine(buffer.mid(at, length), code))
            return at + length;
        at += length;
    }
}

bool ParsePassiveReply(const QString &reply, QString *host, quint16 *port)
{
    // Skip the reply code itself, then take the first run of six numbers. Each number is whole:
    // neither the head nor the tail of a longer one (which would be above 255) is read.
    static const QRegularExpression six(QStringLiteral(
        "(?<!\\d)(\\d{1,10})\\s*,\\s*(\\d{1,10})\\s*,\\s*(\\d{1,10})\\s*,\\s*(\\d{1,10})\\s*,\\s*(\\d{1,10})\\s*,\\s*(\\d{1,10})(?!\\d)"));
    // Starting at offset 3 keeps the code's own digits out of the first number; a text shorter
    // than three is searched whole.
    const QRegularExpressionMatch match = six.match(reply, reply.size() >= 3 ? 3 : 0);
    if (!match.hasMatch())
        return false;
    uint n[6];
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        n[i] = match.captured(i + 1).toUInt(&ok);
        // Ten digits can exceed uint, which fails the ok flag; anything above 255 is also refused.
        if (!ok || n[i] > 255)
            return false;
    }
    *host = QStringLiteral("%1.%2.%3.%4").arg(n[0]).arg(n[1]).arg(n[2]).arg(n[3]);
    *port = quint16(n[4] * 256 + n[5]);
    return true;
}

bool ParseExtendedPassiveReply(const QString &reply, quint16 *port)
{
    // The delimiter is any printable character other than a digit (RFC 2428 suggests "|").
    static const QRegularExpression group(QStringLiteral("\\(([!-~])\\1\\1(\\d{1,5})\\1\\)"));
    const QRegularExpressionMatch match = group.match(reply);
    // The class [!-~] admits digits, so a digit delimiter is refused here; the backreference makes
    // all four delimiters equal.
    if (!match.hasMatch() || match.captured(1).at(0).isDigit())
        return false;
    // Five digits at most keep toUInt in range; 0 and 65536..99999 are refused below.
    const uint value = match.captured(2).toUInt();
    if (value == 0 || value > 65535)
        return false;
    *port = quint16(value);
    return true;
}

bool ParseQuotedDirectory(const QString &reply, QString *directory)
{
    const qsizetype open = reply.indexOf(QLatin1Char('"'));
    if (open < 0)
        return false;
    QString name;
    for (qsizetype i = open + 1; i < reply.size(); ++i) {
        const QChar c = reply[i];
        if (c == QLatin1Char('"')) {
            // A doubled quote adds one quote and skips the second, so "257 "a""b" here" gives a"b.
            if (i + 1 < reply.size() && reply[i + 1] == QLatin1Char('"')) {
                name += c;
                ++i;
                continue;
            }
            *directory = name;
            return true;
        }
        // TAB is kept; any other control character or DEL refuses the whole reply rather than
        // going into the name.
        if ((c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7f)
            return false;
        name += c;
    }
    // The text ended without a closing quote.
    return false;
}

bool ContainsLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

bool FeaturesOfferAuthTls(const QString &reply)
{
    const QStringList lines = reply.split(QLatin1Char('\n'));
    // The first and the last line are the reply's own ("211-…", "211 End"); features lie between.
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        // Needs "AUTH" then whitespace, so "AUTHX" or a bare "AUTH" is skipped; the mechanisms
        // split on blanks, semicolons and commas, so "AUTH SSL,TLS" matches.
        if (!line.startsWith(QLatin1String("AUTH"), Qt::CaseInsensitive) || line.size() < 5 || !line.at(4).isSpace())
            continue;
        static const QRegularExpression separators(QStringLiteral("[\\s;,]+"));
        const QStringList mechanisms = line.mid(5).split(separators, Qt::SkipEmptyParts);
        for (const QString &mechanism : mechanisms) {
            if (mechanism.compare(QLatin1String("TLS"), Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

}  // namespace FtpReply
