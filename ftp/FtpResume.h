#pragma once
// Where a transfer goes on after an interruption, and when its bytes make the whole file:
// the one place of these rules (RFC 3659: REST STREAM, SIZE). Pure functions, no sockets.

#include <QtGlobal>

namespace FtpResume {

// An upload goes on from the server's copy only in binary type (byte offsets mean nothing
// in ASCII) and only on a server that says it restarts streams and counts sizes.
bool UploadCanGoOn(qint32 transferMode, bool restStream, bool size);

// What an upload that may go on does, given the server's size (-1: unknown) and the local one.
struct UploadStart
{
    bool alreadyWhole = false;  // the server holds the whole file: nothing to send
    qint64 from = 0;            // the restart point; 0: the whole file, without REST
};
UploadStart UploadFrom(qint64 remoteSize, qint64 localSize);

// Whether a download that restarted at `start` (0: none) and received `received` bytes
// holds the whole file. SIZE decides when the server gave it (`serverSize`, -1: not
// asked); else the byte count of the 150 reply (`announced`, -1: none) is taken as the
// whole file or, after a restart, as what remained (ProFTPD counts so). Neither: whole.
// *expected: the size to name in a partial-file message.
bool DownloadWhole(qint64 start, qint64 received, qint64 serverSize, qint64 announced, qint64 *expected);

// A restart point equal to the server's size: the local file is whole already, no RETR.
constexpr bool DownloadAlreadyWhole(qint64 start, qint64 serverSize)
{
    return start > 0 && serverSize == start;
}

}  // namespace FtpResume
