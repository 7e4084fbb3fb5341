// The window's policy without a window: reading the service's reply, the
// identity query, and the service addresses with their escaped values.

#include "policy/IdentityQuery.h"
#include "policy/ServiceReply.h"
#include "policy/ServiceUrls.h"

#include <QUrlQuery>
#include <QtTest>

// Drives the reply parser, the identity query builder and the URL builders with fixed inputs, so
// no window, network or real clock takes part.
class TestServicePolicy : public QObject
{
    Q_OBJECT

private slots:
    void replyFields_data();
    void replyFields();
    void dkeyDateNumber_data();
    void dkeyDateNumber();
    void identityQueryShape();
    void serviceValuesAreEscaped_data();
    void serviceValuesAreEscaped();
    void fixedAddresses();
};

// Each row is a reply text split at "|". A reply counts as a request only when it has at least
// seven fields and the seventh, once trimmed, is a finite number.
void TestServicePolicy::replyFields_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isRequest");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("link");
    QTest::addColumn<double>("downId");

    // The caption is field 0 followed by field 3 inside the fixed bracket text, the link is field
    // 1 and downId is field 6. So "书名|abc|0|12|0|0|345" gives link "abc" and id 345.
    QTest::newRow("request") << "书名|abc|0|12|0|0|345" << true << "书名[财富值:12]" << "abc" << 345.0;
    QTest::newRow("empty title") << "|abc|0|12|0|0|345" << true << "[财富值:12]" << "abc" << 345.0;
    // Fields past the seventh are ignored rather than refused.
    QTest::newRow("more fields") << "t|l|0|1|0|0|9|extra|more" << true << "t[财富值:1]" << "l" << 9.0;
    QTest::newRow("id with fraction") << "t|l|0|1|0|0|9.5" << true << "t[财富值:1]" << "l" << 9.5;
    QTest::newRow("id with blanks") << "t|l|0|1|0|0| 9 " << true << "t[财富值:1]" << "l" << 9.0;
    QTest::newRow("no bar") << "暂无下载请求" << false << "" << "" << 0.0;
    QTest::newRow("two fields") << "t|l" << false << "" << "" << 0.0;
    QTest::newRow("six fields") << "t|l|0|1|0|0" << false << "" << "" << 0.0;
    // A seventh field that is not a number, is empty or is infinite rejects the whole reply, not
    // only the id.
    QTest::newRow("id not a number") << "t|l|0|1|0|0|abc" << false << "" << "" << 0.0;
    QTest::newRow("id empty") << "t|l|0|1|0|0|" << false << "" << "" << 0.0;
    QTest::newRow("id infinite") << "t|l|0|1|0|0|inf" << false << "" << "" << 0.0;
    QTest::newRow("empty") << "" << false << "" << "" << 0.0;
}

// Returns right after the has_value check because the other columns hold placeholders when no
// request is expected.
void TestServicePolicy::replyFields()
{
    QFETCH(QString, text);
    QFETCH(bool, isRequest);
    const auto reply = ServiceReply::parse(text);
    QCOMPARE(reply.has_value(), isRequest);
    if (!reply)
        return;
    QTEST(reply->caption(), "caption");
    QTEST(reply->link, "link");
    QTEST(reply->downId, "downId");
}

// The number joins the three "-" pieces of the date text as written. So "2012-5-3" gives 201253
// while zero-padded pieces give 20120503, and text after a blank is dropped.
void TestServicePolicy::dkeyDateNumber_data()
{
    QTest::addColumn<QString>("dateText");
    QTest::addColumn<QString>("version");
    QTest::addColumn<double>("number");
    const QString other = QStringLiteral("函数返回失败！");
    QTest::newRow("short pieces") << "2012-5-3" << other << 201253.0;
    QTest::newRow("padded pieces") << "2012-05-03" << other << 20120503.0;
    QTest::newRow("with time") << "2012-5-3 9:08:07" << other << 201253.0;
    // A version name with xp reads the date text like any name other than Windows 7.
    QTest::newRow("xp") << "2012-5-3" << "Windows xp" << 201253.0;
    // Not three numeric pieces at "-": year, month, day of the reading (2026-12-13).
    QTest::newRow("slashes") << "2012/5/3" << other << 20261213.0;
    QTest::newRow("words") << "13-Dec-2026" << other << 20261213.0;
    QTest::newRow("empty") << "" << other << 20261213.0;
    // Windows 7: the reading as an OLE Automation date, time of day as fraction.
    QTest::newRow("windows 7") << "2012-5-3" << "Windows 7" << (46369.0 + 0.375);
}

// The reading instant is fixed so that the fallback and Windows 7 rows, which follow the clock and
// not the text, give the same result on every run.
void TestServicePolicy::dkeyDateNumber()
{
    QFETCH(QString, dateText);
    QFETCH(QString, version);
    const QDateTime reading(QDate(2026, 12, 13), QTime(9, 0, 0));
    QTEST(Identity::DkeyDateNumber(dateText, reading, version), "number");
}

