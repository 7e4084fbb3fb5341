// The hidden browser as an HTTP reader, against a service on loopback that answers exactly as
// each case tells it: what a call completes with, what it refuses, which reply counts, and
// what it sends (the browser's headers, the service's cookies).

#include "reader/ServiceReader.h"
#include "tests/fixtures/HostileService.h"

#include <QNetworkCookie>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <unistd.h>

using Outcome = ServiceReader::Outcome;

// Each test slot gets a fresh HostileService from init and loses it in cleanup, so the responses,
// request records and byte counts one row sets never reach the next row. Every ServiceReader is
// built inside the test that uses it, so no reader state, cookies included, outlives a row either.
class TestServiceReader : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void outcomes_data();
    void outcomes();
    void noConnection();
    void capsEndTheTransfer_data();
    void capsEndTheTransfer();
    void lateReplyOfAnEarlierCallIsDropped();
    void sendsTheBrowsersHeaders();
    void cookiesGoBothWays();
    void cookieOfAnAddressStaysWithIt_data();
    void cookieOfAnAddressStaysWithIt();
    void cookieFileNotOursIsIgnored_data();
    void cookieFileNotOursIsIgnored();

private:
    // Navigates and waits for the document to complete.
    ServiceReader::Result complete(ServiceReader &reader, const QString &path);

    // Owned by the fixture: created and started in init, destroyed in cleanup, and null between
    // rows.
    std::unique_ptr<HostileService> m_service;
};

void TestServiceReader::init()
{
    m_service = std::make_unique<HostileService>();
    // If start fails here, QtTest fails init and skips the test function for that row instead of
    // running it against a dead service.
    QVERIFY(m_service->start());
}

void TestServiceReader::cleanup()
{
    // Destroying the service after every row drops all it was told to answer and all it recorded,
    // so countOf and requests() only ever see the current row's traffic.
    m_service.reset();
}

ServiceReader::Result TestServiceReader::complete(ServiceReader &reader, const QString &path)
{
    // The spy is attached before navigate, so a documentComplete emitted while navigate is still
    // running is not missed.
    QSignalSpy done(&reader, &ServiceReader::documentComplete);
    const quint64 serial = reader.navigate(QUrl(m_service->rootUrl() + path));
    // On a timeout the helper warns and returns a default Result instead of failing, so the
    // caller's own checks report what was expected and did not arrive.
    if (!QTest::qWaitFor([&] { return !done.isEmpty(); }, 20000)) {
        qWarning("no document complete");
        return {};
    }
    // Only the first emission counts. A result carrying another navigation's serial is still
    // returned, with a warning, so a caller comparing fields sees the mismatch instead of waiting.
    const auto result = done.first().first().value<ServiceReader::Result>();
    if (result.serial != serial)
        qWarning("completed another navigation");
    return result;
}

