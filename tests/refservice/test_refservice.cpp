// The reference service itself: what the window and upload tests rely on from it.
#include "tests/fixtures/RefService.h"

#include <QtTest>

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

namespace {

// Runs a program and waits for it in an event loop, bounded.
int runProgram(const QString &program, const QStringList &args, QByteArray *output = nullptr)
{
    // Output and errors are merged, so the caller's output holds whatever curl printed on either
    // channel.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Waits in an event loop, not with waitForFinished, so events of this thread keep being
    // processed while the program runs.
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // Whichever comes first ends the loop: the deadline, the program's end, or a process error
    // such as a failed start.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    process.start(program, args);
    deadline.start(30000);
    // If the program is already not running (for instance, it failed to start), no wait is needed.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    // Still running after the loop means the 30 s deadline passed. The program is killed and -1 is
    // returned.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(3000);
        return -1;
    }
    if (output)
        *output = process.readAll();
    // A crash also gives -1. Otherwise the exit code is returned as is, so callers can check
    // curl's own codes.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Flattens the recorded "params" pairs, in the order they were recorded, into name, value, name,
// value. For example [["a","1"],["b",""]] becomes a, 1, b, "". A missing element reads as an empty
// string.
QStringList paramsOf(const QJsonObject &call)
{
    QStringList flat;
    const QJsonArray params = call.value(QLatin1String("params")).toArray();
    for (const QJsonValue &p : params) {
        const QJsonArray pair = p.toArray();
        flat << pair.at(0).toString() << pair.at(1).toString();
    }
    return flat;
}

// Values, not names, are percent-encoded before being added, so a value containing & or = stays
// one field of the urlencoded body.
QByteArray form(const QList<QPair<QString, QString>> &fields)
{
    QUrlQuery q;
    for (const auto &f : fields)
        q.addQueryItem(f.first, QString::fromLatin1(QUrl::toPercentEncoding(f.second)));
    return q.toString(QUrl::FullyEncoded).toLatin1();
}

} // namespace

// One RefService serves the whole run: it is started once in initTestCase and reset before every
// test. Tests that need other settings (no FTP, another encoding) build their own local instance.
// m_work holds the local files and netrc that the FTP tests hand to curl.
class TestRefService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void deploymentPointsAtService();
    void getAnswersOldestPendingRequest();
    void getWithoutRequestHasNoFields();
    void uploadReportMovesToNextRequest();
    void reportOfUnknownIdChangesNothing();
    void nextGetBodyIsServedOnce();
    void queryIsRecordedRawAndDecoded_data();
    void queryIsRecordedRawAndDecoded();
    void requestPagePlacesRequest();
    void requestPageRefusesBadInput_data();
    void requestPageRefusesBadInput();
    void ftpUploadIsStored_data();
    void ftpUploadIsStored();
    void ftpRefusesWrongPassword();
    void ftpCanBeDownForAWhile();
    void withoutFtpAndStopsWhenReleased();
    void everyCallIsRecordedIconsToo();
    void testPagesAndRepliesKeepTheirType();
    void droppedCallsGetNoAnswer();
    void gbkServiceDecodesAndWritesGbk_data();
    void gbkServiceDecodesAndWritesGbk();

private:
    // Each call is recorded by the service, so tests that count user_get.php calls must count
    // these too.
    QByteArray userGet() { return m_svc.get("/wenku/up/user_get.php?type=get_data&i=1"); }
    QString writeNetrc(const QString &password);

    RefService m_svc;
    QTemporaryDir m_work;
};

void TestRefService::initTestCase()
{
    QVERIFY(m_work.isValid());
    QString error;
    QVERIFY2(m_svc.start(&error), qPrintable(error));
    QVERIFY(m_svc.httpPort() != 0);
    QVERIFY(m_svc.ftpPort() != 0);
    // The base URL is the loopback HTTP port with /wenku appended. Deployment values below are
    // built from the same root.
    QCOMPARE(m_svc.baseUrl(), QStringLiteral("http://127.0.0.1:%1/wenku").arg(m_svc.httpPort()));
}

