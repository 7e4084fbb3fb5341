#include "TextForms.h"

#include <QLocale>
#include <QTimeZone>
#include <QtTest>

using namespace TextForms;

class TestTextForms : public QObject
{
    Q_OBJECT

private slots:
    void numberText_data();
    void numberText();
    void numberTextUsesSystemLocale();
    void dateTimeText_data();
    void dateTimeText();
    void nowTextIsSystemForm();
};

void TestTextForms::numberText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    const QString c = QStringLiteral("C");
    const QString de = QStringLiteral("de_DE");
    QTest::newRow("zero") << 0.0 << c << "0";
    QTest::newRow("negative zero") << -0.0 << c << "0";
    QTest::newRow("whole") << 42.0 << c << "42";
    QTest::newRow("mkey size") << 4242.0 * 73129 << c << "310213218";
    QTest::newRow("ykey size") << (9999999.0 * 73129 + 246813579) * 3 << c << "2194610221350";
    QTest::newRow("no group separators") << 1234567.0 << de << "1234567";
    QTest::newRow("fraction") << 2.5 << c << "2.5";
    QTest::newRow("fraction, comma locale") << 2.5 << de << "2,5";
    QTest::newRow("negative") << -17.25 << c << "-17.25";
    QTest::newRow("negative whole") << -310213218.0 << de << "-310213218";
    QTest::newRow("15 digits whole") << 123456789012345.0 << c << "123456789012345";
    QTest::newRow("rounded to 15 digits") << 0.1 + 0.2 << c << "0.3";
    QTest::newRow("third") << 1.0 / 3.0 << c << "0.333333333333333";
    QTest::newRow("16 digits rounds") << 1234567890123456.0 << c << "1.23456789012346E+15";
    QTest::newRow("1e15") << 1e15 << c << "1E+15";
    QTest::newRow("below 1e15") << 999999999999999.0 << c << "999999999999999";
    QTest::newRow("dkey on Windows 7") << (46000.5 + 13572468) * 7 << de << "95329279,5";
    QTest::newRow("small plain") << 0.0001 << c << "0.0001";
    QTest::newRow("small exponent") << 0.00001 << c << "1E-05";
    QTest::newRow("small exponent, comma locale") << 0.000015 << de << "1,5E-05";
}

void TestTextForms::numberText()
{
    QFETCH(double, value);
    QFETCH(QString, locale);
    QFETCH(QString, text);
    QCOMPARE(NumberText(value, QLocale(locale)), text);
}

void TestTextForms::numberTextUsesSystemLocale()
{
    const QString point = QLocale::system().decimalPoint();
    // Also run with LC_ALL=de_DE.UTF-8, where the system separator is a comma.
    if (QLocale::system().name() == QLatin1String("de_DE"))
        QCOMPARE(point, QStringLiteral(","));
    QCOMPARE(NumberText(2.5), QStringLiteral("2") + point + QStringLiteral("5"));
    QCOMPARE(NumberText(310213218.0), QStringLiteral("310213218"));
}

void TestTextForms::dateTimeText_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    QTest::newRow("no locale") << "C" << "2012-05-03" << "14:03:05";
    QTest::newRow("chinese") << "zh_CN" << "2012/5/3" << "14:03:05";
    QTest::newRow("german") << "de_DE" << "03.05.12" << "14:03:05";
    QTest::newRow("english") << "en_US" << "5/3/12" << "2:03:05 PM";
    QTest::newRow("japanese") << "ja_JP" << "2012/05/03" << "14時03分05秒";
    QTest::newRow("zone in brackets") << "fa_IR" << QLocale(QStringLiteral("fa_IR")).toString(QDate(2012, 5, 3), QLocale::ShortFormat)
                                      << QLocale(QStringLiteral("fa_IR")).toString(QTime(14, 3, 5), QStringLiteral("H:mm:ss"));
}

void TestTextForms::dateTimeText()
{
    QFETCH(QString, locale);
    QFETCH(QString, date);
    QFETCH(QString, time);
    const QDateTime when(QDate(2012, 5, 3), QTime(14, 3, 5));  // local time
    QCOMPARE(ShortDateText(when, QLocale(locale)), date);
    const QString text = DateTimeText(when, QLocale(locale));
    QCOMPARE(text, date + QLatin1Char(' ') + time);
    // No zone name: it would end up in an address.
    QVERIFY(!text.contains(when.timeZoneAbbreviation()));
    QVERIFY(!text.contains(QLatin1String("UTC")));
    // The same instant given in another zone is written in local time.
    QCOMPARE(DateTimeText(when.toTimeZone(QTimeZone(QByteArrayLiteral("Asia/Tokyo"))), QLocale(locale)), text);
}

void TestTextForms::nowTextIsSystemForm()
{
    const QDateTime before = QDateTime::currentDateTime();
    const QString now = NowText();
    const QDateTime after = QDateTime::currentDateTime();
    // Equal to the system form of a moment between the two readings (the second may tick).
    QVERIFY2(now == DateTimeText(before) || now == DateTimeText(after), qPrintable(now));
    QVERIFY(now.startsWith(ShortDateText(before) + QLatin1Char(' ')) || now.startsWith(ShortDateText(after)));
}

QTEST_GUILESS_MAIN(TestTextForms)
#include "test_textforms.moc"
