#pragma once
// The engine's progress with the speed over the last few seconds instead of since the attempt
// began: a link that slows down (or a burst into the socket's buffer at the start) shows in
// the speed and the time left within seconds.

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>

class Uploader;

class UploadRate : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 WindowMs = 5000;

    explicit UploadRate(Uploader *uploader);
    // The speed over the window ending at `nowMs` after a count of `sent`; 0 until two
    // counts lie apart in time.
    qint64 add(qint64 nowMs, qint64 sent);
    void reset() { m_samples.clear(); }

signals:
    // Every count, as the engine's; `bytesPerSecond` over the window when `lineDue`.
    void progress(qint64 sent, qint64 total, qint64 bytesPerSecond, bool lineDue);

private:
    QElapsedTimer m_clock;
    QList<QPair<qint64, qint64>> m_samples;  // (ms, bytes), oldest first
};
