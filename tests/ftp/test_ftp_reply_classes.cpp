// tovali-ftp (and the component under it) against the scripted server answering as
// servers in the wild do: replies of every class where a command expects another, broken
// reply lines, ASCII type both ways, resumes with each meaning of the 150 byte count, waits
// fed with noise instead of progress, and a download that fails over an existing file.
#include "ftp/CFtpConnection.h"
#include "tests/fixtures/ftp/FtpTestSupport.h"
#include "tests/fixtures/ScriptedFtpServer.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using Reply = ScriptedFtpServer::Reply;
using Transfer = ScriptedFtpServer::Transfer;
using Setup = std::function<void(ScriptedFtpServer &)>;
// Registering Setup as a metatype is what lets it be a QTest data column and be read back with
// QFETCH; a default-constructed Setup is empty, and the test slots check for that before calling
// it.
Q_DECLARE_METATYPE(Setup)

namespace {

const QByteArray FeatWithSize = "211-Features:\r\n UTF8\r\n SIZE\r\n REST STREAM\r\n211 End\r\n";

// Captures command and answer by value, so the returned Setup still holds them when the test slot
// runs it after the data function has returned.
Setup reply(const QByteArray &command, const Reply &answer)
{
    return [command, answer](ScriptedFtpServer &server) { server.setReply(command, answer); };
}

Setup greeting(const Reply &answer)
{
    return [answer](ScriptedFtpServer &server) { server.setGreeting(answer); };
}

// Scripts RETR as a transfer: the preliminary line goes out first, then data on the data
// connection. With withSize, FEAT is made to list SIZE and SIZE gets sizeReply; rows that leave
// sizeReply out never set withSize.
Setup download(const QByteArray &preliminary, const QByteArray &data, bool withSize = false,
               const QByteArray &sizeReply = QByteArray())
{
    return [=](ScriptedFtpServer &server) {
        Transfer transfer;
        transfer.preliminary = preliminary;
        transfer.data = data;
        server.setTransfer("RETR", transfer);
        if (withSize) {
            server.setReply("FEAT", FeatWithSize);
            server.setReply("SIZE", Reply(sizeReply));
        }
    };
}

// Runs first, then second, on the same server. The "SIZE without FEAT" row depends on this order:
// download() scripts FEAT with the feature list, and the later reply() call must replace it with a
// 500.
Setup both(const Setup &first, const Setup &second)
{
    return [first, second](ScriptedFtpServer &server) {
        first(server);
        second(server);
    };
}

}  // namespace

// Every data-driven slot pairs with a _data function. Each row runs against the scripted server
// and temporary folder that init() builds.
class TestFtpReplyClasses : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void toolCases_data();
    void toolCases();
    void pwdReadsQuotedName_data();
    void pwdReadsQuotedName();
    void asciiProgressCountsLocalBytes();
    void asciiDownloadEnds_data();
    void asciiDownloadEnds();
    void replyClassExposed_data();
    void replyClassExposed();
    void activeRefusalAfter150_data();
    void activeRefusalAfter150();
    void outcomeSaysWhere_data();
    void outcomeSaysWhere();

