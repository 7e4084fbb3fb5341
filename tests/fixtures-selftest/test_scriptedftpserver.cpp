// The scripted FTP server fixture, driven by a bare socket client.

#include "PlainFtpClient.h"
#include "tests/fixtures/ScriptedFtpServer.h"

#include <QtTest>

using Reply = ScriptedFtpServer::Reply;

// Each test builds its own ScriptedFtpServer, calls listen() and drives it with PlainFtpClient, so
// no state carries over between tests; most discard the greeting with a bare reply() before the
// commands under test.
class TestScriptedFtpServer : public QObject
{
    Q_OBJECT

private slots:
    void greetingArrivesInItsPieces();
    void greetingQueuedPerConnection();
    void defaultReplies_data();
    void defaultReplies();
    void scriptedRepliesTakePrecedence();
    void replySplitAcrossPiecesAndTwoInOne();
    void transcriptKeepsExactBytes();
    void silenceAndClose();
    void unsolicitedTextAndClose();
    void passiveUpload_data();
    void passiveUpload();
    void activeUpload_data();
    void activeUpload();
    void downloadsAndListings_data();
    void downloadsAndListings();
    void stalledDownloadResumes();
    void abortDuringAndOutsideATransfer();
    void refusals_data();
    void refusals();
    void activeConnectionNeverComes();
    void foreignProbeIsRecorded();
};

// The greeting comes in three pieces with 150 ms between them, one of which ends in the middle of
// the line "220-to the server". reply() only counts it complete at the line starting "220 ", so it
// returns all three joined, while pieces() shows each read arrived separately.
void TestScriptedFtpServer::greetingArrivesInItsPieces()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    const QList<QByteArray> pieces = {"220-Welcome\r\n", "220-to the", " server\r\n220 Ready.\r\n"};
    server.setGreeting(Reply::inPieces(pieces, 150));

    PlainFtpClient client;
    QVERIFY(client.open(server.port()));
    QCOMPARE(client.reply(), pieces.join());
    // With 150 ms between them every piece is read on its own.
    QCOMPARE(client.pieces(), pieces);
}

// A greeting added with addGreeting serves one connection: the first client gets the 421 and is
// closed, the second falls back to the default 220 greeting, and both count as connections.
void TestScriptedFtpServer::greetingQueuedPerConnection()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.addGreeting(Reply("421 Too many users.\r\n").thenClose());

    PlainFtpClient first;
    QVERIFY(first.open(server.port()));
    QCOMPARE(first.reply(), QByteArray("421 Too many users.\r\n"));
    QVERIFY(first.waitClosed());

    PlainFtpClient second;
    QVERIFY(second.open(server.port()));
    QCOMPARE(second.reply(), QByteArray("220 Scripted FTP server ready.\r\n"));
    QCOMPARE(server.connectionCount(), 2);
}

// The default reply for each command, one fresh server per row. The MKD row shows a quote inside
// the path doubled in the 257 echo, "/a\"b" becoming "/a\"\"b"; the lower-case row shows commands
// are matched regardless of case; STOR with no PASV or PORT before it gets 425.
void TestScriptedFtpServer::defaultReplies_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("USER") << QByteArray("USER bob\r\n") << QByteArray("331 Please specify the password.\r\n");
    QTest::newRow("PASS") << QByteArray("PASS secret\r\n") << QByteArray("230 Login successful.\r\n");
    QTest::newRow("PWD") << QByteArray("PWD\r\n") << QByteArray("257 \"/\" is the current directory\r\n");
    QTest::newRow("CWD") << QByteArray("CWD /a\r\n") << QByteArray("250 Directory successfully changed.\r\n");
    QTest::newRow("CDUP") << QByteArray("CDUP\r\n") << QByteArray("250 Directory successfully changed.\r\n");
    QTest::newRow("MKD echoes quoted") << QByteArray("MKD /a\"b\r\n") << QByteArray("257 \"/a\"\"b\" created\r\n");
    QTest::newRow("RMD") << QByteArray("RMD /a\r\n") << QByteArray("250 Remove directory operation successful.\r\n");
    QTest::newRow("DELE") << QByteArray("DELE f\r\n") << QByteArray("250 Delete operation successful.\r\n");
    QTest::newRow("RNFR") << QByteArray("RNFR f\r\n") << QByteArray("350 Ready for RNTO.\r\n");
    QTest::newRow("RNTO") << QByteArray("RNTO g\r\n") << QByteArray("250 Rename successful.\r\n");
    QTest::newRow("TYPE") << QByteArray("TYPE I\r\n") << QByteArray("200 Switching mode.\r\n");
    QTest::newRow("REST") << QByteArray("REST 0\r\n") << QByteArray("350 Restart position accepted.\r\n");
    QTest::newRow("NOOP lower case") << QByteArray("noop\r\n") << QByteArray("200 NOOP ok.\r\n");
    QTest::newRow("ABOR idle") << QByteArray("ABOR\r\n") << QByteArray("225 No transfer to abort.\r\n");
    QTest::newRow("unknown") << QByteArray("XYZZY\r\n") << QByteArray("500 Unknown command.\r\n");
    QTest::newRow("STOR without PASV/PORT") << QByteArray("STOR f\r\n") << QByteArray("425 Use PORT or PASV first.\r\n");
}

