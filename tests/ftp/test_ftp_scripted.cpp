// CFtpConnection against the in-process scripted server: the exchange, login,
// directory commands, the error model, the waits, data connections and transfers.
#include "ftp/CFtpConnection.h"
#include "ftp/CFtpFile.h"
#include "ftp/CFtpFiles.h"
#include "ftp/FtpAscii.h"
#include "tests/fixtures/ftp/FtpTestSupport.h"
#include "tests/fixtures/ScriptedFtpServer.h"

#include <QFile>
#include <QProcess>
#include <QPointer>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <utility>

#include <memory>

using Reply = ScriptedFtpServer::Reply;

namespace {

// Builds a client for the given scripted server with the fixed user "bob" and password "secret";
// passwordMasked and the login checks rely on these values, and a case that wants anonymous login
// clears them afterwards. The object comes back unconnected, so each case can change modes before
// calling Connect itself.
std::unique_ptr<CFtpConnection> makeClient(const ScriptedFtpServer &server, FtpRecorder *recorder = nullptr,
                                           qint16 timeout = 5)
{
    auto ftp = std::make_unique<CFtpConnection>();
    ftp->setFtpServer(server.host());
    ftp->setPort(server.port());
    ftp->setTimeout(timeout);
    ftp->setUserName(QStringLiteral("bob"));
    ftp->setPassword(QStringLiteral("secret"));
    // The recorder is attached before Connect so it sees every state change and message from the
    // first one; with no recorder nothing listens to the client's signals.
    if (recorder)
        recorder->attach(ftp.get());
    return ftp;
}

// The command words, less the FEAT and OPTS that follow every login (encodingNegotiated
// checks those).
QList<QByteArray> words(const ScriptedFtpServer &server)
{
    // removeAll drops every occurrence, so a case that logs in twice on one server loses the FEAT
    // and OPTS of both logins.
    QList<QByteArray> result = server.commandWords();
    result.removeAll("FEAT");
    result.removeAll("OPTS");
    return result;
}

// Maps a data-table method name to the call, so one table can drive several methods with the same
// argument. The two rename names put the argument in the old or the new position, with a fixed
// word in the other, so each position gets the row's argument.
bool callMethod(CFtpConnection &ftp, const QString &method, const QString &argument)
{
    if (method == QLatin1String("SetCurrentDirectory"))
        return ftp.SetCurrentDirectory(argument);
    if (method == QLatin1String("SetParentAsCurrentDirectory"))
        return ftp.SetParentAsCurrentDirectory();
    if (method == QLatin1String("CreateDirectory"))
        return ftp.CreateDirectory(argument);
    if (method == QLatin1String("RemoveDirectory"))
        return ftp.RemoveDirectory(argument);
    if (method == QLatin1String("DeleteFile"))
        return ftp.DeleteFile(argument);
    if (method == QLatin1String("RenameFileOld"))
        return ftp.RenameFile(argument, QStringLiteral("new"));
    if (method == QLatin1String("RenameFileNew"))
        return ftp.RenameFile(QStringLiteral("old"), argument);
    // qFatal ends the test process, so a misspelt method name in a data table stops the run
    // instead of passing unnoticed.
    qFatal("unknown method");
    return false;
}

// A port on which nothing listens.
quint16 closedPort()
{
    // Listening on port 0 lets the system pick a free port; closing the probe at once leaves that
    // port with no listener, so a connect to it is refused rather than answered.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

}  // namespace

// Each private slot is one test case; a slot ending in _data fills QtTest's table for the slot of
// the same name, which then runs once per row. Every case gets a fresh scripted server and
// temporary folder from init, so no script or queued reply carries over from one case to the next.
class TestFtpScripted : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Login
    void loginPaths_data();
    void loginPaths();
    void anonymousDefaults();
    void passwordMasked();
    void connectFailsFast_data();
    void connectFailsFast();
    void connectAgainStartsOver();
    void hostNameStates();
    void releaseSendsNoQuit();

    // Replies
    void corpusGreetings_data();
    void corpusGreetings();
    void corpusLoginReplies_data();
    void corpusLoginReplies();
    void corpusOtherReplies_data();
    void corpusOtherReplies();
    void multiLineAcrossPieces();
    void twoRepliesInOnePiece();
    void pwdQuoting_data();
    void pwdQuoting();
    void replyNotANumber();
    void serverClosesWithoutReply();

    // Directory and file commands, error table
    void directoryCommands_data();
    void directoryCommands();
    void renameFile_data();
    void renameFile();
    void errorTable_data();
    void errorTable();
    void timeoutKeepsText();
    void lineBreakRefused_data();
    void lineBreakRefused();
    void unsolicited421_data();
    void unsolicited421();
    void unsolicited426TearsDown();
    void closeConnectionNeverConnected();

    // Re-entrancy and release
    void reentrantCallRefused();
    void releaseDuringWait();
    void releaseDuringTransfer_data();
    void releaseDuringTransfer();
    void breakDuringWait();
    void nestedWaitGetsTimeoutBack();

    // Data connections and transfers
    void uploadPieces_data();
    void uploadPieces();
    void typeCommands();
    void restRefusedBeforeStor();
    void storRefusedAfterFileOpened();
    void encodingNegotiated_data();
    void encodingNegotiated();
    void unencodableNameRefused();
    void continueUpload_data();
    void continueUpload();
    void cancelTransfer_data();
    void cancelTransfer();
    void cancelAbortRefused();
    void dataConnectionNeverArrives();
    void passive227Variants_data();
    void passive227Variants();
    void passiveFallsBackToEpsv_data();
    void passiveFallsBackToEpsv();
    void passiveIgnoresNamedAddress();
    void passiveConnectionRefused();
    void foreignDataConnectionRefused();
    void activePortAddressAndCounter();
    void downloadStartPoint_data();
    void downloadStartPoint();
    void downloadEmptyFileReplaces();
    void missingLocalUploadFile();
    void unwritableLocalDownloadFile();
    void listingPreliminaryAndFinal_data();
    void listingPreliminaryAndFinal();

    // A transfer is done only when it is
    void transferEndsWhole_data();
    void transferEndsWhole();
    void cancelFromRetrEcho();
    void resumePastLocalEndRefused_data();
    void resumePastLocalEndRefused();
    void cancelledUploadIsReset_data();
    void cancelledUploadIsReset();
    void replyWithoutEndCapped_data();
    void replyWithoutEndCapped();
    void listingCapped();
    void keepAliveOnControl();
    void toolExitStatus_data();
    void toolExitStatus();

private:
    // Created anew in init for each case and destroyed in cleanup; cases read its transcript,
    // command words and data records to see what the client sent.
    std::unique_ptr<ScriptedFtpServer> m_server;
    // Holds the local files of uploads and downloads; resetting it in cleanup removes the folder
    // with its files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFtpScripted::init()
{
    // A server that fails to listen ends the case here, before any client is built on its port.
    m_server = std::make_unique<ScriptedFtpServer>();
    QVERIFY(m_server->listen());
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestFtpScripted::cleanup()
{
    // The server goes first, closing any control connection a case left open, then the temporary
    // folder and its files.
    m_server.reset();
    m_dir.reset();
}

// ---------------------------------------------------------------------------
// Login

void TestFtpScripted::loginPaths_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QByteArray>("userReply");
    QTest::addColumn<QByteArray>("passReply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("error");
    QTest::addColumn<QList<QByteArray>>("commands");
    const QByteArray hello = "220 Hello\r\n";
    // An empty reply column leaves the server's default answer; this row shows the defaults answer
    // USER with 331 and PASS with 230, so the full USER, PASS, PWD login goes through.
    QTest::newRow("331 then 230") << hello << QByteArray() << QByteArray() << true << 0
                                  << QList<QByteArray>{"USER", "PASS", "PWD"};
    // A 230 at USER ends the login without PASS, so only USER and PWD are sent.
    QTest::newRow("230 at USER") << hello << QByteArray("230 No password needed.\r\n") << QByteArray() << true << 0
                                 << QList<QByteArray>{"USER", "PWD"};
    QTest::newRow("530 at USER") << hello << QByteArray("530 Not allowed.\r\n") << QByteArray() << false << int(FtpErrorNotLoggedIn)
                                 << QList<QByteArray>{"USER"};
    QTest::newRow("332 at USER") << hello << QByteArray("332 Need account.\r\n") << QByteArray() << false << int(FtpErrorNeedAccount)
                                 << QList<QByteArray>{"USER"};
    QTest::newRow("530 at PASS") << hello << QByteArray() << QByteArray("530 Login incorrect.\r\n") << false << int(FtpErrorNotLoggedIn)
                                 << QList<QByteArray>{"USER", "PASS"};
    // A greeting other than 220 fails Connect before any command is sent, hence the empty command
    // lists of the last two rows.
    QTest::newRow("greeting 120") << QByteArray("120 Ready in 5 minutes.\r\n") << QByteArray() << QByteArray()
                                  << false << int(FtpErrorServiceNotReady) << QList<QByteArray>{};
    QTest::newRow("greeting 421") << QByteArray("421 Too many users.\r\n") << QByteArray() << QByteArray() << false
                                  << int(FtpErrorServiceNotAvailable) << QList<QByteArray>{};
}

// Runs one login path: the greeting and the optional USER and PASS replies are scripted, Connect
// is called, and its result, error code, Busy flag, the commands sent and the recorded states are
// checked against the row.
void TestFtpScripted::loginPaths()
{
    QFETCH(QByteArray, greeting);
    QFETCH(QByteArray, userReply);
    QFETCH(QByteArray, passReply);
    QFETCH(bool, ok);
    QFETCH(int, error);
    QFETCH(QList<QByteArray>, commands);
    m_server->setGreeting(greeting);
    if (!userReply.isEmpty())
        m_server->addReply("USER", userReply);
    if (!passReply.isEmpty())
        m_server->addReply("PASS", passReply);
    FtpRecorder recorder;
    auto ftp = makeClient(*m_server, &recorder);
    QCOMPARE(ftp->Connect(), ok);
    QCOMPARE(ftp->FtpGetLastError(), error);
    QCOMPARE(ftp->Busy(), false);
    // Only the 421 greeting row expects this code; its description is the server's own line
    // without the CR LF.
    if (error == 41)
        QCOMPARE(ftp->GetFtpErrorDescription(), QStringLiteral("421 Too many users."));  // in the server's words
    QCOMPARE(words(*m_server), commands);
    if (ok) {
        // An address needs no look-up: 1 (resolved), 2 (connected), 3 (login), 4 (ready).
        QCOMPARE(recorder.states, (QList<int>{FtpStateHostResolved, FtpStateConnected, FtpStateAuthenticating, FtpStateLoggedIn}));
        // The default PWD answer after login sets the current directory to "/".
        QCOMPARE(ftp->CurrentDirectory(), QStringLiteral("/"));
    } else {
        QVERIFY(!recorder.states.contains(FtpStateLoggedIn));
    }
}

// Two logins with an empty password: the first, with an empty user name, checks the anonymous
// fill-in; the second uses a server of its own, so transcript entries 0 and 1 are that login's
// USER and PASS.
void TestFtpScripted::anonymousDefaults()
{
    {
        auto ftp = makeClient(*m_server);
        ftp->setUserName(QString());
        ftp->setPassword(QString());
        QVERIFY(ftp->Connect());
        // The transcript holds each received line with its CR LF, so entry 0 is USER and entry 1
        // is PASS.
        QCOMPARE(m_server->transcript().at(0), QByteArray("USER anonymous\r\n"));
        QCOMPARE(ftp->UserName(), QStringLiteral("anonymous"));
        QVERIFY(ftp->Password().contains(QLatin1Char('@')));
        // The password filled in for the anonymous login is exactly the one sent, encoded as
        // UTF-8.
        QCOMPARE(m_server->transcript().at(1), "PASS " + ftp->Password().toUtf8() + "\r\n");
    }
    {
        ScriptedFtpServer other;
        QVERIFY(other.listen());
        auto ftp = makeClient(other);
        ftp->setUserName(QStringLiteral("Anonymous"));
        ftp->setPassword(QString());
        QVERIFY(ftp->Connect());
        QCOMPARE(other.transcript().at(1), QByteArray("PASS \r\n"));  // case matters: nothing filled in
        QCOMPARE(ftp->Password(), QString());
    }
}

// The server gets the real password while the line the recorder collected shows it as stars, so
// nothing logged from the signals holds it.
void TestFtpScripted::passwordMasked()
{
    FtpRecorder recorder;
    auto ftp = makeClient(*m_server, &recorder);
    QVERIFY(ftp->Connect());
    QVERIFY(recorder.messages.contains(QStringLiteral("PASS **********\r\n")));
    QVERIFY(!recorder.transcript().contains(QStringLiteral("secret")));
    QCOMPARE(m_server->transcript().at(1), QByteArray("PASS secret\r\n"));
}

// Both rows use a port nothing listens on; the second also names a host under the reserved
// .invalid domain, which no resolver finds, so the look-up fails before any connect is tried.
void TestFtpScripted::connectFailsFast_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("error");
    QTest::newRow("refused") << QStringLiteral("127.0.0.1") << int(FtpErrorConnectionRefused);
    QTest::newRow("host not found") << QStringLiteral("no-such-host.invalid") << int(FtpErrorHostNotFound);
}

// Refusal and a failed look-up are reported by the socket at once, so Connect returns long before
// the 300 time-out; each error must come with a description.
void TestFtpScripted::connectFailsFast()
{
    QFETCH(QString, host);
    QFETCH(int, error);
    CFtpConnection ftp;
    ftp.setFtpServer(host);
    ftp.setPort(closedPort());
    ftp.setTimeout(300);  // a wait for the time-out would outlast the test's own limit
    QVERIFY(!ftp.Connect());
    QCOMPARE(ftp.FtpGetLastError(), error);
    QVERIFY(!ftp.GetFtpErrorDescription().isEmpty());
    QCOMPARE(ftp.Busy(), false);
}

// A second Connect on a logged-in object opens a fresh control connection and runs the whole state
// sequence again; clearing the states between the calls makes the comparison cover only the second
// login.
void TestFtpScripted::connectAgainStartsOver()
{
    FtpRecorder recorder;
    auto ftp = makeClient(*m_server, &recorder);
    QVERIFY(ftp->Connect());
    recorder.states.clear();
    QVERIFY(ftp->Connect());
    QCOMPARE(m_server->connectionCount(), 2);
    QCOMPARE(recorder.states, (QList<int>{FtpStateHostResolved, FtpStateConnected, FtpStateAuthenticating, FtpStateLoggedIn}));
    QVERIFY(!m_server->commandWords().contains("QUIT"));  // the old connection is dropped without QUIT
}

// With a host name instead of an address the client first reports the look-up state, so the list
// gains one entry at its front compared with loginPaths.
void TestFtpScripted::hostNameStates()
{
    FtpRecorder recorder;
    auto ftp = makeClient(*m_server, &recorder);
    ftp->setFtpServer(QStringLiteral("localhost"));
    QVERIFY(ftp->Connect());
    // Resolving (0), resolved (1), connected (2), login (3), ready (4).
    QCOMPARE(recorder.states, (QList<int>{FtpStateResolvingHost, FtpStateHostResolved, FtpStateConnected, FtpStateAuthenticating, FtpStateLoggedIn}));
}

// Destroying the object closes the control connection; QTRY_VERIFY spins the event loop until the
// server sees the close.
void TestFtpScripted::releaseSendsNoQuit()
{
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    QVERIFY(m_server->clientConnected());
    ftp.reset();
    QTRY_VERIFY(!m_server->clientConnected());
    QVERIFY(!m_server->commandWords().contains("QUIT"));
}

// ---------------------------------------------------------------------------
// Replies

void TestFtpScripted::corpusGreetings_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("split");  // 0 whole, 1 line by line, 2 byte by byte
    int row = 0;
    // Each greeting of the corpus gives three rows, one per split, numbered by a running counter
    // so the tags stay unique when kinds repeat.
    for (const CorpusReply &reply : corpusReplies()) {
        if (!reply.kind.startsWith("greeting"))
            continue;
        ++row;
        QTest::addRow("%d whole %s", row, reply.kind.constData()) << reply.text << 0;
        QTest::addRow("%d lines %s", row, reply.kind.constData()) << reply.text << 1;
        QTest::addRow("%d bytes %s", row, reply.kind.constData()) << reply.text << 2;
    }
    // Guards the corpus itself: fewer than seven greetings would leave the rows testing too
    // little.
    QVERIFY(row >= 7);
}