// Small constants keep the arithmetic traceable. mkey is 2 × 12345 = 24690, ykey is (100000000 +
// 24690) × 7 = 700172830, and dkey is (the date text's number + 10000000) × 3 = 90783639.
void TestServicePolicy::identityQueryShape()
{
    Identity::Constants c;
    c.mkeyMultiplier = 12345;
    c.dkeyAddend = 10000000;
    c.dkeyMultiplier = 3;
    c.ykeyAddend = 100000000;
    c.ykeyMultiplier = 7;
    c.skeyXp = QStringLiteral("1111111");
    c.skeyWin7 = QStringLiteral("2222222");
    Identity::Readings r;
    r.dkeyClock = QDateTime(QDate(2026, 12, 13), QTime(8, 5, 9));
    r.dkeyDateText = QStringLiteral("2026-12-13");
    // A version name that is neither xp nor Windows 7 leaves skey empty, as the expected "skey=&"
    // shows.
    r.versionName = QStringLiteral("函数返回失败！");
    r.rkey = 123456;
    r.nkeyClock = QDateTime(QDate(2026, 12, 13), QTime(8, 5, 10));
    const double mkey = Identity::MkeyValue(2, c);
    QCOMPARE(mkey, 24690.0);
    // Pins the order of the keys and the constant Version=4. nkey is the nkey clock with its blank
    // escaped to %20 while the colons stay.
    QCOMPARE(Identity::Build(mkey, c, r),
             QStringLiteral("dkey=90783639&mkey=24690&ykey=700172830&rkey=123456&skey="
                            "&Version=4&nkey=2026-12-13%2008:05:10"));
    // Changing only the version name to xp puts skeyXp into skey and leaves every other key where
    // it was.
    r.versionName = QStringLiteral("Windows xp");
    QVERIFY(Identity::Build(mkey, c, r).contains(QStringLiteral("&skey=1111111&Version=4&")));
}

// Each contact holds a character that would split or end a query if it were written raw.
void TestServicePolicy::serviceValuesAreEscaped_data()
{
    QTest::addColumn<QString>("contact");
    QTest::newRow("ampersand") << "QQ 123 & 微信 abc";
    QTest::newRow("hash") << "#1 friend";
    QTest::newRow("percent and plus") << "100% a+b";
    QTest::newRow("equals and question") << "a=b?c";
    QTest::newRow("apostrophe") << "it's me";
}

void TestServicePolicy::serviceValuesAreEscaped()
{
    QFETCH(QString, contact);
    // The link "l&k" also carries a separator. A parse back that still yields exactly six names in
    // order shows that both values were escaped.
    const QString url = ServiceUrls::UploadReport(QStringLiteral("http://127.0.0.1:1/wenku"), QStringLiteral("l&k"),
                                                  7, 53090, 1, contact, QStringLiteral("2026-12-13 8:05:09"));
    const QUrl parsed(url);
    // The upload path is appended to the base URL's own path, keeping "/wenku".
    QCOMPARE(parsed.path(), QStringLiteral("/wenku/up/user_up.php"));
    const QUrlQuery query(parsed);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    QStringList names;
    for (const auto &item : items)
        names << item.first;
    QCOMPARE(names, (QStringList{"link", "down_id", "mkey", "is_frend", "friend_content", "i"}));
    QCOMPARE(query.queryItemValue(QStringLiteral("friend_content"), QUrl::FullyDecoded), contact);
    QCOMPARE(query.queryItemValue(QStringLiteral("link"), QUrl::FullyDecoded), QStringLiteral("l&k"));
    QCOMPARE(query.queryItemValue(QStringLiteral("i"), QUrl::FullyDecoded), QStringLiteral("2026-12-13 8:05:09"));
    // is_frend is read without decoding, because the flag 1 is written as a plain "1".
    QCOMPARE(query.queryItemValue(QStringLiteral("is_frend")), QStringLiteral("1"));
}

// Exact strings fix what each builder escapes and how it joins the pieces.
void TestServicePolicy::fixedAddresses()
{
    QCOMPARE(ServiceUrls::RequestPage(QStringLiteral("http://h/wenku"), QStringLiteral("dkey=1&mkey=2")),
             QStringLiteral("http://h/wenku/down/nuvexsoft_index.html?dkey=1&mkey=2"));
    // AskForRequest puts type=get_data before the identity query, and it escapes the blank in i as
    // %20 while keeping the colons.
    QCOMPARE(ServiceUrls::AskForRequest(QStringLiteral("http://h/wenku"), QStringLiteral("dkey=1"), QStringLiteral("2026-12-13 8:05:09")),
             QStringLiteral("http://h/wenku/up/user_get.php?type=get_data&dkey=1&i=2026-12-13%208:05:09"));
    // An empty link is still written as an empty "link=" item, and a down id of 0 is kept.
    QCOMPARE(ServiceUrls::ClickReport(QStringLiteral("http://h/wenku"), QString(), 0, 53090, QStringLiteral("n")),
             QStringLiteral("http://h/wenku/up/user_click_down.php?link=&down_id=0&mkey=53090&i=n"));
    // DocPage adds no slash of its own, so the base has to end with one, as it does here.
    QCOMPARE(ServiceUrls::DocPage(QStringLiteral("http://w/view/"), QStringLiteral("abc")), QStringLiteral("http://w/view/abc.html"));
    QCOMPARE(ServiceUrls::NoLinkPage(QStringLiteral("http://m")), QStringLiteral("http://m?tovali_wenku_nolink"));
    QCOMPARE(ServiceUrls::PurchasePage(QStringLiteral("http://m"), 53090),
             QStringLiteral("http://m/wenku_buy.php?form=tovali_wenku_soft&mkey=53090&V=2.0"));
}

QTEST_GUILESS_MAIN(TestServicePolicy)
#include "test_service_policy.moc"