void TestRefService::init()
{
    // Besides dropping requests, calls and pages, reset restarts request ids: every test's first
    // addRequest returns 1.
    QVERIFY(m_svc.reset());
}

void TestRefService::deploymentPointsAtService()
{
    QSettings s(m_svc.deploymentFile(), QSettings::IniFormat);
    QCOMPARE(s.status(), QSettings::NoError);
    const QString root = m_svc.rootUrl();
    QCOMPARE(s.value("service/base_url").toString(), root + "/wenku");
    QCOMPARE(s.value("service/doc_page_base").toString(), root + "/view/");
    QCOMPARE(s.value("service/maker_home_url").toString(), root + "/maker");
    QCOMPARE(s.value("upload/host").toString(), QStringLiteral("127.0.0.1"));
    // The FTP port is written out, unlike the password, so a deployment reading this file reaches
    // this service's FTP server.
    QCOMPARE(s.value("upload/port").toInt(), int(m_svc.ftpPort()));
    QCOMPARE(s.value("upload/user").toString(), RefService::ftpUser());
    // The password stays the deployment default and is never written out.
    QVERIFY(!s.contains("upload/password"));
    QFile f(m_svc.deploymentFile());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(!f.readAll().contains(RefService::ftpPassword().toUtf8()));
}

void TestRefService::getAnswersOldestPendingRequest()
{
    // Ids are handed out in order. The oldest pending request, id 1, is the one answered.
    QCOMPARE(m_svc.addRequest(QStringLiteral("C++ <入门> & 实践"), "abc123", "5"), 1);
    QCOMPARE(m_svc.addRequest(QStringLiteral("高等数学"), "def456", "10"), 2);

    const QByteArray page = userGet();
    QVERIFY(page.contains("<meta charset=\"utf-8\">"));
    // The text holds the title as given, the link, and the price in the fourth field, and ends
    // with the request id.
    QCOMPARE(RefService::firstDivText(page), QStringLiteral("C++ <入门> & 实践|abc123|0|5|0|0|1"));
    // A second div follows, so a reader that takes all the text sees more than the fields.
    QVERIFY(page.count("<div") >= 2);
    // Asking again does not consume the request.
    QCOMPARE(RefService::firstDivText(userGet()), QStringLiteral("C++ <入门> & 实践|abc123|0|5|0|0|1"));
}

void TestRefService::getWithoutRequestHasNoFields()
{
    const QString text = RefService::firstDivText(userGet());
    QVERIFY(!text.isEmpty());
    // Without a request the div still has text, but no field separators.
    QVERIFY(!text.contains('|'));
}

void TestRefService::uploadReportMovesToNextRequest()
{
    QCOMPARE(m_svc.addRequest("one", "l1", "1"), 1);
    QCOMPARE(m_svc.addRequest("two", "l2", "2"), 2);
    QCOMPARE(RefService::firstDivText(userGet()), QStringLiteral("one|l1|0|1|0|0|1"));

    // A click report is recorded but does not finish the request.
    int status = 0;
    // A click report is answered with 200 even though it leaves the request pending.
    m_svc.get("/wenku/up/user_click_down.php?link=l1&down_id=1&mkey=135&i=x", &status);
    QCOMPARE(status, 200);
    QCOMPARE(RefService::firstDivText(userGet()), QStringLiteral("one|l1|0|1|0|0|1"));

    // The upload report names the shown request by link and down_id, which finishes it. The next
    // pending request (id 2, price 2) is then the one shown.
    m_svc.get("/wenku/up/user_up.php?link=l1&down_id=1&mkey=135&is_frend=0&friend_content=&i=x",
              &status);
    QCOMPARE(status, 200);
    QCOMPARE(RefService::firstDivText(userGet()), QStringLiteral("two|l2|0|2|0|0|2"));

    m_svc.get("/wenku/up/user_up.php?link=l2&down_id=2&mkey=135&is_frend=0&friend_content=&i=x");
    QVERIFY(!RefService::firstDivText(userGet()).contains('|'));

    // Counts go by path: user_get.php was called four times, at each userGet above, and the
    // user_up and click reports were counted apart from it.
    QCOMPARE(m_svc.callCount("/user_up.php"), 2);
    QCOMPARE(m_svc.callCount("/user_click_down.php"), 1);
    QCOMPARE(m_svc.callCount("/user_get.php"), 4);
    const QJsonArray reqs = m_svc.requests();
    QCOMPARE(reqs.size(), 2);
    // Finished requests stay listed, marked done, and are not removed.
    QVERIFY(reqs.at(0).toObject().value("done").toBool());
    QVERIFY(reqs.at(1).toObject().value("done").toBool());
}