// A greeting, however long and however split, is taken whole: the login that
// follows gets its own replies.
void TestFtpScripted::corpusGreetings()
{
    QFETCH(QByteArray, text);
    QFETCH(int, split);
    if (split == 0) {
        m_server->setGreeting(text);
    } else if (split == 1) {
        // Splitting on LF and adding it back keeps each line whole with its ending; empty parts,
        // such as the one after the final LF, are dropped so no empty piece is sent.
        QList<QByteArray> lines;
        for (const QByteArray &line : text.split('\n'))
            if (!line.isEmpty())
                lines.append(line + '\n');
        // inPieces sends the lines as separate pieces, so the client sees a multi-line greeting
        // arrive over several reads.
        m_server->setGreeting(Reply::inPieces(lines, 20));
    } else {
        // byteByByte sends the greeting one byte per piece, the hardest split for a reader that
        // must find the line ends.
        m_server->setGreeting(Reply::byteByByte(text, 1));
    }
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    QCOMPARE(ftp->CurrentDirectory(), QStringLiteral("/"));
    QCOMPARE(words(*m_server), (QList<QByteArray>{"USER", "PASS", "PWD"}));
    // A further command proves the reader is in step: had part of the greeting been left over, CWD
    // would have read it as its reply.
    QVERIFY(ftp->SetCurrentDirectory(QStringLiteral("sub")));
}

void TestFtpScripted::corpusLoginReplies_data()
{
    QTest::addColumn<QByteArray>("text");
    int row = 0;
    for (const CorpusReply &reply : corpusReplies()) {
        // Only corpus entries whose kind starts with "login-230" become rows; the guard below
        // demands at least three.
        if (reply.kind.startsWith("login-230"))
            QTest::addRow("%d %s", ++row, reply.kind.constData()) << reply.text;
    }
    QVERIFY(row >= 3);
}

// A multi-line 230 to PASS in two pieces: login ends after the last line, and PWD gets its own reply.
void TestFtpScripted::corpusLoginReplies()
{
    QFETCH(QByteArray, text);
    // For an odd size the second piece is one byte longer; a 101-byte reply goes out as 50 then 51
    // bytes, cut in the middle of a line.
    const qsizetype half = text.size() / 2;
    m_server->addReply("PASS", Reply::inPieces({text.left(half), text.mid(half)}, 150));
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    QCOMPARE(ftp->CurrentDirectory(), QStringLiteral("/"));
    m_server->addReply("PWD", "257 \"/after\" is current.\r\n");
    // GetCurrentDirectory sends a fresh PWD; getting "/after" shows no leftover of the 230 was
    // taken as its reply.
    QCOMPARE(ftp->GetCurrentDirectory(), QStringLiteral("/after"));
}

void TestFtpScripted::corpusOtherReplies_data()
{
    QTest::addColumn<QByteArray>("text");
    int row = 0;
    for (const CorpusReply &reply : corpusReplies()) {
        const QByteArray &kind = reply.kind;
        // Greetings, login replies and 227 replies have cases of their own; every other corpus
        // entry is tried as the answer to CWD.
        if (kind.startsWith("greeting") || kind.startsWith("login-230") || kind.startsWith("pasv-227"))
            continue;
        QTest::addRow("%d %s", ++row, kind.constData()) << reply.text;
    }
    // Fewer than twenty such entries would mean the corpus lost most of its variety.
    QVERIFY(row >= 20);
}

// Any other reply of the corpus given to CWD, whole and split in two: CWD
// judges it by its code, and the next command is not out of step.
void TestFtpScripted::corpusOtherReplies()
{
    QFETCH(QByteArray, text);
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    const qsizetype half = text.size() / 2;
    m_server->addReply("CWD", Reply::inPieces({text.left(half), text.mid(half)}, 100));
    const bool closes = text.startsWith("426");  // a 426 closes the control connection
    // SetCurrentDirectory succeeds only for a 250, so the expected result comes from the reply's
    // first three bytes.
    QCOMPARE(ftp->SetCurrentDirectory(QStringLiteral("x")), text.startsWith("250"));
    if (closes) {
        QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorTransferAborted));
        // After the 426 the control connection is gone, so the next command fails too.
        QVERIFY(!ftp->SetParentAsCurrentDirectory());
        return;
    }
    // For every other code the session must stay usable: PWD gets its own scripted answer and must
    // read it back.
    m_server->addReply("PWD", "257 \"/next\"\r\n");
    QCOMPARE(ftp->GetCurrentDirectory(), QStringLiteral("/next"));
}

void TestFtpScripted::multiLineAcrossPieces()
{
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    // Reply::then adds a later piece, so the two "250-" lines arrive before the closing "250
    // Done.".
    m_server->addReply("CWD", Reply("250-Directory changed.\r\n250-More text\r\n").then("250 Done.\r\n", 300));
    QVERIFY(ftp->SetCurrentDirectory(QStringLiteral("a")));
    QCOMPARE(ftp->GetLastServerResponse(), QStringLiteral("250 Done.\r\n"));
    m_server->addReply("PWD", "257 \"/a\"\r\n");
    QCOMPARE(ftp->GetCurrentDirectory(), QStringLiteral("/a"));
}

// What follows a complete reply stays for the next wait, as unsolicited text does.
void TestFtpScripted::twoRepliesInOnePiece()
{
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    m_server->addReply("CWD", "250 first\r\n250 second\r\n");
    QVERIFY(ftp->SetCurrentDirectory(QStringLiteral("a")));  // "250 first"
    m_server->addReply("PWD", "257 \"/z\"\r\n");
    QVERIFY(ftp->GetCurrentDirectory().isEmpty());  // took "250 second", left over from CWD
    QCOMPARE(ftp->GetCurrentDirectory(), QStringLiteral("/z"));  // the first PWD's own reply
}

void TestFtpScripted::pwdQuoting_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("directory");  // expected CurrentDirectory afterwards
    QTest::addColumn<bool>("ok");
    QTest::newRow("plain") << QByteArray("257 \"/home/bob\" is current.\r\n") << "/home/bob" << true;
    // Without quotes, or with only an opening one, the 257 is refused and CurrentDirectory keeps
    // the "/" from login.
    QTest::newRow("no quotes") << QByteArray("257 /home/bob\r\n") << "/" << false;
    QTest::newRow("no closing quote") << QByteArray("257 \"Only one\r\n") << "/" << false;
    // An empty pair of quotes is a readable name, so the call succeeds with an empty directory.
    QTest::newRow("empty name") << QByteArray("257 \"\" is current.\r\n") << "" << true;
    // Two quotes inside the name stand for one, so ab""s reads as ab"s.
    QTest::newRow("doubled quotes") << QByteArray("257 \"/tmp/ab\"\"s\" is current.\r\n") << "/tmp/ab\"s" << true;
    QTest::newRow("text before") << QByteArray("257 there is rubbish all over \"/this/is/the/path\"\r\n")
                                 << "/this/is/the/path" << true;
    QTest::newRow("OS/400 library") << QByteArray("257 \"QGPL\" is the current library\r\n") << "QGPL" << true;
    QTest::newRow("chinese") << QByteArray("257 \"/上传\"\r\n") << "/上传" << true;
    QTest::newRow("refused") << QByteArray("550 No.\r\n") << "/" << false;
}

// Logs in (directory "/"), scripts one PWD answer and checks the returned name, the stored
// CurrentDirectory and the error code; a failed parse returns an empty string while the stored
// directory keeps its old value.
void TestFtpScripted::pwdQuoting()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, directory);
    QFETCH(bool, ok);
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    QCOMPARE(ftp->CurrentDirectory(), QStringLiteral("/"));
    m_server->addReply("PWD", reply);
    const QString got = ftp->GetCurrentDirectory();
    QCOMPARE(got, ok ? directory : QString());
    QCOMPARE(ftp->CurrentDirectory(), directory);
    // A 257 without a readable quoted name is an error of its own, never an empty folder.
    QCOMPARE(ftp->FtpGetLastError(), reply.startsWith("550") ? int(FtpErrorFileUnavailable) : ok ? 0 : int(FtpErrorProtocol));
}

// A reply line without a code must not wedge the object: the call fails with the protocol error
// and the next CWD, answered by the default script, succeeds.
void TestFtpScripted::replyNotANumber()
{
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    m_server->addReply("CWD", "abc is not a reply\r\n");
    // A reply without a three-digit code is a protocol error, recorded with the line it read.
    QVERIFY(!ftp->SetCurrentDirectory(QStringLiteral("x")));
    QCOMPARE(ftp->Busy(), false);
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorProtocol));
    // The description ends with the offending line as read, without its CR LF, after a colon and a
    // space.
    QVERIFY2(ftp->GetFtpErrorDescription().endsWith(QLatin1String(": abc is not a reply")),
             qPrintable(ftp->GetFtpErrorDescription()));
    QVERIFY(ftp->SetCurrentDirectory(QStringLiteral("y")));  // the object is still usable
}

// With a time-out of 300 a wait for the time-out would outlast the test, so passing shows the
// close was noticed as it happened.
void TestFtpScripted::serverClosesWithoutReply()
{
    auto ftp = makeClient(*m_server, nullptr, 300);
    QVERIFY(ftp->Connect());
    // Reply::close makes the server drop the control connection in place of answering CWD.
    m_server->addReply("CWD", Reply::close());
    QVERIFY(!ftp->SetCurrentDirectory(QStringLiteral("x")));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorConnectionAborted));  // aborted, at once rather than after the time-out
}

