#pragma once
// The one table of the names of the progress states the component reports through StateChanged
// (FtpState): its traces and the window's status line both read them here. Header only, so
// that code without the component (the upload's rules) reads the same table.

#include <iterator>

namespace FtpStateNames {

inline const char *Text(int state)
{
    static const char *const names[] = {
        "Resolving host...",                     // 0 FtpStateResolvingHost
        "Host resolved",                         // 1 FtpStateHostResolved
        "Connected",                             // 2 FtpStateConnected
        "Authentication...",                     // 3 FtpStateAuthenticating
        "You are logged in. Connection ready.",  // 4 FtpStateLoggedIn
        "Establishing data connection...",       // 5 FtpStateDataConnecting
        "Data connection established.",          // 6 FtpStateDataConnected
        "Retrieving directory info...",          // 7 FtpStateListing
        "Directory listing completed.",          // 8 FtpStateListingDone
        "Transfer in progress...",               // 9 FtpStateTransferring
        "Transfer completed.",                   // 10 FtpStateTransferDone
    };
    return state >= 0 && state < int(std::size(names)) ? names[state] : nullptr;
}

}  // namespace FtpStateNames
