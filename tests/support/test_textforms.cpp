/*
 * Tests the TextForms functions that turn numbers, dates and untrusted text into display strings.
 * The data rows pass an explicit QLocale so the expected text is fixed, while
 * numberTextUsesSystemLocale and nowTextIsSystemForm check the overloads that fall back to the
 * system locale. ShownText and ToolTipText are checked for what they remove from or escape in text
 * that is shown to the user.
 */
#include "support/TextForms.h"

#include <QLocale>
#include <QTextDocument>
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
    void shownText_data();
    void shownText();
    void toolTipTextIsEscaped_data();
    void toolTipTextIsEscaped();
};

void TestTextForms::numberText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    const QString c = QStringLiteral("C");
    const QString de = QStringLiteral("de_DE");
    // NumberText rounds to 15 significant digits and uses no group separators. It takes the
    // locale's decimal point and writes "0" for negative zero. From 1e15 upward, and below 0.0001,
    // it uses an exponent form with a sign and two digits, so 1234567890123456 becomes
    // 1.23456789012346E+15 and 0.1 + 0.2 (0.30000000000000004) becomes 0.3. Whole values from
    // products such as 4242 × 73129 = 310213218 print exactly.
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
    // The system-locale overload must use QLocale::system's decimal point; whole numbers come out
    // the same under any locale.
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
    // Each row gives the locale's short date and its time form, which is H:mm:ss except for en_US
    // (12-hour with PM) and ja_JP; the fa_IR row builds its expected text from QLocale itself with
    // those same formats.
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
    // The date and the time are joined by exactly one space.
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
    // Reading the clock before and after covers a second that ticks during the call; the second
    // check only looks at the date prefix.
    const QDateTime before = QDateTime::currentDateTime();
    const QString now = NowText();
    const QDateTime after = QDateTime::currentDateTime();
    // Equal to the system form of a moment between the two readings (the second may tick).
    QVERIFY2(now == DateTimeText(before) || now == DateTimeText(after), qPrintable(now));
    QVERIFY(now.startsWith(ShortDateText(before) + QLatin1Char(' ')) || now.startsWith(ShortDateText(after)));
}

void TestTextForms::shownText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // ShownText drops the embedding, override and isolate controls U+202A–U+202E and U+2066–U+2069
    // but keeps the marks U+200E and U+200F. Each line break, tab or separator becomes one space,
    // with CRLF counted as one, markup is left as text, and null input stays null.
    QTest::newRow("plain") << QStringLiteral("高等数学[财富值:15]") << QStringLiteral("高等数学[财富值:15]");
    QTest::newRow("right-to-left override") << QStringLiteral("T\u202Efdp.exe") << QStringLiteral("Tfdp.exe");
    QTest::newRow("every embedding and override")
        << QStringLiteral("a\u202Ab\u202Bc\u202Cd\u202De\u202Ef") << QStringLiteral("abcdef");
    QTest::newRow("every isolate") << QStringLiteral("\u2066a\u2067b\u2068c\u2069") << QStringLiteral("abc");
    QTest::newRow("marks kept") << QStringLiteral("a\u200Eb\u200Fc") << QStringLiteral("a\u200Eb\u200Fc");
    QTest::newRow("line feed") << QStringLiteral("A\nB") << QStringLiteral("A B");
    QTest::newRow("CR LF one blank") << QStringLiteral("A\r\nB") << QStringLiteral("A B");
    QTest::newRow("lone CR") << QStringLiteral("A\rB") << QStringLiteral("A B");
    QTest::newRow("two line feeds") << QStringLiteral("A\n\nB") << QStringLiteral("A  B");
    QTest::newRow("tab") << QStringLiteral("A\tB") << QStringLiteral("A B");
    QTest::newRow("line and paragraph separators")
        << QStringLiteral("A\u2028B\u2029C\u0085D") << QStringLiteral("A B C D");
    QTest::newRow("markup stays text") << QStringLiteral("<b>x</b><img src=/dev/zero>")
                                       << QStringLiteral("<b>x</b><img src=/dev/zero>");
    QTest::newRow("empty") << QString() << QString();
}

void TestTextForms::shownText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(ShownText(text), shown);
}

void TestTextForms::toolTipTextIsEscaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("mustHold");
    QTest::newRow("picture") << QStringLiteral("x<img src=/dev/zero>") << QStringLiteral("x&lt;img src=/dev/zero&gt;");
    QTest::newRow("address") << QStringLiteral("http://h/view/a1.html?a=1&b=2")
                             << QStringLiteral("http://h/view/a1.html?a=1&amp;b=2");
    QTest::newRow("entity as text") << QStringLiteral("&lt;b&gt;") << QStringLiteral("&amp;lt;b&amp;gt;");
}

void TestTextForms::toolTipTextIsEscaped()
{
    QFETCH(QString, text);
    QFETCH(QString, mustHold);
    // ToolTipText escapes &, < and > in the text, yet its result must still count as rich text to
    // Qt, so any markup in it comes from ToolTipText itself and none from the input; empty input
    // gives an empty tip.
    const QString tip = ToolTipText(text);
    // Taken for rich text by Qt, and every piece of markup in it is ours.
    QVERIFY2(Qt::mightBeRichText(tip), qPrintable(tip));
    QVERIFY2(tip.contains(mustHold), qPrintable(tip));
    QVERIFY2(!tip.contains(QLatin1String("<img")), qPrintable(tip));
    QCOMPARE(ToolTipText(QString()), QString());
}

// Runs every slot without a GUI; the moc output is included for the Q_OBJECT class declared here.
QTEST_GUILESS_MAIN(TestTextForms)
#include "test_textforms.moc"