// ---------------------------------------------------------------------------
// Directory and file commands

void TestFtpScripted::directoryCommands_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<QByteArray>("reply");  // empty: the server's default
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("error");
    // Each row names the method, the command word it must send and the reply; the default answers
    // are 250 for CWD, CDUP, RMD and DELE and 257 for MKD, as the empty-reply rows pass.
    QTest::newRow("CWD 250") << "SetCurrentDirectory" << QByteArray("CWD") << QByteArray() << true << 0;
    QTest::newRow("CWD 200 is not 250") << "SetCurrentDirectory" << QByteArray("CWD") << QByteArray("200 Hm.\r\n") << false << int(FtpErrorUnexpectedReply);
    QTest::newRow("CWD 550") << "SetCurrentDirectory" << QByteArray("CWD") << QByteArray("550 No.\r\n") << false << int(FtpErrorFileUnavailable);
    QTest::newRow("CDUP 250") << "SetParentAsCurrentDirectory" << QByteArray("CDUP") << QByteArray() << true << 0;
    // CDUP accepts 200 as well as 250, while the CWD row with 200 fails as an unexpected reply.
    QTest::newRow("CDUP 200") << "SetParentAsCurrentDirectory" << QByteArray("CDUP") << QByteArray("200 Ok.\r\n") << true << 0;
    QTest::newRow("CDUP 550") << "SetParentAsCurrentDirectory" << QByteArray("CDUP") << QByteArray("550 No.\r\n") << false << int(FtpErrorFileUnavailable);
    QTest::newRow("MKD 257") << "CreateDirectory" << QByteArray("MKD") << QByteArray() << true << 0;
    QTest::newRow("MKD 250 is not 257") << "CreateDirectory" << QByteArray("MKD") << QByteArray("250 Ok.\r\n") << false << int(FtpErrorUnexpectedReply);
    QTest::newRow("MKD 550 exists") << "CreateDirectory" << QByteArray("MKD") << QByteArray("550 Exists.\r\n") << false << int(FtpErrorFileUnavailable);
    QTest::newRow("MKD 530") << "CreateDirectory" << QByteArray("MKD") << QByteArray("530 Log in.\r\n") << false << int(FtpErrorNotLoggedIn);
    QTest::newRow("RMD 250") << "RemoveDirectory" << QByteArray("RMD") << QByteArray() << true << 0;
    QTest::newRow("RMD 550") << "RemoveDirectory" << QByteArray("RMD") << QByteArray("550 Not empty.\r\n") << false << int(FtpErrorFileUnavailable);
    QTest::newRow("DELE 250") << "DeleteFile" << QByteArray("DELE") << QByteArray() << true << 0;
    QTest::newRow("DELE 553") << "DeleteFile" << QByteArray("DELE") << QByteArray("553 Bad name.\r\n") << false << int(FtpErrorFileNameNotAllowed);
    QTest::newRow("DELE 450") << "DeleteFile" << QByteArray("DELE") << QByteArray("450 Busy.\r\n") << false << int(FtpErrorFileActionNotTaken);
}

// Every directory method gets a path with non-ASCII letters and a space; the check on lastCommand
// shows it goes out as one UTF-8 argument after the word, with CDUP taking none.
void TestFtpScripted::directoryCommands()
{
    QFETCH(QString, method);
    QFETCH(QByteArray, word);
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QFETCH(int, error);
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    if (!reply.isEmpty())
        m_server->addReply(word, reply);
    // The server's default FEAT lists UTF8, so names go out as UTF-8 here, as encodingNegotiated
    // checks in detail.
    QCOMPARE(callMethod(*ftp, method, QStringLiteral("/up/文件 a")), ok);
    QCOMPARE(ftp->FtpGetLastError(), error);
    QCOMPARE(ftp->Busy(), false);
    const QByteArray expected = method == QLatin1String("SetParentAsCurrentDirectory")
                                    ? QByteArray("CDUP\r\n")
                                    : word + " " + QStringLiteral("/up/文件 a").toUtf8() + "\r\n";
    QCOMPARE(m_server->lastCommand(), expected);
    QCOMPARE(ftp->CurrentDirectory(), QStringLiteral("/"));  // only PWD changes it
}

void TestFtpScripted::renameFile_data()
{
    QTest::addColumn<QByteArray>("rnfr");
    QTest::addColumn<QByteArray>("rnto");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("error");
    QTest::addColumn<QList<QByteArray>>("sent");
    // RNTO is sent only after RNFR is accepted; a 550 to RNFR ends the rename with that error and
    // nothing more is sent.
    QTest::newRow("renamed") << QByteArray() << QByteArray() << true << 0 << QList<QByteArray>{"RNFR", "RNTO"};
    QTest::newRow("RNFR 550") << QByteArray("550 No such file.\r\n") << QByteArray() << false << int(FtpErrorFileUnavailable)
                              << QList<QByteArray>{"RNFR"};
    QTest::newRow("RNTO 553") << QByteArray() << QByteArray("553 Name not allowed.\r\n") << false << int(FtpErrorFileNameNotAllowed)
                              << QList<QByteArray>{"RNFR", "RNTO"};
}

void TestFtpScripted::renameFile()
{
    QFETCH(QByteArray, rnfr);
    QFETCH(QByteArray, rnto);
    QFETCH(bool, ok);
    QFETCH(int, error);
    QFETCH(QList<QByteArray>, sent);
    FtpRecorder recorder;
    auto ftp = makeClient(*m_server, &recorder);
    QVERIFY(ftp->Connect());
    if (!rnfr.isEmpty())
        m_server->addReply("RNFR", rnfr);
    if (!rnto.isEmpty())
        m_server->addReply("RNTO", rnto);
    QCOMPARE(ftp->RenameFile(QStringLiteral("a.txt"), QStringLiteral("b.txt")), ok);
    QCOMPARE(ftp->FtpGetLastError(), error);
    // mid(3) skips the USER, PASS and PWD of login, leaving only the rename's commands.
    QCOMPARE(words(*m_server).mid(3), sent);
    // The recorder shows RNTO only when it was sent, so nothing is logged for a command that never
    // went out.
    QCOMPARE(recorder.transcript().contains(QStringLiteral("RNTO")), sent.contains("RNTO"));
}

void TestFtpScripted::errorTable_data()
{
    QTest::addColumn<int>("reply");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // Codes 331, 332 and 350 map to errors of their own with an empty description.
    QTest::newRow("331") << 331 << int(FtpErrorNeedPassword) << "";
    QTest::newRow("332") << 332 << int(FtpErrorNeedAccount) << "";
    QTest::newRow("350") << 350 << int(FtpErrorPendingFurtherInfo) << "";
    QTest::newRow("421") << 421 << int(FtpErrorServiceNotAvailable) << "Service not available, closing control connection.";
    QTest::newRow("425") << 425 << int(FtpErrorCantOpenDataConnection) << "Can't open data connection.";
    QTest::newRow("426") << 426 << int(FtpErrorTransferAborted) << "Connection closed; transfer aborted.";
    QTest::newRow("450") << 450 << int(FtpErrorFileActionNotTaken) << "Requested file action not taken.";
    QTest::newRow("451") << 451 << int(FtpErrorLocalProcessing) << "Requested action aborted: local error in processing.";
    QTest::newRow("452") << 452 << int(FtpErrorFileActionNotTaken) << "Requested action not taken. Insufficient storage space in system.";
    QTest::newRow("500") << 500 << int(FtpErrorCommandUnrecognized) << "Syntax error, command unrecognized.";
    QTest::newRow("501") << 501 << int(FtpErrorBadParameters) << "Syntax error in parameters or arguments.";
    QTest::newRow("502") << 502 << int(FtpErrorNotImplemented) << "Command not implemented.";
    QTest::newRow("503") << 503 << int(FtpErrorBadSequence) << "Bad sequence of commands.";
    QTest::newRow("504") << 504 << int(FtpErrorParameterNotImplemented) << "Command not implemented for that parameter.";
    QTest::newRow("530") << 530 << int(FtpErrorNotLoggedIn) << "Not logged in.";
    QTest::newRow("532") << 532 << int(FtpErrorNeedAccountForStoring) << "Need account for storing files.";
    QTest::newRow("550") << 550 << int(FtpErrorFileUnavailable) << "Requested action not taken. File unavailable (e.g., file not found, no access).";
    QTest::newRow("551") << 551 << int(FtpErrorPageTypeUnknown) << "Requested action aborted: page type unknown.";
    QTest::newRow("552") << 552 << 56
                         << "Requested file action aborted. Exceeded storage allocation (for current directory or dataset).";
    QTest::newRow("553") << 553 << int(FtpErrorFileNameNotAllowed) << "Requested action not taken. File name not allowed.";
    // A 2xx where DELE expects 250 is an unexpected reply; its description quotes the server's
    // line after a prefix.
    QTest::newRow("200 success code") << 200 << int(FtpErrorUnexpectedReply) << "Unexpected reply: 200 Server text.";
    // A 5xx code missing from the table falls back to a general refusal, described by the server's
    // own line.
    QTest::newRow("599 refusal outside the table") << 599 << int(FtpErrorPermanentRefusal) << "599 Server text.";
}

// Each row scripts DELE with "<code> Server text." and checks the error and its description: table
// codes get fixed text, the last two rows show where the server's text is used instead.
void TestFtpScripted::errorTable()
{
    QFETCH(int, reply);
    QFETCH(int, code);
    QFETCH(QString, text);
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    m_server->addReply("DELE", QByteArray::number(reply) + " Server text.\r\n");
    QVERIFY(!ftp->DeleteFile(QStringLiteral("f")));
    QCOMPARE(ftp->FtpGetLastError(), code);
    QCOMPARE(ftp->GetFtpErrorDescription(), text);
}

// A 550 first leaves a description; then a silent CWD runs into the client's time-out of 1, which
// changes the error code but must leave that description as it was.
void TestFtpScripted::timeoutKeepsText()
{
    auto ftp = makeClient(*m_server, nullptr, 1);
    QVERIFY(ftp->Connect());
    m_server->addReply("CWD", "550 No.\r\n");
    QVERIFY(!ftp->SetCurrentDirectory(QStringLiteral("a")));
    const QString before = ftp->GetFtpErrorDescription();
    m_server->addReply("CWD", Reply::silent());
    QVERIFY(!ftp->SetCurrentDirectory(QStringLiteral("b")));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorTimeout));
    QCOMPARE(ftp->GetFtpErrorDescription(), before);
    QCOMPARE(ftp->Busy(), false);
}

void TestFtpScripted::lineBreakRefused_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("argument");
    // Eight call paths, each with CR LF, bare LF and bare CR before a second command word, so any
    // line-break character in a name is tried everywhere a name is sent.
    const QStringList methods = {"SetCurrentDirectory", "CreateDirectory", "RemoveDirectory", "DeleteFile",
                                 "RenameFileOld", "RenameFileNew", "UploadFile", "DownloadFile"};
    for (const QString &m : methods) {
        QTest::addRow("%s CR LF", qPrintable(m)) << m << QStringLiteral("a\r\nDELE important");
        QTest::addRow("%s LF", qPrintable(m)) << m << QStringLiteral("a\nDELE important");
        QTest::addRow("%s CR", qPrintable(m)) << m << QStringLiteral("a\rDELE important");
    }
}

// A name with a line break would become two commands on the wire, here a DELE; each call must fail
// with the line-break error before anything is sent.
void TestFtpScripted::lineBreakRefused()
{
    QFETCH(QString, method);
    QFETCH(QString, argument);
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    // Counted after login, so the check at the end sees only what this case sends.
    const int before = m_server->commandCount();
    const QString local = m_dir->filePath(QStringLiteral("local.bin"));
    // A real local file lets UploadFile and DownloadFile get as far as the remote name check
    // instead of failing on the local side.
    QVERIFY(writeLocal(local, "data"));
    bool ok = true;
    // Upload and download take the argument as the remote name, so they meet the same refusal as
    // the directory methods.
    if (method == QLatin1String("UploadFile"))
        ok = ftp->UploadFile(local, argument, 1, 0);
    else if (method == QLatin1String("DownloadFile"))
        ok = ftp->DownloadFile(argument, local, 1, 0);
    else
        ok = callMethod(*ftp, method, argument);
    QVERIFY(!ok);
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorLineBreak));
    QVERIFY(!ftp->GetFtpErrorDescription().isEmpty());
    // The next command is the first the server sees: nothing went out before it.
    QVERIFY(ftp->SetCurrentDirectory(QStringLiteral("fine")));
    QCOMPARE(m_server->commandCount(), before + 1);
}

