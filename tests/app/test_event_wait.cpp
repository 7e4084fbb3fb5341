// The one nested wait: what ends it, that the program's end ends every wait under way, and that
// an interrupt ends only those.

#include "base/EventWait.h"

#include <QTimer>
#include <QtTest>

class TestEventWait : public QObject
{
    Q_OBJECT

private slots:
    void ends_data();
    void ends();
    void stopEndsNestedWaits();
    void interruptEndsOnlyTheWaitsUnderWay();
    void recheckLooksAgainAtOnce();
    void progressStartsTheTimeAgain();
    void elapsedAcrossWrap_data();
    void elapsedAcrossWrap();
};

void TestEventWait::ends_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("milliseconds");
    QTest::addColumn<int>("expected");
    QTest::newRow("the condition comes true, told by a signal") << "signal" << 60000 << int(EventWait::End::Met);
    QTest::newRow("the condition holds already") << "met" << 60000 << int(EventWait::End::Met);
    QTest::newRow("the time is up") << "time" << 150 << int(EventWait::End::TimedOut);
    QTest::newRow("no time at all") << "time" << 0 << int(EventWait::End::TimedOut);
    QTest::newRow("stopped during the wait") << "stop" << 60000 << int(EventWait::End::Stopped);
    QTest::newRow("stopped before it began") << "stopped" << 60000 << int(EventWait::End::Stopped);
}

void TestEventWait::ends()
{
    QFETCH(QString, how);
    QFETCH(int, milliseconds);
    QFETCH(int, expected);

    EventWait wait;
    bool flag = how == QLatin1String("met");
    QTimer poke;
    poke.setSingleShot(true);
    connect(&poke, &QTimer::timeout, this, [&] {
        if (how == QLatin1String("signal"))
            flag = true;
        else if (how == QLatin1String("stop"))
            wait.stop();
    });
    if (how == QLatin1String("stopped"))
        wait.stop();
    poke.start(50);

    const quint32 start = EventWait::ClockMs();
    const EventWait::End end = how == QLatin1String("time")
        ? wait.until({}, milliseconds)
        : wait.until([&] { return flag; }, milliseconds, &poke, &QTimer::timeout);
    QCOMPARE(int(end), expected);
    if (end == EventWait::End::TimedOut)
        QVERIFY(EventWait::ElapsedMs(start, EventWait::ClockMs()) >= quint32(milliseconds));
    QCOMPARE(wait.stopped(), how.startsWith(QLatin1String("stop")));
}

void TestEventWait::stopEndsNestedWaits()
{
    // A wait begun while another runs (input handled during the first): the end stops both,
    // and every wait after it returns at once.
    EventWait wait;
    EventWait::End inner = EventWait::End::Met;
    QTimer::singleShot(20, this, [&] {
        QTimer::singleShot(20, this, [&] { wait.stop(); });
        inner = wait.until({}, 60000);
    });
    // Far beyond the test's time-out: only the stop can end it.
    const EventWait::End outer = wait.until({}, 3600000);
    QCOMPARE(int(inner), int(EventWait::End::Stopped));
    QCOMPARE(int(outer), int(EventWait::End::Stopped));
    QCOMPARE(int(wait.until({}, 60000)), int(EventWait::End::Stopped));
}

void TestEventWait::interruptEndsOnlyTheWaitsUnderWay()
{
    // A cancelled upload: the waits under way (nested too) end, the next one runs as usual.
    EventWait wait;
    EventWait::End inner = EventWait::End::Met;
    QTimer::singleShot(20, this, [&] {
        QTimer::singleShot(20, this, [&] { wait.interrupt(); });
        inner = wait.until({}, 60000);
    });
    const EventWait::End outer = wait.until({}, 3600000);
    QCOMPARE(int(inner), int(EventWait::End::Interrupted));
    QCOMPARE(int(outer), int(EventWait::End::Interrupted));
    QVERIFY(!wait.stopped());
    QCOMPARE(int(wait.until({}, 30)), int(EventWait::End::TimedOut));
    bool flag = false;
    QTimer::singleShot(10, this, [&] { flag = true; });
    QTimer poke;
    poke.start(5);
    QCOMPARE(int(wait.until([&] { return flag; }, 60000, &poke, &QTimer::timeout)), int(EventWait::End::Met));
}

