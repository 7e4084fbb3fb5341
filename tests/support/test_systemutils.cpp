/*
 * Tests the system helpers. Table rows map an OsVersionInfo's platform id, major and minor numbers
 * to the name WindowsVersionName returns, and hostVersion checks what QueryHostVersion reports on
 * the machine that runs the test. RandomBetween is drawn many times to check its inclusive range,
 * whole-number results, untouched bounds and spread, and DigitsOnlyKey is fed key codes to see
 * which ones survive.
 */
#include "support/Module1.h"

#include <QSet>
#include <QtTest>
#include <cmath>
#include <limits>

using namespace Module1;

class TestSystemUtils : public QObject
{
    Q_OBJECT

private slots:
    void versionName_data();
    void versionName();
    void hostVersion();
    void randomBetweenStaysInRange_data();
    void randomBetweenStaysInRange();
    void randomBetweenSingleValue();
    void randomBetweenSpreads();
    void digitsOnlyKey_data();
    void digitsOnlyKey();
};

void TestSystemUtils::versionName_data()
{
    QTest::addColumn<quint32>("platform");
    QTest::addColumn<quint32>("major");
    QTest::addColumn<quint32>("minor");
    QTest::addColumn<QString>("name");
    // Platform 0 always gives 32s, whatever the version numbers. Platform 1 is decided by the
    // minor number alone (0, 10 or 90), and other minors give an empty name. Platform 2 goes by
    // major and then minor, with major 3 giving NT 3.51 and major 4 giving NT 4.0 for any minor. A
    // platform id of 3 or more gives a fixed failure text instead of an empty name.
    QTest::newRow("32s") << 0u << 3u << 1u << "Windows 32s";
    QTest::newRow("32s any") << 0u << 9u << 99u << "Windows 32s";
    QTest::newRow("95") << 1u << 4u << 0u << "Windows 95";
    QTest::newRow("98") << 1u << 4u << 10u << "Windows 98";
    QTest::newRow("me") << 1u << 4u << 90u << "Windows Mellinnium";
    QTest::newRow("9x other minor") << 1u << 4u << 4u << "";
    QTest::newRow("9x minor 0, any major") << 1u << 7u << 0u << "Windows 95";
    QTest::newRow("nt 3.1") << 2u << 3u << 1u << "Windows NT 3.51";
    QTest::newRow("nt 3.51") << 2u << 3u << 51u << "Windows NT 3.51";
    QTest::newRow("nt 4") << 2u << 4u << 0u << "Windows NT 4.0";
    QTest::newRow("nt 4.x") << 2u << 4u << 7u << "Windows NT 4.0";
    QTest::newRow("2000") << 2u << 5u << 0u << "Windows 2000";
    QTest::newRow("xp") << 2u << 5u << 1u << "Windows xp";
    QTest::newRow("2003") << 2u << 5u << 2u << "Windows 2003";
    QTest::newRow("5.3") << 2u << 5u << 3u << "";
    QTest::newRow("vista") << 2u << 6u << 0u << "Vista";
    QTest::newRow("7") << 2u << 6u << 1u << "Windows 7";
    QTest::newRow("8") << 2u << 6u << 2u << "";
    QTest::newRow("8.1") << 2u << 6u << 3u << "";
    QTest::newRow("10") << 2u << 10u << 0u << "";
    QTest::newRow("nt major 2") << 2u << 2u << 0u << "";
    QTest::newRow("platform 3") << 3u << 6u << 1u << "函数返回失败！";
    QTest::newRow("platform huge") << 0xffffffffu << 5u << 1u << "函数返回失败！";
}

void TestSystemUtils::versionName()
{
    QFETCH(quint32, platform);
    QFETCH(quint32, major);
    QFETCH(quint32, minor);
    QFETCH(QString, name);
    OsVersionInfo info;
    info.platformId = platform;
    info.majorVersion = major;
    info.minorVersion = minor;
    const QString result = WindowsVersionName(info);
    QCOMPARE(result, name);
    QCOMPARE(result.isEmpty(), name.isEmpty());
}

void TestSystemUtils::hostVersion()
{
#ifdef Q_OS_WIN
    // Windows hosts report platform 2; elsewhere the query reports 3, so the no-argument
    // WindowsVersionName returns the failure text.
    QCOMPARE(QueryHostVersion().platformId, 2u);
#else
    QCOMPARE(QueryHostVersion().platformId, 3u);
    QCOMPARE(WindowsVersionName(), QStringLiteral("函数返回失败！"));
#endif
}