void TestFtpScripted::unsolicited421_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("close");
    int row = 0;
    for (const CorpusReply &reply : corpusReplies()) {
        if (!reply.kind.startsWith("421"))
            continue;
        ++row;
        // Each 421 of the corpus is tried once with the control connection left open and once with
        // it closed after the reply.
        QTest::addRow("%d open %s", row, reply.kind.constData()) << reply.text << false;
        QTest::addRow("%d closed %s", row, reply.kind.constData()) << reply.text << true;
    }
}

// A 421 sent on its own is taken by the next command as its reply.
void TestFtpScripted::unsolicited421()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, close);
    FtpRecorder recorder;
    auto ftp = makeClient(*m_server, &recorder);
    QVERIFY(ftp->Connect());
    // No command is waiting, so the 421 sits as unsolicited text until the client's next wait.
    m_server->sendUnsolicited(text);
    // closeControl drops the control connection right after the 421.
    if (close)
        m_server->closeControl();
    // Waiting until the recorder shows the first ten bytes of the text proves the client has read
    // the 421 before CWD is called.
    QTRY_VERIFY(recorder.transcript().contains(QString::fromUtf8(text.left(10))));
    QVERIFY(!ftp->SetCurrentDirectory(QStringLiteral("a")));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorServiceNotAvailable));
    QCOMPARE(ftp->GetFtpErrorDescription(), QStringLiteral("Service not available, closing control connection."));
}

// An unsolicited 426, unlike a 421, makes the client close the control connection itself with no
// command running; afterwards every command fails until Connect.
void TestFtpScripted::unsolicited426TearsDown()
{
    FtpRecorder recorder;
    auto ftp = makeClient(*m_server, &recorder);
    QVERIFY(ftp->Connect());
    m_server->sendUnsolicited("426 Connection closed; transfer aborted\r\n");
    QTRY_VERIFY(recorder.transcript().contains(QStringLiteral("426 Connection closed")));
    QTRY_VERIFY(!m_server->clientConnected());  // the client closed the control connection
    QCOMPARE(ftp->Busy(), false);
    QVERIFY(!ftp->SetCurrentDirectory(QStringLiteral("a")));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorWrongState));  // every command now fails at its send
    QVERIFY(ftp->Connect());  // until the next Connect
}

// CloseConnection on an object that never connected fails with the wrong-state error and leaves it
// idle.
void TestFtpScripted::closeConnectionNeverConnected()
{
    CFtpConnection ftp;
    QVERIFY(!ftp.CloseConnection());
    QCOMPARE(ftp.FtpGetLastError(), int(FtpErrorWrongState));
    QCOMPARE(ftp.Busy(), false);
}

// ---------------------------------------------------------------------------
// Re-entrancy and release

void TestFtpScripted::reentrantCallRefused()
{
    // Calls GetCurrentDirectory from a StateChanged handler while Connect is still logging in; the
    // nested call must be refused as busy without sending PWD or disturbing Connect.
    auto ftp = makeClient(*m_server);
    QString nested = QStringLiteral("not called");
    int nestedError = -1;
    // The handler runs while Connect is in progress, as the busy refusal checked below shows.
    connect(ftp.get(), &CFtpConnection::StateChanged, this, [&](int state) {
        if (state == FtpStateAuthenticating) {
            nested = ftp->GetCurrentDirectory();
            nestedError = ftp->FtpGetLastError();
        }
    });
    QVERIFY(ftp->Connect());
    // A refused call returns an empty string, not the current directory.
    QCOMPARE(nested, QString());
    QCOMPARE(nestedError, int(FtpErrorBusy));
    QCOMPARE(ftp->FtpGetLastError(), 0);  // the refusal was the nested call's, not Connect's
    // Only the PWD of login itself was sent; the nested call sent nothing.
    QCOMPARE(words(*m_server), (QList<QByteArray>{"USER", "PASS", "PWD"}));
    QCOMPARE(ftp->CurrentDirectory(), QStringLiteral("/"));
}

void TestFtpScripted::releaseDuringWait()
{
    // A plain new under QPointer, not makeClient's unique_ptr, because deleteLater must free the
    // object; QPointer turns null once it is destroyed.
    QPointer<CFtpConnection> ftp = new CFtpConnection;
    ftp->setFtpServer(m_server->host());
    ftp->setPort(m_server->port());
    ftp->setTimeout(30);
    QVERIFY(ftp->Connect());
    m_server->addReply("CWD", Reply::silent());
    // The connection takes ftp as context, so it is dropped when the object goes; deleteLater from
    // inside the CWD wait is what a window would do from a handler.
    connect(m_server.get(), &ScriptedFtpServer::commandReceived, ftp, [&ftp](const QByteArray &line) {
        if (line.startsWith("CWD"))
            ftp->deleteLater();  // what the window does from a handler
    });
    // The deletion request ends the wait: the call fails with the stopped error instead of running
    // to the 30 time-out.
    QVERIFY(!ftp->SetCurrentDirectory(QStringLiteral("slow")));
    QVERIFY(!ftp.isNull());  // still there while its method returns
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorStopped));
    // Deferred deletion happens once control is back in the event loop, which QTRY_VERIFY spins.
    QTRY_VERIFY(ftp.isNull());
}

void TestFtpScripted::releaseDuringTransfer_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("passive");
    QTest::newRow("upload active") << true << false;
    QTest::newRow("upload passive") << true << true;
    QTest::newRow("download active") << false << false;
    QTest::newRow("download passive") << false << true;
}

// Released from a progress handler while data flows: the transfer stops, the
// method returns, the object goes afterwards; no crash (ASan runs this too).
void TestFtpScripted::releaseDuringTransfer()
{
    QFETCH(bool, upload);
    QFETCH(bool, passive);
    // The server stalls after 256 KiB of its 2 MiB, and the local file holds 8 MiB, so either
    // direction is still moving data when the release comes.
    ScriptedFtpServer::Transfer transfer;
    transfer.data = patternBytes(2 * 1024 * 1024);
    transfer.stallAfter = 256 * 1024;
    m_server->setTransfer(transfer);
    const QString local = m_dir->filePath(QStringLiteral("rel.bin"));
    QVERIFY(writeLocal(local, patternBytes(8 * 1024 * 1024)));
    QPointer<CFtpConnection> ftp = new CFtpConnection;
    ftp->setFtpServer(m_server->host());
    ftp->setPort(m_server->port());
    ftp->setTimeout(30);
    ftp->setPassiveMode(passive);
    QVERIFY(ftp->Connect());
    // The QPointer is captured by reference and checked, since progress can be reported again
    // after the first deleteLater.
    auto release = [&ftp](qint64) {
        if (ftp)
            ftp->deleteLater();
    };
    connect(ftp, &CFtpConnection::UploadProgress, ftp, release);
    connect(ftp, &CFtpConnection::DownloadProgress, ftp, release);
    // The download gives no start point and the upload a start point of 0, both in type 1.
    const bool ok = upload ? ftp->UploadFile(local, QStringLiteral("rel.bin"), 1, 0)
                           : ftp->DownloadFile(QStringLiteral("rel.bin"), m_dir->filePath(QStringLiteral("got.bin")), 1);
    QVERIFY(!ok);
    QVERIFY(!ftp.isNull());
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorStopped));
    QTRY_VERIFY(ftp.isNull());
    // resumeStalled lets the server send or read again after the client object is gone, so late
    // events for its sockets have no receiver.
    m_server->resumeStalled();
    QTest::qWait(100);  // late events for the deleted object's sockets go nowhere
}

void TestFtpScripted::breakDuringWait()
{
    auto ftp = makeClient(*m_server, nullptr, 300);
    QVERIFY(ftp->Connect());
    m_server->addReply("CWD", Reply::silent());
    // The timer fires 200 ms into the CWD wait; its context is the client object, so it never
    // fires after that object is gone.
    QTimer::singleShot(200, ftp.get(), [&ftp] { ftp->BreakeConnection(); });
    // With a time-out of 300 only the break can end this wait in time.
    QVERIFY(!ftp->SetCurrentDirectory(QStringLiteral("slow")));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorStopped));
    QCOMPARE(ftp->Busy(), false);
}

// A wait nested in another (CancelTransfer during an upload's STOR wait) gives the
// outer wait its time-out back: the outer wait still ends, by its own time-out.
void TestFtpScripted::nestedWaitGetsTimeoutBack()
{
    // STOR gets no final reply and both ABOR replies are silent, so the cancel's wait and the
    // upload's wait can each end only by time-out.
    ScriptedFtpServer::Transfer transfer;
    transfer.finalReply = QByteArray();  // no final reply to STOR
    m_server->setTransfer("STOR", transfer);
    m_server->setAbortReplies(Reply::silent(), Reply::silent());
    auto ftp = makeClient(*m_server, nullptr, 1);
    QVERIFY(ftp->Connect());
    const QString local = m_dir->filePath(QStringLiteral("up.bin"));
    QVERIFY(writeLocal(local, patternBytes(5000)));
    int cancelError = -1;
    bool cancelled = true;
    // CancelTransfer is called once, from the first TransferDone state, while the upload still
    // waits for STOR's final reply; the cancelError guard keeps later states from calling it
    // again.
    connect(ftp.get(), &CFtpConnection::StateChanged, this, [&](int state) {
        if (state == FtpStateTransferDone && cancelError < 0) {
            cancelled = ftp->CancelTransfer();
            cancelError = ftp->FtpGetLastError();
        }
    });
    bool rescued = false;
    QTimer rescue;  // ends a wait that would otherwise never end
    rescue.setSingleShot(true);
    connect(&rescue, &QTimer::timeout, ftp.get(), [&] {
        rescued = true;
        ftp->BreakeConnection();
    });
    // A 60-second backstop; the case fails if this timer is what ends the upload.
    rescue.start(60000);
    QVERIFY(!ftp->UploadFile(local, QStringLiteral("up.bin"), 1, 0));
    // The upload ended by its own time-out, not by the rescue timer, so the nested wait handed the
    // outer wait its time-out back.
    QVERIFY(!rescued);
    QVERIFY(!cancelled);
    QCOMPARE(cancelError, int(FtpErrorTimeout));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorTimeout));
}

// ---------------------------------------------------------------------------
// Transfers

void TestFtpScripted::uploadPieces_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("startPoint");  // -1: not given
    QTest::addColumn<bool>("passive");
    QTest::addColumn<QList<qint64>>("progress");
    for (bool passive : {false, true}) {
        const char *mode = passive ? "passive" : "active";
        // Progress comes in pieces of 4096 bytes: 10000 bytes report 4096, 8192 and 10000, while
        // 8192 ends on a piece boundary with no extra report.
        QTest::addRow("%s 10000", mode) << 10000 << qint64(-1) << passive << QList<qint64>{4096, 8192, 10000};
        QTest::addRow("%s 8192", mode) << 8192 << qint64(-1) << passive << QList<qint64>{4096, 8192};
        // 4095 bytes from start 0 send REST 0 and one short piece.
        QTest::addRow("%s 4095", mode) << 4095 << qint64(0) << passive << QList<qint64>{4095};
        // An empty file sends no piece, so no progress is reported at all.
        QTest::addRow("%s empty", mode) << 0 << qint64(-1) << passive << QList<qint64>{};
        // From 5000 the counts continue from the start point: 5000 + 4096 = 9096, then the last
        // 904 bytes reach 10000.
        QTest::addRow("%s 10000 from 5000", mode) << 10000 << qint64(5000) << passive << QList<qint64>{9096, 10000};
    }
}

// Uploads in type 0, active and passive, and checks the progress reports, the state sequence, the
// bytes the server received after CR LF conversion, REST when a start point is given, and a single
// TYPE A.
void TestFtpScripted::uploadPieces()
{
    QFETCH(int, size);
    QFETCH(qint64, startPoint);
    QFETCH(bool, passive);
    QFETCH(QList<qint64>, progress);
    const QByteArray data = patternBytes(size);
    const QString local = m_dir->filePath(QStringLiteral("up.bin"));
    QVERIFY(writeLocal(local, data));
    FtpRecorder recorder;
    auto ftp = makeClient(*m_server, &recorder);
    ftp->setPassiveMode(passive);
    QVERIFY(ftp->Connect());
    // Cleared after login so the state checks below see only the upload.
    recorder.states.clear();
    // -1 in the table means no start point and is passed as an empty optional, not as 0, so no
    // REST goes out.
    const std::optional<qint64> start = startPoint < 0 ? std::nullopt : std::optional<qint64>(startPoint);
    QVERIFY2(ftp->UploadFile(local, QStringLiteral("/d/up.bin"), 0, start), qPrintable(ftp->GetFtpErrorDescription()));
    QCOMPARE(recorder.uploads, progress);
    QCOMPARE(recorder.states.count(FtpStateTransferDone), 2);
    // The upload's first reported state is the data connection being set up.
    QCOMPARE(recorder.states.first(), int(FtpStateDataConnecting));
    QVERIFY(recorder.states.contains(FtpStateDataConnected) && recorder.states.contains(FtpStateTransferring));
    const ScriptedFtpServer::DataRecord record = m_server->lastDataConnection();
    QCOMPARE(record.command, QByteArray("STOR /d/up.bin"));
    // Type A: the local file's LF go out as CR LF; the progress above counts local bytes.
    const QByteArray rest = data.mid(qMax<qint64>(0, startPoint));
    bool lastWasCr = false;
    QCOMPARE(record.received, FtpAscii::ToNetwork(rest.constData(), rest.size(), &lastWasCr));
    // The client closes the data connection, which marks the end of the uploaded file on a stream
    // transfer.
    QVERIFY(record.closedByClient);
    QCOMPARE(record.passive, passive);
    const QList<QByteArray> sent = words(*m_server).mid(3);
    QCOMPARE(sent.contains("REST"), startPoint >= 0);
    QCOMPARE(sent.count("TYPE"), 1);  // the session's first transfer sets the type, even type 0
    QVERIFY(m_server->transcript().contains("TYPE A\r\n"));
    if (startPoint >= 0)
        QVERIFY(m_server->transcript().contains("REST " + QByteArray::number(startPoint) + "\r\n"));
    QCOMPARE(ftp->Busy(), false);
    QVERIFY(ftp->CloseConnection());
}

