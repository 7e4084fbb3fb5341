/*
 * Each wait spins a nested QEventLoop and records a Pass in m_passes, so stop, recheck, progressed
 * and interrupt can reach every wait under way, nested ones included. Before sleeping, each pass
 * of the loop checks, in order, the stop flag, the condition and the elapsed time.
 */
#include "EventWait.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

EventWait::End EventWait::run(const std::function<bool()> &done, qint32 milliseconds, const Wire &wire, From from)
{
    QEventLoop loop;
    Pass pass{&loop};
    // A wait from its own start becomes the reference for a later From::LastProgress wait.
    if (from == From::Start)
        m_lastProgress = ClockMs();
    pass.start = m_lastProgress;
    const auto wake = [&pass] {
        pass.woken = true;
        pass.loop->quit();
    };
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, wake);
    // When the wait returns, this object is destroyed, which removes the wake connections.
    QObject scope;  // the wakers' connections last as long as this wait
    if (wire)
        wire(&scope, wake);

    m_passes.append(&pass);
    End end;
    for (;;) {
        if (m_stopped) {
            end = End::Stopped;
            break;
        }
        if (done && done()) {
            end = End::Met;
            break;
        }
        // Timers may fire early or late: the clock decides when the time is up.
        const quint32 elapsed = ElapsedMs(pass.start, ClockMs());
        // A zero or negative limit ends the wait after a single look at done().
        if (milliseconds <= 0 || elapsed >= quint32(milliseconds)) {
            end = End::TimedOut;
            break;
        }
        // For example, with a limit of 5000 and 1200 elapsed, the timer is armed for 3800.
        deadline.start(int(quint32(milliseconds) - elapsed));
        pass.woken = false;
        loop.exec();
        if (pass.interrupted) {
            end = End::Interrupted;
            break;
        }
        // Ended from outside (the application is leaving): a loop entered again would return at once.
        if (!pass.woken) {
            end = End::Stopped;
            break;
        }
    }
    m_passes.removeOne(&pass);
    return end;
}

void EventWait::stop()
{
    m_stopped = true;
    recheck();
}

void EventWait::recheck()
{
    for (Pass *pass : std::as_const(m_passes)) {
        pass->woken = true;
        pass->loop->quit();
    }
}

void EventWait::progressed()
{
    m_lastProgress = ClockMs();
    for (Pass *pass : std::as_const(m_passes))
        pass->start = m_lastProgress;
}

void EventWait::interrupt()
{
    for (Pass *pass : std::as_const(m_passes)) {
        pass->woken = true;
        pass->interrupted = true;
        pass->loop->quit();
    }
}

quint32 EventWait::ClockMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    // Truncating to 32 bits makes the clock wrap. ElapsedMs(4294967000, 300) is 596 in unsigned
    // arithmetic.
    return quint32(quint64(clock.elapsed()));
}