private:
    // Rebuilt by init() and dropped by cleanup(), so no scripted reply, transfer or recorded
    // command carries over from one row to the next.
    std::unique_ptr<ScriptedFtpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFtpReplyClasses::init()
{
    // listen() must succeed before anything else runs. The host and port that the tool and the
    // clients connect to come from this server.
    m_server = std::make_unique<ScriptedFtpServer>();
    QVERIFY(m_server->listen());
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestFtpReplyClasses::cleanup()
{
    // The server goes first, then the folder, which deletes the local files the row wrote.
    m_server.reset();
    m_dir.reset();
}

// One row is one run of the tool. LOCAL in the arguments stands for the path toolCases builds in
// the temporary folder. A null column means "not checked", while an empty but non-null value is
// compared as it is.
void TestFtpReplyClasses::toolCases_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QStringList>("arguments");   // LOCAL: the local file
    QTest::addColumn<QByteArray>("localBefore");  // null: no local file before
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");         // on stderr ("code: text"), or stdout when status is 0
    QTest::addColumn<QByteArray>("localAfter");   // null: not checked
    QTest::addColumn<QByteArray>("uploaded");     // what the server received; null: not checked
    QTest::addColumn<QByteArray>("neverSent");    // a command word that must not go out

    // The tool's global options go before the command word, as --type in getAscii and putAscii
    // shows.
    const QStringList pwd{QStringLiteral("pwd")};
    const QStringList get{QStringLiteral("get"), QStringLiteral("f.txt"), QStringLiteral("LOCAL")};
    const QStringList getAscii = QStringList{QStringLiteral("--type"), QStringLiteral("ascii")} + get;
    const QStringList putAscii{QStringLiteral("--type"), QStringLiteral("ascii"), QStringLiteral("put"),
                               QStringLiteral("LOCAL"), QStringLiteral("f.txt")};
    // getFrom(100) gives "--rest 100 get f.txt LOCAL", a restart at byte 100 of the remote file.
    auto getFrom = [&](int rest) { return QStringList{QStringLiteral("--rest"), QString::number(rest)} + get; };
    const QByteArray none;
    // A 1000-byte pattern. The resume rows split it with left() and mid(), so the whole local file
    // after a resume can be compared with it.
    const QByteArray thousand = patternBytes(1000, 3);

    // The greeting: another class than 220/120 is refused in the server's words; a text
    // that is not FTP at all says so.
    QTest::newRow("greeting 230: logged in already") << greeting("230 Already logged in.\r\n") << pwd << none << 0
                                                     << "/" << none << none << QByteArray("USER");
    // The 220 follows 300 ms after the 120, inside the 2-second --timeout the tool is given, so
    // the wait goes on past the 120.
    QTest::newRow("greeting 120, then 220") << greeting(Reply("120 Ready in a moment.\r\n").then("220 Ready.\r\n", 300))
                                            << pwd << none << 0 << "/" << none << none << none;
    // Only the 120 ever arrives. The wait ends with status 7 and the tool's own wording, and no
    // login is tried.
    QTest::newRow("greeting 120, never 220") << greeting("120 Ready in a moment.\r\n") << pwd << none << 7
                                             << "Service not ready" << none << none << QByteArray("USER");
    QTest::newRow("greeting 554") << greeting("554 No service for you.\r\n") << pwd << none << 7
                                  << "554 No service for you." << none << none << QByteArray("USER");
    QTest::newRow("HTTP answer as greeting")
        << greeting("HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n") << pwd
        << none << 7 << "not an FTP server: HTTP/1.1 400 Bad Request" << none << none << QByteArray("USER");
    // Four digits before the space are not an FTP reply code, so the line is quoted as not being
    // FTP rather than read as code 220.
    QTest::newRow("greeting code of four digits") << greeting("2200 Hello\r\n") << pwd << none << 7
                                                  << "not an FTP server: 2200 Hello" << none << none
                                                  << QByteArray("USER");

    // USER and PASS: anything but their positive replies is a refused login.
    QTest::newRow("USER 314") << reply("USER", "314 What?\r\n") << pwd << none << 67 << "314 What?" << none
                              << none << QByteArray("PASS");
    // 200 and 232 at USER both count as logged in without a password, so PASS never goes out.
    QTest::newRow("USER 200: logged in") << reply("USER", "200 Fine.\r\n") << pwd << none << 0 << "/" << none
                                         << none << QByteArray("PASS");
    QTest::newRow("USER 232: logged in") << reply("USER", "232 User logged in, authorized by security data.\r\n")
                                         << pwd << none << 0 << "/" << none << none << QByteArray("PASS");
    QTest::newRow("USER 500") << reply("USER", "500 No such command.\r\n") << pwd << none << 67
                              << "500 No such command." << none << none << QByteArray("PASS");
    QTest::newRow("PASS 633") << reply("PASS", "633 Protected reply.\r\n") << pwd << none << 67
                              << "633 Protected reply." << none << none << QByteArray("PWD");
    QTest::newRow("PASS 430") << reply("PASS", "430 Invalid username or password\r\n") << pwd << none << 67
                              << "430 Invalid username or password" << none << none << QByteArray("PWD");
    // Unlike the other PASS refusals, which give 67, a 421 gives status 7 with the tool's own text
    // instead of the server's line.
    QTest::newRow("PASS 421: no connection") << reply("PASS", "421 Going down.\r\n") << pwd << none << 7
                                             << "Service not available" << none << none << QByteArray("PWD");

    // A positive completion where the command's meaning allows one is done; a positive reply
    // of the wrong kind records its code and text.
    QTest::newRow("TYPE 226: done") << reply("TYPE", "226 Odd.\r\n") << get << none << 0 << "" << QByteArray("")
                                    << none << none;
    // 150 is positive but not a completion, so TYPE fails with its code and text, and RETR is
    // never sent.
    QTest::newRow("TYPE 150") << reply("TYPE", "150 Odd.\r\n") << get << none << 1 << "150 Odd." << none << none
                              << QByteArray("RETR");
    QTest::newRow("CWD 257") << reply("CWD", "257 \"/x\" created.\r\n")
                             << QStringList{QStringLiteral("cd"), QStringLiteral("x")} << none << 1
                             << "257 \"/x\" created." << none << none << none;

    // PWD (RFC 959 Appendix II), and reply lines that break the protocol.
    QTest::newRow("PWD doubled quotes") << reply("PWD", "257 \"/a \"\"b\"\"\" is current.\r\n") << pwd << none << 0
                                        << "/a \"b\"" << none << none << none;
    QTest::newRow("PWD no closing quote") << reply("PWD", "257 \"Only one\r\n") << pwd << none << 1
                                          << "257 \"Only one" << none << none << none;
    // Control bytes in a reply are refused, and stderr names them as a \x escape rather than
    // printing them raw.
    QTest::newRow("PWD CR inside") << reply("PWD", "257 \"/\r\"\r\n") << pwd << none << 1 << "\\x0D" << none
                                   << none << none;
    QTest::newRow("PWD control character") << reply("PWD", "257 \"/\x03\"\r\n") << pwd << none << 1 << "\\x03"
                                           << none << none << none;
    // The explicit length of 12 keeps the NUL and the bytes after it, which a plain C string
    // literal would cut off at the NUL.
    QTest::newRow("PWD NUL") << reply("PWD", QByteArray("257 \"/a\0b\"\r\n", 12)) << pwd << none << 1 << "\\x00"
                             << none << none << none;
    QTest::newRow("PWD code of two digits") << reply("PWD", "25 \"/\"\r\n") << pwd << none << 1 << "25 \"/\""
                                            << none << none << none;
    // 17 bytes: 9 for "250-a", NUL, "b" and CR LF, then 8 for "250 ok" and CR LF. A NUL in a
    // continuation line fails the reply as well.
    QTest::newRow("NUL in a multi-line reply") << reply("CWD", QByteArray("250-a\0b\r\n250 ok\r\n", 17))
                                               << QStringList{QStringLiteral("cd"), QStringLiteral("x")} << none
                                               << 1 << "\\x00" << none << none << none;
    // TAB is not refused the way other control bytes are. It stays in the name and in the text
    // after it.
    QTest::newRow("TAB is text") << reply("PWD", "257 \"/a\tb\"\tis current.\r\n") << pwd << none << 0 << "/a\tb"
                                 << none << none << none;

    // ASCII type: LF becomes CR LF on the way out (a CR already there stays one), CR LF
    // becomes LF on the way in.
    QTest::newRow("ASCII upload") << Setup() << putAscii << QByteArray("one\ntwo\r\nthree\n\nfour") << 0 << ""
                                  << none << QByteArray("one\r\ntwo\r\nthree\r\n\r\nfour") << none;
    // "a\rb\r\r\nc\n" becomes "a\rb\r\r\nc\r\n": lone CRs pass through, the CR LF pair is kept,
    // and only the last bare LF changes.
    QTest::newRow("ASCII upload, lone CR kept") << Setup() << putAscii << QByteArray("a\rb\r\r\nc\n") << 0 << ""
                                                << none << QByteArray("a\rb\r\r\nc\r\n") << none;
    // On the way in, each CR LF becomes LF, and the CR inside "thr\ree" is not followed by LF, so
    // it stays.
    QTest::newRow("ASCII download") << download("150 Opening ASCII mode (18 bytes).\r\n",
                                                "one\r\ntwo\r\n\r\nthr\ree\r\n")
                                    << getAscii << none << 0 << "" << QByteArray("one\ntwo\n\nthr\ree\n") << none
                                    << none;

    // Resume: the 150 byte count names the whole file or what remains; SIZE decides where
    // FEAT lists it; a restart point at the server's size is already complete.
    QTest::newRow("resume, 150 names the whole file")
        << download("150 Opening BINARY mode data connection for f.txt (1000 bytes).\r\n", thousand.mid(100))
        << getFrom(100) << thousand.left(100) << 0 << "" << thousand << none << none;
    // Here the 150 count of 900 equals 1000 - 100, what remains after the restart point, and the
    // same 900 bytes are accepted.
    QTest::newRow("resume, 150 names what remains")
        << download("150 Opening BINARY mode data connection for f.txt (900 bytes).\r\n", thousand.mid(100))
        << getFrom(100) << thousand.left(100) << 0 << "" << thousand << none << none;
    // Only 500 bytes arrive, giving 600 in all. That matches neither 1000 (the whole file) nor 900
    // (what remains), so the result is status 18.
    QTest::newRow("resume, short of both meanings")
        << download("150 Opening BINARY mode data connection for f.txt (1000 bytes).\r\n", thousand.mid(100, 500))
        << getFrom(100) << thousand.left(100) << 18 << "Partial file" << none << none << none;
    // SIZE states 1000, and 100 + 900 = 1000 agrees with it, so the 150 count of 900 does not have
    // to be read at all.
    QTest::newRow("resume, SIZE decides")
        << download("150 Opening BINARY mode data connection for f.txt (900 bytes).\r\n", thousand.mid(100), true,
                    "213 1000\r\n")
        << getFrom(100) << thousand.left(100) << 0 << "" << thousand << none << none;
    // 100 + 800 = 900 is under the 1000 that SIZE states, so the file is partial.
    QTest::newRow("resume, SIZE says short")
        << download("150 Opening BINARY mode data connection for f.txt (1000 bytes).\r\n", thousand.mid(100, 800),
                    true, "213 1000\r\n")
        << getFrom(100) << thousand.left(100) << 18 << "Partial file" << none << none << none;
    // SIZE is asked whatever FEAT lists; the size it states decides over the 150 count.
    QTest::newRow("SIZE without FEAT: 150 names less")
        << both(download("150 Opening BINARY mode data connection for f.txt (45 bytes).\r\n", thousand.left(45),
                         true, "213 1000\r\n"),
                reply("FEAT", "500 FEAT not understood.\r\n"))
        << get << none << 18 << "Partial file" << none << none << none;
    // The reverse case: 150 names 45, but all 1000 bytes arrive and match SIZE, so the download
    // succeeds.
    QTest::newRow("SIZE names more than the 150 count and arrived")
        << download("150 Opening BINARY mode data connection for f.txt (45 bytes).\r\n", thousand, true,
                    "213 1000\r\n")
        << get << none << 0 << "" << thousand << none << none;
    // With SIZE refused, only the 150 count of 1000 is left to judge by, and 45 bytes fall short
    // of it.
    QTest::newRow("SIZE refused (500): the 150 count decides")
        << download("150 Opening BINARY mode data connection for f.txt (1000 bytes).\r\n", thousand.left(45), true,
                    "500 Unknown command.\r\n")
        << get << none << 18 << "Partial file" << none << none << none;
    // A 502 at SIZE is handled like the 500: the 1000 bytes that arrived match the 150 count.
    QTest::newRow("SIZE refused (502), whole by the 150 count")
        << download("150 Opening BINARY mode data connection for f.txt (1000 bytes).\r\n", thousand, true,
                    "502 Not implemented.\r\n")
        << get << none << 0 << "" << thousand << none << none;
    // A restart point of 1000 equals the size SIZE states, so the file counts as complete without
    // RETR being sent and is left unchanged.
    QTest::newRow("resume at the end: already complete")
        << download("150 unused\r\n", QByteArray(), true, "213 1000\r\n") << getFrom(1000) << thousand << 0 << ""
        << thousand << none << QByteArray("RETR");

    // An upload the server cuts short is a partial file, in the server's words.
    Transfer cutUpload;
    // The server stops reading after 4096 bytes of the 4 MiB upload and answers with the 426 line,
    // which stderr must repeat.
    cutUpload.abortAfter = 4096;
    cutUpload.abortReply = "426 Connection closed; transfer aborted.\r\n";
    QTest::newRow("upload cut by 426")
        << Setup([cutUpload](ScriptedFtpServer &s) { s.setTransfer("STOR", cutUpload); })
        << QStringList{QStringLiteral("put"), QStringLiteral("LOCAL"), QStringLiteral("f.txt")}
        << patternBytes(4 * 1024 * 1024) << 18 << "426 Connection closed; transfer aborted." << none << none << none;

    // Waits: noise does not restart the time-out.
    QTest::newRow("trickled greeting") << greeting(Reply::byteByByte("220-Welcome\r\n220 ready\r\n", 700)) << pwd
                                       << none << 28 << "" << none << none << QByteArray("USER");
    Transfer flood;
    flood.preliminary = "150 Opening data connection.\r\n";
    // 14 repeats 700 ms apart take 9800 ms, far past the 2-second time-out. Repeated 150 lines are
    // noise and must not count as progress, so the row expects status 28.
    flood.preliminaryRepeats = 14;
    flood.repeatGapMs = 700;
    flood.data = thousand;
    QTest::newRow("150 flood") << Setup([flood](ScriptedFtpServer &s) { s.setTransfer("RETR", flood); }) << get
                               << none << 28 << "" << none << none << none;

    // A download that fails before its first byte leaves the local file as it was.
    QTest::newRow("failed download keeps the file")
        << reply("RETR", Reply("150 Opening data connection.\r\n").then("425 Can't open data connection.\r\n", 200))
        << get << QByteArray("precious") << 1 << "Can't open data connection" << QByteArray("precious") << none << none;
    Transfer cut;
    // The data connection is cut before its first byte. The expected message is not contained in
    // the server's "451 Local error." line, so it comes from the tool's own wording.
    cut.abortAfter = 0;
    cut.abortReply = "451 Local error.\r\n";
    cut.data = thousand;
    QTest::newRow("data connection cut at once keeps the file")
        << Setup([cut](ScriptedFtpServer &s) { s.setTransfer("RETR", cut); }) << get << QByteArray("precious") << 1
        << "local error in processing" << QByteArray("precious") << none << none;
}

