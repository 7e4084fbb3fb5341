// The real-server fixture: vsftpd and pyftpdlib on loopback, driven by a bare socket client.

#include "PlainFtpClient.h"
#include "tests/fixtures/RealFtpServer.h"

#include <QRandomGenerator>
#include <QtTest>

#include <memory>

namespace {

using Kind = RealFtpServer::Kind;

// Fills a buffer of the given size with bytes drawn from 0 to 255, so payloads carry every kind of
// byte, CR, LF and zero included, and only a binary-exact transfer compares equal; a size of 0
// gives an empty array, which the "empty" STOR row relies on.
QByteArray randomBytes(int size)
{
    // Left uninitialized because the loop below overwrites every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

} // namespace

// Each test slot reads a "kind" column through startServer, so every data function must declare an
// int column named "kind"; each row gets its own server, started and torn down inside the test.
class TestRealFtpServer : public QObject
{
    Q_OBJECT

private slots:
    void storeLandsInRootFolder_data();
    void storeLandsInRootFolder();
    void filesMadeByTheFixtureServe_data();
    void filesMadeByTheFixtureServe();
    void wrongPasswordRefused_data();
    void wrongPasswordRefused();
    void restartsOnTheSamePort_data();
    void restartsOnTheSamePort();
    void killDropsTheConnection_data();
    void killDropsTheConnection();

private:
    void addKinds();
    std::unique_ptr<RealFtpServer> startServer();
};

// One row per server kind, with the enum stored as int and turned back into a Kind in startServer.
void TestRealFtpServer::addKinds()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("vsftpd") << int(Kind::Vsftpd);
    QTest::newRow("pyftpdlib") << int(Kind::Pyftpdlib);
}

// Returns nullptr after recording a skip when available() says the kind can't run, or a failure
// when start() fails, passing on the reason it reported. The function forms qSkip and qFail only
// record the outcome and don't leave the calling test, so every caller must return on nullptr
// itself.
std::unique_ptr<RealFtpServer> TestRealFtpServer::startServer()
{
    // Reads the current row, so this only works inside a data-driven test whose rows have a "kind"
    // column.
    QFETCH(int, kind);
    QString why;
    if (!RealFtpServer::available(Kind(kind), &why)) {
        QTest::qSkip(qPrintable(why), __FILE__, __LINE__);
        return nullptr;
    }
    auto server = std::make_unique<RealFtpServer>(Kind(kind));
    if (!server->start(&why)) {
        QTest::qFail(qPrintable(why), __FILE__, __LINE__);
        return nullptr;
    }
    return server;
}

// Four rows per kind: a passive upload of 1000003 bytes, an active one, an active one whose name
// holds non-ASCII UTF-8 and a space, and a passive zero-byte upload.
void TestRealFtpServer::storeLandsInRootFolder_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<QByteArray>("remoteName");
    QTest::addColumn<int>("size");
    for (Kind kind : {Kind::Vsftpd, Kind::Pyftpdlib}) {
        const QByteArray name = RealFtpServer::kindName(kind).toUtf8();
        QTest::addRow("%s passive", name.constData()) << int(kind) << true << QByteArray("a.bin") << 1000003;
        QTest::addRow("%s active", name.constData()) << int(kind) << false << QByteArray("b.bin") << 10000;
        QTest::addRow("%s active, Chinese name", name.constData())
            << int(kind) << false << QByteArray("上传 文件.bin") << 4097;
        QTest::addRow("%s passive, empty", name.constData()) << int(kind) << true << QByteArray("e.bin") << 0;
    }
}

void TestRealFtpServer::storeLandsInRootFolder()
{
    QFETCH(bool, passive);
    QFETCH(QByteArray, remoteName);
    QFETCH(int, size);
    auto server = startServer();
    if (!server)
        return;

    PlainFtpClient client;
    QVERIFY(client.open(server->port()));
    QVERIFY(client.login(server->user(), server->password()));
    QCOMPARE(client.command("TYPE I\r\n").left(3), QByteArray("200"));
    const QByteArray payload = randomBytes(size);
    std::unique_ptr<QTcpSocket> data;
    // Declared at function scope so it keeps listening after announceActive until the server
    // connects for STOR.
    QTcpServer listener;
    if (passive) {
        data = client.openPassive();
        QVERIFY(data);
        // In passive mode the data connection is already open, so STOR must answer with a 1xx
        // preliminary reply.
        QVERIFY(client.command("STOR " + remoteName + "\r\n").startsWith("1"));
    } else {
        QCOMPARE(client.announceActive(&listener).left(3), QByteArray("200"));
        // The server opens the data connection because of STOR, so the command is only sent here,
        // the connection is accepted, and only then is the preliminary reply read.
        client.send("STOR " + remoteName + "\r\n");
        data = PlainFtpClient::acceptFrom(&listener);
        QVERIFY(data);
        QVERIFY(client.reply().startsWith("1"));
    }
    // Closing the data connection is what marks the end of the file; the 226 that follows only
    // comes after it.
    QVERIFY(PlainFtpClient::sendAndClose(data.get(), payload));
    QCOMPARE(client.reply().left(3), QByteArray("226"));
    // The content is read back through a path with a leading slash, while existence is checked
    // with the bare name; both must name the same file in the server's root folder.
    QCOMPARE(server->readFile(QString::fromUtf8("/" + remoteName)), payload);
    QVERIFY(server->exists(QString::fromUtf8(remoteName)));
    QCOMPARE(client.command("QUIT\r\n").left(3), QByteArray("221"));
}

