#pragma once
// Pure reading of control-connection text: where a reply ends, the numbers
// of a 227 reply, the directory of a 257 reply. No sockets here.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace FtpReply {

// Length of the first complete reply at the start of `buffer`, 0 while it is
// incomplete. A reply is one line ("ddd text"), or, when the first line opens
// with "ddd-", every line up to the first one that begins with the same code and
// a blank (RFC 959). A line ends at LF (CR LF on the wire).
qsizetype CompleteReplyLength(const QByteArray &buffer);

// Length of the first line of `buffer` including its LF, 0 while it has no LF.
qsizetype LineLength(const QByteArray &buffer, qsizetype from = 0);

// Whether `line` opens with a three-digit reply code.
bool StartsWithCode(const QByteArray &line);
// Whether `line` is the first line of a multi-line reply ("ddd-").
bool OpensMultiLine(const QByteArray &line);
// Whether `line` ends a multi-line reply opened with `code`: the same code followed
// by a blank or by the end of the line.
bool ClosesMultiLine(const QByteArray &line, const QByteArray &code);

// Finds six comma-separated numbers h1,h2,h3,h4,p1,p2 anywhere in a 227 reply
// (RFC 1123: scan for them, parentheses or not). False when there are none or a
// number is above 255.
bool ParsePassiveReply(const QString &reply, QString *host, quint16 *port);

// The port of a 229 reply (RFC 2428): "(" then three equal delimiters, the port, the
// delimiter again, ")", e.g. "229 Entering Extended Passive Mode (|||6446|)". False when
// there is no such group or the port is 0 or above 65535.
bool ParseExtendedPassiveReply(const QString &reply, quint16 *port);

// The directory named in a 257 reply: the text between the first double quote and
// the closing one, a doubled quote inside standing for one quote (RFC 959).
// False when there is no complete quoted name.
bool ParseQuotedDirectory(const QString &reply, QString *directory);

// True when `text` holds a CR or an LF (which would end a command line early).
bool ContainsLineBreak(const QString &text);

}  // namespace FtpReply