// Each case through tovali-ftp: its exit status as --help gives it, the reason in the
// server's words, and never 0 unless the file is whole.
void TestFtpReplyClasses::toolCases()
{
    QFETCH(Setup, setup);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, localBefore);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QByteArray, localAfter);
    QFETCH(QByteArray, uploaded);
    QFETCH(QByteArray, neverSent);
    // Every row uses the same path. When localBefore is null, no file is written and the tool
    // finds none there.
    const QString local = m_dir->filePath(QStringLiteral("local.txt"));
    if (!localBefore.isNull())
        QVERIFY(writeLocal(local, localBefore));
    arguments.replaceInStrings(QStringLiteral("LOCAL"), local);
    // A row with Setup() leaves the server at its default script. Calling an empty std::function
    // would throw, so it is checked first.
    if (setup)
        setup(*m_server);
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The password reaches the tool through FTP_PASSWORD in its environment, while --user on the
    // command line names the account.
    environment.insert(QStringLiteral("FTP_PASSWORD"), QStringLiteral("secret"));
    tool.setProcessEnvironment(environment);
    // The fixed options, passive mode and a 2-second time-out, come before each row's arguments.
    // TOVALI_BINARY_DIR joins the literal at compile time to give the tool's path.
    tool.start(QStringLiteral(TOVALI_BINARY_DIR "/bin/tovali-ftp"),
               QStringList{m_server->host(), QStringLiteral("--port"), QString::number(m_server->port()),
                           QStringLiteral("--user"), QStringLiteral("bob"), QStringLiteral("--passive"),
                           QStringLiteral("--timeout"), QStringLiteral("2")}
                   + arguments);
    QVERIFY(tool.waitForStarted(10000));
    // Polls for up to 60 s and processes events between checks, instead of blocking on the
    // process.
    QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning, 60000);
    const QString errors = QString::fromUtf8(tool.readAllStandardError());
    const QString output = QString::fromUtf8(tool.readAllStandardOutput());
    // A crash fails here, before the exit code is compared.
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == status, qPrintable(QStringLiteral("exit %1: %2").arg(tool.exitCode()).arg(errors)));
    if (status == 0)
        QVERIFY2(output.contains(message), qPrintable(output));
    else
        QVERIFY2(errors.contains(message), qPrintable(errors));
    // Every failure names a code and a reason.
    QVERIFY2(!errors.startsWith(QLatin1String("0: ")) && !errors.contains(QLatin1String("Type mismatch")),
             qPrintable(errors));
    // Rows with status 28 expect an empty message, so they skip this check. A first line such as
    // "554: No service for you." passes, while one ending right after ": " fails.
    if (status != 0 && status != 28) {
        const QString firstLine = errors.section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(firstLine.section(QStringLiteral(": "), 1).trimmed().size() > 0, qPrintable(errors));
    }
    if (!localAfter.isNull())
        QCOMPARE(readLocal(local), localAfter);
    if (!uploaded.isNull())
        QCOMPARE(m_server->lastDataConnection().received, uploaded);
    if (!neverSent.isNull())
        QVERIFY2(!m_server->commandWords().contains(neverSent), qPrintable(m_server->commandWords().join(' ')));
}

