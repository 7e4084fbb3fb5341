// The control connection's reply reader: bytes arrive in pieces of any size, are appended
// to the reply buffer, and every complete reply is taken from its front; beside it, the scan
// for a 426 that runs on every arrival during a transfer. The first input byte chooses how
// the rest is cut into pieces.

#include "ftp/FtpReply.h"
#include "FuzzCheck.h"

#include <QByteArray>
#include <QByteArrayList>

namespace {

struct Reading
{
    QByteArrayList replies;
    QByteArray buffer;
    // The 426 scan's own state, fed the same pieces.
    QByteArray scanLine;
    QByteArray scanMultiCode;
    bool abortSeen = false;
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool startsWithCode(const QByteArray &line)
{
    return line.size() >= 3 && isDigit(line[0]) && isDigit(line[1]) && isDigit(line[2]);
}

// The line that ends a multi-line reply opened with `code`: the code, then a blank or the
// end of the line.
bool closes(const QByteArray &line, const QByteArray &code)
{
    if (!line.startsWith(code))
        return false;
    const char next = line.size() > 3 ? line[3] : '\0';
    return next == ' ' || next == '\r' || next == '\n';
}

QByteArrayList linesOf(const QByteArray &text)
{
    QByteArrayList lines;
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype lf = text.indexOf('\n', from);
        const qsizetype end = lf < 0 ? text.size() : lf + 1;
        lines << text.mid(from, end - from);
        from = end;
    }
    return lines;
}

// One reply as RFC 959 frames it: a single line, or "ddd-" lines up to the first line
// that closes them.
void checkReplyShape(const QByteArray &reply)
{
    FUZZ_CHECK(reply.endsWith('\n'));
    const QByteArrayList lines = linesOf(reply);
    const QByteArray &first = lines.first();
    if (!(startsWithCode(first) && first.size() > 3 && first[3] == '-')) {
        FUZZ_CHECK(lines.size() == 1);
        return;
    }
    const QByteArray code = first.left(3);
    FUZZ_CHECK(lines.size() >= 2);
    for (qsizetype i = 1; i + 1 < lines.size(); ++i)
        FUZZ_CHECK(!closes(lines[i], code));
    FUZZ_CHECK(closes(lines.last(), code));
}

// What the connection does when a command waits: take complete replies off the front.
void takeReplies(Reading &reading)
{
    for (;;) {
        const qsizetype length = FtpReply::CompleteReplyLength(reading.buffer);
        FUZZ_CHECK(length >= 0 && length <= reading.buffer.size());
        if (length == 0)
            return;
        reading.replies << reading.buffer.left(length);
        reading.buffer.remove(0, length);
    }
}

void checkLineLength(const QByteArray &buffer, qsizetype from)
{
    const qsizetype length = FtpReply::LineLength(buffer, from);
    const qsizetype lf = buffer.indexOf('\n', from);
    if (lf < 0) {
        FUZZ_CHECK(length == 0);
        return;
    }
    FUZZ_CHECK(length > 0 && from + length <= buffer.size());
    FUZZ_CHECK(from + length - 1 == lf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned pattern = data[0];
    const QByteArray input(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));

    // Everything in one piece.
    Reading whole;
    whole.buffer = input;
    whole.abortSeen = FtpReply::ScanForAbortReply(whole.scanLine, whole.scanMultiCode, input);
    takeReplies(whole);

    // The same bytes in pieces of 1 to maxPiece bytes, replies taken after every piece.
    // Pattern 0 gives one byte at a time.
    Reading pieces;
    const qsizetype maxPiece = 1 + (pattern & 0x1F);
    quint32 state = pattern + 1;
    for (qsizetype at = 0; at < input.size();) {
        state = state * 1103515245u + 12345u;
        const qsizetype piece = qMin<qsizetype>(1 + (state >> 16) % maxPiece, input.size() - at);
        pieces.buffer += input.mid(at, piece);
        pieces.abortSeen = FtpReply::ScanForAbortReply(pieces.scanLine, pieces.scanMultiCode, input.mid(at, piece))
            || pieces.abortSeen;
        at += piece;
        takeReplies(pieces);
    }

    // How the bytes were cut must not change which replies are read.
    FUZZ_CHECK(pieces.replies == whole.replies);
    FUZZ_CHECK(pieces.buffer == whole.buffer);
    FUZZ_CHECK(pieces.abortSeen == whole.abortSeen);
    FUZZ_CHECK(pieces.scanLine == whole.scanLine && pieces.scanMultiCode == whole.scanMultiCode);
    // The scan frames replies as the reader does: a 426 is seen exactly when a reply opens with
    // it, the reply complete or, a multi-line one, at least its first line.
    bool abortReply = false;
    for (const QByteArray &reply : std::as_const(whole.replies))
        abortReply = abortReply || reply.startsWith("426");
    if (whole.buffer.startsWith("426") && whole.buffer.contains('\n'))
        abortReply = true;
    FUZZ_CHECK(whole.abortSeen == abortReply);
    // Nothing lost, nothing added.
    FUZZ_CHECK(whole.replies.join() + whole.buffer == input);
    for (const QByteArray &reply : std::as_const(whole.replies)) {
        checkReplyShape(reply);
        // As the connection hands it on; must not trip on any bytes.
        (void)QString::fromUtf8(reply);
    }

    checkLineLength(input, 0);
    checkLineLength(input, input.size() / 2);
    checkLineLength(input, input.size());
    return 0;
}
