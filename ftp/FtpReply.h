#pragma once
// Pure reading of control-connection text: where a reply ends, the numbers
// of a 227 reply, the directory of a 257 reply. No sockets here.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// What a reply means to whoever reads it, judged once where the reply is taken (RFC 959
// 4.2): callers decide by the class, never by the reply's text.
enum class FtpReplyClass {
    None,          // no reply ended the operation: a time-out, a closed connection, our own refusal
    Preliminary,   // 1yz
    Completion,    // 2yz
    Intermediate,  // 3yz
    Transient,     // 4yz: the same command may go through later
    Permanent,     // 5yz not named below, and codes of no class of RFC 959
    RefusedLogin,  // 530, and any reply to USER or PASS that is not the login's next step
    RefusedName,   // 553: no file of that name here
    Quota,         // 552: storage allocation exceeded
    Protocol,      // no three-digit code, or a control character in a line
};

namespace FtpReply {

// The class of a reply by its code alone (RefusedLogin for other codes than 530 is the
// connection's judgement, by the command the reply answers).
FtpReplyClass ClassOfReply(int code);
// The class's name for traces and tests ("transient", "refused login", ...).
const char *ReplyClassName(FtpReplyClass replyClass);
// Whether waiting and trying again cannot help: a refused login, name or quota.
bool RefusalLasts(FtpReplyClass replyClass);

// Length of the first complete reply at the start of `buffer`, 0 while it is
// incomplete. A reply is one line ("ddd text"), or, when the first line opens
// with "ddd-", every line up to the first one that begins with the same code and
// a blank (RFC 959). A line ends at LF (CR LF on the wire).
qsizetype CompleteReplyLength(const QByteArray &buffer);

// What is wrong with a complete reply's bytes, if anything (RFC 959 4.2): a first line that
// does not open with three digits and a blank or a hyphen; a control character other than TAB
// in any line (a CR only before its LF; NUL and DEL count as control characters).
enum class ReplyFault { None, NoCode, ControlCharacter };
ReplyFault CheckReply(const QByteArray &reply);
// The first line of `bytes` without its line end, every control character written as \xNN:
// safe to show and to log.
QByteArray PrintableLine(const QByteArray &bytes);
// Whether a complete reply that is not preliminary (1xx) ends inside `buffer` after `from`,
// the end of the replies that were complete before.
bool CompletesFinalReply(const QByteArray &buffer, qsizetype from);
// The length of the complete replies at the start of `buffer`.
qsizetype CompleteRepliesLength(const QByteArray &buffer);

// Length of the first line of `buffer` including its LF, 0 while it has no LF.
qsizetype LineLength(const QByteArray &buffer, qsizetype from = 0);

// Whether `line` opens with a three-digit reply code.
bool StartsWithCode(const QByteArray &line);
// Whether `line` is the first line of a multi-line reply ("ddd-").
bool OpensMultiLine(const QByteArray &line);
// Whether `line` ends a multi-line reply opened with `code`: the same code followed
// by a blank (RFC 959) or by the end of the line. Any other byte after the code, NUL
// included, makes it a line of the reply's text.
bool ClosesMultiLine(const QByteArray &line, const QByteArray &code);

// Follows reply boundaries in control-connection bytes as they arrive: `piece` is appended
// to `line` (the unfinished line), every completed line is consumed, `multiCode` holds the
// code of an open multi-line reply. True when a completed line opens a reply with code 426
// (a "426" inside another reply's text does not count).
bool ScanForAbortReply(QByteArray &line, QByteArray &multiCode, const QByteArray &piece);

// The features a 211 FEAT reply lists (RFC 2389), upper case and trimmed, one per line
// between the first and the last line.
QStringList FeatureLines(const QString &reply);

// The size of a 213 SIZE reply (RFC 3659): "213 " and a decimal number, nothing else but
// blanks. False for anything else or a number beyond 2^63 - 1.
bool ParseSizeReply(const QString &reply, qint64 *size);

// The size a 150 reply announces for a transfer, as in "150 Opening BINARY mode data
// connection for a.bin (1000000 bytes)": the last "(N bytes)" of its first line. False when there is none.
bool ParseTransferSize(const QString &reply, qint64 *size);

// Finds six comma-separated numbers h1,h2,h3,h4,p1,p2 anywhere in a 227 reply
// (RFC 1123: scan for them, parentheses or not). False when there are none or a
// number is above 255.
bool ParsePassiveReply(const QString &reply, QString *host, quint16 *port);

// The port of a 229 reply (RFC 2428): "(" then three equal delimiters, the port, the
// delimiter again, ")", e.g. "229 Entering Extended Passive Mode (|||6446|)". False when
// there is no such group or the port is 0 or above 65535.
bool ParseExtendedPassiveReply(const QString &reply, quint16 *port);

// The directory named in a 257 reply: the text between the first double quote and
// the closing one, a doubled quote inside standing for one quote (RFC 959 Appendix II).
// False when there is no complete quoted name or the name holds a control character.
bool ParseQuotedDirectory(const QString &reply, QString *directory);

// True when a FEAT reply lists AUTH with TLS among its mechanisms (RFC 4217),
// for example " AUTH TLS" or " AUTH TLS;SSL".
bool FeaturesOfferAuthTls(const QString &reply);

// True when `text` holds a CR or an LF (which would end a command line early).
bool ContainsLineBreak(const QString &text);

}  // namespace FtpReply
