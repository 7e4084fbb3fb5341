/*
 * Runs a precise one-second timer; each tick calls MFtpSupport::TimeoutTimerProc and emits Ticked.
 * The count it reads and zeroes lives in MFtpSupport::TimeoutTickCount, so every CTimeout shares
 * that one count.
 */
#include "CTimeout.h"

#include "MFtpSupport.h"

#include <QTimer>

CTimeout::CTimeout(QObject *parent) : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setInterval(1000);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, [this] {
        MFtpSupport::TimeoutTimerProc();
        emit Ticked();
    });
}

CTimeout::~CTimeout()
{
    StopTimer();
}

void CTimeout::StartTimer()
{
    m_timer->stop();
    MFtpSupport::TimeoutTickCount = 0;
    m_timer->start();
}

void CTimeout::StopTimer()
{
    MFtpSupport::TimeoutTickCount = 0;
    m_timer->stop();
}

bool CTimeout::Timeout()
{
    // Strictly greater: with a value of 30, the check first trips on the 31st counted tick.
    if (MFtpSupport::TimeoutTickCount > m_timeoutValue) {
        StopTimer();
        return true;
    }
    return false;
}

void CTimeout::Reset()
{
    MFtpSupport::TimeoutTickCount = 0;
}

qint16 CTimeout::Ticks() const
{
    return MFtpSupport::TimeoutTickCount;
}

void CTimeout::ContinueFrom(qint16 ticks)
{
    StartTimer();
    // The count is set after StartTimer, which zeroes it; in the other order the given ticks would
    // be lost.
    MFtpSupport::TimeoutTickCount = ticks;
}

bool CTimeout::isRunning() const
{
    return m_timer->isActive();
}