void TestServiceReader::outcomes_data()
{
    // The service writes these bytes exactly as given, status line and framing included, so each
    // row controls whether a length, an encoding or an end is announced.
    QTest::addColumn<QByteArray>("response");  // to /r
    QTest::addColumn<int>("outcome");
    // Only compared when the outcome is Reply. For any other outcome the row leaves it empty and
    // the test checks that no div came back at all.
    QTest::addColumn<QString>("div");  // on a reply
    // Builds a 200 whose Content-Length is taken from the body. Each extra header must end in CRLF
    // because it sits right before the blank line. For example, body "<div>A</div>" gives
    // "Content-Length: 12".
    const auto reply = [](const QByteArray &body, const QByteArray &extra = {}) {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n" + extra + "\r\n" + body;
    };
    QTest::newRow("a reply") << reply("<div>A|a1|0|3|0|0|5</div>") << int(Outcome::Reply) << QStringLiteral("A|a1|0|3|0|0|5");
    // What a page asks for is never done: the reply is read as it came.
    QTest::newRow("a script that navigates")
        << reply("<div>A|a1|0|3|0|0|5</div><script>location.href='/evil'</script>") << int(Outcome::Reply)
        << QStringLiteral("A|a1|0|3|0|0|5");
    // The refresh points at /evil, which outcomes() counts afterwards, so following it would show
    // up as a request even though the first div is still read.
    QTest::newRow("a meta refresh") << reply("<meta http-equiv=\"refresh\" content=\"0;url=/evil\"><div>A</div>")
                                    << int(Outcome::Reply) << QStringLiteral("A");
    QTest::newRow("a refresh header") << reply("<div>A</div>", "Refresh: 0; url=/evil\r\n") << int(Outcome::Reply)
                                      << QStringLiteral("A");
    // Only the status line changes: the body still holds a well-formed first div, yet an error
    // reply must give no div and must give a reason.
    QTest::newRow("an HTTP error") << reply("<div>A|a1|0|3|0|0|5</div>").replace("200 OK", "500 Internal Server Error")
                                   << int(Outcome::HttpError) << QString();
    QTest::newRow("not found") << reply("<div>A</div>").replace("200 OK", "404 Not Found") << int(Outcome::HttpError)
                               << QString();
    // The target leaves HTTP altogether. The reader must refuse it, not load it, and Connection:
    // close ends the exchange after the redirect.
    QTest::newRow("redirect to a file") << QByteArray("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                                        << int(Outcome::Refused) << QString();
    QTest::newRow("redirect to another scheme")
        << QByteArray("HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n") << int(Outcome::Refused)
        << QString();
    // /r leads to /hop1, and outcomes() chains /hopN to /hopN+1 up to /hop9, which is nine
    // redirects in all. This row expects the reader to refuse that chain.
    QTest::newRow("redirects past the limit")
        << QByteArray("HTTP/1.1 302 Found\r\nLocation: /hop1\r\nContent-Length: 0\r\n\r\n") << int(Outcome::Refused) << QString();
    // A redirect that stays on the same service is followed, and the div of the target (/ok) is
    // what counts.
    QTest::newRow("redirect on the web") << QByteArray("HTTP/1.1 302 Found\r\nLocation: /ok\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                                         << int(Outcome::Reply) << QStringLiteral("ok");
    // The first div is intact, so only the size can cause the refusal: about 2 MiB against the 1
    // MiB that the "1 MiB exactly" row accepts.
    const QByteArray big = "<div>A|a1|0|3|0|0|5</div>" + QByteArray(2 * 1024 * 1024, 'x');
    QTest::newRow("2 MiB, length told") << reply(big) << int(Outcome::Refused) << QString();
    // With no Content-Length, the size cannot be refused from the headers. The cap has to be
    // applied while the body is read, before the connection closes.
    QTest::newRow("2 MiB, length untold")
        << "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + big << int(Outcome::Refused)
        << QString();
    // Compressed: the cap holds for what it would become; what cannot be undone is an answer.
    const QByteArray bomb = qCompress(QByteArray(64 * 1024 * 1024, '\0'), 9).mid(4);
    // bomb is qCompress output without its 4-byte length prefix, which leaves the zlib stream that
    // a deflate body carries. It is small on the wire but inflates to 64 MiB of zeros.
    QTest::newRow("64 MiB deflated into 64 KiB")
        << "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: deflate\r\nContent-Length: "
               + QByteArray::number(bomb.size()) + "\r\n\r\n" + bomb
        << int(Outcome::Refused) << QString();
    // The body claims an encoding it does not have, so decoding fails. A failed decode is a
    // refusal, not a fall back to the raw bytes.
    QTest::newRow("deflate that is none") << reply("<div>A</div> not deflated", "Content-Encoding: deflate\r\n")
                                          << int(Outcome::Refused) << QString();
    QTest::newRow("gzip that is none") << reply("<div>A</div> not gzipped", "Content-Encoding: gzip\r\n")
                                       << int(Outcome::Refused) << QString();
    // Interim replies come before the answer.
    QTest::newRow("103 before the answer")
        << "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n" + reply("<div>A|a1|0|3|0|0|5</div>")
        << int(Outcome::Reply) << QStringLiteral("A|a1|0|3|0|0|5");
    QTest::newRow("102 twice before the answer")
        << "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" + reply("<div>A</div>") << int(Outcome::Reply)
        << QStringLiteral("A");
    // 12 is the length of "<div>A</div>", so the body is exactly 1024 * 1024 bytes. Accepting it
    // while the 2 MiB rows are refused places the cap at exactly 1 MiB inclusive.
    QTest::newRow("1 MiB exactly") << reply("<div>A</div>" + QByteArray(1024 * 1024 - 12, ' ')) << int(Outcome::Reply)
                                   << QStringLiteral("A");
}

void TestServiceReader::outcomes()
{
    QFETCH(QByteArray, response);
    QFETCH(int, outcome);
    QFETCH(QString, div);
    // Only /r carries the row's bytes. The pages below are what the rows' redirects, refreshes and
    // scripts point at.
    m_service->setResponse("/r", response);
    m_service->setPage("/ok", "<div>ok</div>");
    // For hop = 8 the location is /hop9, so the loop plus /r makes the chain the redirect-limit
    // row needs.
    for (int hop = 1; hop <= 8; ++hop)
        m_service->setResponse("/hop" + QByteArray::number(hop), "HTTP/1.1 302 Found\r\nLocation: /hop" + QByteArray::number(hop + 1)
                                   + "\r\nContent-Length: 0\r\n\r\n");
    // /hop9 is a real page, so a refusal in the limit row comes from the count of hops, not from a
    // missing target.
    m_service->setPage("/hop9", "<div>too far</div>");
    // Carries a valid first div, so if the reader ever followed a page's request, it would both
    // count here and could read as a reply.
    m_service->setPage("/evil", "<div>evil|e|0|1|0|0|9</div>");
    ServiceReader reader;
    const ServiceReader::Result result = complete(reader, QStringLiteral("/r?a=1"));
    // Abort ends these rows at the first failing check, so the checks after it never run for them.
    QEXPECT_FAIL("103 before the answer", "Qt 6.4's HTTP layer takes an interim reply for the answer", Abort);
    QEXPECT_FAIL("102 twice before the answer", "Qt 6.4's HTTP layer takes an interim reply for the answer", Abort);
    // The message shows the outcome, HTTP status and reason, so a mismatch shows why the reader
    // decided as it did.
    QVERIFY2(int(result.outcome) == outcome, qPrintable(QStringLiteral("%1 %2 %3").arg(int(result.outcome)).arg(result.httpStatus).arg(result.reason)));
    if (outcome == int(Outcome::Reply)) {
        QVERIFY(result.firstDiv);
        QCOMPARE(*result.firstDiv, div);
    } else {
        QVERIFY(!result.firstDiv);
        QVERIFY(!result.reason.isEmpty());
    }
    // Another call, answered: whatever the page asked for would have been asked for by now.
    complete(reader, QStringLiteral("/ok"));
    // The second call completed after the first, so a script, meta refresh or Refresh header that
    // had been acted on would have reached /evil by now.
    QCOMPARE(m_service->countOf("/evil"), 0);
    // Both navigations ended, so nothing may still be loading. A refused or failed call that left
    // a transfer behind would fail here.
    QVERIFY(!reader.isLoading());
}

void TestServiceReader::noConnection()
{
    // Listening on any free local port and closing it again yields a port with nothing behind it,
    // so the connection is refused instead of hanging.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 closed = probe.serverPort();
    probe.close();
    ServiceReader reader;
    QSignalSpy done(&reader, &ServiceReader::documentComplete);
    reader.navigate(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(closed)));
    QVERIFY(QTest::qWaitFor([&] { return !done.isEmpty(); }, 20000));
    QCOMPARE(done.first().first().value<ServiceReader::Result>().outcome, Outcome::NoConnection);

    // A service that says nothing within the time limit.
    m_service->setPage("/slow", "<div>late</div>", "text/html", {}, 3000);
    // The same reader is reused after its failed call. The limit is set before the next navigation
    // and applies to it, and 500 ms is far below the service's delay.
    reader.setTimeLimitMs(500);
    const ServiceReader::Result result = complete(reader, QStringLiteral("/slow"));
    QCOMPARE(result.outcome, Outcome::TimedOut);
    // A call that timed out gives no div even if the late answer would have had one.
    QVERIFY(!result.firstDiv);
}

// A reply that would not end: refused once past its cap, and the connection closed then, not
// read on.
void TestServiceReader::capsEndTheTransfer_data()
{
    // head opens the reply, and piece is what setEndless keeps sending after it.
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("piece");
    // 16 KiB is 0x4000, the chunk size written in hex in the chunked row.
    const QByteArray data(16 * 1024, 'x');
    QTest::newRow("endless chunked body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n")
                                          << "4000\r\n" + data + "\r\n";
    QTest::newRow("endless body, no length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n") << data;
    // Each piece is one header line of just over 1000 bytes, and no blank line ever follows, so
    // the body never begins.
    QTest::newRow("endless headers") << QByteArray("HTTP/1.1 200 OK\r\n")
                                     << "X-Flood: " + QByteArray(1000, 'h') + "\r\n";
    // With no head, the stream is nothing but 102 interim replies.
    QTest::newRow("endless interim replies") << QByteArray()
                                             << QByteArray("HTTP/1.1 102 Processing\r\n\r\n");
}

void TestServiceReader::capsEndTheTransfer()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, piece);
    m_service->setEndless("/r", head, piece);
    // Attached before the reader connects, so a close that comes soon after the refusal is still
    // counted.
    QSignalSpy ended(m_service.get(), &HostileService::streamEnded);
    ServiceReader reader;
    // Headers are Qt's to read (6.4 sets them no bound): only the time limit ends a flood of them.
    const bool headers = QByteArray(QTest::currentDataTag()) == "endless headers";
    // 3000 ms is long enough for the header flood to be ended by the timer. 60000 ms is far longer
    // than any cap needs, so in the other rows the cap, not the timer, has to end the transfer.
    reader.setTimeLimitMs(headers ? 3000 : 60000);
    const ServiceReader::Result result = complete(reader, QStringLiteral("/r"));
    // Continue lets the later checks run for these rows, so the close and byte bounds below are
    // still enforced even where the outcome differs.
    QEXPECT_FAIL("endless headers", "Qt 6.4's HTTP layer reads headers without a bound; the time limit ends them", Continue);
    QEXPECT_FAIL("endless interim replies", "Qt 6.4's HTTP layer takes an interim reply for the answer", Continue);
    QVERIFY2(result.outcome == Outcome::Refused, qPrintable(QStringLiteral("%1 %2").arg(int(result.outcome)).arg(result.reason)));
    QVERIFY(!result.reason.isEmpty());
    // Closed, or left idle in the connection pool with nothing more taken from it.
    QVERIFY2(QTest::qWaitFor([&] { return !ended.isEmpty(); }, 10000) || m_service->streamed() < 64 * 1024, qPrintable(QStringLiteral("still reading after %1 bytes").arg(m_service->streamed())));
    // What the kernel's buffers hold beside the cap, not more.
    QVERIFY2(m_service->streamed() < 24 * 1024 * 1024, qPrintable(QString::number(m_service->streamed())));
}