void TestScriptedFtpServer::defaultReplies()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, expected);
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    PlainFtpClient client;
    QVERIFY(client.open(server.port()));
    // Discards the greeting so that command() returns the reply to the row's line.
    client.reply();
    QCOMPARE(client.command(line), expected);
}

// addReply queues one-shot replies used in order and matched regardless of case, so the queued
// "cwd" answers the second CWD; setReply gives a standing reply once the queue is empty. The trace
// is First, Second, then Always twice. The queued QUIT reply answers the first QUIT without
// closing, and the second QUIT gets the default 221 and a close.
void TestScriptedFtpServer::scriptedRepliesTakePrecedence()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.addReply("CWD", "550 First.\r\n");
    server.addReply("cwd", "550 Second.\r\n");
    server.setReply("CWD", "250 Always.\r\n");
    server.setReply("MKD", "550 Create directory operation failed.\r\n");   // replaces the echo
    server.addReply("QUIT", "221 Bye, staying.\r\n");                         // replaces the close

    PlainFtpClient client;
    QVERIFY(client.open(server.port()));
    client.reply();
    QCOMPARE(client.command("CWD a\r\n"), QByteArray("550 First.\r\n"));
    QCOMPARE(client.command("CWD a\r\n"), QByteArray("550 Second.\r\n"));
    QCOMPARE(client.command("CWD a\r\n"), QByteArray("250 Always.\r\n"));
    QCOMPARE(client.command("CWD a\r\n"), QByteArray("250 Always.\r\n"));
    QCOMPARE(client.command("MKD a\r\n"), QByteArray("550 Create directory operation failed.\r\n"));
    QCOMPARE(client.command("QUIT\r\n"), QByteArray("221 Bye, staying.\r\n"));
    QCOMPARE(client.command("QUIT\r\n"), QByteArray("221 Goodbye.\r\n"));
    QVERIFY(client.waitClosed());
}

// Three ways a reply can be cut: byte by byte, in pieces with one piece ending mid-line after
// "230-", and two whole replies in one write.
void TestScriptedFtpServer::replySplitAcrossPiecesAndTwoInOne()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.addReply("USER", Reply::byteByByte("331 Password?\r\n", 2));
    server.addReply("PASS", Reply::inPieces({"230-Hello\r\n230-", "more\r\n", "230 Done.\r\n"}, 20));
    server.addReply("CWD", "250 One.\r\n250 Two.\r\n");

    PlainFtpClient client;
    QVERIFY(client.open(server.port()));
    client.reply();
    QCOMPARE(client.command("USER u\r\n"), QByteArray("331 Password?\r\n"));
    QCOMPARE(client.command("PASS p\r\n"), QByteArray("230-Hello\r\n230-more\r\n230 Done.\r\n"));
    // The buffer holds "250 One.\r\n250 Two.\r\n"; its first line has a space after the code, so
    // reply() takes only its 10 bytes and leaves the second reply for the next call.
    QCOMPARE(client.command("CWD x\r\n"), QByteArray("250 One.\r\n"));
    QCOMPARE(client.reply(), QByteArray("250 Two.\r\n"));
}