void TestRefService::reportOfUnknownIdChangesNothing()
{
    QCOMPARE(m_svc.addRequest("one", "l1", "1"), 1);
    // The report the window sends when no request was on display: empty link, down_id 0.
    m_svc.get("/wenku/up/user_up.php?link=&down_id=0&mkey=135&is_frend=0&friend_content=&i=x");
    // A down_id that is not a number, even with a known link, leaves request 1 pending.
    m_svc.get("/wenku/up/user_up.php?link=l1&down_id=abc&mkey=135&is_frend=0&friend_content=&i=x");
    QCOMPARE(RefService::firstDivText(userGet()), QStringLiteral("one|l1|0|1|0|0|1"));
}

void TestRefService::nextGetBodyIsServedOnce()
{
    QCOMPARE(m_svc.addRequest("one", "l1", "1"), 1);
    const QByteArray odd = "<html><body><div>short|reply</div></body></html>";
    // The replacement body answers only the next user_get.php. The call after it gets the normal
    // answer, and both are counted.
    QVERIFY(m_svc.setNextGetBody(odd));
    QCOMPARE(userGet(), odd);
    QCOMPARE(RefService::firstDivText(userGet()), QStringLiteral("one|l1|0|1|0|0|1"));
    QCOMPARE(m_svc.callCount("/user_get.php"), 2);
}

void TestRefService::queryIsRecordedRawAndDecoded_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("rawQuery");
    // Expected decoded pairs in sent order. Repeating names is how the order itself is checked.
    QTest::addColumn<QStringList>("params"); // name, value, name, value...

    // %26 in the link decodes to "&", and %2B to "+". In the next row a raw "+" decodes to a
    // space.
    QTest::newRow("escaped contact text")
        << QByteArray("/wenku/up/user_up.php")
        << QByteArray("link=a%26b&down_id=3&mkey=135&is_frend=1"
                      "&friend_content=QQ%3A1%23%20%E4%BD%A0%E5%A5%BD%2B1%25&i=2026-12-13%2008%3A00%3A00")
        << QStringList{"link", "a&b", "down_id", "3", "mkey", "135", "is_frend", "1",
                       "friend_content", QStringLiteral("QQ:1# 你好+1%"), "i", "2026-12-13 08:00:00"};
    QTest::newRow("blank values and plus")
        << QByteArray("/wenku/up/user_click_down.php")
        << QByteArray("link=&down_id=0&mkey=135&i=a+b")
        << QStringList{"link", "", "down_id", "0", "mkey", "135", "i", "a b"};
    // The identity fields must be recorded in the order sent, empty skey included.
    QTest::newRow("identity fields in order")
        << QByteArray("/wenku/up/user_get.php")
        << QByteArray("type=get_data&dkey=1&mkey=2&ykey=3&rkey=4&skey=&Version=4"
                      "&nkey=2026-12-13%2008:00:00&i=now")
        << QStringList{"type", "get_data", "dkey", "1", "mkey", "2", "ykey", "3", "rkey", "4",
                       "skey", "", "Version", "4", "nkey", "2026-12-13 08:00:00", "i", "now"};
    QTest::newRow("request page")
        << QByteArray("/wenku/down/nuvexsoft_index.html")
        << QByteArray("dkey=9&mkey=8&ykey=7&rkey=123456&skey=&Version=4&nkey=2026-01-02%2003:04:05")
        << QStringList{"dkey", "9", "mkey", "8", "ykey", "7", "rkey", "123456", "skey", "",
                       "Version", "4", "nkey", "2026-01-02 03:04:05"};
}

