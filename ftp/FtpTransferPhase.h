#pragma once
// Where the transfer on one connection stands: from its command to the end of its data
// connection, and what a cancel has left owed. One value instead of flags, so that the rules
// that read it (is a reply owed, does a 426 end the session) are written once, here.
// Every change is traced by name in the category tovali.ftp.transfer (debug level), e.g.
// QT_LOGGING_RULES="tovali.ftp.*.debug=true".

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcFtpTransfer)

// What runs on the data connection: set when a transfer begins, None once it has ended.
enum class FtpTransferKind { None, Upload, Download, Listing };

enum class FtpTransferPhase {
    None,                // no transfer, or one that owes nothing more
    CommandSent,         // STOR, RETR, LIST or MLSD sent; its preliminary reply not taken yet
    Transferring,        // the preliminary reply taken: data flows (an upload's pieces go out); the final reply owed
    DataSent,            // an upload's last byte out and our side ended; the final reply owed
    Ending,              // the final reply taken; the data connection's end awaited
    EndedEarly,          // an upload's final reply taken before its last piece went out
    ReplyOwed,           // the transfer's wait ended before its final reply: the next command takes it
    Aborting,            // ABOR sent, its answer not taken yet (no final reply owed any more)
    AbortingReplyOwed,   // ABOR sent during a transfer whose final reply comes first
    Cancelled,           // cancelled, and ABOR took the transfer's final reply
    CancelledReplyOwed,  // cancelled, but ABOR was refused: the final reply is still the transfer's own
};

namespace FtpTransfer {

// The one record of the transfer on a connection: what runs and where it stands.
struct State
{
    FtpTransferKind kind = FtpTransferKind::None;
    FtpTransferPhase phase = FtpTransferPhase::None;
};

const char *PhaseName(FtpTransferPhase phase);
const char *KindName(FtpTransferKind kind);

// The transfer command's final reply has not been taken yet.
constexpr bool OwesFinalReply(FtpTransferPhase phase)
{
    return phase == FtpTransferPhase::CommandSent || phase == FtpTransferPhase::Transferring
        || phase == FtpTransferPhase::DataSent || phase == FtpTransferPhase::ReplyOwed
        || phase == FtpTransferPhase::AbortingReplyOwed || phase == FtpTransferPhase::CancelledReplyOwed;
}

// CancelTransfer stopped the transfer: it never succeeds, whatever the server answers.
constexpr bool Cancelled(FtpTransferPhase phase)
{
    return phase == FtpTransferPhase::Cancelled || phase == FtpTransferPhase::CancelledReplyOwed;
}

constexpr bool Aborting(FtpTransferPhase phase)
{
    return phase == FtpTransferPhase::Aborting || phase == FtpTransferPhase::AbortingReplyOwed;
}

// A 426 that arrives in this phase ends the session; one that answers ABOR, or ends the
// transfer that ABOR stopped, leaves it open.
constexpr bool EndsSessionOn426(FtpTransferPhase phase)
{
    return !Aborting(phase) && phase != FtpTransferPhase::CancelledReplyOwed;
}

// The phase once the final reply has been taken: `next` for a transfer that was not cancelled.
constexpr FtpTransferPhase AfterFinalReply(FtpTransferPhase phase, FtpTransferPhase next)
{
    switch (phase) {
    case FtpTransferPhase::AbortingReplyOwed:
        return FtpTransferPhase::Aborting;
    case FtpTransferPhase::CancelledReplyOwed:
        return FtpTransferPhase::Cancelled;
    default:
        return OwesFinalReply(phase) ? next : phase;
    }
}

}  // namespace FtpTransfer