void TestEventWait::recheckLooksAgainAtOnce()
{
    // The condition holds only for a moment and no signal is wired: the wait that is told to
    // look again sees it; one that looks only at its deadline would find it gone.
    EventWait wait;
    bool flag = false;
    QTimer::singleShot(20, this, [&] {
        flag = true;
        wait.recheck();
        QTimer::singleShot(0, this, [&] { flag = false; });
    });
    QCOMPARE(int(wait.until([&] { return flag; }, 3600000)), int(EventWait::End::Met));
}

void TestEventWait::progressStartsTheTimeAgain()
{
    // A wait of a second that hears of progress every 50 ms outlasts twenty of them; without
    // progress the next wait, going on from the last progress, has only what is left of its time.
    EventWait wait;
    int progress = 0;
    QTimer poke;
    connect(&poke, &QTimer::timeout, this, [&] {
        if (++progress <= 20)
            wait.progressed();
    });
    poke.start(50);
    QCOMPARE(int(wait.until({}, 1000)), int(EventWait::End::TimedOut));
    QVERIFY2(progress > 20, qPrintable(QString::number(progress)));
    poke.stop();
    // Nested: the progress told to the inner wait starts the outer one's time again too.
    EventWait nested;
    int pokes = 0;
    QTimer inner;
    connect(&inner, &QTimer::timeout, this, [&] {
        ++pokes;
        nested.progressed();
        nested.recheck();
    });
    EventWait::End innerEnd = EventWait::End::Met;
    QTimer::singleShot(0, this, [&] {
        inner.start(50);
        innerEnd = nested.until([&] { return pokes >= 30; }, 3600000);
        inner.stop();
    });
    QCOMPARE(int(nested.until({}, 1000)), int(EventWait::End::TimedOut));
    QCOMPARE(int(innerEnd), int(EventWait::End::Met));
    QVERIFY2(pokes >= 30, qPrintable(QString::number(pokes)));
    // Going on from the last progress, a wait whose time was used up by the wait before
    // times out at once, without handling a single event; counted from its own start it sleeps.
    QCOMPARE(int(nested.until({}, 100)), int(EventWait::End::TimedOut));
    bool handled = false;
    QTimer::singleShot(0, this, [&] { handled = true; });
    QCOMPARE(int(nested.until({}, 100, EventWait::From::LastProgress)), int(EventWait::End::TimedOut));
    QVERIFY(!handled);
    QCOMPARE(int(nested.until({}, 100, EventWait::From::Start)), int(EventWait::End::TimedOut));
    QVERIFY(handled);
}

void TestEventWait::elapsedAcrossWrap_data()
{
    QTest::addColumn<quint32>("start");
    QTest::addColumn<quint32>("now");
    QTest::addColumn<quint32>("elapsed");
    QTest::newRow("plain") << 1000u << 4000u << 3000u;
    QTest::newRow("no time") << 77u << 77u << 0u;
    QTest::newRow("across the wrap") << 0xFFFFF000u << 0x00000BB8u << 0x1BB8u;
    QTest::newRow("just before the wrap") << 0xFFFFFFFFu << 0u << 1u;
    QTest::newRow("start at the top") << 0xFFFFFFFFu << 2999u << 3000u;
}

void TestEventWait::elapsedAcrossWrap()
{
    QFETCH(quint32, start);
    QFETCH(quint32, now);
    QFETCH(quint32, elapsed);
    QCOMPARE(EventWait::ElapsedMs(start, now), elapsed);
}

QTEST_GUILESS_MAIN(TestEventWait)
#include "test_event_wait.moc"