void TestServiceReader::lateReplyOfAnEarlierCallIsDropped()
{
    // /first is answered 1500 ms late, so /second is asked for and answered while /first is still
    // pending.
    m_service->setPage("/first", "<div>first|f1|0|1|0|0|1</div>", "text/html", {}, 1500);
    m_service->setPage("/second", "<div>second|s1|0|1|0|0|2</div>");
    ServiceReader reader;
    QSignalSpy done(&reader, &ServiceReader::documentComplete);
    QSignalSpy finished(&reader, &ServiceReader::callFinished);
    const quint64 first = reader.navigate(QUrl(m_service->rootUrl() + QStringLiteral("/first")));
    // Each navigate returns a new, larger serial. Results carry it, so a result can be matched to
    // its call.
    const quint64 second = reader.navigate(QUrl(m_service->rootUrl() + QStringLiteral("/second")));
    QVERIFY(second > first);
    // Both calls end (the earlier one still reached the service and is answered)...
    QVERIFY(QTest::qWaitFor([&] { return finished.size() == 2; }, 20000));
    QVERIFY(!reader.isLoading());
    // Exactly one request to /first: the earlier call was neither cancelled before it reached the
    // service nor sent again.
    QCOMPARE(m_service->countOf("/first"), 1);
    // ... and only the later one completes the document.
    QCOMPARE(done.size(), 1);
    const auto result = done.first().first().value<ServiceReader::Result>();
    QCOMPARE(result.serial, second);
    QCOMPARE(*result.firstDiv, QStringLiteral("second|s1|0|1|0|0|2"));
    // The stored result is also the later one, so the late reply did not overwrite it after the
    // fact.
    QCOMPARE(*reader.lastResult()->firstDiv, QStringLiteral("second|s1|0|1|0|0|2"));
}

