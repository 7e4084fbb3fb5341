#pragma once
// The one way to wait: a nested event loop that sleeps until a condition holds, the time is
// up, or the wait is interrupted (the waits under way) or stopped (these and every later one).
// Input, sockets and timers are handled meanwhile, so a window stays usable; nothing spins.

#include <QList>
#include <QObject>
#include <functional>

class QEventLoop;

class EventWait
{
public:
    enum class End { Met, TimedOut, Stopped, Interrupted };

    EventWait() = default;
    EventWait(const EventWait &) = delete;
    EventWait &operator=(const EventWait &) = delete;

    // Where a wait's time counts from: its own start, or the last progressed() (or the start of
    // the wait before, had none come since): a wait that goes on after noise, not after progress.
    enum class From { Start, LastProgress };

    // Until done() holds (Met), milliseconds have passed on the 32-bit millisecond clock, right
    // across its wrap-around (TimedOut), or stop() (Stopped). Without done, only the time counts.
    // Every progressed() meanwhile starts the time again.
    End until(const std::function<bool()> &done, qint32 milliseconds, From from = From::Start)
    {
        return run(done, milliseconds, {}, from);
    }

    // The same, and done() is looked at again whenever sender emits signal.
    template<typename Sender, typename Signal>
    End until(const std::function<bool()> &done, qint32 milliseconds, const Sender *sender, Signal signal)
    {
        return run(
            done, milliseconds,
            [sender, signal](QObject *scope, const std::function<void()> &wake) { QObject::connect(sender, signal, scope, wake); },
            From::Start);
    }

    // The waits under way look at their conditions again (something they wait for may have come).
    void recheck();
    // Something moved: the time of every wait under way counts from now.
    void progressed();

    // Ends the waits under way and every later one at once: the program is ending.
    void stop();
    bool stopped() const { return m_stopped; }
    // Ends the waits under way (Interrupted) and no later one: the work they served was called off.
    void interrupt();

    // A 32-bit millisecond clock (it wraps like the system's), and the milliseconds between two
    // of its readings, right across the wrap-around (every 49.7 days).
    static quint32 ClockMs();
    static quint32 ElapsedMs(quint32 start, quint32 now) { return now - start; }

private:
    struct Pass
    {
        QEventLoop *loop;
        bool woken = false;
        bool interrupted = false;
        quint32 start = 0;
    };
    using Wire = std::function<void(QObject *scope, const std::function<void()> &wake)>;
    End run(const std::function<bool()> &done, qint32 milliseconds, const Wire &wire, From from);

    QList<Pass *> m_passes;  // the waits under way, the innermost last
    bool m_stopped = false;
    quint32 m_lastProgress = 0;  // on ClockMs: the last progressed(), or the last wait's start
};
