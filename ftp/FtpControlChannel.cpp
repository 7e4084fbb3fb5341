#include "FtpControlChannel.h"

#include <QStringDecoder>
#include <QStringEncoder>

FtpControlChannel::Arrival FtpControlChannel::Arrive(const QByteArray &piece)
{
    Arrival arrival;
    const qsizetype completeBefore = FtpReply::CompleteRepliesLength(m_buffer);
    m_buffer += piece;
    m_lastPiece = Decode(piece);
    // A reply without end would grow memory for ever while every piece resets the time-out.
    if (!ReplyWaiting()) {
        const qsizetype lineStart = m_buffer.lastIndexOf('\n') + 1;
        if (m_buffer.size() > MaxReply || m_buffer.size() - lineStart > MaxReplyLine) {
            m_tooLong = true;
            Reset();
            arrival.tooLong = true;
            return arrival;
        }
    }
    // Progress is a reply completed, not a piece of one, nor a preliminary reply alone.
    arrival.finalReplyDone = FtpReply::CompletesFinalReply(m_buffer, completeBefore);
    const qsizetype completeNow = FtpReply::CompleteRepliesLength(m_buffer);
    if (completeNow < m_buffer.size()) {
        if (!m_unfinished.isValid() || completeNow > completeBefore)
            m_unfinished.start();
    } else {
        m_unfinished.invalidate();
    }
    // Reply boundaries followed as lines complete, so that a 426 is seen however the text
    // was split, and a "426" inside another reply's text is not.
    arrival.abortReplyOpened = FtpReply::ScanForAbortReply(m_arrivalLine, m_arrivalMultiCode, piece);
    return arrival;
}

void FtpControlChannel::Reset()
{
    m_buffer.clear();
    m_arrivalLine.clear();
    m_arrivalMultiCode.clear();
    m_unfinished.invalidate();
}

bool FtpControlChannel::ReplyWaiting() const
{
    return FtpReply::CompleteReplyLength(m_buffer) > 0;
}

bool FtpControlChannel::TakeReply(QString &reply, FtpReplyClass *replyClass)
{
    const qsizetype length = FtpReply::CompleteReplyLength(m_buffer);
    if (length == 0)
        return false;
    const QByteArray bytes = m_buffer.left(length);
    reply = Decode(bytes);
    m_buffer.remove(0, length);
    if (m_buffer.isEmpty())
        m_unfinished.invalidate();
    m_lastTakenReply = reply;
    m_lastTakenFault = FtpReply::CheckReply(bytes);
    m_lastTakenLine = Decode(FtpReply::PrintableLine(bytes));
    // A reply without a code would make no number: its class says so instead.
    *replyClass = m_lastTakenFault == FtpReply::ReplyFault::None
        ? FtpReply::ClassOfReply((bytes[0] - '0') * 100 + (bytes[1] - '0') * 10 + (bytes[2] - '0'))
        : FtpReplyClass::Protocol;
    return true;
}

bool FtpControlChannel::UnfinishedLongerThan(qint64 milliseconds) const
{
    return m_unfinished.isValid() && m_unfinished.elapsed() > milliseconds;
}

QByteArray FtpControlChannel::Encode(const QString &text) const
{
    if (m_utf8)
        return text.toUtf8();
    QStringEncoder encoder(m_encoding.toLatin1().constData());
    return encoder.isValid() ? QByteArray(encoder.encode(text)) : text.toUtf8();
}

QString FtpControlChannel::Decode(const QByteArray &bytes) const
{
    if (m_utf8)
        return QString::fromUtf8(bytes);
    QStringDecoder decoder(m_encoding.toLatin1().constData());
    return decoder.isValid() ? QString(decoder.decode(bytes)) : QString::fromUtf8(bytes);
}

bool FtpControlChannel::CanWrite(const QString &text) const
{
    if (m_utf8)
        return true;
    QStringEncoder encoder(m_encoding.toLatin1().constData());
    const QByteArray encoded = encoder.encode(text);  // the conversion runs here, not lazily
    // A one-way (best fit) mapping is no more the name than a substitute is.
    QStringDecoder decoder(m_encoding.toLatin1().constData());
    return encoder.isValid() && !encoder.hasError() && QString(decoder.decode(encoded)) == text;
}