void TestServiceReader::sendsTheBrowsersHeaders()
{
    m_service->setPage("/r", "<div>A</div>");
    ServiceReader reader;
    reader.setUserAgent("Mozilla/5.0 (X11; Linux x86_64) test");
    reader.setAcceptLanguage("zh-CN,zh;q=0.9");
    complete(reader, QStringLiteral("/r"));
    // Exactly one request reached the service, so the headers checked belong to the navigation
    // itself.
    QCOMPARE(m_service->requests().size(), 1);
    const HostileService::Request request = m_service->requests().first();
    // The service's header map is looked up by lower-case names.
    QCOMPARE(request.headers.value("user-agent"), QByteArray("Mozilla/5.0 (X11; Linux x86_64) test"));
    QCOMPARE(request.headers.value("accept-language"), QByteArray("zh-CN,zh;q=0.9"));
}

void TestServiceReader::cookiesGoBothWays()
{
    m_service->setPage("/set", "<div>A</div>", "text/html", "Set-Cookie: from_reply=1; Path=/\r\n");
    m_service->setPage("/r", "<div>B</div>");
    ServiceReader reader;
    // The spy sits on the jar, which emits cookieSet for cookies that came in from replies.
    QSignalSpy set(reader.cookieJar(), &SharedCookieJar::cookieSet);
    complete(reader, QStringLiteral("/set"));
    // A cookie of a reply is told on (for the browser's store)...
    QCOMPARE(set.size(), 1);
    QCOMPARE(set.first().first().value<QNetworkCookie>().name(), QByteArray("from_reply"));
    // ... and one the browser gives is sent, without being told back.
    QNetworkCookie fromBrowser("from_page", "2");
    fromBrowser.setDomain(QStringLiteral("127.0.0.1"));
    fromBrowser.setPath(QStringLiteral("/"));
    // A cookie inserted from the browser does not raise cookieSet (checked just after). Telling it
    // back would return it to the store it came from.
    reader.cookieJar()->insertFromBrowser(fromBrowser);
    QCOMPARE(set.size(), 1);
    complete(reader, QStringLiteral("/r"));
    // Both the reply's cookie and the browser's cookie must be in the one Cookie header of this
    // request.
    const QByteArray sent = m_service->requests().last().headers.value("cookie");
    QVERIFY2(sent.contains("from_reply=1") && sent.contains("from_page=2"), sent.constData());

    // Kept for the next start: the lasting ones only.
    QNetworkCookie lasting("lasting", "3");
    lasting.setDomain(QStringLiteral("127.0.0.1"));
    lasting.setPath(QStringLiteral("/"));
    // The expiry makes this cookie persistent. from_reply and from_page have no expiry, so they
    // are session cookies.
    lasting.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
    reader.cookieJar()->insertFromBrowser(lasting);
    QTemporaryDir dir;
    // The sub directory does not exist yet, so save has to create it.
    const QString file = dir.filePath(QStringLiteral("sub/cookies"));
    QVERIFY(reader.cookieJar()->save(file));
    // The saved file must be unreadable by group and others, which is also what load requires (see
    // cookieFileNotOursIsIgnored).
    QCOMPARE(QFileInfo(file).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    ServiceReader next;
    next.cookieJar()->load(file);
    complete(next, QStringLiteral("/r"));
    // The header is exactly "lasting=3": the session cookies were not saved, so only the
    // persistent one is sent from the new reader.
    QCOMPARE(m_service->requests().last().headers.value("cookie"), QByteArray("lasting=3"));
}

// A service reached by its address sets cookies for that address alone: a Domain attribute
// cannot widen them to other hosts, now or when they are read back at the next start.
void TestServiceReader::cookieOfAnAddressStaysWithIt_data()
{
    QTest::addColumn<QByteArray>("setCookie");
    QTest::addColumn<bool>("kept");
    // Without a Domain attribute the cookie is host-only and stays with 127.0.0.1.
    QTest::newRow("no Domain") << QByteArray("sid=1; Path=/") << true;
    QTest::newRow("Domain the address itself") << QByteArray("sid=1; Domain=127.0.0.1; Path=/") << true;
    // These Domain values would match other addresses ending in the same labels, or another host
    // entirely, so the cookie is dropped, not narrowed.
    QTest::newRow("Domain .1") << QByteArray("sid=1; Domain=.1; Path=/") << false;
    QTest::newRow("Domain 0.0.1") << QByteArray("sid=1; Domain=0.0.1; Path=/") << false;
    QTest::newRow("Domain another address") << QByteArray("sid=1; Domain=127.1.0.1; Path=/") << false;
    QTest::newRow("Domain a name") << QByteArray("sid=1; Domain=example.com; Path=/") << false;
}

void TestServiceReader::cookieOfAnAddressStaysWithIt()
{
    QFETCH(QByteArray, setCookie);
    QFETCH(bool, kept);
    // A far expiry makes every row's cookie persistent, so keeping or dropping it also decides
    // whether it could be saved and read back.
    m_service->setPage("/set", "<div>A</div>", "text/html",
                       "Set-Cookie: " + setCookie + "; Expires=Wed, 01 Jan 2100 00:00:00 GMT\r\n");
    ServiceReader reader;
    complete(reader, QStringLiteral("/set"));
    const QList<QNetworkCookie> cookies = reader.cookieJar()->cookies();
    // A widened cookie is dropped whole, not stored with the address as its domain.
    QCOMPARE(cookies.size(), kept ? 1 : 0);
    if (kept)
        QCOMPARE(cookies.first().domain(), QStringLiteral("127.0.0.1"));
    // None of these addresses may receive a cookie, whatever the row's Domain was.
    for (const char *other : {"http://127.1.0.1/", "http://127.0.0.2/", "http://10.0.0.1/"})
        QVERIFY2(reader.cookieJar()->cookiesForUrl(QUrl(QLatin1String(other))).isEmpty(), other);

    // A file written before, with the widened cookie in it: not taken back.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cookies"));
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::WriteOnly));
    // Two lines in the jar's saved form: one widened to ".1" and one for the address itself. Only
    // the second may come back.
    saved.write("old=2; expires=Wed, 01-Jan-2100 00:00:00 GMT; domain=.1; path=/\n"
                "own=3; expires=Wed, 01-Jan-2100 00:00:00 GMT; domain=127.0.0.1; path=/\n");
    saved.close();
    // Owner-only, because load ignores files that others can read. Otherwise the check below would
    // pass for the wrong reason.
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
    ServiceReader next;
    next.cookieJar()->load(file);
    QCOMPARE(next.cookieJar()->cookies().size(), 1);
    QCOMPARE(next.cookieJar()->cookies().first().name(), QByteArray("own"));
}

