/*
 * Turns an operation's recorded outcome into the one failure kind a caller shows a person. The
 * error number decides first, through fixed groups; only numbers outside them fall through to
 * where the failure happened, the refusal range and whether the refusal lasts. The connecting
 * phase separates CannotConnect from the later fallbacks.
 */
#include "FtpOutcome.h"

#include "FtpErrors.h"

FtpFailureKind FtpOutcome::Kind(bool beforeLogin) const
{
    // Success needs both to be clear: an error of 0 with a recorded place still goes on to the
    // checks below.
    if (error == 0 && where == FtpFailedOn::Nothing)
        return FtpFailureKind::None;
    switch (error) {
    case FtpErrorTlsCertificate:
    case FtpErrorTls:
    case FtpErrorTlsRefused:
        return FtpFailureKind::Tls;
    case FtpErrorTimeout:
    case FtpErrorConnectTimedOut:
        return FtpFailureKind::TimedOut;
    case FtpErrorStopped:
    case FtpErrorBusy:
        return FtpFailureKind::Stopped;
    case FtpErrorLocalFile:
        return FtpFailureKind::LocalFile;
    case FtpErrorPartialFile:
    case FtpErrorEarlyReply:
        return FtpFailureKind::PartialFile;
    case FtpErrorProtocol:
        return FtpFailureKind::Protocol;
    case FtpErrorConnectionRefused:
    case FtpErrorHostNotFound:
    case FtpErrorHostNotFoundTryAgain:
    case FtpErrorNetworkUnreachable:
    case FtpErrorNetworkDown:
    case FtpErrorAddressNotAvailable:
    case FtpErrorNameServerFailure:
    case FtpErrorNoDataRecord:
    case FtpErrorNotFtpServer:
    case FtpErrorGreetingRefused:
        return FtpFailureKind::CannotConnect;
    case FtpErrorConnectionReset:
    case FtpErrorConnectionAborted:
    case FtpErrorNetworkReset:
    case FtpErrorShutDown:
    case FtpErrorNotConnected:
    case FtpErrorWrongState:
        // A break on the data connection is reported as that in any phase; otherwise the phase
        // tells a failed connect from a lost session.
        if (where == FtpFailedOn::Data)
            return FtpFailureKind::DataConnection;
        return beforeLogin ? FtpFailureKind::CannotConnect : FtpFailureKind::ConnectionLost;
    default:
        break;
    }
    if (where == FtpFailedOn::Tls)
        return FtpFailureKind::Tls;
    if (where == FtpFailedOn::Data || error == FtpErrorCantOpenDataConnection)
        return FtpFailureKind::DataConnection;
    if ((error >= FtpErrorServiceNotReady && error <= FtpErrorFileNameNotAllowed) || RefusalLasts())
        return FtpFailureKind::Refused;
    return beforeLogin ? FtpFailureKind::CannotConnect : FtpFailureKind::Other;
}