// The server must split a single write into lines, accept a bare LF as a terminator, keep each
// line's bytes exactly as sent in the transcript, and only count a line once its terminator
// arrives.
void TestScriptedFtpServer::transcriptKeepsExactBytes()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    PlainFtpClient client;
    QVERIFY(client.open(server.port()));
    client.reply();
    // Sent in one write and partly split: the server still sees whole lines, byte for byte.
    client.send("USER bob\r\nPASS se cret\r\ncwd /a b\n");
    client.send("RNFR x");
    // Three commands are complete at this point; "RNFR x" is still waiting for its terminator.
    QVERIFY(server.waitForCommands(3));
    client.send("\r\n");
    QVERIFY(server.waitForCommands(4));
    QCOMPARE(server.transcript(),
             (QList<QByteArray>{"USER bob\r\n", "PASS se cret\r\n", "cwd /a b\n", "RNFR x\r\n"}));
    // The command words come out upper-case, so "cwd" is reported as "CWD".
    QCOMPARE(server.commandWords(), (QList<QByteArray>{"USER", "PASS", "CWD", "RNFR"}));
    QCOMPARE(server.lastCommand(), QByteArray("RNFR x\r\n"));
    // No fifth command may appear, showing the split left no leftover bytes that were taken for a
    // command.
    QVERIFY(!server.waitForCommands(5, 50));
}

// A silent reply writes nothing and a close reply drops the connection without writing anything.
void TestScriptedFtpServer::silenceAndClose()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.addReply("NOOP", Reply::silent());
    server.addReply("CWD", Reply::close());

    PlainFtpClient client;
    QVERIFY(client.open(server.port()));
    client.reply();
    client.send("NOOP\r\n");
    // The silent NOOP left nothing: the next reply is PWD's.
    QCOMPARE(client.command("PWD\r\n"), QByteArray("257 \"/\" is the current directory\r\n"));
    client.send("CWD a\r\n");
    QVERIFY(client.waitClosed());
    // Nothing at all arrived before the close, not even a partial reply.
    QCOMPARE(client.buffered(), QByteArray());
    // Polled, because the server may notice the closed connection only after the client does.
    QTRY_VERIFY(!server.clientConnected());
}

void TestScriptedFtpServer::unsolicitedTextAndClose()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    PlainFtpClient client;
    QVERIFY(client.open(server.port()));
    client.reply();
    // Text not tied to any command reaches the client as an ordinary reply.
    server.sendUnsolicited("421 Timeout.\r\n");
    QCOMPARE(client.reply(), QByteArray("421 Timeout.\r\n"));
    server.closeControl();
    QVERIFY(client.waitClosed());
}

// The PASV reply is built from a format whose %1 takes the six numbers. Rows cover a reply with
// and without parentheses, a 125 instead of a 150 preliminary, and a named address that isn't
// loopback, which openPassive ignores because it always connects to loopback.
void TestScriptedFtpServer::passiveUpload_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("preliminary");
    QTest::newRow("parentheses") << QByteArray("227 Entering Passive Mode (%1).\r\n") << QByteArray("127.0.0.1")
                                 << QByteArray("150 Ok to send data.\r\n");
    QTest::newRow("no parentheses, 125") << QByteArray("227 Entering passive mode. %1\r\n")
                                         << QByteArray("127.0.0.1")
                                         << QByteArray("125 Data connection already open.\r\n");
    QTest::newRow("foreign address named") << QByteArray("227 Entering Passive Mode (%1)\r\n")
                                           << QByteArray("10.1.2.3") << QByteArray("150 Go.\r\n");
}

