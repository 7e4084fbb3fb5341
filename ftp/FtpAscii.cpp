/*
 * Converts line ends piece by piece; each bool pointer carries CR state between calls, and Flush
 * must follow the last FromNetwork piece.
 */
#include "FtpAscii.h"

namespace FtpAscii {

QByteArray ToNetwork(const char *data, qsizetype size, bool *lastWasCr)
{
    QByteArray out;
    out.reserve(size + size / 16 + 1);
    bool cr = *lastWasCr;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        // A CR that ended the previous piece counts too, so "\r" then "\n" in two calls stays one
        // CR LF.
        if (c == '\n' && !cr)
            out += '\r';
        out += c;
        cr = c == '\r';
    }
    *lastWasCr = cr;
    return out;
}

QByteArray FromNetwork(const char *data, qsizetype size, bool *heldCr)
{
    QByteArray out;
    out.reserve(size + 1);
    bool held = *heldCr;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        // A held CR not followed by LF is kept: "\r\r\n" gives "\r\n".
        if (held && c != '\n')
            out += '\r';
        held = false;
        if (c == '\r')
            held = true;
        else
            out += c;
    }
    *heldCr = held;
    return out;
}

QByteArray Flush(bool *heldCr)
{
    const bool held = *heldCr;
    *heldCr = false;
    return held ? QByteArray("\r") : QByteArray();
}

}  // namespace FtpAscii
