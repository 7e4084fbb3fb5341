#pragma once
// Measures how long a wait of the FTP component has gone without hearing from
// the server, in ticks of a one-second timer on the UI thread.

#include <QObject>

class QTimer;

class CTimeout : public QObject
{
    Q_OBJECT

public:
    explicit CTimeout(QObject *parent = nullptr);
    ~CTimeout() override;

    // Starts counting from zero (a running timer is replaced).
    void StartTimer();
    // Stops the timer and zeroes the count.
    void StopTimer();
    qint16 TimeoutValue() const { return m_timeoutValue; }
    void setTimeoutValue(qint16 value) { m_timeoutValue = value; }
    // True once more than TimeoutValue ticks have been counted; stops the timer then.
    bool Timeout();
    // Zeroes the count without touching the timer.
    void Reset();
    // The ticks counted since the last start, stop or reset.
    qint16 Ticks() const;
    // Starts the timer with `ticks` already counted: a wait that goes on after noise (a
    // preliminary reply without data) rather than after progress.
    void ContinueFrom(qint16 ticks);

    bool isRunning() const;

signals:
    // After every tick, so that a sleeping wait wakes and polls Timeout().
    void Ticked();

private:
    QTimer *m_timer;
    qint16 m_timeoutValue = 0;
};