void TestScriptedFtpServer::passiveUpload()
{
    QFETCH(QByteArray, format);
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, preliminary);
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.setPasvReplyFormat(format);
    server.setPasvAddress(address);
    ScriptedFtpServer::Transfer transfer;
    transfer.preliminary = preliminary;
    server.setTransfer("STOR", transfer);

    PlainFtpClient client;
    QVERIFY(client.open(server.port()));
    QVERIFY(client.login("u", "p"));
    QByteArray reply227;
    auto data = client.openPassive(&reply227);
    QVERIFY2(data, reply227.constData());
    QVERIFY(reply227.contains(QByteArray(address).replace('.', ',') + ','));
    // The text up to the first two characters of the address must match the format up to %1; for
    // the first row both sides are "227 Entering Passive Mode (".
    QCOMPARE(reply227.left(reply227.indexOf(address.left(2))), format.left(format.indexOf("%1")));

    // The trailing "end" makes a truncated transfer fail the comparison even though the bulk is
    // one repeated byte.
    const QByteArray payload = QByteArray(100000, 'x') + "end";
    QCOMPARE(client.command("STOR a.bin\r\n"), preliminary);
    QVERIFY(PlainFtpClient::sendAndClose(data.get(), payload));
    QCOMPARE(client.reply(), QByteArray("226 Transfer complete.\r\n"));

    const ScriptedFtpServer::DataRecord record = server.lastDataConnection();
    QVERIFY(record.passive);
    QCOMPARE(record.command, QByteArray("STOR a.bin"));
    QCOMPARE(record.received, payload);
    // The chunk sizes the server recorded for each read must add up to the whole payload.
    qint64 sum = 0;
    for (qint64 size : record.chunkSizes)
        sum += size;
    QCOMPARE(sum, payload.size());
    QVERIFY(record.closedByClient);
    // Commands seen by the time the data connection ended.
    QCOMPARE(record.commandsAtEnd, 4);   // USER PASS PASV STOR
    QVERIFY(record.endedAtMs >= 0 && record.endedAtMs <= server.elapsedMs());
    QCOMPARE(record.peerAddress, QHostAddress(QHostAddress::LocalHost));
}

void TestScriptedFtpServer::activeUpload_data()
{
    QTest::addColumn<bool>("atPort");
    QTest::addColumn<QByteArray>("preliminary");
    QTest::newRow("after STOR, like vsftpd") << false << QByteArray("150 Ok to send data.\r\n");
    QTest::newRow("at PORT, like pyftpdlib")
        << true << QByteArray("125 Data connection already open. Transfer starting.\r\n");
}

