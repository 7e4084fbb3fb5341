#pragma once
// ASCII type's line ends (RFC 959 3.1.1.1): CR LF on the wire, LF in the local file. Pure
// functions over pieces as they come, so that a CR LF split between two pieces reads whole.

#include <QByteArray>

namespace FtpAscii {

// The local bytes for the wire: each LF gets a CR before it unless one is there already.
// `lastWasCr` carries whether the piece before ended with a CR.
QByteArray ToNetwork(const char *data, qsizetype size, bool *lastWasCr);

// The wire's bytes for the local file: CR LF becomes LF; any other CR stays. A CR at the
// end of a piece is held (`heldCr`) until the next piece shows what follows it; Flush gives
// it back at the end of the data.
QByteArray FromNetwork(const char *data, qsizetype size, bool *heldCr);
QByteArray Flush(bool *heldCr);

}  // namespace FtpAscii
