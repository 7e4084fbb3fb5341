#pragma once
// An upload's local side, the loop of storbinary: the local file opened at the restart point,
// read in large blocks and sent on the data connection in pieces (binary: by the kernel's
// sendfile, whole, where it can), each piece as it goes on the wire (CR LF in ASCII type), our
// side ended after the last; and what the progress counts of a piece sent. The connection
// turns each step's outcome into its state and errors.

#include <QByteArray>
#include <QFile>
#include <QString>

class FtpDataConnection;

class FtpUploadPump
{
public:
    enum class Step {
        Sent,          // a piece (or the whole file) is on its way; SendComplete asks for the next
        Finished,      // the last piece went out and our side of the data connection is ended
        OpenFailed,    // the local file could not be opened
        ReadFailed,    // the local file ended early or could not be read
        NotConnected,  // no data connection within the time-out, or a stop
    };
    // Opens `path` at `start` and sends the first piece (or the whole file) once the data
    // connection stands. Throws FtpPlatformError where the data connection failed.
    Step Start(const QString &path, qint64 start, bool ascii, FtpDataConnection &data);
    // After a send completed: the next piece, or the end.
    Step Next(FtpDataConnection &data);

    bool IsOpen() const { return m_file.isOpen(); }
    bool Ascii() const { return m_ascii; }
    // Closes the file and forgets every piece.
    void Close();
    // The local bytes a send of `wireBytes` stands for: in ASCII type the piece's own size.
    qint64 LocalBytes(qint64 wireBytes) const { return m_ascii ? m_pieceSize : wireBytes; }

private:
    // Opens `path` for reading at `start`; false when it cannot be opened.
    bool Open(const QString &path, qint64 start, bool ascii);
    // Sends the piece read last (`size` local bytes); an empty piece ends our side.
    Step Send(qint64 size, FtpDataConnection &data);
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