void TestFtpScripted::typeCommands()
{
    const QString local = m_dir->filePath(QStringLiteral("t.bin"));
    QVERIFY(writeLocal(local, "abc"));
    // A lambda called at once builds the RETR transfer with three bytes of data.
    m_server->setTransfer("RETR", [] {
        ScriptedFtpServer::Transfer t;
        t.data = "xyz";
        return t;
    }());
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    QVERIFY(ftp->UploadFile(local, QStringLiteral("a"), 1));
    QVERIFY(ftp->UploadFile(local, QStringLiteral("b"), 1));
    QVERIFY(ftp->DownloadFile(QStringLiteral("a"), m_dir->filePath(QStringLiteral("d.bin")), 1));
    // A new session starts in the server's default type: its first upload sends TYPE again.
    QVERIFY(ftp->Connect());
    QVERIFY(ftp->UploadFile(local, QStringLiteral("c"), 1));
    QList<QByteArray> types;
    for (const QByteArray &line : m_server->transcript())
        if (line.startsWith("TYPE"))
            types.append(line);
    // The upload sends TYPE first in a session and when the type changes; the download always does.
    QCOMPARE(types, (QList<QByteArray>{"TYPE I\r\n", "TYPE I\r\n", "TYPE I\r\n"}));
    QCOMPARE(ftp->TransferMode(), 1);
    QCOMPARE(readLocal(m_dir->filePath(QStringLiteral("d.bin"))), QByteArray("xyz"));
}

// A start point of 0 still sends REST; its 502 ends the upload with the not-implemented error and
// STOR is never sent.
void TestFtpScripted::restRefusedBeforeStor()
{
    const QString local = m_dir->filePath(QStringLiteral("r.bin"));
    QVERIFY(writeLocal(local, patternBytes(100)));
    m_server->addReply("REST", "502 REST not implemented.\r\n");
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    QVERIFY(!ftp->UploadFile(local, QStringLiteral("r.bin"), 0, 0));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorNotImplemented));
    QVERIFY(!m_server->commandWords().contains("STOR"));
}

// The server takes 4096 bytes of STOR and then answers 552; the upload fails with the storage
// error and leaves the object idle with no transfer in progress.
void TestFtpScripted::storRefusedAfterFileOpened()
{
    ScriptedFtpServer::Transfer transfer;
    transfer.abortAfter = 4096;
    transfer.abortReply = "552 Exceeded storage allocation.\r\n";
    m_server->setTransfer("STOR", transfer);
    const QString local = m_dir->filePath(QStringLiteral("big.bin"));
    QVERIFY(writeLocal(local, patternBytes(4 * 1024 * 1024)));
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    QVERIFY(!ftp->UploadFile(local, QStringLiteral("big.bin"), 0, 0));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorStorageExceeded));
    QCOMPARE(ftp->Busy(), false);
    QVERIFY(ftp->CloseConnection());  // no transfer left in progress
    // QUIT as the last command shows CloseConnection sent nothing else for the failed transfer.
    QCOMPARE(m_server->lastCommand(), QByteArray("QUIT\r\n"));
}

void TestFtpScripted::encodingNegotiated_data()
{
    QTest::addColumn<QByteArray>("feat");      // empty: the server's default, which lists UTF8
    QTest::addColumn<QByteArray>("wire");      // the encoding names travel in
    QTest::addColumn<bool>("opts");
    QTest::newRow("FEAT lists UTF8") << QByteArray() << QByteArray("UTF-8") << true;
    // Without UTF8 in the features, or with FEAT refused, names travel in GBK, the legacy encoding
    // these rows expect.
    QTest::newRow("FEAT without UTF8") << QByteArray("211-Features:\r\n SIZE\r\n MDTM\r\n211 End\r\n")
                                       << QByteArray("GBK") << false;
    QTest::newRow("FEAT refused") << QByteArray("500 FEAT not understood.\r\n") << QByteArray("GBK") << false;
}

// UTF-8 when FEAT lists UTF8 (with OPTS UTF8 ON), else the legacy encoding, both ways:
// the names sent and the replies read.
void TestFtpScripted::encodingNegotiated()
{
    QFETCH(QByteArray, feat);
    QFETCH(QByteArray, wire);
    QFETCH(bool, opts);
    // The encoder writes test strings in the row's wire encoding, so the scripted PWD reply and
    // the expected MKD line are built the way the client must read and write them.
    QStringEncoder encode(wire.constData());
    if (!feat.isEmpty())
        m_server->setReply("FEAT", feat);
    // The PWD answer holds a non-ASCII name in the wire encoding, so reading it back as /文档 shows
    // replies are decoded the same way names are encoded.
    m_server->setReply("PWD", QByteArray("257 \"") + QByteArray(encode(QStringLiteral("/文档"))) + "\" here\r\n");
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    QCOMPARE(ftp->FtpGetLastError(), 0);  // a refused FEAT is no failure
    QCOMPARE(ftp->UsesUtf8(), opts);
    // FEAT follows PASS directly, before PWD, so the encoding is settled before the first name is
    // read.
    QCOMPARE(m_server->commandWords().mid(0, 3), (QList<QByteArray>{"USER", "PASS", "FEAT"}));
    QCOMPARE(m_server->transcript().contains("OPTS UTF8 ON\r\n"), opts);
    QCOMPARE(ftp->CurrentDirectory(), QStringLiteral("/文档"));
    QVERIFY(ftp->CreateDirectory(QStringLiteral("报告 a")));
    QCOMPARE(m_server->lastCommand(), "MKD " + QByteArray(encode(QStringLiteral("报告 a"))) + "\r\n");
}

// With FEAT refused the client uses the encoding set here; a name Latin-1 cannot hold is refused
// before sending, with the encoding named in the description, while a Latin-1 name still goes out.
void TestFtpScripted::unencodableNameRefused()
{
    m_server->setReply("FEAT", "500 FEAT not understood.\r\n");
    auto ftp = makeClient(*m_server);
    ftp->setEncoding(QStringLiteral("ISO-8859-1"));
    QVERIFY(ftp->Connect());
    const int before = m_server->commandCount();
    QVERIFY(!ftp->CreateDirectory(QStringLiteral("文档")));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorUnencodableName));
    QVERIFY(ftp->GetFtpErrorDescription().contains(QStringLiteral("ISO-8859-1")));
    QVERIFY(ftp->CreateDirectory(QStringLiteral("caf\u00e9")));  // Latin-1 can write this one
    QCOMPARE(m_server->commandCount(), before + 1);
    // é goes out as its single Latin-1 byte, not as the two UTF-8 bytes.
    QCOMPARE(m_server->lastCommand(), QByteArray("MKD caf\xe9\r\n"));
}

void TestFtpScripted::continueUpload_data()
{
    QTest::addColumn<QByteArray>("feat");
    QTest::addColumn<QByteArray>("sizeReply");
    QTest::addColumn<int>("mode");
    QTest::addColumn<qint64>("start");
    // A FEAT naming UTF8, REST STREAM and SIZE; rows without REST STREAM, or in type 0, upload the
    // whole file.
    const QByteArray both = "211-Features:\r\n UTF8\r\n REST STREAM\r\n SIZE\r\n211 End\r\n";
    // In the start column 5000 means REST 5000 and STOR from there, 0 means STOR of the whole file
    // without REST, and -1 means no STOR at all.
    QTest::newRow("server has 5000 of 10000") << both << QByteArray("213 5000\r\n") << 1 << qint64(5000);
    QTest::newRow("no REST STREAM in FEAT") << QByteArray("211-Features:\r\n SIZE\r\n211 End\r\n")
                                            << QByteArray("213 5000\r\n") << 1 << qint64(0);
    QTest::newRow("no such remote file") << both << QByteArray("550 No such file.\r\n") << 1 << qint64(0);
    // A remote file longer than the local one cannot be a part of it, so the whole file is sent
    // again from 0.
    QTest::newRow("remote longer") << both << QByteArray("213 12000\r\n") << 1 << qint64(0);
    // The server holds the whole file already: nothing is sent again.
    QTest::newRow("remote whole") << both << QByteArray("213 10000\r\n") << 1 << qint64(-1);
    // In type 0 no SIZE is asked, so the server's 5000 is never used.
    QTest::newRow("ASCII type") << both << QByteArray("213 5000\r\n") << 0 << qint64(0);
}

// SIZE, then REST and STOR from the server's size when the server can restart a stream;
// otherwise the whole file without REST (REST 0 is refused by servers in ASCII type).
void TestFtpScripted::continueUpload()
{
    QFETCH(QByteArray, feat);
    QFETCH(QByteArray, sizeReply);
    QFETCH(int, mode);
    QFETCH(qint64, start);
    m_server->setReply("FEAT", feat);
    m_server->setReply("SIZE", sizeReply);
    const QByteArray data = patternBytes(10000);
    const QString local = m_dir->filePath(QStringLiteral("c.bin"));
    QVERIFY(writeLocal(local, data));
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    // ContinueUpload picks the start point itself; the checks below read its choice back from the
    // commands and data the server saw.
    QVERIFY2(ftp->ContinueUpload(local, QStringLiteral("c.bin"), mode), qPrintable(ftp->GetFtpErrorDescription()));
    QCOMPARE(m_server->commandWords().contains("STOR"), start >= 0);
    bool lastWasCr = false;
    // In type 0 the server receives the CR LF form, so the expected bytes are converted first and
    // then cut at the start point.
    const QByteArray wire = mode == 0 ? FtpAscii::ToNetwork(data.constData(), data.size(), &lastWasCr) : data;
    if (start >= 0)
        QCOMPARE(m_server->lastDataConnection().received, wire.mid(start));
    QCOMPARE(m_server->commandWords().contains("REST"), start > 0);
    if (start > 0)
        QVERIFY(m_server->transcript().contains("REST " + QByteArray::number(start) + "\r\n"));
    // SIZE is asked only when the type is not 0 and the server lists REST STREAM.
    QCOMPARE(m_server->commandWords().contains("SIZE"), mode != 0 && feat.contains("REST STREAM"));
}

void TestFtpScripted::cancelTransfer_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("server");
    for (bool upload : {true, false}) {
        const char *what = upload ? "upload" : "download";
        // ABOR read during the transfer: "426 ...", then "226 ..." (RFC 959).
        QTest::addRow("%s, server reads ABOR at once", what) << upload << "reads";
        // Like vsftpd without urgent data: ABOR waits until the transfer has ended.
        QTest::addRow("%s, server ignores ABOR until the transfer ends", what) << upload << "deferred";
    }
    // Real servers often deliver the first data with (or before) the preliminary reply.
    QTest::addRow("download, data before the 150") << false << "data first";
    // With no stall the server may send the whole file and its 226 before the cancel is handled,
    // so this row alone may end with the whole file locally.
    QTest::addRow("download, 226 before the data connection closes") << false << "final first";
}

