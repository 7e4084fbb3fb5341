#include "FtpUploadPump.h"
#include "FtpAscii.h"
#include "FtpDataConnection.h"

#ifdef Q_OS_LINUX
#include <fcntl.h>
#endif

bool FtpUploadPump::Open(const QString &path, qint64 start, bool ascii)
{
    Close();
    m_ascii = ascii;
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
#ifdef Q_OS_LINUX
    // Read ahead generously: the pieces are small, the file is read once from start to end.
    posix_fadvise(m_file.handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    m_length = m_file.size();
    if (start > 0) {
        m_file.seek(start);
        m_length = qMax<qint64>(0, m_length - start);
    }
    return true;
}

FtpUploadPump::Step FtpUploadPump::Start(const QString &path, qint64 start, bool ascii, FtpDataConnection &data)
{
    if (!Open(path, start, ascii))
        return Step::OpenFailed;
    // Binary over a plain connection: the kernel sends the file itself, no copy through us.
    if (!ascii && m_length > 0) {
        if (!data.WaitConnectedOrThrow(true, true))
            return Step::NotConnected;
        if (data.Socket()->SendFile(m_file.handle(), qMax<qint64>(0, start), m_length)) {
            SentWhole();
            return Step::Sent;
        }
    }
    qCDebug(lcFtpUpload, "read and write: %lld bytes", qlonglong(m_length));
    const qint64 size = Begin();
    if (!Read(size))
        return Step::ReadFailed;
    if (!data.WaitConnectedOrThrow(true, true))
        return Step::NotConnected;
    return Send(size, data);
}

FtpUploadPump::Step FtpUploadPump::Next(FtpDataConnection &data)
{
    const qint64 size = NextSize();  // 0: the last piece has gone out
    if (!Read(size))
        return Step::ReadFailed;
    return Send(size, data);
}

FtpUploadPump::Step FtpUploadPump::Send(qint64 size, FtpDataConnection &data)
{
    if (size > 0) {
        data.Socket()->SendData(WireData(), WireSize());
        return Step::Sent;
    }
    // Ending our side tells the server the file is complete; its own end then tells us it
    // got there (a reset after our last byte means it did not).
    data.Socket()->CloseAndLinger();
    Close();
    return Step::Finished;
}

void FtpUploadPump::Close()
{
    if (m_file.isOpen())
        m_file.close();
    m_fileBlock.resize(0);
    m_fileBlockPos = 0;
    m_blockCount = 0;
    m_blockIndex = 0;
    m_tailSize = 0;
    m_pieceData = nullptr;
    m_pieceSize = 0;
    m_asciiCr = false;
}

void FtpUploadPump::SentWhole()
{
    m_blockCount = 0;
    m_tailSize = 0;
    m_blockIndex = 0;
}

qint64 FtpUploadPump::Begin()
{
    m_blockCount = m_length / BlockSize;
    m_tailSize = m_length % BlockSize;
    m_blockIndex = m_blockCount > 0 ? 1 : 0;
    return m_blockCount > 0 ? BlockSize : m_tailSize;
}

qint64 FtpUploadPump::NextSize()
{
    if (m_blockIndex > 0 && m_blockIndex < m_blockCount) {
        ++m_blockIndex;
        return BlockSize;
    }
    if (m_blockIndex != 0) {
        m_blockIndex = 0;
        return m_tailSize;  // all whole blocks are out: the tail
    }
    return 0;
}

bool FtpUploadPump::Read(qint64 size)
{
    // The file is read in large blocks and handed out a piece at a time, without a copy: few
    // system calls, and memory the same for any file size.
    if (m_fileBlock.size() - m_fileBlockPos < size) {
        m_fileBlock.remove(0, m_fileBlockPos);
        m_fileBlockPos = 0;
        qint64 total = m_fileBlock.size();
        m_fileBlock.resize(FileBlockSize);
        while (total < size) {
            const qint64 count = m_file.read(m_fileBlock.data() + total, FileBlockSize - total);
            if (count <= 0)
                break;
            total += count;
        }
        m_fileBlock.resize(total);
    }
    m_pieceData = m_fileBlock.constData() + m_fileBlockPos;
    if (m_fileBlock.size() - m_fileBlockPos < size)
        return false;
    m_fileBlockPos += size;
    m_pieceSize = size;
    if (m_ascii && size > 0)
        m_asciiPiece = FtpAscii::ToNetwork(m_pieceData, size, &m_asciiCr);
    return true;
}