void TestRefService::queryIsRecordedRawAndDecoded()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, rawQuery);
    QFETCH(QStringList, params);

    int status = 0;
    m_svc.get(path + '?' + rawQuery, &status);
    QCOMPARE(status, 200);
    // Calls are filed by path without the query, so one GET gives one call.
    const QJsonArray calls = m_svc.callsTo(QString::fromLatin1(path));
    QCOMPARE(calls.size(), 1);
    const QJsonObject call = calls.at(0).toObject();
    QCOMPARE(call.value("method").toString(), QStringLiteral("GET"));
    QCOMPARE(call.value("path").toString(), QString::fromLatin1(path));
    // The raw query is kept byte for byte as sent, escapes included, next to the decoded forms.
    QCOMPARE(call.value("raw_query").toString().toLatin1(), rawQuery);
    QCOMPARE(paramsOf(call), params);
    const QJsonObject query = call.value("query").toObject();
    // Steps over name/value pairs. The query object is looked up by name, beside the ordered list.
    for (qsizetype i = 0; i + 1 < params.size(); i += 2)
        QCOMPARE(query.value(params.at(i)).toString(), params.at(i + 1));
}

void TestRefService::requestPagePlacesRequest()
{
    const QByteArray identity = "dkey=1&mkey=2&ykey=3&rkey=4&skey=&Version=4&nkey=2026-01-02%2003:04:05";
    int status = 0;
    const QByteArray page = m_svc.get("/wenku/down/nuvexsoft_index.html?" + identity, &status);
    QCOMPARE(status, 200);
    QVERIFY(page.contains("action=\"/wenku/down/place\""));

    QByteArray location;
    // q carries the identity query of the page the form came from, and the place handler redirects
    // back to that page.
    m_svc.post("/wenku/down/place",
               form({{"q", QString::fromLatin1(identity)},
                     {"link", "https://wenku.baidu.com/view/xyz99.html"},
                     {"title", QStringLiteral("测试文档")},
                     {"price", "3"}}),
               "application/x-www-form-urlencoded", &status, &location);
    // 303 sends the browser back to the request page with its query, so reloading it does not post
    // the form again.
    QCOMPARE(status, 303);
    QVERIFY2(location.startsWith("/wenku/down/nuvexsoft_index.html?"), location.constData());

    // The pasted address became the document id.
    QCOMPARE(RefService::firstDivText(userGet()), QStringLiteral("测试文档|xyz99|0|3|0|0|1"));
    // The page reached through the redirect lists the new request's title.
    const QByteArray after = m_svc.get(location);
    QVERIFY(after.contains(QStringLiteral("测试文档").toUtf8()));
}

void TestRefService::requestPageRefusesBadInput_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("price");
    QTest::newRow("price not a number") << "abc123" << "t" << "five";
    QTest::newRow("no title") << "abc123" << "" << "5";
    QTest::newRow("link leaves its folder") << "../etc" << "t" << "5";
    QTest::newRow("link with slash") << "a/b" << "t" << "5";
}

