#include "UploadRate.h"

#include "Uploader.h"

UploadRate::UploadRate(Uploader *uploader) : QObject(uploader)
{
    m_clock.start();
    // Each attempt counts from its own start (a resumed one from where the server's copy ends).
    connect(uploader, &Uploader::stateChanged, this, [this](Uploader::Phase phase, const QString &) {
        if (phase == Uploader::Phase::Connecting)
            reset();
    });
    connect(uploader, &Uploader::progress, this, [this](qint64 sent, qint64 total, qint64, bool lineDue) {
        emit progress(sent, total, lineDue ? add(m_clock.elapsed(), sent) : 0, lineDue);
    });
}

qint64 UploadRate::add(qint64 nowMs, qint64 sent)
{
    if (!m_samples.isEmpty() && sent < m_samples.last().second)
        m_samples.clear();  // a new count began
    m_samples.append({nowMs, sent});
    // Keep one sample at or before the window's start, so the window is full once it can be.
    while (m_samples.size() > 2 && m_samples.at(1).first <= nowMs - WindowMs)
        m_samples.removeFirst();
    const auto &[firstMs, firstBytes] = m_samples.first();
    if (nowMs <= firstMs)
        return 0;
    return (sent - firstBytes) * 1000 / (nowMs - firstMs);
}