// A cancelled transfer fails with 43, the answer to ABOR is taken whole, the session stays
// usable, and a cancelled download's file holds only bytes the server sent.
void TestFtpScripted::cancelTransfer()
{
    QFETCH(bool, upload);
    QFETCH(QString, server);
    const QByteArray remote = patternBytes(1024 * 1024);
    ScriptedFtpServer::Transfer transfer;
    transfer.data = remote;
    if (server != QLatin1String("final first"))
        transfer.stallAfter = 65536;   // the transfer is still running when ABOR comes
    // These two flags change the order of the data, the preliminary reply and the final reply for
    // their rows.
    transfer.dataBeforePreliminary = server == QLatin1String("data first");
    transfer.finalBeforeDataClose = server == QLatin1String("final first");
    m_server->setTransfer(upload ? "STOR" : "RETR", transfer);
    // A deferred server answers ABOR only once the transfer has ended.
    m_server->setAbortDeferred(server == QLatin1String("deferred"));
    const QString local = m_dir->filePath(QStringLiteral("big.bin"));
    if (upload)
        QVERIFY(writeLocal(local, remote));
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    bool cancelled = false;
    bool asked = false;
    // The cancel runs from the first progress signal only; asked keeps later signals from calling
    // CancelTransfer again.
    auto cancel = [&] {
        if (!asked) {
            asked = true;
            cancelled = ftp->CancelTransfer();
        }
    };
    connect(ftp.get(), &CFtpConnection::UploadProgress, this, cancel);
    connect(ftp.get(), &CFtpConnection::DownloadProgress, this, cancel);
    const bool ok = upload ? ftp->UploadFile(local, QStringLiteral("big.bin"), 1, 0)
                           : ftp->DownloadFile(QStringLiteral("big.bin"), local, 1);
    QVERIFY(asked);
    QVERIFY(!ok);
    QVERIFY2(cancelled, qPrintable(ftp->GetFtpErrorDescription()));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorTransferAborted));
    QCOMPARE(ftp->Busy(), false);
    // ABOR went with Telnet IP and Synch: IAC IP, IAC (urgent, read inline here), DM.
    const QList<QByteArray> lines = m_server->transcript();
    // The ABOR line carries the Telnet bytes in front of the word, so it is found by its ending.
    const auto abor = std::find_if(lines.begin(), lines.end(), [](const QByteArray &l) { return l.endsWith("ABOR\r\n"); });
    QVERIFY(abor != lines.end());
    QCOMPARE(*abor, QByteArray("\xFF\xF4\xFF\xF2" "ABOR\r\n"));
    // The next command gets its own reply on the same session.
    m_server->addReply("CWD", "250 after the abort\r\n");
    // On failure the message shows the reply the client took for CWD.
    QVERIFY2(ftp->SetCurrentDirectory(QStringLiteral("x")), qPrintable(ftp->GetLastServerResponse()));
    QCOMPARE(ftp->GetLastServerResponse(), QStringLiteral("250 after the abort\r\n"));
    // One connection in all: the cancel did not cost the control connection.
    QCOMPARE(m_server->connectionCount(), 1);
    if (!upload) {
        const QByteArray got = readLocal(local);
        // The local file must be a prefix of the remote data, shorter than it unless the whole
        // file came before the cancel, and hold no byte the server did not send.
        QVERIFY(got.size() < remote.size() || server == QLatin1String("final first"));
        QCOMPARE(got, remote.left(got.size()));
    }
}

// ABOR is answered with 502: CancelTransfer returns false, yet the download still ends and the
// session stays in step on the same connection.
void TestFtpScripted::cancelAbortRefused()
{
    ScriptedFtpServer::Transfer transfer;
    transfer.data = patternBytes(1024 * 1024);
    transfer.stallAfter = 65536;
    m_server->setTransfer("RETR", transfer);
    m_server->addReply("ABOR", "502 ABOR not implemented.\r\n");
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    bool cancelled = true;
    bool asked = false;
    connect(ftp.get(), &CFtpConnection::DownloadProgress, this, [&] {
        // std::exchange sets asked and returns its old value, so only the first progress signal
        // cancels.
        if (!std::exchange(asked, true))
            cancelled = ftp->CancelTransfer();
    });
    QVERIFY(!ftp->DownloadFile(QStringLiteral("big.bin"), m_dir->filePath(QStringLiteral("big.bin")), 1));
    QVERIFY(!cancelled);
    // The transfer's own end (426 once our data side is gone) arrives later and is not taken
    // as the reply to the next command.
    m_server->addReply("CWD", "250 mine\r\n");
    QVERIFY(ftp->SetCurrentDirectory(QStringLiteral("x")));
    QCOMPARE(ftp->GetLastServerResponse(), QStringLiteral("250 mine\r\n"));
    QCOMPARE(m_server->connectionCount(), 1);
    QVERIFY(m_server->clientConnected());
}

// Active mode with a server that never connects: the client's time-out of 1 ends the wait long
// before the server's 60000 ms, the failure counts as a data-connection one, and no data
// connection is recorded.
void TestFtpScripted::dataConnectionNeverArrives()
{
    ScriptedFtpServer::Transfer transfer;
    transfer.connectTimeoutMs = 60000;
    m_server->setTransfer(transfer);
    m_server->setActiveConnect(ScriptedFtpServer::ActiveConnect::Never);
    const QString local = m_dir->filePath(QStringLiteral("n.bin"));
    QVERIFY(writeLocal(local, patternBytes(10)));
    auto ftp = makeClient(*m_server, nullptr, 1);
    QVERIFY(ftp->Connect());
    QVERIFY(!ftp->UploadFile(local, QStringLiteral("n.bin"), 0, 0));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorTimeout));
    QVERIFY(ftp->LastFailureWasDataConnection());
    QVERIFY(m_server->dataConnections().isEmpty());
    // A refused PASV is a data-connection failure too; a refused command is not.
    m_server->addReply("PASV", "425 Can't open passive connection.\r\n");
    // The same object switches to passive mode, so the next transfer meets the scripted 425 to
    // PASV.
    ftp->setPassiveMode(true);
    QVERIFY(!ftp->DownloadFile(QStringLiteral("x"), local, 1));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorCantOpenDataConnection));
    QVERIFY(ftp->LastFailureWasDataConnection());
    m_server->addReply("CWD", "550 No.\r\n");
    QVERIFY(!ftp->SetCurrentDirectory(QStringLiteral("x")));
    QVERIFY(!ftp->LastFailureWasDataConnection());
}

void TestFtpScripted::passive227Variants_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QByteArray>("named");
    QTest::addColumn<bool>("usable");
    // Six comma-separated numbers: four for the address and two for the port.
    static const QRegularExpression six(QStringLiteral("(\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)"));
    int row = 0;
    for (const CorpusReply &reply : corpusReplies()) {
        if (!reply.kind.startsWith("pasv-227"))
            continue;
        const QString text = QString::fromUtf8(reply.text);
        // Matching from offset 3 skips the reply code, so its digits are not taken for a number.
        const QRegularExpressionMatch match = six.match(text, 3);
        QVERIFY(match.hasMatch());
        bool usable = true;
        for (int i = 1; i <= 4; ++i)
            usable = usable && match.captured(i).toInt() <= 255;
        usable = usable && match.captured(5).toInt() <= 255 && match.captured(6).toInt() <= 255;
        // The first four numbers as a dotted address, which the server names in its reply though
        // the client must not connect there.
        const QByteArray named = (match.captured(1) + '.' + match.captured(2) + '.' + match.captured(3) + '.'
                                  + match.captured(4)).toUtf8();
        QByteArray format = reply.text;
        // For a usable row the six numbers are cut out and replaced by %1, so the server fills in
        // its own address and port inside the row's wording.
        if (usable)
            format = QString(text).replace(match.capturedStart(), match.capturedLength(), QStringLiteral("%1")).toUtf8();
        QTest::addRow("%d %s", ++row, reply.kind.constData()) << format << named << usable;
    }
    QVERIFY(row >= 6);
}

// Every 227 form of the corpus: the numbers are found with or without parentheses,
// the address it names is ignored, and out-of-range numbers are refused.
void TestFtpScripted::passive227Variants()
{
    QFETCH(QByteArray, format);
    QFETCH(QByteArray, named);
    QFETCH(bool, usable);
    if (usable) {
        // The server answers PASV with the row's wording around its real data port and names the
        // corpus address in it.
        m_server->setPasvReplyFormat(format);
        m_server->setPasvAddress(named);
    } else {
        m_server->addReply("PASV", format);
    }
    ScriptedFtpServer::Transfer transfer;
    transfer.data = "-rw-r--r-- 1 ftp ftp 10 Mar 5 14:07 a.txt\r\n";
    m_server->setTransfer("LIST", transfer);
    FtpRecorder recorder;
    auto ftp = makeClient(*m_server, &recorder);
    ftp->setPassiveMode(true);
    QVERIFY(ftp->Connect());
    CFtpFiles *files = nullptr;
    // EnumFiles hands back a new list in files; wrapping it at once frees it whatever the outcome.
    QCOMPARE(ftp->EnumFiles(files), usable);
    std::unique_ptr<CFtpFiles> owned(files);
    if (usable) {
        QCOMPARE(owned->Count(), 1);
        // Item indices start at 1.
        QCOMPARE(owned->Item(1)->FileName(), QStringLiteral("a.txt"));
        QVERIFY(recorder.transcript().contains(QStringLiteral("Connecting to: 127.0.0.1:")));
        QVERIFY(m_server->lastDataConnection().passive);
    } else {
        // An unusable 227 fails with the passive-reply error before LIST is sent.
        QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorPassiveReply));
        QVERIFY(!m_server->commandWords().contains("LIST"));
    }
}

void TestFtpScripted::passiveFallsBackToEpsv_data()
{
    QTest::addColumn<QByteArray>("pasvReply");
    QTest::addColumn<bool>("epsv");
    QTest::newRow("PASV 500") << QByteArray("500 PASV not understood.\r\n") << true;
    QTest::newRow("PASV 502") << QByteArray("502 PASV not implemented.\r\n") << true;
    // A 550 is a refusal, not an unknown command, so no EPSV is tried and the listing fails with
    // the 550's error.
    QTest::newRow("PASV 550 is no reason") << QByteArray("550 No.\r\n") << false;
}

// Over IPv4 PASV comes first; a server that does not know it gets EPSV (RFC 2428).
void TestFtpScripted::passiveFallsBackToEpsv()
{
    QFETCH(QByteArray, pasvReply);
    QFETCH(bool, epsv);
    m_server->setReply("PASV", pasvReply);
    ScriptedFtpServer::Transfer transfer;
    transfer.data = "-rw-r--r-- 1 ftp ftp 10 Mar 5 14:07 a.txt\r\n";
    m_server->setTransfer("LIST", transfer);
    auto ftp = makeClient(*m_server);
    ftp->setPassiveMode(true);
    QVERIFY(ftp->Connect());
    CFtpFiles *files = nullptr;
    QCOMPARE(ftp->EnumFiles(files), epsv);
    std::unique_ptr<CFtpFiles> owned(files);
    // EPSV is sent only after the 500 and 502 rows.
    QCOMPARE(m_server->commandWords().contains("EPSV"), epsv);
    if (epsv) {
        QCOMPARE(owned->Count(), 1);
        QVERIFY(m_server->lastDataConnection().passive);
    } else {
        QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorFileUnavailable));
    }
}

void TestFtpScripted::passiveIgnoresNamedAddress()
{
    m_server->setPasvAddress("10.1.2.3");
    const QByteArray data = patternBytes(10000);
    const QString local = m_dir->filePath(QStringLiteral("p.bin"));
    QVERIFY(writeLocal(local, data));
    FtpRecorder recorder;
    auto ftp = makeClient(*m_server, &recorder);
    ftp->setPassiveMode(true);
    QVERIFY(ftp->Connect());
    QVERIFY(ftp->UploadFile(local, QStringLiteral("p.bin"), 1));
    QCOMPARE(m_server->lastDataConnection().received, data);
    QVERIFY(!recorder.transcript().contains(QStringLiteral("10.1.2.3:")));
}

void TestFtpScripted::passiveConnectionRefused()
{
    const quint16 port = closedPort();
    // The port is split into high and low byte: 50000 gives 195,80, since 195 × 256 + 80 = 50000.
    m_server->addReply("PASV", "227 Entering Passive Mode (127,0,0,1," + QByteArray::number(port / 256) + ","
                                   + QByteArray::number(port % 256) + ")\r\n");
    auto ftp = makeClient(*m_server, nullptr, 300);
    ftp->setPassiveMode(true);
    QVERIFY(ftp->Connect());
    CFtpFiles *files = nullptr;
    QVERIFY(!ftp->EnumFiles(files));  // at once, not after the time-out
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorConnectionRefused));
    QVERIFY(ftp->LastFailureWasDataConnection());
    QVERIFY(!m_server->commandWords().contains("LIST"));
}

void TestFtpScripted::foreignDataConnectionRefused()
{
    // The server first makes a foreign connection to the client's data port; the client must turn
    // it away and still take the server's own connection.
    m_server->setForeignProbe(true, 3000);
    const QByteArray data = patternBytes(10000);
    const QString local = m_dir->filePath(QStringLiteral("f.bin"));
    QVERIFY(writeLocal(local, data));
    auto ftp = makeClient(*m_server, nullptr, 10);
    QVERIFY(ftp->Connect());
    QVERIFY(ftp->UploadFile(local, QStringLiteral("f.bin"), 1));
    const QList<ScriptedFtpServer::DataRecord> records = m_server->dataConnections();
    // Two data connections: the foreign one first, then the real one carrying the whole file.
    QCOMPARE(records.size(), 2);
    QVERIFY(records[0].foreign);
    QVERIFY(records[0].closedByClient);  // turned away by the client
    QVERIFY(records[0].received.isEmpty());
    QVERIFY(!records[1].foreign);
    QCOMPARE(records[1].received, data);
}