void TestFtpReplyClasses::pwdReadsQuotedName_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("directory");  // null: refused with a protocol error
    // "/a""b" gives /a"b, and the text after the closing quote is ignored.
    QTest::newRow("doubled quotes") << QByteArray("257 \"/a\"\"b\" is current.\r\n") << QStringLiteral("/a\"b");
    // After /a, the "" gives one quote and the final quote closes the name, which yields /a".
    QTest::newRow("doubled quotes at the end") << QByteArray("257 \"/a\"\"\"\r\n") << QStringLiteral("/a\"");
    QTest::newRow("no closing quote") << QByteArray("257 \"Only one\r\n") << QString();
    QTest::newRow("no quote at all") << QByteArray("257 /home/bob\r\n") << QString();
    QTest::newRow("control character") << QByteArray("257 \"/\x07\"\r\n") << QString();
}

// The component's own view of PWD: a name it cannot read is an error with a code, never
// an empty or raw path, and the folder it knew stays.
void TestFtpReplyClasses::pwdReadsQuotedName()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, directory);
    // ClientFor builds the component against the scripted server. ftp is a reference into the
    // object the returned client owns.
    const auto client = ClientFor(*m_server);
    CFtpConnection &ftp = *client;
    QVERIFY(ftp.Connect());
    // The PWD answer is scripted only after Connect(), so Connect() runs with the default replies.
    m_server->addReply("PWD", Reply(reply));
    const QString got = ftp.GetCurrentDirectory();
    if (directory.isNull()) {
        QVERIFY(got.isEmpty());
        QCOMPARE(ftp.FtpGetLastError(), int(FtpErrorProtocol));
        QVERIFY(!ftp.GetFtpErrorDescription().isEmpty());
        // A failed PWD leaves the directory the component held before, here "/", rather than
        // clearing it or taking the raw reply.
        QCOMPARE(ftp.CurrentDirectory(), QStringLiteral("/"));
    } else {
        QCOMPARE(got, directory);
    }
    // A second PWD must read /next, which shows that the refused reply left nothing behind to pair
    // with the wrong command.
    m_server->addReply("PWD", "257 \"/next\"\r\n");
    QCOMPARE(ftp.GetCurrentDirectory(), QStringLiteral("/next"));  // in step with the server
}

