/*
 * Gives the transfer phases and kinds short readable names for traces, such as "cancelled, final
 * reply owed" for CancelledReplyOwed.
 */
#include "FtpTransferPhase.h"

// With QtWarningMsg as the default level, this category's debug and info messages stay off unless
// logging rules enable them.
Q_LOGGING_CATEGORY(lcFtpTransfer, "tovali.ftp.transfer", QtWarningMsg)

const char *FtpTransfer::PhaseName(FtpTransferPhase phase)
{
    switch (phase) {
    case FtpTransferPhase::None:
        return "none";
    case FtpTransferPhase::CommandSent:
        return "command sent";
    case FtpTransferPhase::Transferring:
        return "transferring";
    case FtpTransferPhase::DataSent:
        return "data sent";
    case FtpTransferPhase::Ending:
        return "ending";
    case FtpTransferPhase::EndedEarly:
        return "ended before the last piece";
    case FtpTransferPhase::ReplyOwed:
        return "final reply owed";
    case FtpTransferPhase::Aborting:
        return "aborting";
    case FtpTransferPhase::AbortingReplyOwed:
        return "aborting, final reply owed";
    case FtpTransferPhase::Cancelled:
        return "cancelled";
    case FtpTransferPhase::CancelledReplyOwed:
        return "cancelled, final reply owed";
    }
    // Reached only for a value outside the named phases, such as an integer cast to the enum; it
    // reads "?".
    return "?";
}

const char *FtpTransfer::KindName(FtpTransferKind kind)
{
    switch (kind) {
    case FtpTransferKind::None:
        return "no transfer";
    case FtpTransferKind::Upload:
        return "upload";
    case FtpTransferKind::Download:
        return "download";
    case FtpTransferKind::Listing:
        return "listing";
    }
    // As in PhaseName, an unnamed kind reads "?".
    return "?";
}