// The cookie file is read only when it is a file of the user's own closed to others, never
// through a link.
void TestServiceReader::cookieFileNotOursIsIgnored_data()
{
    // Selects how the cookie file is presented to load: owner-only, open to others, behind a
    // symlink, or owned by someone else.
    QTest::addColumn<QString>("kind");
    QTest::newRow("ours, closed") << QStringLiteral("ours");
    QTest::newRow("readable by others") << QStringLiteral("open");
    QTest::newRow("a link to it") << QStringLiteral("link");
    QTest::newRow("another user's") << QStringLiteral("foreign");
}

void TestServiceReader::cookieFileNotOursIsIgnored()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real"));
    QFile saved(real);
    QVERIFY(saved.open(QIODevice::WriteOnly));
    saved.write("sid=9; expires=Wed, 01-Jan-2100 00:00:00 GMT; domain=127.0.0.1; path=/\n");
    saved.close();
    // Starts as the accepted case. Each row below changes one thing about it.
    QVERIFY(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner));
    QString path = real;
    if (kind == QLatin1String("open"))
        QVERIFY(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther));
    if (kind == QLatin1String("link")) {
        path = dir.filePath(QStringLiteral("link"));
        // The link points at a file that would be accepted on its own, so only the link makes the
        // difference.
        QVERIFY(QFile::link(real, path));
    }
    // chown to another owner fails without root, and the row is skipped, not passed.
    if (kind == QLatin1String("foreign") && ::chown(QFile::encodeName(real).constData(), 65534, 65534) != 0)
        QSKIP("no other user's file can be made here (not run as root)");
    ServiceReader reader;
    reader.cookieJar()->load(path);
    // Only the owner-only file read directly gives its one cookie. Every other kind leaves the jar
    // empty.
    QCOMPARE(reader.cookieJar()->cookies().size(), kind == QLatin1String("ours") ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestServiceReader)
#include "test_service_reader.moc"
