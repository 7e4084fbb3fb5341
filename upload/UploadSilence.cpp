#include "UploadSilence.h"

#include "UploadTexts.h"
#include "Uploader.h"

UploadSilence::UploadSilence(Uploader *uploader) : QObject(uploader)
{
    m_tick.setInterval(1000);
    m_tick.setTimerType(Qt::PreciseTimer);
    connect(&m_tick, &QTimer::timeout, this, &UploadSilence::tick);
    connect(uploader, &Uploader::stateChanged, this, [this](Uploader::Phase phase, const QString &) {
        if (phase == Uploader::Phase::Connecting || phase == Uploader::Phase::Transferring) {
            heard();
            m_tick.start();
        } else {
            m_tick.stop();
        }
    });
    // Every step of the connection and every byte that leaves is a sign of the server.
    connect(uploader, &Uploader::connectionState, this, &UploadSilence::heard);
    connect(uploader, &Uploader::bytesSent, this, &UploadSilence::heard);
}

void UploadSilence::heard()
{
    m_since.start();
    m_lastSaid = 0;
    // The seconds are counted from the last sign, not from the attempt's start.
    if (m_tick.isActive())
        m_tick.start();
}

void UploadSilence::tick()
{
    const int seconds = int(m_since.elapsed() / 1000);
    if (seconds < UploadTexts::SilenceShownAfterSeconds || seconds == m_lastSaid)
        return;
    m_lastSaid = seconds;
    emit silent(seconds);
}