void TestSystemUtils::randomBetweenStaysInRange_data()
{
    QTest::addColumn<qint32>("lower");
    QTest::addColumn<qint32>("upper");
    QTest::newRow("six digits") << 100000 << 999999;
    QTest::newRow("pair") << 0 << 1;
    QTest::newRow("negative") << -10 << -5;
    QTest::newRow("across zero") << -3 << 3;
    // The whole qint32 range holds 2^32 values, a count that upper - lower + 1 cannot hold in
    // qint32.
    QTest::newRow("whole range") << std::numeric_limits<qint32>::min() << std::numeric_limits<qint32>::max();
    QTest::newRow("top end") << std::numeric_limits<qint32>::max() - 1 << std::numeric_limits<qint32>::max();
}

void TestSystemUtils::randomBetweenStaysInRange()
{
    QFETCH(qint32, lower);
    QFETCH(qint32, upper);
    const qint32 lowerBefore = lower;
    const qint32 upperBefore = upper;
    // Each of the 20000 draws must lie inside the inclusive bounds and be a whole number; the
    // bounds are checked afterwards to confirm the call left them unchanged.
    for (int i = 0; i < 20000; ++i) {
        const double value = RandomBetween(lower, upper);
        QVERIFY2(value >= lower && value <= upper, qPrintable(QString::number(value, 'f', 1)));
        QCOMPARE(std::floor(value), value);
    }
    QCOMPARE(lower, lowerBefore);
    QCOMPARE(upper, upperBefore);
}

void TestSystemUtils::randomBetweenSingleValue()
{
    // Equal bounds must always return that bound, including both qint32 extremes.
    for (qint32 bound : {0, 1, -1, 123456, std::numeric_limits<qint32>::max(), std::numeric_limits<qint32>::min()}) {
        for (int i = 0; i < 100; ++i)
            QCOMPARE(RandomBetween(bound, bound), double(bound));
    }
}

void TestSystemUtils::randomBetweenSpreads()
{
    // Reseeding on every call must not make back-to-back calls repeat one value.
    QSet<qint64> seen;
    bool lowSeen = false;
    bool highSeen = false;
    // 2000 fair draws from 900000 values give about 2000²/(2·900000) ≈ 2 repeats, so more than
    // 1900 distinct values is easily met; draws that kept repeating one value would fail. The 0–1
    // range must also produce both ends.
    for (int i = 0; i < 2000; ++i) {
        seen.insert(qint64(RandomBetween(100000, 999999)));
        const double pair = RandomBetween(0, 1);
        lowSeen = lowSeen || pair == 0;
        highSeen = highSeen || pair == 1;
    }
    QVERIFY2(seen.size() > 1900, qPrintable(QString::number(seen.size())));
    QVERIFY(lowSeen);
    QVERIFY(highSeen);
}

void TestSystemUtils::digitsOnlyKey_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("after");
    // Only the digit codes 48–57 and backspace (8) are kept; every other code, including 0 and
    // negatives, becomes 0.
    QTest::newRow("0") << 48 << 48;
    QTest::newRow("5") << 53 << 53;
    QTest::newRow("9") << 57 << 57;
    QTest::newRow("backspace") << 8 << 8;
    QTest::newRow("/") << 47 << 0;
    QTest::newRow(":") << 58 << 0;
    QTest::newRow("-") << 45 << 0;
    QTest::newRow(".") << 46 << 0;
    QTest::newRow("enter") << 13 << 0;
    QTest::newRow("a") << 97 << 0;
    QTest::newRow("tab") << 9 << 0;
    QTest::newRow("nul") << 0 << 0;
        QTest::newRow("negative") << -1 << 0;
}

void TestSystemUtils::digitsOnlyKey()
{
    QFETCH(int, code);
    QFETCH(int, after);
    qint16 key = qint16(code);
    // The key is passed by reference and changed in place, so the result is read back from the
    // same variable.
    DigitsOnlyKey(key);
    QCOMPARE(int(key), after);
}

QTEST_GUILESS_MAIN(TestSystemUtils)
#include "test_systemutils.moc"
