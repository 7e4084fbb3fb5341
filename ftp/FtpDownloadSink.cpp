#include "FtpDownloadSink.h"

#include "FtpAscii.h"

void FtpDownloadSink::Prepare(qint64 startPoint, bool ascii)
{
    Close();
    m_startPoint = qMax<qint64>(0, startPoint);
    m_ascii = ascii;
    m_heldCr = false;
    m_received = 0;
}

bool FtpDownloadSink::Open(const QString &path)
{
    m_file.setFileName(path);
    const bool resume = m_startPoint > 0;
    // Unbuffered: a write that does not fit on the disk fails at that write, not
    // unseen at close, where the download would already count as done.
    const QIODevice::OpenMode mode = QIODevice::Unbuffered
        | (resume ? QIODevice::ReadWrite : (QIODevice::WriteOnly | QIODevice::Truncate));
    // A resumed download ends where the server's data ends: stale bytes past the start go.
    if (!m_file.open(mode) || (resume && m_file.size() > m_startPoint && !m_file.resize(m_startPoint))
        || (resume && !m_file.seek(m_startPoint))) {
        m_file.close();
        return false;
    }
    m_received = 0;
    return true;
}

bool FtpDownloadSink::Write(const char *data, qint64 count)
{
    if (!m_ascii) {
        if (m_file.write(data, count) != count)
            return false;
        m_received += count;
        return true;
    }
    // ASCII type: LF alone in the local file, and the progress counts what it holds.
    const QByteArray local = FtpAscii::FromNetwork(data, count, &m_heldCr);
    if (m_file.write(local) != local.size())
        return false;
    m_received += local.size();
    return true;
}

bool FtpDownloadSink::Finish()
{
    // Written as it is: through FromNetwork again the CR would only be held once more.
    const QByteArray tail = FtpAscii::Flush(&m_heldCr);
    if (tail.isEmpty())
        return true;
    if (m_file.write(tail) != tail.size())
        return false;
    m_received += tail.size();
    return true;
}

void FtpDownloadSink::Close()
{
    if (m_file.isOpen())
        m_file.close();
}