// ASCII progress counts the bytes of the local file, in both directions.
void TestFtpReplyClasses::asciiProgressCountsLocalBytes()
{
    const QByteArray text = QByteArray("line\n").repeated(3000);  // 15000 local bytes, 18000 on the wire
    const QString up = m_dir->filePath(QStringLiteral("up.txt"));
    QVERIFY(writeLocal(up, text));
    Transfer transfer;
    // What the server must receive for the upload (3000 × 6 = 18000 bytes), and also what it sends
    // back for the RETR that follows.
    transfer.data = QByteArray("line\r\n").repeated(3000);
    m_server->setTransfer("RETR", transfer);
    const auto client = ClientFor(*m_server);
    CFtpConnection &ftp = *client;
    FtpRecorder recorder;
    recorder.attach(&ftp);
    ftp.setPassiveMode(true);
    QVERIFY(ftp.Connect());
    QVERIFY2(ftp.UploadFile(up, QStringLiteral("up.txt"), 0), qPrintable(ftp.GetFtpErrorDescription()));
    QCOMPARE(m_server->lastDataConnection().received, transfer.data);
    QVERIFY(!recorder.uploads.isEmpty());
    // The last upload progress value must be 15000, the local size, not the 18000 bytes that went
    // over the wire.
    QCOMPARE(recorder.uploads.last(), qint64(text.size()));
    const QString down = m_dir->filePath(QStringLiteral("down.txt"));
    // The download is served from the scripted RETR transfer, not from the bytes just uploaded.
    // Converting back must give the original 15000 bytes.
    QVERIFY2(ftp.DownloadFile(QStringLiteral("up.txt"), down, 0), qPrintable(ftp.GetFtpErrorDescription()));
    QCOMPARE(readLocal(down), text);
    QVERIFY(!recorder.downloads.isEmpty());
    QCOMPARE(recorder.downloads.last(), qint64(text.size()));
}