void TestRefService::requestPageRefusesBadInput()
{
    QFETCH(QString, link);
    QFETCH(QString, title);
    QFETCH(QString, price);
    int status = 0;
    const QByteArray page = m_svc.post(
        "/wenku/down/place", form({{"q", ""}, {"link", link}, {"title", title}, {"price", price}}),
        "application/x-www-form-urlencoded", &status);
    // Bad input is answered with the form page and a message, not a redirect, and no request is
    // placed.
    QCOMPARE(status, 200);
    QVERIFY(page.contains("class=\"msg\""));
    QCOMPARE(m_svc.requests().size(), 0);
}

QString TestRefService::writeNetrc(const QString &password)
{
    // Written into m_work and truncated, so each call replaces the previous password.
    const QString path = m_work.filePath("netrc");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    // Readable by the owner only. The file holds the FTP login for curl.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    f.write(QStringLiteral("machine 127.0.0.1 login %1 password %2\n")
                .arg(RefService::ftpUser(), password)
                .toUtf8());
    return path;
}

void TestRefService::ftpUploadIsStored_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("remotePath");
    QTest::newRow("passive") << false << QStringLiteral("/abc123/1351350/report.pdf");
    // The active row's name holds a space and non-ASCII text, which the URL carries
    // percent-encoded (slashes kept) and the server must store decoded.
    QTest::newRow("active") << true << QStringLiteral("/def456/1351350/报告 1.doc");
}