void TestFtpScripted::activePortAddressAndCounter()
{
    const QString local = m_dir->filePath(QStringLiteral("c.bin"));
    QVERIFY(writeLocal(local, "x"));
    // Port 1100 taken: the counter starts there and moves on to the next one.
    QTcpServer blocker;
    // listen may fail if something else already holds 1100; the check below then accepts any port
    // of the range.
    const bool blocked = blocker.listen(QHostAddress::LocalHost, 1100);
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    QVERIFY(ftp->UploadFile(local, QStringLiteral("1"), 1));
    // portPort and portHost give the address of the last PORT command the server received.
    const quint16 first = m_server->portPort();
    QCOMPARE(m_server->portHost(), QHostAddress(QHostAddress::LocalHost));  // the control connection's address
    QVERIFY(ftp->UploadFile(local, QStringLiteral("2"), 1));
    if (blocked)
        QCOMPARE(first, quint16(1101));
    else
        QVERIFY2(first > 1100 && first < 1300, qPrintable(QString::number(first)));  // not a system-chosen port
    // The second upload's port is one above the first, e.g. 1101 then 1102, because the object
    // keeps counting.
    QCOMPARE(m_server->portPort(), quint16(first + 1));  // counting up, per object
    QByteArray port;
    for (const QByteArray &line : m_server->transcript())
        if (line.startsWith("PORT"))
            port = line;
    // The last PORT line spells the address and the port's high and low byte: port 1102 gives
    // 4,78, since 4 × 256 + 78 = 1102.
    QCOMPARE(port, "PORT 127,0,0,1," + QByteArray::number(m_server->portPort() / 256) + ","
                       + QByteArray::number(m_server->portPort() % 256) + "\r\n");
}

void TestFtpScripted::downloadStartPoint_data()
{
    QTest::addColumn<qint64>("startPoint");
    QTest::addColumn<bool>("dataFirst");  // pyftpdlib's way: connected at PORT, 125
    QTest::addColumn<bool>("passive");
    for (bool passive : {false, true}) {
        for (bool dataFirst : {false, true}) {
            const char *how = dataFirst ? "data first" : "reply first";
            const char *mode = passive ? "passive" : "active";
            QTest::addRow("%s %s start 0", mode, how) << qint64(0) << dataFirst << passive;
            QTest::addRow("%s %s start 100", mode, how) << qint64(100) << dataFirst << passive;
        }
    }
}

// Start 0 replaces an existing local file; above 0 keeps it and writes from the offset,
// whether the first data or the preliminary reply comes first.
void TestFtpScripted::downloadStartPoint()
{
    QFETCH(qint64, startPoint);
    QFETCH(bool, dataFirst);
    QFETCH(bool, passive);
    const QByteArray old = QByteArray(500, 'o');  // longer than the remote file
    const QByteArray remote = patternBytes(300);
    const QString local = m_dir->filePath(QStringLiteral("d.bin"));
    QVERIFY(writeLocal(local, old));
    ScriptedFtpServer::Transfer transfer;
    // The server sends only the part of the remote file from the start point, as a restarted RETR
    // would.
    transfer.data = remote.mid(startPoint);
    if (dataFirst) {
        // In the data-first rows the server answers 125 and connects as soon as PORT arrives.
        transfer.preliminary = "125 Data connection already open. Transfer starting.\r\n";
        m_server->setActiveConnect(ScriptedFtpServer::ActiveConnect::AtPort);
    } else {
        transfer.preliminaryFirst = true;
    }
    m_server->setTransfer("RETR", transfer);
    FtpRecorder recorder;
    auto ftp = makeClient(*m_server, &recorder);
    ftp->setPassiveMode(passive);
    QVERIFY(ftp->Connect());
    recorder.states.clear();
    QVERIFY2(ftp->DownloadFile(QStringLiteral("r.bin"), local, 1, startPoint), qPrintable(ftp->GetFtpErrorDescription()));
    // From 100 the file holds the first 100 old bytes followed by remote bytes 100 to 299: 300
    // bytes in all, so the old tail from 300 to 499 is gone.
    const QByteArray expected = startPoint == 0 ? remote : old.left(startPoint) + remote.mid(startPoint);
    QCOMPARE(readLocal(local), expected);
    // The last progress report counts the bytes of this transfer only: 300 − 100 = 200 for start
    // 100.
    QCOMPARE(recorder.downloads.last(), remote.size() - startPoint);  // counted from 0
    QCOMPARE(recorder.states.count(FtpStateTransferDone), 1);
    QCOMPARE(m_server->transcript().contains("REST 100\r\n"), startPoint > 0);
}

// A remote file with no data cuts the existing local file to zero bytes instead of leaving its old
// contents.
void TestFtpScripted::downloadEmptyFileReplaces()
{
    const QString local = m_dir->filePath(QStringLiteral("e.bin"));
    QVERIFY(writeLocal(local, "old contents"));
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    QVERIFY(ftp->DownloadFile(QStringLiteral("empty"), local, 1));
    QVERIFY(QFileInfo::exists(local));
    QCOMPARE(QFileInfo(local).size(), 0);
}

// A missing local file or a folder fails with the local-file error before any command; the
// description names the path and no file is created.
void TestFtpScripted::missingLocalUploadFile()
{
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    const int before = m_server->commandCount();
    const QString missing = m_dir->filePath(QStringLiteral("no-such-file.bin"));
    QVERIFY(!ftp->UploadFile(missing, QStringLiteral("x"), 0, 0));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorLocalFile));
    QVERIFY(ftp->GetFtpErrorDescription().contains(missing));
    QVERIFY(!QFileInfo::exists(missing));  // nothing created
    QVERIFY(!ftp->UploadFile(m_dir->path(), QStringLiteral("x"), 0, 0));  // a folder is no file either
    QCOMPARE(ftp->Busy(), false);
    // The next command is the first the server sees: nothing went out before it.
    QVERIFY(ftp->SetCurrentDirectory(QStringLiteral("x")));
    QCOMPARE(m_server->commandCount(), before + 1);
}

// A folder as download target fails before RETR; a target inside a folder that does not exist
// fails with the same error, and its path appears in the description.
void TestFtpScripted::unwritableLocalDownloadFile()
{
    ScriptedFtpServer::Transfer transfer;
    transfer.data = patternBytes(100000);
    m_server->setTransfer("RETR", transfer);
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    QVERIFY(!ftp->DownloadFile(QStringLiteral("a"), m_dir->path(), 1));  // a folder
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorLocalFile));
    QVERIFY(!m_server->commandWords().contains("RETR"));
    // A file that cannot be created: the failure is the local one, not success.
    const QString nowhere = m_dir->filePath(QStringLiteral("no-such-folder/x.bin"));
    QVERIFY(!ftp->DownloadFile(QStringLiteral("a"), nowhere, 1));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorLocalFile));
    QVERIFY(ftp->GetFtpErrorDescription().contains(nowhere));
    QCOMPARE(ftp->Busy(), false);
}

void TestFtpScripted::listingPreliminaryAndFinal_data()
{
    QTest::addColumn<QByteArray>("preliminary");
    QTest::addColumn<QByteArray>("final");
    QList<QByteArray> preliminaries;
    QList<QByteArray> finals;
    for (const CorpusReply &reply : corpusReplies()) {
        if (reply.kind.startsWith("prelim"))
            preliminaries.append(reply.text);
        if (reply.kind.startsWith("final"))
            finals.append(reply.text);
    }
    QVERIFY(preliminaries.size() >= 4 && finals.size() >= 3);
    // Every preliminary is paired with every final reply, e.g. four and three give 12 rows, tagged
    // by their two indices.
    for (int i = 0; i < preliminaries.size(); ++i)
        for (int j = 0; j < finals.size(); ++j)
            QTest::addRow("%d/%d", i, j) << preliminaries[i] << finals[j];
}

void TestFtpScripted::listingPreliminaryAndFinal()
{
    QFETCH(QByteArray, preliminary);
    QFETCH(QByteArray, final);
    ScriptedFtpServer::Transfer transfer;
    transfer.preliminary = preliminary;
    transfer.finalReply = final;
    // A size of 5000000000 needs 64 bits, and the second entry has a non-ASCII name and a year
    // where a time would stand.
    transfer.data = "total 2\r\n"
                    "-rw-r--r--   1 ftp ftp  5000000000 Mar  5 14:07 my report.pdf\r\n"
                    "drwxr-xr-x   2 ftp ftp        4096 Dec 31  2012 文件夹\r\n";
    m_server->setTransfer("LIST", transfer);
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    CFtpFiles *files = nullptr;
    QVERIFY(ftp->EnumFiles(files));
    std::unique_ptr<CFtpFiles> owned(files);
    QCOMPARE(owned->Count(), 2);
    QCOMPARE(owned->Item(1)->FileName(), QStringLiteral("my report.pdf"));
    QCOMPARE(owned->Item(1)->FileSize(), Q_INT64_C(5000000000));
    QCOMPARE(owned->Item(2)->FileName(), QStringLiteral("文件夹"));
    QVERIFY(owned->Item(2)->IsDirectory());
    m_server->addReply("PWD", "257 \"/after\"\r\n");
    QCOMPARE(ftp->GetCurrentDirectory(), QStringLiteral("/after"));  // in step after a multi-line final reply
}

// Generates main, which runs every private slot of the class; slots defined further down are
// declared in the class, so they run too. The moc include is needed because the Q_OBJECT class is
// declared in this source file.
QTEST_GUILESS_MAIN(TestFtpScripted)
#include "test_ftp_scripted.moc"

// ---------------------------------------------------------------------------
// A transfer is done only when it is

void TestFtpScripted::transferEndsWhole_data()
{
    QTest::addColumn<QString>("what");  // upload, download, list
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("preliminary");
    QTest::addColumn<qint64>("abortAfter");
    QTest::addColumn<QByteArray>("abortReply");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<int>("code");  // 0: succeeds
    QTest::addColumn<int>("kept");  // bytes left in the local file, -1: not checked
    const QByteArray plain = "150 Ok to send data.\r\n";
    const QByteArray done = "226 Transfer complete.\r\n";
    for (bool passive : {false, true}) {
        const char *mode = passive ? "passive" : "active";
        // abortAfter −1 lets the server take all data; a code of 0 means the call must succeed.
        QTest::addRow("%s upload, whole", mode) << "upload" << 300000 << plain << qint64(-1) << QByteArray() << false << 0 << -1;
        // Larger than what the system's buffers take in at once: the reply comes while we still send.
        QTest::addRow("%s upload, 226 before our last byte", mode)
            << "upload" << 24000000 << plain << qint64(128000) << done << false << int(FtpErrorEarlyReply) << -1;
        QTest::addRow("%s download, 150 names its size", mode)
            << "download" << 100000 << QByteArray("150 Opening BINARY mode data connection for f (100000 bytes).\r\n")
            << qint64(-1) << QByteArray() << false << 0 << 100000;
        QTest::addRow("%s download, shorter than the 150 size", mode)
            << "download" << 100000 << QByteArray("150 Opening BINARY mode data connection for f (1000000 bytes).\r\n")
            << qint64(-1) << QByteArray() << false << int(FtpErrorPartialFile) << 100000;
        // A reset after 300000 bytes followed by a 226 still fails as a partial file: the 226
        // alone does not make the transfer whole.
        QTest::addRow("%s download, reset, then 226", mode)
            << "download" << 1000000 << plain << qint64(300000) << done << true << int(FtpErrorPartialFile) << -1;
        QTest::addRow("%s listing, reset, then 226", mode)
            << "list" << 200000 << plain << qint64(100000) << done << true << int(FtpErrorPartialFile) << -1;
    }
}