// What the last bytes on the wire leave in the local file: a CR that ends the data is no
// line end and stays.
void TestFtpReplyClasses::asciiDownloadEnds_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("local");
    QTest::newRow("CR LF at the end") << QByteArray("a\r\nb\r\n") << QByteArray("a\nb\n");
    QTest::newRow("a lone CR at the end") << QByteArray("a\r\nb\r") << QByteArray("a\nb\r");
    QTest::newRow("only a CR") << QByteArray("\r") << QByteArray("\r");
    // The first CR is followed by another CR, so it stays, and the CR LF after it becomes LF:
    // "a\r\r\n" gives "a\r\n".
    QTest::newRow("CR before CR LF") << QByteArray("a\r\r\n") << QByteArray("a\r\n");
}

void TestFtpReplyClasses::asciiDownloadEnds()
{
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, local);
    Transfer transfer;
    transfer.data = wire;
    m_server->setTransfer("RETR", transfer);
    const auto client = ClientFor(*m_server);
    CFtpConnection &ftp = *client;
    ftp.setPassiveMode(true);
    QVERIFY(ftp.Connect());
    const QString down = m_dir->filePath(QStringLiteral("down.txt"));
    // Any remote name works, because the scripted RETR transfer answers whatever name is asked
    // for.
    QVERIFY2(ftp.DownloadFile(QStringLiteral("any.txt"), down, 0), qPrintable(ftp.GetFtpErrorDescription()));
    QCOMPARE(readLocal(down), local);
}

