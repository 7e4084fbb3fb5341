#pragma once
// A download's local side: the local file, created (or cut at the restart point) only when the
// first byte arrives, so that a transfer that fails before any data leaves it as it was; the
// bytes written (LF alone in ASCII type, a CR held until the next byte tells); the count.

#include <QByteArray>
#include <QFile>
#include <QString>

class FtpDownloadSink
{
public:
    // A new download: nothing is touched yet.
    void Prepare(qint64 startPoint, bool ascii);
    // Replaces the file at `path`, or writes it on from the restart point (stale bytes past it
    // go); false when it cannot be opened there.
    bool Open(const QString &path);
    bool IsOpen() const { return m_file.isOpen(); }
    // Writes `count` bytes that arrived, converted in ASCII type; false on a failed write.
    bool Write(const char *data, qint64 count);
    // The CR held back at the end, if any; false on a failed write.
    bool Finish();
    void Close();
    // Bytes written since the restart point (what the local file holds of them).
    qint64 Received() const { return m_received; }
    qint64 StartPoint() const { return m_startPoint; }
    // A buffer to read what arrived into, reused: no allocation per arrival.
    QByteArray &Buffer() { return m_buffer; }

private:
    QFile m_file;
    qint64 m_startPoint = 0;
    qint64 m_received = 0;
    bool m_ascii = false;
    bool m_heldCr = false;
    QByteArray m_buffer;
};