void TestFtpScripted::transferEndsWhole()
{
    QFETCH(QString, what);
    QFETCH(int, size);
    QFETCH(QByteArray, preliminary);
    QFETCH(qint64, abortAfter);
    QFETCH(QByteArray, abortReply);
    QFETCH(bool, reset);
    QFETCH(int, code);
    QFETCH(int, kept);
    // The mode comes from the row tag's first word, since the table has no passive column.
    const bool passive = QString::fromLatin1(QTest::currentDataTag()).startsWith(QLatin1String("passive"));
    QByteArray data = patternBytes(size);
    if (what == QLatin1String("list")) {
        const QByteArray line = "-rw-r--r-- 1 ftp ftp 100 Mar 5 14:07 file.txt\r\n";
        // Repeats the 47-byte line size / 47 + 1 times so the listing is at least size bytes: for
        // 200000 that is 4256 lines, 200032 bytes.
        data = line.repeated(size / line.size() + 1);
    }
    ScriptedFtpServer::Transfer transfer;
    transfer.preliminary = preliminary;
    transfer.data = data;
    transfer.abortAfter = abortAfter;
    // An empty abortReply leaves the server's default answer for the cut-short transfer.
    if (!abortReply.isEmpty())
        transfer.abortReply = abortReply;
    // resetAtAbort has the server reset the data connection once abortAfter bytes have gone.
    transfer.resetAtAbort = reset;
    m_server->setTransfer(transfer);
    const QString local = m_dir->filePath(QStringLiteral("t.bin"));
    auto ftp = makeClient(*m_server);
    ftp->setPassiveMode(passive);
    QVERIFY(ftp->Connect());
    bool ok = false;
    if (what == QLatin1String("upload")) {
        QVERIFY(writeLocal(local, data));
        ok = ftp->UploadFile(local, QStringLiteral("t.bin"), 1);
    } else if (what == QLatin1String("download")) {
        ok = ftp->DownloadFile(QStringLiteral("t.bin"), local, 1);
    } else {
        CFtpFiles *files = nullptr;
        ok = ftp->EnumFiles(files);
        // Only the call's result counts for this row; any list it made is freed here.
        delete files;
    }
    QCOMPARE(ok, code == 0);
    if (code != 0) {
        QCOMPARE(ftp->FtpGetLastError(), code);
        if (code == FtpErrorEarlyReply)
            QVERIFY2(ftp->GetFtpErrorDescription().contains(QLatin1String("226 Transfer complete.")),
                     qPrintable(ftp->GetFtpErrorDescription()));
    } else if (what == QLatin1String("upload")) {
        QCOMPARE(m_server->lastDataConnection().received, data);
    }
    // kept is the number of bytes the download leaves in the local file: all 100000 received, even
    // when the 150 named a larger size.
    if (kept >= 0)
        QCOMPARE(readLocal(local), data.left(kept));
}

// A cancel from the handler that sees RETR go out: ABOR's answer is the one after the
// transfer's, and the session stays in step.
void TestFtpScripted::cancelFromRetrEcho()
{
    // The server answers RETR with 125 and stalls after 1000 bytes; the client cancels from the
    // ReplyMessage handler the moment the RETR line is reported.
    ScriptedFtpServer::Transfer transfer;
    transfer.preliminary = "125 Data connection already open; transfer starting.\r\n";
    transfer.data = patternBytes(1000000);
    transfer.stallAfter = 1000;
    m_server->setTransfer(transfer);
    auto ftp = makeClient(*m_server);
    ftp->setPassiveMode(true);
    QVERIFY(ftp->Connect());
    bool cancelled = false;
    bool cancelResult = false;
    connect(ftp.get(), &CFtpConnection::ReplyMessage, this, [&](const QString &message) {
        if (!cancelled && message.startsWith(QLatin1String("RETR"))) {
            cancelled = true;
            cancelResult = ftp->CancelTransfer();
        }
    });
    QVERIFY(!ftp->DownloadFile(QStringLiteral("f.bin"), m_dir->filePath(QStringLiteral("f.bin")), 1));
    QVERIFY(cancelled);
    QVERIFY(cancelResult);
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorTransferAborted));
    // Every reply was taken by the command it answers: the next command gets its own.
    QCOMPARE(ftp->GetCurrentDirectory(), QStringLiteral("/"));
    QVERIFY(ftp->CreateDirectory(QStringLiteral("next")));
    QVERIFY(ftp->CloseConnection());
}

void TestFtpScripted::resumePastLocalEndRefused_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addRow("download from 5000, local file of 100") << false;
    QTest::addRow("upload from 20000, local file of 100") << true;
}

// Start points past the local end are refused before REST, RETR or STOR: a download from 5000 and
// an upload from 20000 of a 100-byte file; the local file keeps its 100 bytes.
void TestFtpScripted::resumePastLocalEndRefused()
{
    QFETCH(bool, upload);
    const QString local = m_dir->filePath(QStringLiteral("r.bin"));
    QVERIFY(writeLocal(local, patternBytes(100)));
    ScriptedFtpServer::Transfer transfer;
    transfer.data = patternBytes(10000);
    m_server->setTransfer(transfer);
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    const bool ok = upload ? ftp->UploadFile(local, QStringLiteral("r.bin"), 1, qint64(20000))
                           : ftp->DownloadFile(QStringLiteral("r.bin"), local, 1, 5000);
    QVERIFY(!ok);
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorOutOfRange));
    QCOMPARE(readLocal(local), patternBytes(100));
    const QList<QByteArray> sent = m_server->commandWords();
    QVERIFY(!sent.contains("REST") && !sent.contains("RETR") && !sent.contains("STOR"));
}

void TestFtpScripted::cancelledUploadIsReset_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::addRow("CancelTransfer") << true;
    QTest::addRow("BreakeConnection") << false;
}

// A cancelled or broken upload's data connection ends with a reset: the server must not take
// the part for a whole file.
void TestFtpScripted::cancelledUploadIsReset()
{
    QFETCH(bool, cancel);
    // With ABOR deferred the server does not end the transfer on its own, so the end seen on the
    // data connection is the client's.
    m_server->setAbortDeferred(true);
    const QString local = m_dir->filePath(QStringLiteral("big.bin"));
    QVERIFY(writeLocal(local, patternBytes(8 * 1024 * 1024)));
    auto ftp = makeClient(*m_server);
    ftp->setPassiveMode(true);
    QVERIFY(ftp->Connect());
    bool cancelled = false;
    connect(ftp.get(), &CFtpConnection::UploadProgress, this, [&](qint64) {
        if (!cancelled) {
            cancelled = true;
            if (cancel)
                ftp->CancelTransfer();
            else
                ftp->BreakeConnection();
        }
    });
    QVERIFY(!ftp->UploadFile(local, QStringLiteral("big.bin"), 1));
    QVERIFY(cancelled);
    // ended turns true once the server has seen the data connection end, which may be after the
    // upload has returned.
    QTRY_VERIFY(m_server->lastDataConnection().ended);
    const ScriptedFtpServer::DataRecord record = m_server->lastDataConnection();
    QVERIFY(record.closedByClient);
    QVERIFY(record.resetByClient);
    // Less than the 8 MiB file arrived, so the transfer was cut short.
    QVERIFY(record.received.size() < 8 * 1024 * 1024);
}

void TestFtpScripted::replyWithoutEndCapped_data()
{
    QTest::addColumn<QByteArray>("reply");
    // 2 MiB with no CR LF at all after the opening quote.
    QTest::addRow("a line without end") << QByteArray("257 \"") + QByteArray(2 * 1024 * 1024, 'x');
    // 100000 lines of 21 bytes, 2100000 bytes, and never a closing "257 " line.
    QTest::addRow("a multi-line reply without end")
        << QByteArray("257-Here:\r\n") + QByteArray(" just one more line\r\n").repeated(100000);
}

// A reply that never ends fails at a limit, not when memory runs out.
void TestFtpScripted::replyWithoutEndCapped()
{
    QFETCH(QByteArray, reply);
    auto ftp = makeClient(*m_server, nullptr, 30);
    QVERIFY(ftp->Connect());
    m_server->setReply("PWD", Reply(reply));
    // The limit ends PWD with an empty name and the too-long error within the time-out of 30.
    QCOMPARE(ftp->GetCurrentDirectory(), QString());
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorTooLong));
}

// A listing without end fails at its limit (128 MiB) instead of growing memory for ever.
void TestFtpScripted::listingCapped()
{
    const QByteArray line = "-rw-r--r-- 1 ftp ftp 100 Mar 5 14:07 file.txt\r\n";
    ScriptedFtpServer::Transfer transfer;
    // 130 MiB divided by the 47-byte line gives 2900316 lines, 136314852 bytes, above the 128 MiB
    // limit.
    transfer.data = line.repeated(130 * 1024 * 1024 / line.size());
    m_server->setTransfer(transfer);
    auto ftp = makeClient(*m_server, nullptr, 30);
    ftp->setPassiveMode(true);
    QVERIFY(ftp->Connect());
    CFtpFiles *files = nullptr;
    QVERIFY(!ftp->EnumFiles(files));
    // On failure files stays null, so no partial list is handed out.
    QVERIFY(!files);
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorTooLong));
}

// The control connection carries TCP keepalive, so a router keeps it through a long transfer.
void TestFtpScripted::keepAliveOnControl()
{
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    // /proc/net/tcp lists the system's IPv4 TCP sockets, one per line, with addresses and ports in
    // hexadecimal.
    QFile table(QStringLiteral("/proc/net/tcp"));
    QVERIFY(table.open(QIODevice::ReadOnly));
    // The server's port as four upper-case hex digits after a colon, e.g. 2121 becomes ":0849", to
    // match the end of the remote address field.
    const QByteArray remote = QByteArray(":") + QByteArray::number(m_server->port(), 16).toUpper().rightJustified(4, '0');
    bool found = false;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A line is the client's end when its remote address ends in the server's port; lines with
        // too few fields or a state other than 01 are skipped.
        if (fields.size() < 6 || !fields[2].endsWith(remote) || fields[3] != "01")
            continue;
        found = true;
        // "tr" 2: the keepalive timer runs on the client's end of the control connection.
        QCOMPARE(fields[5].left(2), QByteArray("02"));
    }
    QVERIFY(found);
}

void TestFtpScripted::toolExitStatus_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("command");  // scripted with `reply` ("" for none)
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status");
    const QStringList put = {QStringLiteral("put"), QStringLiteral("LOCAL"), QStringLiteral("up.bin")};
    QTest::newRow("put, the server's size matches") << put << QByteArray("SIZE") << QByteArray("213 5000\r\n") << 0;
    // A SIZE that differs from the local 5000 bytes makes put fail with a status unless
    // --no-verify is given; a refused SIZE cannot be compared and is no failure.
    QTest::newRow("put, the server's size differs") << put << QByteArray("SIZE") << QByteArray("213 4000\r\n") << 18;
    QTest::newRow("put, the server's size differs, --no-verify")
        << (QStringList{QStringLiteral("--no-verify")} + put) << QByteArray("SIZE") << QByteArray("213 4000\r\n") << 0;
    QTest::newRow("put, SIZE refused: cannot check") << put << QByteArray("SIZE") << QByteArray("550 No.\r\n") << 0;
    const QStringList get = {QStringLiteral("get"), QStringLiteral("f.bin"), QStringLiteral("LOCAL")};
    // The shared transfer sends 100000 bytes after a 150 naming 1000000, so get sees a file
    // shorter than announced.
    QTest::newRow("get, shorter than its 150 size") << get << QByteArray() << QByteArray() << 18;
    QTest::newRow("get, no such remote file") << get << QByteArray("RETR") << QByteArray("550 No such file.\r\n") << 78;
    QTest::newRow("login refused") << QStringList{QStringLiteral("pwd")} << QByteArray("PASS")
                                   << QByteArray("530 Login incorrect.\r\n") << 67;
    // "CLOSED" is no command word: it makes the tool connect to a port nothing listens on.
    QTest::newRow("nothing listening") << QStringList{QStringLiteral("pwd")} << QByteArray("CLOSED") << QByteArray() << 7;
}

// tovali-ftp's exit status tells a partial file, a refused login, a missing remote file and
// a connection failure apart.
void TestFtpScripted::toolExitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(int, status);
    const QString local = m_dir->filePath(QStringLiteral("local.bin"));
    QVERIFY(writeLocal(local, patternBytes(5000)));
    // The placeholder LOCAL in the row's arguments becomes the real temporary path.
    arguments.replaceInStrings(QStringLiteral("LOCAL"), local);
    m_server->setReply("FEAT", "211-Features:\r\n UTF8\r\n SIZE\r\n211 End\r\n");
    ScriptedFtpServer::Transfer transfer;
    transfer.preliminary = "150 Opening BINARY mode data connection for f.bin (1000000 bytes).\r\n";
    transfer.data = patternBytes(100000);
    m_server->setTransfer(transfer);
    if (!command.isEmpty() && command != "CLOSED")
        m_server->setReply(command, Reply(reply));
    const quint16 port = command == "CLOSED" ? closedPort() : m_server->port();
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The password reaches the tool through its environment, not its command line.
    environment.insert(QStringLiteral("FTP_PASSWORD"), QStringLiteral("secret"));
    tool.setProcessEnvironment(environment);
    // The scripted server answers from this thread's events: the tool runs beside them.
    tool.start(QStringLiteral(TOVALI_BINARY_DIR "/bin/tovali-ftp"),
               QStringList{m_server->host(), QStringLiteral("--port"), QString::number(port), QStringLiteral("--user"),
                           QStringLiteral("bob"), QStringLiteral("--passive"), QStringLiteral("--timeout"),
                           QStringLiteral("20")}
                   + arguments);
    QVERIFY(tool.waitForStarted(10000));
    // QTRY_VERIFY_WITH_TIMEOUT spins this thread's event loop, so the scripted server keeps
    // answering while the tool runs, for up to 60000 ms.
    QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning, 60000);
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    // On a wrong status the tool's standard error becomes the failure message.
    QVERIFY2(tool.exitCode() == status, tool.readAllStandardError().constData());
}