void TestFtpReplyClasses::replyClassExposed_data()
{
    QTest::addColumn<QByteArray>("command");  // scripted with `answer`
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("replyClass");     // LastReplyClass after the operation failed
    QTest::newRow("530 at PASS") << QByteArray("PASS") << QByteArray("530 Login incorrect.\r\n")
                                 << int(FtpReplyClass::RefusedLogin);
    QTest::newRow("430 at PASS") << QByteArray("PASS") << QByteArray("430 Invalid username or password\r\n")
                                 << int(FtpReplyClass::RefusedLogin);
    QTest::newRow("500 at USER") << QByteArray("USER") << QByteArray("500 No such command.\r\n")
                                 << int(FtpReplyClass::RefusedLogin);
    QTest::newRow("421 at PASS") << QByteArray("PASS") << QByteArray("421 Going down.\r\n")
                                 << int(FtpReplyClass::Transient);
    QTest::newRow("552 at STOR") << QByteArray("STOR") << QByteArray("552 Quota exceeded.\r\n")
                                 << int(FtpReplyClass::Quota);
    QTest::newRow("553 at STOR") << QByteArray("STOR") << QByteArray("553 Bad name.\r\n")
                                 << int(FtpReplyClass::RefusedName);
    QTest::newRow("450 at STOR") << QByteArray("STOR") << QByteArray("450 Busy.\r\n")
                                 << int(FtpReplyClass::Transient);
    QTest::newRow("550 at STOR") << QByteArray("STOR") << QByteArray("550 No.\r\n")
                                 << int(FtpReplyClass::Permanent);
    QTest::newRow("no code at STOR") << QByteArray("STOR") << QByteArray("oops\r\n")
                                     << int(FtpReplyClass::Protocol);
    // An empty answer stands for silence. The test slot turns it into Reply::silent(), and the
    // class afterwards must be None.
    QTest::newRow("silence at STOR") << QByteArray("STOR") << QByteArray() << int(FtpReplyClass::None);
}

// The component reads a reply's meaning once and tells it: a caller needs no reply text.
void TestFtpReplyClasses::replyClassExposed()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, answer);
    QFETCH(int, replyClass);
    // The answer replaces the reply to one command only. Every other command gets the server's
    // default reply.
    m_server->setReply(command, answer.isEmpty() ? Reply::silent() : Reply(answer));
    const QString local = m_dir->filePath(QStringLiteral("up.bin"));
    QVERIFY(writeLocal(local, patternBytes(100)));
    const auto client = ClientFor(*m_server, 1);
    CFtpConnection &ftp = *client;
    ftp.setPassiveMode(true);
    // A scripted USER or PASS answer must make Connect() fail. Every other row must connect with a
    // Completion class and then fail on the upload.
    const bool login = command == "USER" || command == "PASS";
    QCOMPARE(ftp.Connect(), !login);
    if (!login) {
        QCOMPARE(ftp.LastReplyClass(), FtpReplyClass::Completion);
        QVERIFY(!ftp.UploadFile(local, QStringLiteral("up.bin"), 1));
    }
    // For login rows this is the class left by the failed Connect(); for the others, the class
    // left by the failed upload.
    QCOMPARE(int(ftp.LastReplyClass()), replyClass);
}

void TestFtpReplyClasses::activeRefusalAfter150_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QByteArray>("refusal");
    QTest::newRow("upload, 425") << true << QByteArray("425 Can't open data connection.\r\n");
    QTest::newRow("upload, 421") << true << QByteArray("421 Service closing.\r\n");
    QTest::newRow("download, 425") << false << QByteArray("425 Can't open data connection.\r\n");
    QTest::newRow("download, 421") << false << QByteArray("421 Service closing.\r\n");
}

// Active mode: a refusal right after 150, while the client waits for the server's data
// connection, ends the transfer when it arrives, not when the time-out ends. The bound is a
// stop long before the time-out: a wait that did not hear the reply ends stopped (64).
void TestFtpReplyClasses::activeRefusalAfter150()
{
    QFETCH(bool, upload);
    QFETCH(QByteArray, refusal);
    // In active mode, the server never opens the data connection the client waits for, so only the
    // refusal can end the wait.
    m_server->setActiveConnect(ScriptedFtpServer::ActiveConnect::Never);
    // The refusal follows the 150 after 100 ms.
    m_server->setReply(upload ? "STOR" : "RETR", Reply("150 Opening data connection.\r\n").then(refusal, 100));
    const QString local = m_dir->filePath(QStringLiteral("local.bin"));
    QVERIFY(writeLocal(local, patternBytes(100000)));
    CFtpConnection ftp;
    ftp.setFtpServer(m_server->host());
    ftp.setPort(m_server->port());
    // 120 s is far beyond the 30-second bound below, so only hearing the refusal can end the
    // transfer before the bound.
    ftp.setTimeout(120);
    ftp.setPassiveMode(false);
    QVERIFY(ftp.Connect());
    QTimer bound;
    bound.setSingleShot(true);
    // If the refusal is missed, the bound breaks the connection after 30 s. The error then shows
    // as stopped, which the check below rejects.
    connect(&bound, &QTimer::timeout, &ftp, &CFtpConnection::BreakeConnection);
    bound.start(30000);
    const bool done = upload ? ftp.UploadFile(local, QStringLiteral("f.bin"), 1)
                             : ftp.DownloadFile(QStringLiteral("f.bin"), local, 1);
    QVERIFY(!done);
    QVERIFY2(ftp.FtpGetLastError() != FtpErrorStopped && ftp.FtpGetLastError() != FtpErrorTimeout,
             qPrintable(QStringLiteral("%1: %2").arg(ftp.FtpGetLastError()).arg(ftp.GetFtpErrorDescription())));
    // Only the three-digit code of the refusal is compared, for example "425".
    QVERIFY2(ftp.GetLastServerResponse().startsWith(QString::fromLatin1(refusal.left(3))),
             qPrintable(ftp.GetLastServerResponse()));
}

