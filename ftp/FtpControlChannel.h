#pragma once
// The control connection's text, kept apart from its socket: the bytes that arrived and where
// each reply ends in them, the reply taken last and what is wrong with it, a reply that has
// been arriving for too long without its end, and the session's encoding of names. The
// connection feeds it what arrives and sends what it encodes; the exchange and the wait stay there.

#include "FtpReply.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

class FtpControlChannel
{
public:
    // Limits on what a server may send before this client gives up on it.
    static constexpr qsizetype MaxReplyLine = 64 * 1024;
    static constexpr qsizetype MaxReply = 1024 * 1024;

    // What one piece that arrived did.
    struct Arrival
    {
        bool tooLong = false;          // no reply end within the limits: every byte was dropped
        bool finalReplyDone = false;   // a reply other than a preliminary one completed: progress
        bool abortReplyOpened = false; // a line opened a 426 reply (not a "426" inside another's text)
    };
    Arrival Arrive(const QByteArray &piece);
    // Forgets every byte read so far and where its replies stood.
    void Reset();
    bool ReplyWaiting() const;
    // Takes the first complete reply, judged once here (its class); false when there is none yet.
    bool TakeReply(QString &reply, FtpReplyClass *replyClass);
    // A reply has been arriving for more than `milliseconds` without its end.
    bool UnfinishedLongerThan(qint64 milliseconds) const;

    // The last piece that arrived, decoded: not a reply, a reply may come in many.
    const QString &LastPiece() const { return m_lastPiece; }
    // The last whole reply taken, what is wrong with it, and its first line fit to show.
    const QString &LastTakenReply() const { return m_lastTakenReply; }
    FtpReply::ReplyFault LastTakenFault() const { return m_lastTakenFault; }
    const QString &LastTakenLine() const { return m_lastTakenLine; }
    // The connection was dropped for a reply without end (until the next session).
    bool TooLong() const { return m_tooLong; }
    void ClearTooLong() { m_tooLong = false; }

    // The legacy code page of a server without UTF8 in FEAT, and whether the session speaks UTF-8.
    const QString &Encoding() const { return m_encoding; }
    void SetEncoding(const QString &name) { m_encoding = name; }
    bool Utf8() const { return m_utf8; }
    void SetUtf8(bool value) { m_utf8 = value; }
    QByteArray Encode(const QString &text) const;
    QString Decode(const QByteArray &bytes) const;
    // Whether the session's encoding writes `text` and reads it back the same (UTF-8 always does).
    bool CanWrite(const QString &text) const;

private:
    QByteArray m_buffer;
    QByteArray m_arrivalLine;       // the unfinished line, scanned for a 426 reply
    QByteArray m_arrivalMultiCode;  // the code of an open multi-line reply
    QElapsedTimer m_unfinished;     // since the first byte of a reply still without its end
    QString m_lastPiece;
    QString m_lastTakenReply;
    FtpReply::ReplyFault m_lastTakenFault = FtpReply::ReplyFault::None;
    QString m_lastTakenLine;
    bool m_tooLong = false;
    QString m_encoding = QStringLiteral("GBK");
    bool m_utf8 = true;
};