void TestRefService::ftpUploadIsStored()
{
    QFETCH(bool, active);
    QFETCH(QString, remotePath);

    QByteArray content;
    // 50000 bytes with values 0 to 250, e.g. i = 37 gives 259 % 251 = 8. A transfer that altered
    // or dropped bytes would change the content.
    for (int i = 0; i < 50000; ++i)
        content += char(i * 7 % 251);
    const QString local = m_work.filePath("upload.bin");
    {
        QFile f(local);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    const QString netrc = writeNetrc(RefService::ftpPassword());
    QVERIFY(!netrc.isEmpty());

    const QString url = QStringLiteral("ftp://127.0.0.1:%1").arg(m_svc.ftpPort())
                        + QString::fromLatin1(QUrl::toPercentEncoding(remotePath, "/"));
    // --ftp-create-dirs makes curl create the missing folders of the path, and -T uploads the
    // local file.
    QStringList args{"-sS", "--netrc-file", netrc, "--ftp-create-dirs", "-T", local, url};
    // -P makes curl use active mode, where the server connects back to 127.0.0.1.
    if (active)
        args << "-P" << "127.0.0.1";
    QByteArray output;
    QCOMPARE(runProgram("curl", args, &output), 0);

    // Polled, not read at once, since the service may record the upload after curl has exited.
    QVERIFY(QTest::qWaitFor([&] { return m_svc.ftpStored().size() == 1; }, 10000));
    const QJsonObject stored = m_svc.ftpStored().at(0).toObject();
    QCOMPARE(stored.value("path").toString(), remotePath);
    QCOMPARE(stored.value("size").toInteger(), qint64(content.size()));

    // The file lies under ftpRoot at the decoded remote path, and must match the sent bytes
    // exactly.
    QFile onServer(m_svc.ftpRoot() + remotePath);
    QVERIFY(onServer.open(QIODevice::ReadOnly));
    QVERIFY(onServer.readAll() == content);
}

void TestRefService::ftpRefusesWrongPassword()
{
    const QString local = m_work.filePath("small.txt");
    {
        QFile f(local);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("x");
    }
    const QString netrc = writeNetrc("not-the-password");
    const QString url = QStringLiteral("ftp://127.0.0.1:%1/x/y/small.txt").arg(m_svc.ftpPort());
    // 67: the server refused the login.
    QCOMPARE(runProgram("curl", {"-sS", "--netrc-file", netrc, "--ftp-create-dirs", "-T", local, url}),
             67);
    // A refused login stores nothing.
    QCOMPARE(m_svc.ftpStored().size(), 0);
}

void TestRefService::ftpCanBeDownForAWhile()
{
    const QString local = m_work.filePath("small.txt");
    {
        QFile f(local);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("x");
    }
    const QString netrc = writeNetrc(RefService::ftpPassword());
    const QStringList args{"-sS", "--netrc-file", netrc, "--ftp-create-dirs", "-T", local,
                           QStringLiteral("ftp://127.0.0.1:%1/d/1/small.txt").arg(m_svc.ftpPort())};

    // While not listening, connections are refused and curl exits with 7. Listening again lets the
    // same upload through.
    QVERIFY(m_svc.setFtpListening(false));
    // 7: could not connect.
    QCOMPARE(runProgram("curl", args), 7);
    QVERIFY(m_svc.setFtpListening(true));
    QVERIFY(m_svc.setFtpListening(true)); // already listening: no change
    QCOMPARE(runProgram("curl", args), 0);
    QVERIFY(QTest::qWaitFor([&] { return m_svc.ftpStored().size() == 1; }, 10000));
}

void TestRefService::withoutFtpAndStopsWhenReleased()
{
    quint16 port = 0;
    {
        // A local instance with FTP disabled. Its scope ends before the probe, so the probe sees
        // it released.
        RefService other;
        other.setFtpEnabled(false);
        QString error;
        QVERIFY2(other.start(&error), qPrintable(error));
        QCOMPARE(other.ftpPort(), quint16(0));
        QSettings s(other.deploymentFile(), QSettings::IniFormat);
        QVERIFY(!s.contains("upload/port"));
        QCOMPARE(s.value("upload/host").toString(), QStringLiteral("127.0.0.1"));
        QVERIFY(other.addRequest("t", "l", "1") == 1);
        QCOMPARE(m_svc.requests().size(), 0); // separate state
        // With FTP disabled, listening cannot be switched on, and the call reports failure.
        QVERIFY(!other.setFtpListening(true));
        port = other.httpPort();
    }
    // Released: nothing listens on its port any more.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    // A refused or timed-out connection shows that the released service no longer holds its HTTP
    // port.
    QVERIFY(!probe.waitForConnected(2000));
}

void TestRefService::everyCallIsRecordedIconsToo()
{
    int status = 0;
    // Paths outside the service are recorded like any other call.
    m_svc.get("/favicon.ico", &status);
    QCOMPARE(m_svc.callCount("/favicon.ico"), 1);
}

void TestRefService::testPagesAndRepliesKeepTheirType()
{
    const QByteArray gbk = QByteArray::fromHex("c2dbcec4");  // 论文
    // The page is served with exactly the bytes and type given. No charset is added and the bytes
    // are not converted.
    QVERIFY(m_svc.setPage("/wenku/t/p.html", "<title>" + gbk + "</title>", "text/html"));
    QNetworkAccessManager network;
    // Bypasses any proxy from the environment, so the requests go straight to the loopback
    // service.
    network.setProxy(QNetworkProxy::NoProxy);
    auto fetch = [&](const QString &path, QByteArray *type) {
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(m_svc.rootUrl() + path)));
        QSignalSpy done(reply, &QNetworkReply::finished);
        // Waits only if the reply has not finished yet, for at most 15 s.
        if (!reply->isFinished())
            done.wait(15000);
        *type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        return body;
    };
    QByteArray type;
    QCOMPARE(fetch(QStringLiteral("/wenku/t/p.html?x=1"), &type), "<title>" + gbk + "</title>");
    QCOMPARE(type, QByteArray("text/html"));
    // Counted by path: the query "?x=1" does not make it another call.
    QCOMPARE(m_svc.callCount("/wenku/t/p.html"), 1);
    QVERIFY(m_svc.setNextGetBody("<div>" + gbk + "</div>", "text/html"));
    QCOMPARE(fetch(QStringLiteral("/wenku/up/user_get.php?i=1"), &type), "<div>" + gbk + "</div>");
    QCOMPARE(type, QByteArray("text/html"));
    // Gone after a reset.
    QVERIFY(m_svc.reset());
    // After the reset the page is gone, whatever the service answers in its place.
    QVERIFY(!fetch(QStringLiteral("/wenku/t/p.html"), &type).contains(gbk));
}