void TestFtpReplyClasses::outcomeSaysWhere_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<bool>("localExists");
    QTest::addColumn<int>("where");      // FtpFailedOn
    QTest::addColumn<int>("kind");       // FtpFailureKind
    QTest::addColumn<QString>("replyLine");  // null: not checked
    QTest::addColumn<bool>("transferBegan");
    Transfer cut;
    cut.abortAfter = 4096;
    // Only this row runs in active mode, so PORT is sent. No transfer starts, and the failure is
    // placed on the data side.
    QTest::newRow("PORT refused") << reply("PORT", "500 PORT not allowed.\r\n") << false << true
                                  << int(FtpFailedOn::Data) << int(FtpFailureKind::DataConnection)
                                  << "500 PORT not allowed." << false;
    // The 150 has come before the 425, so the transfer counts as begun, and bytesMoved must be 0
    // or more.
    QTest::newRow("425 after 150")
        << reply("STOR", Reply("150 Opening data connection.\r\n").then("425 Can't open data connection.\r\n", 100))
        << true << true << int(FtpFailedOn::Data) << int(FtpFailureKind::DataConnection)
        << "425 Can't open data connection." << true;
    QTest::newRow("552 at STOR") << reply("STOR", "552 Quota exceeded.\r\n") << true << true
                                 << int(FtpFailedOn::Control) << int(FtpFailureKind::Refused) << "552 Quota exceeded."
                                 << false;
    // No abortReply is set, so where is not checked (Nothing skips it) and neither is the reply
    // line. The outcome must only read as a partial file.
    QTest::newRow("426 cuts the upload") << Setup([cut](ScriptedFtpServer &s) { s.setTransfer("STOR", cut); }) << true
                                         << true << int(FtpFailedOn::Nothing) << int(FtpFailureKind::PartialFile)
                                         << QString() << true;
    // The local file is never written, so the upload fails locally before or without any data
    // moving.
    QTest::newRow("no local file") << Setup() << true << false << int(FtpFailedOn::Local)
                                   << int(FtpFailureKind::LocalFile) << QString() << false;
}

// Each failure fills the outcome where it happens: a caller reads where and what, never a text.
void TestFtpReplyClasses::outcomeSaysWhere()
{
    QFETCH(Setup, setup);
    QFETCH(bool, passive);
    QFETCH(bool, localExists);
    QFETCH(int, where);
    QFETCH(int, kind);
    QFETCH(QString, replyLine);
    QFETCH(bool, transferBegan);
    if (setup)
        setup(*m_server);
    const QString local = m_dir->filePath(QStringLiteral("up.bin"));
    if (localExists)
        QVERIFY(writeLocal(local, patternBytes(4 * 1024 * 1024)));
    CFtpConnection ftp;
    ftp.setFtpServer(m_server->host());
    ftp.setPort(m_server->port());
    // A 5-second time-out keeps rows that fail on the server short.
    ftp.setTimeout(5);
    ftp.setPassiveMode(passive);
    QVERIFY(ftp.Connect());
    QVERIFY(!ftp.UploadFile(local, QStringLiteral("up.bin"), 1));
    const FtpOutcome &outcome = ftp.LastOutcome();
    // Nothing here means "not checked", so the 426 row is judged only by kind and bytes moved.
    if (where != int(FtpFailedOn::Nothing))
        QCOMPARE(int(outcome.where), where);
    QCOMPARE(int(outcome.Kind(false)), kind);
    // The outcome must agree with every older getter: error, description, reply class and the
    // data-connection flag.
    QCOMPARE(outcome.error, ftp.FtpGetLastError());
    QCOMPARE(outcome.description, ftp.GetFtpErrorDescription());
    QCOMPARE(outcome.replyClass, ftp.LastReplyClass());
    QCOMPARE(outcome.where == FtpFailedOn::Data, ftp.LastFailureWasDataConnection());
    if (!replyLine.isNull())
        QCOMPARE(outcome.replyLine, replyLine);
    // bytesMoved is 0 or more only when the transfer began. A negative value means it never
    // started.
    QCOMPARE(outcome.bytesMoved >= 0, transferBegan);
}

// The test runs under QCoreApplication, with an event loop but no GUI.
QTEST_GUILESS_MAIN(TestFtpReplyClasses)
#include "test_ftp_reply_classes.moc"