void TestScriptedFtpServer::activeUpload()
{
    QFETCH(bool, atPort);
    QFETCH(QByteArray, preliminary);
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    // AtPort makes the server connect as soon as PORT is accepted; AtTransfer makes it wait for
    // STOR.
    server.setActiveConnect(atPort ? ScriptedFtpServer::ActiveConnect::AtPort
                                   : ScriptedFtpServer::ActiveConnect::AtTransfer);
    ScriptedFtpServer::Transfer transfer;
    transfer.preliminary = preliminary;
    server.setTransfer(transfer);

    PlainFtpClient client;
    QVERIFY(client.open(server.port()));
    QVERIFY(client.login("u", "p"));
    QTcpServer listener;
    QCOMPARE(client.announceActive(&listener), QByteArray("200 PORT command successful.\r\n"));
    QCOMPARE(server.portHost(), QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(server.portPort(), listener.serverPort());
    // With AtPort a connection must reach the listener before STOR is even sent; otherwise none
    // may be pending right after the PORT reply.
    if (atPort)
        QVERIFY(QTest::qWaitFor([&] { return listener.hasPendingConnections(); }));
    else
        QVERIFY(!listener.hasPendingConnections());

    client.send("STOR b.bin\r\n");
    auto data = PlainFtpClient::acceptFrom(&listener);
    QVERIFY(data);
    QCOMPARE(client.reply(), preliminary);
    const QByteArray payload(10000, 'y');
    QVERIFY(PlainFtpClient::sendAndClose(data.get(), payload));
    QCOMPARE(client.reply(), QByteArray("226 Transfer complete.\r\n"));
    const ScriptedFtpServer::DataRecord record = server.lastDataConnection();
    QVERIFY(!record.passive);
    QVERIFY(!record.foreign);
    QCOMPARE(record.received, payload);
    QVERIFY(record.closedByClient);
}

void TestScriptedFtpServer::downloadsAndListings_data()
{
    QTest::addColumn<bool>("passive");
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("RETR passive") << true << QByteArray("RETR f");
    QTest::newRow("RETR active") << false << QByteArray("RETR f");
    QTest::newRow("LIST passive") << true << QByteArray("LIST");
    QTest::newRow("LIST active") << false << QByteArray("LIST");
}

void TestScriptedFtpServer::downloadsAndListings()
{
    QFETCH(bool, passive);
    QFETCH(QByteArray, command);
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    ScriptedFtpServer::Transfer retr;
    retr.data = QByteArray(300000, 'r');
    server.setTransfer("RETR", retr);
    ScriptedFtpServer::Transfer list;
    list.data = "drwxr-xr-x 2 u g 4096 Jan 1 2020 dir\r\n-rw-r--r-- 1 u g 5 Jan 1 2020 my report.pdf\r\n";
    list.preliminary = "150 Here comes the directory listing.\r\n";
    server.setTransfer("LIST", list);
    // Picks which script's data and preliminary reply the row must see, by the command's first
    // word.
    const ScriptedFtpServer::Transfer &expected = command.startsWith("LIST") ? list : retr;

    PlainFtpClient client;
    QVERIFY(client.open(server.port()));
    QVERIFY(client.login("u", "p"));
    std::unique_ptr<QTcpSocket> data;
    QTcpServer listener;
    if (passive) {
        data = client.openPassive();
        QVERIFY(data);
        QCOMPARE(client.command(command + "\r\n"), expected.preliminary);
    } else {
        // The PORT reply is read but not checked here.
        client.announceActive(&listener);
        client.send(command + "\r\n");
        data = PlainFtpClient::acceptFrom(&listener);
        QVERIFY(data);
        QCOMPARE(client.reply(), expected.preliminary);
    }
    QCOMPARE(PlainFtpClient::readToEnd(data.get()), expected.data);
    QCOMPARE(client.reply(), QByteArray("226 Transfer complete.\r\n"));
    // The server counts every byte it wrote, and since a download ends with the server closing the
    // data connection, closedByClient stays false.
    QCOMPARE(server.lastDataConnection().sent, expected.data.size());
    QVERIFY(!server.lastDataConnection().closedByClient);
}

// With stallAfter at 5000 the server sends the 'a' half and then holds the connection open; the
// 'b' half only follows resumeStalled(), so a stall can't be mistaken for an end of file.
void TestScriptedFtpServer::stalledDownloadResumes()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    ScriptedFtpServer::Transfer transfer;
    transfer.data = QByteArray(5000, 'a') + QByteArray(5000, 'b');
    transfer.stallAfter = 5000;
    server.setTransfer(transfer);

    PlainFtpClient client;
    QVERIFY(client.open(server.port()));
    QVERIFY(client.login("u", "p"));
    auto data = client.openPassive();
    QVERIFY(data);
    QCOMPARE(client.command("RETR f\r\n"), QByteArray("150 Ok to send data.\r\n"));
    QByteArray got;
    // Waits for exactly 5000 bytes; if more arrived before the stall the size would pass 5000 and
    // the wait would time out.
    QVERIFY(QTest::qWaitFor([&] { return (got += data->readAll()).size() == 5000; }));
    QCOMPARE(server.lastDataConnection().sent, 5000);
    QCOMPARE(data->state(), QAbstractSocket::ConnectedState);
    server.resumeStalled();
    got += PlainFtpClient::readToEnd(data.get());
    QCOMPARE(got, transfer.data);
    QCOMPARE(client.reply(), QByteArray("226 Transfer complete.\r\n"));
}