void TestRefService::droppedCallsGetNoAnswer()
{
    // With the fault set as here, the first call to this path is dropped and the one after it is
    // answered (checked below).
    QVERIFY(m_svc.setFault(QStringLiteral("/wenku/up/user_up.php"), 1));
    const QByteArray report = "/wenku/up/user_up.php?link=l1&down_id=1&mkey=135&is_frend=0&friend_content=&i=x";
    // One plain request on a socket of its own (a client library may send it again by itself).
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_svc.httpPort());
    QVERIFY(socket.waitForConnected(10000));
    // HTTP/1.0 without keep-alive: reading goes on until the socket closes or 10 s pass with no
    // data.
    socket.write("GET " + report + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    answer += socket.readAll();
    // Not a byte came back, not even a status line.
    QCOMPARE(answer, QByteArray());
    QCOMPARE(m_svc.droppedCount("/user_up.php"), 1);
    // Dropped calls are counted apart, and callCount counts only answered ones.
    QCOMPARE(m_svc.callCount("/user_up.php"), 0);
    int status = 0;
    m_svc.get(report, &status);
    QCOMPARE(status, 200);
    QCOMPARE(m_svc.droppedCount("/user_up.php"), 1);
    QCOMPARE(m_svc.callCount("/user_up.php"), 1);
}

void TestRefService::gbkServiceDecodesAndWritesGbk_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QByteArray>("escaped");  // 论文 as the client sends it
    QTest::newRow("gbk") << QStringLiteral("gbk") << QByteArray("%C2%DB%CE%C4");
    QTest::newRow("utf-8") << QStringLiteral("utf-8") << QByteArray("%E8%AE%BA%E6%96%87");
}

void TestRefService::gbkServiceDecodesAndWritesGbk()
{
    QFETCH(QString, encoding);
    QFETCH(QByteArray, escaped);
    RefService service;
    // Set before start, so the deployment file and every page are written in this encoding.
    service.setEncoding(encoding);
    service.setFtpEnabled(false);
    QString error;
    QVERIFY2(service.start(&error), qPrintable(error));
    QSettings deployment(service.deploymentFile(), QSettings::IniFormat);
    QCOMPARE(deployment.value("service/encoding").toString(), encoding);

    QCOMPARE(service.addRequest(QStringLiteral("论文"), "l1", "5"), 1);
    int status = 0;
    const QByteArray page = service.get("/wenku/up/user_get.php?type=get_data&i=1", &status);
    QCOMPARE(status, 200);
    QVERIFY(page.contains("<meta charset=\"" + encoding.toLatin1() + "\">"));
    // The page bytes are in the service's encoding. The UTF-8 form of the title appears only for
    // the utf-8 service, and the GBK bytes only for the gbk one.
    QCOMPARE(page.contains(QStringLiteral("论文").toUtf8()), encoding == QLatin1String("utf-8"));
    QCOMPARE(page.contains(QByteArray::fromHex("c2dbcec4")), encoding == QLatin1String("gbk"));

    service.get("/wenku/up/user_up.php?link=l1&down_id=1&mkey=135&is_frend=1&friend_content=" + escaped
                    + "&i=x",
                &status);
    QCOMPARE(status, 200);
    const QJsonObject call = service.callsTo(QStringLiteral("/user_up.php")).first().toObject();
    // The escaped contact text decodes in the service's encoding to the same title in both rows,
    // while the raw query keeps the escapes as sent.
    QCOMPARE(call.value("query").toObject().value("friend_content").toString(), QStringLiteral("论文"));
    QVERIFY(call.value("raw_query").toString().toLatin1().contains(escaped));
}

QTEST_GUILESS_MAIN(TestRefService)
#include "test_refservice.moc"
