#pragma once
// What one public operation of CFtpConnection ended with: one value, filled where the failure
// happens, read whole by a caller (LastOutcome) or through the classic getters (FtpGetLastError,
// GetFtpErrorDescription, LastReplyClass, LastFailureWasDataConnection), which are views of it.
//
// Who fills what:
// - error, description: the session's record (SetError, the reply table, the socket table).
// - replyClass, replyLine: the session, when it takes the reply that ends the operation.
// - where: the data connection (opening it, waiting for it, its 425), the session for TLS
//   failures, the transfers for the local file; a reply that refuses anything else: control.
// - bytesMoved: the transfers (an upload: the bytes the server's side has; a download: arrived).

#include "FtpReply.h"

#include <QString>
#include <QtGlobal>

// Where an operation failed. Kept as numbered: callers store and compare them.
enum class FtpFailedOn {
    Nothing = 0,  // it succeeded, or failed before anything went out (busy, bad argument)
    Control = 1,  // the control connection: a reply that refused, a time-out, a break
    Data = 2,     // the data connection: PORT/PASV refused, 425, never opened, broken
    Local = 3,    // the local file could not be opened, read or written
    Tls = 4,      // TLS could not be set up or verified, on either connection
};

// What kind of failure it was, as a caller explains it to a person. Stable: the numbers do not
// change and new kinds go at the end, because the window's words are chosen by this value.
enum class FtpFailureKind {
    None = 0,            // succeeded
    CannotConnect = 1,   // no session: refused, no route, no such host, no FTP server, greeting refused
    TimedOut = 2,        // nothing from the server within the time-out
    Refused = 3,         // the server answered no (replyClass and replyLine say how)
    Tls = 4,             // an encrypted connection could not be made safe
    DataConnection = 5,  // the data connection could not be opened
    ConnectionLost = 6,  // the connection broke during the operation
    PartialFile = 7,     // a transfer cut short (by the server's 426 too), or sizes that differ
    LocalFile = 8,       // the local file failed
    Stopped = 9,         // stopped, released, or refused as busy
    Protocol = 10,       // a reply that breaks the protocol
    Other = 11,
};

struct FtpOutcome
{
    qint32 error = 0;      // the component's error number (0: none)
    QString description;   // its text
    FtpReplyClass replyClass = FtpReplyClass::None;  // of the reply that ended the operation
    QString replyLine;     // that reply's last line, printable; empty when no reply ended it
    FtpFailedOn where = FtpFailedOn::Nothing;
    qint64 bytesMoved = -1;  // -1: no transfer began; else bytes the server has (upload) or that arrived

    // The one reading of the outcome; `beforeLogin`: the failure came while connecting.
    FtpFailureKind Kind(bool beforeLogin) const;
    // A refusal that waiting cannot heal (login, name, quota).
    bool RefusalLasts() const { return FtpReply::RefusalLasts(replyClass); }
};
