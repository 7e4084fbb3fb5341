#pragma once
// An upload's local side, the loop of storbinary: the local file opened at the restart point,
// read in large blocks and handed out in pieces (or left to sendfile whole), each piece as it
// goes on the wire (CR LF in ASCII type), and what the progress counts of a piece sent. The
// connection sends the pieces and ends the transfer; no socket here.

#include <QByteArray>
#include <QFile>
#include <QString>

class FtpUploadPump
{
public:
    // Opens `path` for reading at `start`; false when it cannot be opened.
    bool Open(const QString &path, qint64 start, bool ascii);
    bool IsOpen() const { return m_file.isOpen(); }
    // Closes the file and forgets every piece.
    void Close();
    int Handle() const { return m_file.handle(); }
    // The bytes from the start point to the end of the file.
    qint64 Length() const { return m_length; }

    // The whole length goes by sendfile: no pieces follow.
    void SentWhole();
    // Plans the pieces of the length and returns the first one's size (0: nothing to send).
    qint64 Begin();
    // The next whole block, then the tail, then 0: the end.
    qint64 NextSize();
    // Reads the next `size` bytes into the piece; false when the file ends early.
    bool Read(qint64 size);
    // The piece read last as it goes on the wire.
    const char *WireData() const { return m_ascii ? m_asciiPiece.constData() : m_pieceData; }
    qint64 WireSize() const { return m_ascii ? m_asciiPiece.size() : m_pieceSize; }
    // The local bytes a send of `wireBytes` stands for: in ASCII type the piece's own size.
    qint64 LocalBytes(qint64 wireBytes) const { return m_ascii ? m_pieceSize : wireBytes; }

private:
    static constexpr qint64 BlockSize = 4096;
    static constexpr qint64 FileBlockSize = 256 * 1024;

    QFile m_file;
    bool m_ascii = false;
    qint64 m_length = 0;
    qint64 m_blockCount = 0;
    qint64 m_blockIndex = 0;
    qint64 m_tailSize = 0;
    QByteArray m_fileBlock;  // a block of the local file, handed out piece by piece
    qsizetype m_fileBlockPos = 0;
    const char *m_pieceData = nullptr;
    qint64 m_pieceSize = 0;  // local bytes in the piece being sent
    bool m_asciiCr = false;  // the last byte sent was a CR
    QByteArray m_asciiPiece;
};