void TestRealFtpServer::filesMadeByTheFixtureServe_data()
{
    addKinds();
}

// The fixture builds a nested file, an empty folder and a relative symlink beside the file; the
// client then downloads, lists, renames, deletes and removes them.
void TestRealFtpServer::filesMadeByTheFixtureServe()
{
    auto server = startServer();
    if (!server)
        return;
    const QByteArray contents = randomBytes(70000);
    QVERIFY(server->writeFile("/dir/sub/file.bin", contents));
    QVERIFY(server->makeDir("/empty"));
    QVERIFY(server->makeSymlink("file.bin", "/dir/sub/link"));

    PlainFtpClient client;
    QVERIFY(client.open(server->port()));
    QVERIFY(client.login(server->user(), server->password()));
    QCOMPARE(client.command("CWD /dir/sub\r\n").left(3), QByteArray("250"));
    auto data = client.openPassive();
    QVERIFY(data);
    QCOMPARE(client.command("TYPE I\r\n").left(3), QByteArray("200"));
    QVERIFY(client.command("RETR file.bin\r\n").startsWith("1"));
    // readToEnd returns once the server closes the data connection, which marks the end of the
    // RETR data.
    QCOMPARE(PlainFtpClient::readToEnd(data.get()), contents);
    QCOMPARE(client.reply().left(3), QByteArray("226"));

    data = client.openPassive();
    QVERIFY(data);
    QVERIFY(client.command("LIST\r\n").startsWith("1"));
    const QByteArray listing = PlainFtpClient::readToEnd(data.get());
    QCOMPARE(client.reply().left(3), QByteArray("226"));
    // On failure the listing itself is printed as the message.
    QVERIFY2(listing.contains("file.bin") && listing.contains("link"), listing.constData());

    // Owned by the server's account: the client may rename, delete and remove them.
    QCOMPARE(client.command("RNFR file.bin\r\n").left(3), QByteArray("350"));
    QCOMPARE(client.command("RNTO renamed.bin\r\n").left(3), QByteArray("250"));
    QCOMPARE(server->readFile("/dir/sub/renamed.bin"), contents);
    QCOMPARE(client.command("DELE renamed.bin\r\n").left(3), QByteArray("250"));
    QCOMPARE(client.command("RMD /empty\r\n").left(3), QByteArray("250"));
    QVERIFY(!server->exists("/dir/sub/renamed.bin"));
    QVERIFY(!server->exists("/empty"));
}

void TestRealFtpServer::wrongPasswordRefused_data()
{
    addKinds();
}

// The login is done by hand rather than through login(), so the exact 530 code can be checked; the
// "not-" prefix makes the password always differ from the right one.
void TestRealFtpServer::wrongPasswordRefused()
{
    auto server = startServer();
    if (!server)
        return;
    PlainFtpClient client;
    QVERIFY(client.open(server->port()));
    QVERIFY(client.reply().startsWith("220"));
    QCOMPARE(client.command("USER " + server->user().toUtf8() + "\r\n").left(3), QByteArray("331"));
    QCOMPARE(client.command("PASS not-" + server->password().toUtf8() + "\r\n").left(3), QByteArray("530"));
}

void TestRealFtpServer::restartsOnTheSamePort_data()
{
    addKinds();
}

void TestRealFtpServer::restartsOnTheSamePort()
{
    auto server = startServer();
    if (!server)
        return;
    // Kept so the second start can be checked against the same port.
    const quint16 port = server->port();
    server->stop();
    QVERIFY(!server->isRunning());

    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, port);
    // The refusal must come back as an error rather than a timeout, which shows nothing listens on
    // the port any more.
    QVERIFY(QTest::qWaitFor([&] { return refused.state() == QAbstractSocket::UnconnectedState; }));
    QCOMPARE(refused.error(), QAbstractSocket::ConnectionRefusedError);

    QString why;
    QVERIFY2(server->start(&why), qPrintable(why));
    QCOMPARE(server->port(), port);
    PlainFtpClient client;
    QVERIFY(client.open(port));
    QVERIFY(client.login(server->user(), server->password()));
}

void TestRealFtpServer::killDropsTheConnection_data()
{
    addKinds();
}

// After kill() the already logged-in control connection must be dropped by the server side;
// waitClosed waits up to 5 seconds for that.
void TestRealFtpServer::killDropsTheConnection()
{
    auto server = startServer();
    if (!server)
        return;
    PlainFtpClient client;
    QVERIFY(client.open(server->port()));
    QVERIFY(client.login(server->user(), server->password()));
    server->kill();
    QVERIFY(!server->isRunning());
    QVERIFY(client.waitClosed());
}

QTEST_GUILESS_MAIN(TestRealFtpServer)
#include "test_realftpserver.moc"