void TestScriptedFtpServer::abortDuringAndOutsideATransfer()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    ScriptedFtpServer::Transfer transfer;
    transfer.data = QByteArray(10000, 'd');
    transfer.stallAfter = 100;
    server.setTransfer(transfer);

    PlainFtpClient client;
    QVERIFY(client.open(server.port()));
    QVERIFY(client.login("u", "p"));
    auto data = client.openPassive();
    QVERIFY(data);
    // stallAfter at 100 keeps the transfer in progress when ABOR arrives.
    QCOMPARE(client.command("RETR f\r\n"), QByteArray("150 Ok to send data.\r\n"));
    // Four prefix bytes come before ABOR in the same write, yet the command word is still recorded
    // as ABOR. An abort during a transfer gives two replies: command() returns the 426 and the
    // next reply() the 226.
    QCOMPARE(client.command("\xff\xf4\xff\xf2" "ABOR\r\n"), QByteArray("426 Transfer aborted.\r\n"));
    QCOMPARE(client.reply(), QByteArray("226 Abort successful.\r\n"));
    QVERIFY(QTest::qWaitFor([&] { return data->state() == QAbstractSocket::UnconnectedState; }));
    QCOMPARE(server.commandWords().last(), QByteArray("ABOR"));
    // The server, not the client, closed the aborted data connection.
    QVERIFY(!server.lastDataConnection().closedByClient);
    // Once the transfer is gone, the same command gets the idle 225.
    QCOMPARE(client.command("ABOR\r\n"), QByteArray("225 No transfer to abort.\r\n"));

    // An upload cut by the server once 4096 bytes are in, the way an ABOR answered 426 looks.
    ScriptedFtpServer::Transfer cut;
    cut.abortAfter = 4096;
    cut.abortReply = "426 Failure reading network stream.\r\n";
    server.setTransfer("STOR", cut);
    data = client.openPassive();
    QVERIFY(data);
    QCOMPARE(client.command("STOR big\r\n"), QByteArray("150 Ok to send data.\r\n"));
    // One MiB is written without closing; the server cuts the upload after at least 4096 bytes,
    // and because it reads in chunks it may hold more.
    data->write(QByteArray(1 << 20, 'u'));
    QCOMPARE(client.reply(), QByteArray("426 Failure reading network stream.\r\n"));
    QVERIFY(server.lastDataConnection().received.size() >= 4096);
    QVERIFY(!server.lastDataConnection().closedByClient);
}

// A row with abortAfter -1 becomes a one-shot scripted reply for the command; 0 becomes a transfer
// that opens the data connection and then refuses before any byte is taken.
void TestScriptedFtpServer::refusals_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("refusal");
    QTest::addColumn<int>("abortAfter");   // -1: refused before the data connection is used
    QTest::newRow("REST 502") << QByteArray("REST") << QByteArray("502 REST not implemented.\r\n") << -1;
    QTest::newRow("PORT 500") << QByteArray("PORT") << QByteArray("500 Illegal PORT command.\r\n") << -1;
    QTest::newRow("PORT 425") << QByteArray("PORT") << QByteArray("425 Can't open data connection.\r\n") << -1;
    QTest::newRow("STOR 550 before") << QByteArray("STOR") << QByteArray("550 Permission denied.\r\n") << -1;
    QTest::newRow("STOR 451 after open") << QByteArray("STOR") << QByteArray("451 Local error.\r\n") << 0;
    QTest::newRow("STOR 426 after open") << QByteArray("STOR") << QByteArray("426 Aborted.\r\n") << 0;
}

