/*
 * Decides from sizes alone where an interrupted upload restarts and whether a download's bytes
 * make the whole file. An upload resumes only from a server size below the local one; a download
 * trusts SIZE before the 150 count.
 */
#include "FtpResume.h"

namespace FtpResume {

bool UploadCanGoOn(qint32 transferMode, bool restStream, bool size)
{
    return transferMode != 0 && restStream && size;
}

UploadStart UploadFrom(qint64 remoteSize, qint64 localSize)
{
    UploadStart start;
    if (remoteSize == localSize && localSize > 0)
        start.alreadyWhole = true;
    else if (remoteSize > 0 && remoteSize < localSize)
        start.from = remoteSize;
    return start;
}

bool DownloadWhole(qint64 start, qint64 received, qint64 serverSize, qint64 announced, qint64 *expected)
{
    const qint64 total = start + received;
    if (serverSize >= 0) {
        *expected = serverSize;
        return total == serverSize;
    }
    *expected = announced;
    if (announced < 0 || total == announced)
        return true;
    // After a restart, a 150 count equal to the bytes received is read as what remained; for
    // example, start 100, received 50 and announced 50.
    if (start > 0 && received == announced)
        return true;
    if (start > 0 && announced < total)
        *expected = start + announced;
    return false;
}

}  // namespace FtpResume