void TestScriptedFtpServer::refusals()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, refusal);
    QFETCH(int, abortAfter);
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    // Queued replies override only the matching command, so the other steps of the exchange get
    // their defaults.
    if (abortAfter < 0) {
        server.addReply(command, refusal);
    } else {
        ScriptedFtpServer::Transfer transfer;
        transfer.abortAfter = abortAfter;
        transfer.abortReply = refusal;
        server.setTransfer(transfer);
    }

    PlainFtpClient client;
    QVERIFY(client.open(server.port()));
    QVERIFY(client.login("u", "p"));
    QTcpServer listener;
    const QByteArray portReply = client.announceActive(&listener);
    // A refused PORT records no port (0), so a later STOR gets 425 as if PORT had never been sent,
    // and the server never connects.
    if (command == "PORT") {
        QCOMPARE(portReply, refusal);
        QCOMPARE(server.portPort(), quint16(0));
        QCOMPARE(client.command("STOR f\r\n"), QByteArray("425 Use PORT or PASV first.\r\n"));
        QVERIFY(!listener.hasPendingConnections());
        return;
    }
    // Sent in every row that isn't about PORT, so the REST row can see its refusal; in the other
    // rows it gets the default 350.
    const QByteArray restReply = client.command("REST 0\r\n");
    if (command == "REST") {
        QCOMPARE(restReply, refusal);
        return;
    }
    client.send("STOR f\r\n");
    // Refused before use: no data connection is recorded and none reaches the listener.
    if (abortAfter < 0) {
        QCOMPARE(client.reply(), refusal);
        QVERIFY(server.dataConnections().isEmpty());
        QVERIFY(!listener.hasPendingConnections());
        return;
    }
    auto data = PlainFtpClient::acceptFrom(&listener);
    QVERIFY(data);
    // After opening the data connection the server still sends its 150, then the refusal, and
    // closes the data connection.
    QCOMPARE(client.reply(), QByteArray("150 Ok to send data.\r\n"));
    QCOMPARE(client.reply(), refusal);
    QVERIFY(QTest::qWaitFor([&] { return data->state() == QAbstractSocket::UnconnectedState; }));
}

// The server never connects for active mode; preliminaryFirst makes it send 150 before trying, and
// once the 300 ms connect timeout passes it answers 425.
void TestScriptedFtpServer::activeConnectionNeverComes()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.setActiveConnect(ScriptedFtpServer::ActiveConnect::Never);
    ScriptedFtpServer::Transfer transfer;
    transfer.preliminaryFirst = true;
    transfer.connectTimeoutMs = 300;
    server.setTransfer(transfer);

    PlainFtpClient client;
    QVERIFY(client.open(server.port()));
    QVERIFY(client.login("u", "p"));
    QTcpServer listener;
    client.announceActive(&listener);
    QCOMPARE(client.command("STOR f\r\n"), QByteArray("150 Ok to send data.\r\n"));
    QCOMPARE(client.reply(), QByteArray("425 Can't open data connection.\r\n"));
    QVERIFY(!listener.hasPendingConnections());
    QVERIFY(server.dataConnections().isEmpty());
}

// With the foreign probe on, the server makes an extra data connection besides the real one, and
// both are recorded.
void TestScriptedFtpServer::foreignProbeIsRecorded()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.setForeignProbe(true);

    PlainFtpClient client;
    QVERIFY(client.open(server.port()));
    QVERIFY(client.login("u", "p"));
    QTcpServer listener;
    client.announceActive(&listener);
    client.send("STOR f\r\n");

    // A careful client: only the server's own address may connect.
    std::unique_ptr<QTcpSocket> data;
    QVERIFY(QTest::qWaitFor([&] {
        while (listener.hasPendingConnections()) {
            std::unique_ptr<QTcpSocket> incoming(listener.nextPendingConnection());
            incoming->setParent(nullptr);
            if (incoming->peerAddress() == QHostAddress(QHostAddress::LocalHost))
                data = std::move(incoming);
            else
                incoming->abort();
        }
        return data != nullptr;
    }));
    QCOMPARE(client.reply(), QByteArray("150 Ok to send data.\r\n"));
    QVERIFY(PlainFtpClient::sendAndClose(data.get(), "abc"));
    QCOMPARE(client.reply(), QByteArray("226 Transfer complete.\r\n"));

    // Two records in order: the probe first, marked foreign, closed by the client and with nothing
    // received, then the real connection that carried "abc".
    const QList<ScriptedFtpServer::DataRecord> records = server.dataConnections();
    QCOMPARE(records.size(), 2);
    QVERIFY(records[0].foreign);
    QCOMPARE(records[0].peerAddress, QHostAddress(QHostAddress::LocalHost));
    QVERIFY(records[0].closedByClient);
    QCOMPARE(records[0].received, QByteArray());
    QVERIFY(!records[1].foreign);
    QCOMPARE(records[1].received, QByteArray("abc"));
}

QTEST_GUILESS_MAIN(TestScriptedFtpServer)
#include "test_scriptedftpserver.moc"
