// CFtpConnection against the in-process scripted server: the control connection. Login,
// replies however framed, the working folder, the error table, time-outs, names that would
// break a command line or do not fit the encoding, keepalive, and tovali-ftp's exit status.
#include "ftp/CFtpConnection.h"
#include "tests/fixtures/ftp/FtpTestSupport.h"
#include "tests/fixtures/ScriptedFtpServer.h"
#include "ScriptedClient.h"

#include <QFile>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Turns a method name from a data row into the call on the connection, so one table can drive
// every single-argument command. RenameFileOld passes the argument as the old name and
// RenameFileNew as the new one, with a fixed "new" or "old" on the other side.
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
    // A name that no branch knows ends the whole test run instead of letting a row pass silently.
    qFatal("unknown method");
    return false;
}

}  // namespace

// QtTest runs init before and cleanup after every test function, so each test gets a fresh
// scripted server with its default replies and an empty temporary folder.
class TestFtpControl : public QObject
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
    void transcriptWholeAcrossPieces();
    void twoRepliesInOnePiece();
    void pwdQuoting_data();
    void pwdQuoting();
    void replyNotANumber();
    void serverClosesWithoutReply();
    void replyWithoutEndCapped_data();
    void replyWithoutEndCapped();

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

    // Names in the server's encoding
    void encodingNegotiated_data();
    void encodingNegotiated();
    void unencodableNameRefused();

    // The connection itself, and the tool on top of it
    void keepAliveOnControl();
    void toolExitStatus_data();
    void toolExitStatus();

private:
    std::unique_ptr<ScriptedFtpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFtpControl::init()
{
    // A new server per test keeps replies queued by one test from answering another. If the server
    // cannot listen, the test stops here.
    m_server = std::make_unique<ScriptedFtpServer>();
    QVERIFY(m_server->listen());
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestFtpControl::cleanup()
{
    m_server.reset();
    m_dir.reset();
}

// ---------------------------------------------------------------------------
// Login

void TestFtpControl::loginPaths_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QByteArray>("userReply");
    QTest::addColumn<QByteArray>("passReply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("error");
    QTest::addColumn<QList<QByteArray>>("commands");
    const QByteArray hello = "220 Hello\r\n";
    // An empty reply column means no reply is scripted for that command, so the server's defaults
    // answer. This row shows the defaults are 331 to USER and 230 to PASS, followed by the PWD
    // that ends a successful login.
    QTest::newRow("331 then 230") << hello << QByteArray() << QByteArray() << true << 0
                                  << QList<QByteArray>{"USER", "PASS", "PWD"};
    QTest::newRow("230 at USER") << hello << QByteArray("230 No password needed.\r\n") << QByteArray() << true << 0
                                 << QList<QByteArray>{"USER", "PWD"};
    // A refusal at USER ends the login there, and PASS is never sent. Each failing row lists only
    // the commands that actually went out.
    QTest::newRow("530 at USER") << hello << QByteArray("530 Not allowed.\r\n") << QByteArray() << false << int(FtpErrorNotLoggedIn)
                                 << QList<QByteArray>{"USER"};
    QTest::newRow("332 at USER") << hello << QByteArray("332 Need account.\r\n") << QByteArray() << false << int(FtpErrorNeedAccount)
                                 << QList<QByteArray>{"USER"};
    QTest::newRow("530 at PASS") << hello << QByteArray() << QByteArray("530 Login incorrect.\r\n") << false << int(FtpErrorNotLoggedIn)
                                 << QList<QByteArray>{"USER", "PASS"};
    // A greeting other than 220 fails the login before any command is sent, so the list of
    // commands is empty.
    QTest::newRow("greeting 120") << QByteArray("120 Ready in 5 minutes.\r\n") << QByteArray() << QByteArray()
                                  << false << int(FtpErrorServiceNotReady) << QList<QByteArray>{};
    QTest::newRow("greeting 421") << QByteArray("421 Too many users.\r\n") << QByteArray() << QByteArray() << false
                                  << int(FtpErrorServiceNotAvailable) << QList<QByteArray>{};
}

void TestFtpControl::loginPaths()
{
    QFETCH(QByteArray, greeting);
    QFETCH(QByteArray, userReply);
    QFETCH(QByteArray, passReply);
    QFETCH(bool, ok);
    QFETCH(int, error);
    QFETCH(QList<QByteArray>, commands);
    // Replies are scripted before the client exists, because Connect returns only once the login
    // has ended one way or the other.
    m_server->setGreeting(greeting);
    if (!userReply.isEmpty())
        m_server->addReply("USER", userReply);
    if (!passReply.isEmpty())
        m_server->addReply("PASS", passReply);
    FtpRecorder recorder;
    auto ftp = makeClient(*m_server, &recorder);
    QCOMPARE(ftp->Connect(), ok);
    QCOMPARE(ftp->FtpGetLastError(), error);
    // Busy is false once Connect returns, whether it succeeded or failed.
    QCOMPARE(ftp->Busy(), false);
    if (error == 41)
        QCOMPARE(ftp->GetFtpErrorDescription(), QStringLiteral("421 Too many users."));  // in the server's words
    // words drops FEAT and OPTS, so the list holds only the login commands the row names.
    QCOMPARE(words(*m_server), commands);
    if (ok) {
        // An address needs no look-up: 1 (resolved), 2 (connected), 3 (login), 4 (ready).
        QCOMPARE(recorder.states, (QList<int>{FtpStateHostResolved, FtpStateConnected, FtpStateAuthenticating, FtpStateLoggedIn}));
        // The default PWD reply after login sets the current folder to "/".
        QCOMPARE(ftp->CurrentDirectory(), QStringLiteral("/"));
    } else {
        // On failure the test checks only that the logged-in state never appeared, not the exact
        // sequence of states.
        QVERIFY(!recorder.states.contains(FtpStateLoggedIn));
    }
}

void TestFtpControl::anonymousDefaults()
{
    {
        auto ftp = makeClient(*m_server);
        // Empty credentials make the client log in as "anonymous" with a filled-in password. The
        // test checks only that this password contains '@' and that the PASS line carries exactly
        // what Password() returns.
        ftp->setUserName(QString());
        ftp->setPassword(QString());
        QVERIFY(ftp->Connect());
        // The transcript starts at the first command the client sent, so the greeting is not in it
        // and index 1 is PASS.
        QCOMPARE(m_server->transcript().at(0), QByteArray("USER anonymous\r\n"));
        QCOMPARE(ftp->UserName(), QStringLiteral("anonymous"));
        QVERIFY(ftp->Password().contains(QLatin1Char('@')));
        QCOMPARE(m_server->transcript().at(1), "PASS " + ftp->Password().toUtf8() + "\r\n");
    }
    {
        // A second server starts with an empty transcript, so index 1 is this login's PASS and not
        // a command left over from the first block.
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

void TestFtpControl::passwordMasked()
{
    FtpRecorder recorder;
    auto ftp = makeClient(*m_server, &recorder);
    QVERIFY(ftp->Connect());
    // The text logged through ReplyMessage masks the password with asterisks, while the server
    // still receives the real one.
    QVERIFY(recorder.messages.contains(QStringLiteral("PASS **********\r\n")));
    // The password must not appear anywhere in the joined log text, not only in the PASS line.
    QVERIFY(!recorder.transcript().contains(QStringLiteral("secret")));
    QCOMPARE(m_server->transcript().at(1), QByteArray("PASS secret\r\n"));
}

void TestFtpControl::connectFailsFast_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("error");
    QTest::newRow("refused") << QStringLiteral("127.0.0.1") << int(FtpErrorConnectionRefused);
    QTest::newRow("host not found") << QStringLiteral("no-such-host.invalid") << int(FtpErrorHostNotFound);
}

void TestFtpControl::connectFailsFast()
{
    QFETCH(QString, host);
    QFETCH(int, error);
    CFtpConnection ftp;
    ftp.setFtpServer(host);
    ftp.setPort(closedPort());
    ftp.setTimeout(300);  // a wait for the time-out would outlast the test's own limit
    QVERIFY(!ftp.Connect());
    // The two rows tell a refused connection and a failed look-up apart by error code. In both
    // cases a description is set and the object is idle afterwards.
    QCOMPARE(ftp.FtpGetLastError(), error);
    QVERIFY(!ftp.GetFtpErrorDescription().isEmpty());
    QCOMPARE(ftp.Busy(), false);
}

void TestFtpControl::connectAgainStartsOver()
{
    FtpRecorder recorder;
    auto ftp = makeClient(*m_server, &recorder);
    QVERIFY(ftp->Connect());
    // The states from the first login are cleared, so the comparison sees only those of the second
    // Connect.
    recorder.states.clear();
    QVERIFY(ftp->Connect());
    // The second Connect opens a new control connection instead of reusing the first.
    QCOMPARE(m_server->connectionCount(), 2);
    QCOMPARE(recorder.states, (QList<int>{FtpStateHostResolved, FtpStateConnected, FtpStateAuthenticating, FtpStateLoggedIn}));
    QVERIFY(!m_server->commandWords().contains("QUIT"));  // the old connection is dropped without QUIT
}

void TestFtpControl::hostNameStates()
{
    FtpRecorder recorder;
    auto ftp = makeClient(*m_server, &recorder);
    // A host name, in place of the address the client was given, adds the resolving state in front
    // of the others.
    ftp->setFtpServer(QStringLiteral("localhost"));
    QVERIFY(ftp->Connect());
    // Resolving (0), resolved (1), connected (2), login (3), ready (4).
    QCOMPARE(recorder.states, (QList<int>{FtpStateResolvingHost, FtpStateHostResolved, FtpStateConnected, FtpStateAuthenticating, FtpStateLoggedIn}));
}

void TestFtpControl::releaseSendsNoQuit()
{
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    QVERIFY(m_server->clientConnected());
    // Destroying the object is the only step taken. QTRY_VERIFY keeps the event loop running until
    // the server notices the disconnect or the default time-out passes.
    ftp.reset();
    QTRY_VERIFY(!m_server->clientConnected());
    QVERIFY(!m_server->commandWords().contains("QUIT"));
}

// ---------------------------------------------------------------------------
// Replies

void TestFtpControl::corpusGreetings_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("split");  // 0 whole, 1 line by line, 2 byte by byte
    // Numbering the greetings keeps row names unique even when two greetings share a kind.
    int row = 0;
    for (const CorpusReply &reply : corpusReplies()) {
        if (!reply.kind.startsWith("greeting"))
            continue;
        ++row;
        // Each greeting gives three rows, one for each way of splitting it.
        QTest::addRow("%d whole %s", row, reply.kind.constData()) << reply.text << 0;
        QTest::addRow("%d lines %s", row, reply.kind.constData()) << reply.text << 1;
        QTest::addRow("%d bytes %s", row, reply.kind.constData()) << reply.text << 2;
    }
    // Checks that the corpus file was found and read. corpusReplies returns no rows when it cannot
    // open the file, and without this guard the test would run with no rows instead of failing.
    QVERIFY(row >= 7);
}

// A greeting, however long and however split, is taken whole: the login that
// follows gets its own replies.
void TestFtpControl::corpusGreetings()
{
    QFETCH(QByteArray, text);
    QFETCH(int, split);
    if (split == 0) {
        m_server->setGreeting(text);
    } else if (split == 1) {
        // Splitting on LF and then putting the LF back keeps every line whole with its CR. The
        // empty piece after the final LF is dropped, so no empty send is scripted.
        QList<QByteArray> lines;
        for (const QByteArray &line : text.split('\n'))
            if (!line.isEmpty())
                lines.append(line + '\n');
        m_server->setGreeting(Reply::inPieces(lines, 20));
    } else {
        m_server->setGreeting(Reply::byteByByte(text, 1));
    }
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    QCOMPARE(ftp->CurrentDirectory(), QStringLiteral("/"));
    QCOMPARE(words(*m_server), (QList<QByteArray>{"USER", "PASS", "PWD"}));
    // The further CWD succeeds, which shows no piece of the greeting was left over to be taken as
    // its reply.
    QVERIFY(ftp->SetCurrentDirectory(QStringLiteral("sub")));
}

void TestFtpControl::corpusLoginReplies_data()
{
    QTest::addColumn<QByteArray>("text");
    int row = 0;
    for (const CorpusReply &reply : corpusReplies()) {
        // Only kinds starting with login-230 are used, numbered as they are added; at least three
        // must be found.
        if (reply.kind.startsWith("login-230"))
            QTest::addRow("%d %s", ++row, reply.kind.constData()) << reply.text;
    }
    QVERIFY(row >= 3);
}

// The transcript (what the log is given) has every byte of a reply however the pieces fall,
// each line once and whole.
void TestFtpControl::transcriptWholeAcrossPieces()
{
    // The pieces break inside the first line's text and inside the second line's code, so the
    // client must join "220 r", "e" and "ady" before it can see that the reply has ended.
    m_server->setGreeting(Reply::inPieces({"220-Hello w", "orld\r\n220 r", "e", "ady\r\n"}, 20));
    auto ftp = makeClient(*m_server);
    QString transcript;
    connect(ftp.get(), &CFtpConnection::ReplyMessage, this, [&](const QString &message) { transcript += message; });
    QVERIFY(ftp->Connect());
    // Both lines must appear once, whole and in order. QVERIFY2 prints the collected text if they
    // do not.
    QVERIFY2(transcript.contains(QLatin1String("220-Hello world\r\n220 ready\r\n")), qPrintable(transcript));
}

// A multi-line 230 to PASS in two pieces: login ends after the last line, and PWD gets its own reply.
void TestFtpControl::corpusLoginReplies()
{
    QFETCH(QByteArray, text);
    // The reply is cut in the middle by byte count: a 41-byte text gives a 20-byte first piece and
    // a 21-byte second piece.
    const qsizetype half = text.size() / 2;
    m_server->addReply("PASS", Reply::inPieces({text.left(half), text.mid(half)}, 150));
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    QCOMPARE(ftp->CurrentDirectory(), QStringLiteral("/"));
    // Queued after Connect, this reply answers the next PWD. If part of the 230 had been left
    // unread, that part would be taken as PWD's reply and the folder would not be "/after".
    m_server->addReply("PWD", "257 \"/after\" is current.\r\n");
    QCOMPARE(ftp->GetCurrentDirectory(), QStringLiteral("/after"));
}

void TestFtpControl::corpusOtherReplies_data()
{
    QTest::addColumn<QByteArray>("text");
    int row = 0;
    for (const CorpusReply &reply : corpusReplies()) {
        const QByteArray &kind = reply.kind;
        // Greetings and 230 replies have their own tests above, and 227 kinds are left out as
        // well; at least 20 other replies must remain.
        if (kind.startsWith("greeting") || kind.startsWith("login-230") || kind.startsWith("pasv-227"))
            continue;
        QTest::addRow("%d %s", ++row, kind.constData()) << reply.text;
    }
    QVERIFY(row >= 20);
}

// Any other reply of the corpus given to CWD, whole and split in two: CWD
// judges it by its code, and the next command is not out of step.
void TestFtpControl::corpusOtherReplies()
{
    QFETCH(QByteArray, text);
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    const qsizetype half = text.size() / 2;
    m_server->addReply("CWD", Reply::inPieces({text.left(half), text.mid(half)}, 100));
    // Only the start of the text is checked, so any 426 in the corpus takes the closing branch
    // whatever else it says.
    const bool closes = text.startsWith("426");  // a 426 closes the control connection
    // CWD succeeds only for a reply starting with 250; every other code in the corpus must make it
    // return false.
    QCOMPARE(ftp->SetCurrentDirectory(QStringLiteral("x")), text.startsWith("250"));
    if (closes) {
        QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorTransferAborted));
        // With the control connection gone, the next command fails as well instead of reading
        // something stale.
        QVERIFY(!ftp->SetParentAsCurrentDirectory());
        return;
    }
    m_server->addReply("PWD", "257 \"/next\"\r\n");
    // PWD getting "/next" shows that both halves of the CWD reply were consumed and nothing of it
    // was left for PWD.
    QCOMPARE(ftp->GetCurrentDirectory(), QStringLiteral("/next"));
}

void TestFtpControl::multiLineAcrossPieces()
{
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    // The first piece holds two continuation lines, and the final "250 Done." line follows later
    // as a piece of its own. CWD must therefore keep waiting past the lines it already has.
    m_server->addReply("CWD", Reply("250-Directory changed.\r\n250-More text\r\n").then("250 Done.\r\n", 300));
    QVERIFY(ftp->SetCurrentDirectory(QStringLiteral("a")));
    // The last server response holds only the final line of a multi-line reply, not the
    // continuation lines.
    QCOMPARE(ftp->GetLastServerResponse(), QStringLiteral("250 Done.\r\n"));
    m_server->addReply("PWD", "257 \"/a\"\r\n");
    QCOMPARE(ftp->GetCurrentDirectory(), QStringLiteral("/a"));
}

// What follows a complete reply stays for the next wait, as unsolicited text does.
void TestFtpControl::twoRepliesInOnePiece()
{
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    // One piece carries two complete replies. CWD takes the first, and the second stays buffered
    // for the next read.
    m_server->addReply("CWD", "250 first\r\n250 second\r\n");
    QVERIFY(ftp->SetCurrentDirectory(QStringLiteral("a")));  // "250 first"
    m_server->addReply("PWD", "257 \"/z\"\r\n");
    QVERIFY(ftp->GetCurrentDirectory().isEmpty());  // took "250 second", left over from CWD
    QCOMPARE(ftp->GetCurrentDirectory(), QStringLiteral("/z"));  // the first PWD's own reply
}

void TestFtpControl::pwdQuoting_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("directory");  // expected CurrentDirectory afterwards
    QTest::addColumn<bool>("ok");
    QTest::newRow("plain") << QByteArray("257 \"/home/bob\" is current.\r\n") << "/home/bob" << true;
    // On failure the current folder keeps the "/" that login set, and the expected value in these
    // rows reflects that.
    QTest::newRow("no quotes") << QByteArray("257 /home/bob\r\n") << "/" << false;
    QTest::newRow("no closing quote") << QByteArray("257 \"Only one\r\n") << "/" << false;
    // Two quotes with nothing between them still count as a readable name: the call succeeds and
    // the current folder becomes empty.
    QTest::newRow("empty name") << QByteArray("257 \"\" is current.\r\n") << "" << true;
    // Inside the quotes, a doubled quote stands for a single quote, so "/tmp/ab""s" reads as
    // /tmp/ab"s.
    QTest::newRow("doubled quotes") << QByteArray("257 \"/tmp/ab\"\"s\" is current.\r\n") << "/tmp/ab\"s" << true;
    // Text before the opening quote is skipped, and the name is read from the first quote on.
    QTest::newRow("text before") << QByteArray("257 there is rubbish all over \"/this/is/the/path\"\r\n")
                                 << "/this/is/the/path" << true;
    QTest::newRow("OS/400 library") << QByteArray("257 \"QGPL\" is the current library\r\n") << "QGPL" << true;
    // The reply bytes here are UTF-8, which matches the encoding the default FEAT reply leads to.
    QTest::newRow("chinese") << QByteArray("257 \"/上传\"\r\n") << "/上传" << true;
    QTest::newRow("refused") << QByteArray("550 No.\r\n") << "/" << false;
}

void TestFtpControl::pwdQuoting()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, directory);
    QFETCH(bool, ok);
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    QCOMPARE(ftp->CurrentDirectory(), QStringLiteral("/"));
    m_server->addReply("PWD", reply);
    const QString got = ftp->GetCurrentDirectory();
    // GetCurrentDirectory returns an empty string on failure, so an empty result alone cannot tell
    // a failure from the "empty name" row; the error code checked below does that.
    QCOMPARE(got, ok ? directory : QString());
    // A failed PWD leaves the current folder unchanged, and a successful one replaces it.
    QCOMPARE(ftp->CurrentDirectory(), directory);
    // A 257 without a readable quoted name is an error of its own, never an empty folder.
    QCOMPARE(ftp->FtpGetLastError(), reply.startsWith("550") ? int(FtpErrorFileUnavailable) : ok ? 0 : int(FtpErrorProtocol));
}

void TestFtpControl::replyNotANumber()
{
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    m_server->addReply("CWD", "abc is not a reply\r\n");
    // A reply without a three-digit code is a protocol error, recorded with the line it read.
    QVERIFY(!ftp->SetCurrentDirectory(QStringLiteral("x")));
    QCOMPARE(ftp->Busy(), false);
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorProtocol));
    // The description ends with ": " followed by the line that was read, without its CR LF.
    QVERIFY2(ftp->GetFtpErrorDescription().endsWith(QLatin1String(": abc is not a reply")),
             qPrintable(ftp->GetFtpErrorDescription()));
    // A bad reply leaves the connection open and in step, so the next command gets the default
    // 250.
    QVERIFY(ftp->SetCurrentDirectory(QStringLiteral("y")));  // the object is still usable
}

void TestFtpControl::serverClosesWithoutReply()
{
    // With a time-out of 300, a quick failure here can only come from the server closing the
    // connection.
    auto ftp = makeClient(*m_server, nullptr, 300);
    QVERIFY(ftp->Connect());
    m_server->addReply("CWD", Reply::close());
    QVERIFY(!ftp->SetCurrentDirectory(QStringLiteral("x")));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorConnectionAborted));  // aborted, at once rather than after the time-out
}

void TestFtpControl::replyWithoutEndCapped_data()
{
    QTest::addColumn<QByteArray>("reply");
    // 2 MiB of 'x' follow an opening quote with no CR LF at all, so the line never ends.
    QTest::addRow("a line without end") << QByteArray("257 \"") + QByteArray(2 * 1024 * 1024, 'x');
    // 100000 continuation lines of 21 bytes each make 2100000 bytes, and no closing "257 " line
    // ever comes.
    QTest::addRow("a multi-line reply without end")
        << QByteArray("257-Here:\r\n") + QByteArray(" just one more line\r\n").repeated(100000);
}

// A reply that never ends fails at a limit, not when memory runs out.
void TestFtpControl::replyWithoutEndCapped()
{
    QFETCH(QByteArray, reply);
    // A time-out of 30 leaves room to read about 2 MB locally, so the failure tested is the length
    // limit and not the clock.
    auto ftp = makeClient(*m_server, nullptr, 30);
    QVERIFY(ftp->Connect());
    m_server->setReply("PWD", Reply(reply));
    QCOMPARE(ftp->GetCurrentDirectory(), QString());
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorTooLong));
}

// ---------------------------------------------------------------------------
// Directory and file commands, error table

void TestFtpControl::directoryCommands_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<QByteArray>("reply");  // empty: the server's default
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("error");
    QTest::newRow("CWD 250") << "SetCurrentDirectory" << QByteArray("CWD") << QByteArray() << true << 0;
    // CWD accepts only 250; any other success code is treated as an unexpected reply, not as
    // success.
    QTest::newRow("CWD 200 is not 250") << "SetCurrentDirectory" << QByteArray("CWD") << QByteArray("200 Hm.\r\n") << false << int(FtpErrorUnexpectedReply);
    QTest::newRow("CWD 550") << "SetCurrentDirectory" << QByteArray("CWD") << QByteArray("550 No.\r\n") << false << int(FtpErrorFileUnavailable);
    QTest::newRow("CDUP 250") << "SetParentAsCurrentDirectory" << QByteArray("CDUP") << QByteArray() << true << 0;
    // CDUP is the exception: 200 counts as success as well as 250.
    QTest::newRow("CDUP 200") << "SetParentAsCurrentDirectory" << QByteArray("CDUP") << QByteArray("200 Ok.\r\n") << true << 0;
    QTest::newRow("CDUP 550") << "SetParentAsCurrentDirectory" << QByteArray("CDUP") << QByteArray("550 No.\r\n") << false << int(FtpErrorFileUnavailable);
    QTest::newRow("MKD 257") << "CreateDirectory" << QByteArray("MKD") << QByteArray() << true << 0;
    // MKD succeeds only on 257, so a 250 is refused as unexpected.
    QTest::newRow("MKD 250 is not 257") << "CreateDirectory" << QByteArray("MKD") << QByteArray("250 Ok.\r\n") << false << int(FtpErrorUnexpectedReply);
    QTest::newRow("MKD 550 exists") << "CreateDirectory" << QByteArray("MKD") << QByteArray("550 Exists.\r\n") << false << int(FtpErrorFileUnavailable);
    // Refusal codes map through the error table whatever the command was, so 530 means not logged
    // in here just as it does at USER.
    QTest::newRow("MKD 530") << "CreateDirectory" << QByteArray("MKD") << QByteArray("530 Log in.\r\n") << false << int(FtpErrorNotLoggedIn);
    QTest::newRow("RMD 250") << "RemoveDirectory" << QByteArray("RMD") << QByteArray() << true << 0;
    QTest::newRow("RMD 550") << "RemoveDirectory" << QByteArray("RMD") << QByteArray("550 Not empty.\r\n") << false << int(FtpErrorFileUnavailable);
    QTest::newRow("DELE 250") << "DeleteFile" << QByteArray("DELE") << QByteArray() << true << 0;
    QTest::newRow("DELE 553") << "DeleteFile" << QByteArray("DELE") << QByteArray("553 Bad name.\r\n") << false << int(FtpErrorFileNameNotAllowed);
    QTest::newRow("DELE 450") << "DeleteFile" << QByteArray("DELE") << QByteArray("450 Busy.\r\n") << false << int(FtpErrorFileActionNotTaken);
}

void TestFtpControl::directoryCommands()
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
    // The argument holds non-ASCII characters and a space. It must go out unchanged as UTF-8,
    // without quoting, after the command word and one space.
    QCOMPARE(callMethod(*ftp, method, QStringLiteral("/up/文件 a")), ok);
    QCOMPARE(ftp->FtpGetLastError(), error);
    QCOMPARE(ftp->Busy(), false);
    // CDUP takes no argument, so its expected line is the bare word.
    const QByteArray expected = method == QLatin1String("SetParentAsCurrentDirectory")
                                    ? QByteArray("CDUP\r\n")
                                    : word + " " + QStringLiteral("/up/文件 a").toUtf8() + "\r\n";
    QCOMPARE(m_server->lastCommand(), expected);
    QCOMPARE(ftp->CurrentDirectory(), QStringLiteral("/"));  // only PWD changes it
}

void TestFtpControl::renameFile_data()
{
    QTest::addColumn<QByteArray>("rnfr");
    QTest::addColumn<QByteArray>("rnto");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("error");
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::newRow("renamed") << QByteArray() << QByteArray() << true << 0 << QList<QByteArray>{"RNFR", "RNTO"};
    // A refused RNFR ends the rename, and RNTO is never sent.
    QTest::newRow("RNFR 550") << QByteArray("550 No such file.\r\n") << QByteArray() << false << int(FtpErrorFileUnavailable)
                              << QList<QByteArray>{"RNFR"};
    QTest::newRow("RNTO 553") << QByteArray() << QByteArray("553 Name not allowed.\r\n") << false << int(FtpErrorFileNameNotAllowed)
                              << QList<QByteArray>{"RNFR", "RNTO"};
}

void TestFtpControl::renameFile()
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
    // mid(3) skips the USER, PASS and PWD of login, which leaves only the rename commands.
    QCOMPARE(words(*m_server).mid(3), sent);
    // The log text names RNTO exactly when RNTO was sent.
    QCOMPARE(recorder.transcript().contains(QStringLiteral("RNTO")), sent.contains("RNTO"));
}

void TestFtpControl::errorTable_data()
{
    QTest::addColumn<int>("reply");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // Intermediate replies to DELE are failures with error codes of their own and an empty
    // description.
    QTest::newRow("331") << 331 << int(FtpErrorNeedPassword) << "";
    QTest::newRow("332") << 332 << int(FtpErrorNeedAccount) << "";
    QTest::newRow("350") << 350 << int(FtpErrorPendingFurtherInfo) << "";
    // For codes in the table, the description is the fixed text and not the server's "Server
    // text."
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
    // A success code that DELE does not expect gives the unexpected-reply error, with the server's
    // whole line after the prefix.
    QTest::newRow("200 success code") << 200 << int(FtpErrorUnexpectedReply) << "Unexpected reply: 200 Server text.";
    // A 5xx code outside the table is a permanent refusal, described by the server's own line.
    QTest::newRow("599 refusal outside the table") << 599 << int(FtpErrorPermanentRefusal) << "599 Server text.";
}

void TestFtpControl::errorTable()
{
    QFETCH(int, reply);
    QFETCH(int, code);
    QFETCH(QString, text);
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    // Each row's code becomes a one-line reply; for example, 550 gives "550 Server text.\r\n".
    m_server->addReply("DELE", QByteArray::number(reply) + " Server text.\r\n");
    QVERIFY(!ftp->DeleteFile(QStringLiteral("f")));
    QCOMPARE(ftp->FtpGetLastError(), code);
    QCOMPARE(ftp->GetFtpErrorDescription(), text);
}

void TestFtpControl::timeoutKeepsText()
{
    // The time-out of 1 keeps the silent wait below short.
    auto ftp = makeClient(*m_server, nullptr, 1);
    QVERIFY(ftp->Connect());
    m_server->addReply("CWD", "550 No.\r\n");
    QVERIFY(!ftp->SetCurrentDirectory(QStringLiteral("a")));
    // Keeps the 550's description to compare with after the time-out.
    const QString before = ftp->GetFtpErrorDescription();
    // Reply::silent() sends nothing, so this CWD can only end by time-out.
    m_server->addReply("CWD", Reply::silent());
    QVERIFY(!ftp->SetCurrentDirectory(QStringLiteral("b")));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorTimeout));
    // A time-out sets its own error code but leaves the previous description in place.
    QCOMPARE(ftp->GetFtpErrorDescription(), before);
    QCOMPARE(ftp->Busy(), false);
}

void TestFtpControl::lineBreakRefused_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("argument");
    // Eight methods, each tried with three kinds of line break, make 24 rows.
    const QStringList methods = {"SetCurrentDirectory", "CreateDirectory", "RemoveDirectory", "DeleteFile",
                                 "RenameFileOld", "RenameFileNew", "UploadFile", "DownloadFile"};
    for (const QString &m : methods) {
        // Sent raw, the text after the break would reach the server as a second command, DELE
        // important.
        QTest::addRow("%s CR LF", qPrintable(m)) << m << QStringLiteral("a\r\nDELE important");
        QTest::addRow("%s LF", qPrintable(m)) << m << QStringLiteral("a\nDELE important");
        QTest::addRow("%s CR", qPrintable(m)) << m << QStringLiteral("a\rDELE important");
    }
}

void TestFtpControl::lineBreakRefused()
{
    QFETCH(QString, method);
    QFETCH(QString, argument);
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    // Counting commands first lets the test show afterwards that the refused call sent nothing.
    const int before = m_server->commandCount();
    const QString local = m_dir->filePath(QStringLiteral("local.bin"));
    // A real local file makes the upload and the download fail on the remote name, not on a
    // missing local file.
    QVERIFY(writeLocal(local, "data"));
    bool ok = true;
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
    // Exactly one more command, the CWD fine, reached the server; any partial line from the
    // refused call would have added to the count.
    QCOMPARE(m_server->commandCount(), before + 1);
}

void TestFtpControl::unsolicited421_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("close");
    int row = 0;
    for (const CorpusReply &reply : corpusReplies()) {
        if (!reply.kind.startsWith("421"))
            continue;
        ++row;
        // Each 421 reply gives two rows: one where the control connection is left open after it,
        // and one where it is closed right after it.
        QTest::addRow("%d open %s", row, reply.kind.constData()) << reply.text << false;
        QTest::addRow("%d closed %s", row, reply.kind.constData()) << reply.text << true;
    }
}

// A 421 sent on its own is taken by the next command as its reply.
void TestFtpControl::unsolicited421()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, close);
    FtpRecorder recorder;
    auto ftp = makeClient(*m_server, &recorder);
    QVERIFY(ftp->Connect());
    m_server->sendUnsolicited(text);
    if (close)
        m_server->closeControl();
    // Waits until the first 10 bytes of the reply appear in the log, so the client has read it
    // before the command is issued.
    QTRY_VERIFY(recorder.transcript().contains(QString::fromUtf8(text.left(10))));
    // The CWD fails on the 421 that was already read, and the description is the table's fixed
    // text, not the server's.
    QVERIFY(!ftp->SetCurrentDirectory(QStringLiteral("a")));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorServiceNotAvailable));
    QCOMPARE(ftp->GetFtpErrorDescription(), QStringLiteral("Service not available, closing control connection."));
}

void TestFtpControl::unsolicited426TearsDown()
{
    FtpRecorder recorder;
    auto ftp = makeClient(*m_server, &recorder);
    QVERIFY(ftp->Connect());
    // An unsolicited 426 makes the client close the control connection by itself, with no command
    // in progress.
    m_server->sendUnsolicited("426 Connection closed; transfer aborted\r\n");
    QTRY_VERIFY(recorder.transcript().contains(QStringLiteral("426 Connection closed")));
    QTRY_VERIFY(!m_server->clientConnected());  // the client closed the control connection
    QCOMPARE(ftp->Busy(), false);
    QVERIFY(!ftp->SetCurrentDirectory(QStringLiteral("a")));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorWrongState));  // every command now fails at its send
    QVERIFY(ftp->Connect());  // until the next Connect
}

void TestFtpControl::closeConnectionNeverConnected()
{
    CFtpConnection ftp;
    // Closing an object that never connected is refused with a wrong-state error instead of being
    // counted as success.
    QVERIFY(!ftp.CloseConnection());
    QCOMPARE(ftp.FtpGetLastError(), int(FtpErrorWrongState));
    QCOMPARE(ftp.Busy(), false);
}

// ---------------------------------------------------------------------------
// Names in the server's encoding

void TestFtpControl::encodingNegotiated_data()
{
    QTest::addColumn<QByteArray>("feat");      // empty: the server's default, which lists UTF8
    QTest::addColumn<QByteArray>("wire");      // the encoding names travel in
    QTest::addColumn<bool>("opts");
    QTest::newRow("FEAT lists UTF8") << QByteArray() << QByteArray("UTF-8") << true;
    // A FEAT reply that lists SIZE and MDTM but not UTF8 leaves the client on GBK, the legacy
    // encoding these rows expect.
    QTest::newRow("FEAT without UTF8") << QByteArray("211-Features:\r\n SIZE\r\n MDTM\r\n211 End\r\n")
                                       << QByteArray("GBK") << false;
    // A refused FEAT falls back to GBK in the same way.
    QTest::newRow("FEAT refused") << QByteArray("500 FEAT not understood.\r\n") << QByteArray("GBK") << false;
}

// UTF-8 when FEAT lists UTF8 (with OPTS UTF8 ON), else the legacy encoding, both ways:
// the names sent and the replies read.
void TestFtpControl::encodingNegotiated()
{
    QFETCH(QByteArray, feat);
    QFETCH(QByteArray, wire);
    QFETCH(bool, opts);
    // The encoder for the row's wire encoding builds both the scripted reply and the expected
    // command bytes.
    QStringEncoder encode(wire.constData());
    if (!feat.isEmpty())
        m_server->setReply("FEAT", feat);
    // The PWD reply carries the folder name in the wire encoding, so reading it back as "/文档"
    // checks the decoding side.
    m_server->setReply("PWD", QByteArray("257 \"") + QByteArray(encode(QStringLiteral("/文档"))) + "\" here\r\n");
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    QCOMPARE(ftp->FtpGetLastError(), 0);  // a refused FEAT is no failure
    QCOMPARE(ftp->UsesUtf8(), opts);
    // FEAT comes straight after PASS and before PWD.
    QCOMPARE(m_server->commandWords().mid(0, 3), (QList<QByteArray>{"USER", "PASS", "FEAT"}));
    // OPTS UTF8 ON goes out only when FEAT listed UTF8.
    QCOMPARE(m_server->transcript().contains("OPTS UTF8 ON\r\n"), opts);
    QCOMPARE(ftp->CurrentDirectory(), QStringLiteral("/文档"));
    QVERIFY(ftp->CreateDirectory(QStringLiteral("报告 a")));
    // The MKD line carries the name in the wire encoding, space included.
    QCOMPARE(m_server->lastCommand(), "MKD " + QByteArray(encode(QStringLiteral("报告 a"))) + "\r\n");
}

void TestFtpControl::unencodableNameRefused()
{
    // With FEAT refused, the client stays on the legacy encoding, which is set to ISO-8859-1
    // before Connect.
    m_server->setReply("FEAT", "500 FEAT not understood.\r\n");
    auto ftp = makeClient(*m_server);
    ftp->setEncoding(QStringLiteral("ISO-8859-1"));
    QVERIFY(ftp->Connect());
    const int before = m_server->commandCount();
    // A name that Latin-1 cannot write is refused before anything is sent, and the description
    // names the encoding.
    QVERIFY(!ftp->CreateDirectory(QStringLiteral("文档")));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorUnencodableName));
    QVERIFY(ftp->GetFtpErrorDescription().contains(QStringLiteral("ISO-8859-1")));
    QVERIFY(ftp->CreateDirectory(QStringLiteral("caf\u00e9")));  // Latin-1 can write this one
    // Only the MKD for "café" reached the server.
    QCOMPARE(m_server->commandCount(), before + 1);
    // The é goes out as the single Latin-1 byte 0xE9, not as UTF-8.
    QCOMPARE(m_server->lastCommand(), QByteArray("MKD caf\xe9\r\n"));
}

// ---------------------------------------------------------------------------
// The connection itself, and the tool on top of it

// The control connection carries TCP keepalive, so a router keeps it through a long transfer.
void TestFtpControl::keepAliveOnControl()
{
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    // Reads the kernel's TCP table, so this test needs Linux.
    QFile table(QStringLiteral("/proc/net/tcp"));
    QVERIFY(table.open(QIODevice::ReadOnly));
    // The table shows ports as four upper-case hex digits; for example, port 2121 becomes ":0849".
    const QByteArray remote = QByteArray(":") + QByteArray::number(m_server->port(), 16).toUpper().rightJustified(4, '0');
    bool found = false;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // fields[2] is the remote address and fields[3] is the state, with 01 meaning established.
        // Matching the server's port as the remote end picks the client's end of the control
        // connection.
        if (fields.size() < 6 || !fields[2].endsWith(remote) || fields[3] != "01")
            continue;
        found = true;
        // "tr" 2: the keepalive timer runs on the client's end of the control connection.
        QCOMPARE(fields[5].left(2), QByteArray("02"));
    }
    // At least one established client row must be found, or the keepalive check above never ran.
    QVERIFY(found);
}

void TestFtpControl::toolExitStatus_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("command");  // scripted with `reply` ("" for none)
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status");
    const QStringList put = {QStringLiteral("put"), QStringLiteral("LOCAL"), QStringLiteral("up.bin")};
    // The local file is 5000 bytes, so a SIZE of 5000 matches the upload.
    QTest::newRow("put, the server's size matches") << put << QByteArray("SIZE") << QByteArray("213 5000\r\n") << 0;
    // A SIZE of 4000 is a mismatch that the tool must report through its exit status.
    QTest::newRow("put, the server's size differs") << put << QByteArray("SIZE") << QByteArray("213 4000\r\n") << 18;
    // --no-verify skips the size check, so the same mismatch exits with 0.
    QTest::newRow("put, the server's size differs, --no-verify")
        << (QStringList{QStringLiteral("--no-verify")} + put) << QByteArray("SIZE") << QByteArray("213 4000\r\n") << 0;
    // A refused SIZE means the size cannot be checked, and the upload still counts as a success.
    QTest::newRow("put, SIZE refused: cannot check") << put << QByteArray("SIZE") << QByteArray("550 No.\r\n") << 0;
    const QStringList get = {QStringLiteral("get"), QStringLiteral("f.bin"), QStringLiteral("LOCAL")};
    // The 150 line announces 1000000 bytes but only 100000 are sent, so the downloaded file is
    // short.
    QTest::newRow("get, shorter than its 150 size") << get << QByteArray() << QByteArray() << 18;
    QTest::newRow("get, no such remote file") << get << QByteArray("RETR") << QByteArray("550 No such file.\r\n") << 78;
    QTest::newRow("login refused") << QStringList{QStringLiteral("pwd")} << QByteArray("PASS")
                                   << QByteArray("530 Login incorrect.\r\n") << 67;
    // CLOSED is not a command; it makes the tool connect to a port nothing listens on.
    QTest::newRow("nothing listening") << QStringList{QStringLiteral("pwd")} << QByteArray("CLOSED") << QByteArray() << 7;
}

// tovali-ftp's exit status tells a partial file, a refused login, a missing remote file and
// a connection failure apart.
void TestFtpControl::toolExitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(int, status);
    const QString local = m_dir->filePath(QStringLiteral("local.bin"));
    QVERIFY(writeLocal(local, patternBytes(5000)));
    // Every LOCAL in the arguments becomes the path of the 5000-byte file.
    arguments.replaceInStrings(QStringLiteral("LOCAL"), local);
    // FEAT lists UTF8 and SIZE in every row.
    m_server->setReply("FEAT", "211-Features:\r\n UTF8\r\n SIZE\r\n211 End\r\n");
    ScriptedFtpServer::Transfer transfer;
    transfer.preliminary = "150 Opening BINARY mode data connection for f.bin (1000000 bytes).\r\n";
    transfer.data = patternBytes(100000);
    m_server->setTransfer(transfer);
    // CLOSED scripts no reply, and every other non-empty command gets the row's reply.
    if (!command.isEmpty() && command != "CLOSED")
        m_server->setReply(command, Reply(reply));
    const quint16 port = command == "CLOSED" ? closedPort() : m_server->port();
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The password reaches the tool through FTP_PASSWORD instead of its command line.
    environment.insert(QStringLiteral("FTP_PASSWORD"), QStringLiteral("secret"));
    tool.setProcessEnvironment(environment);
    // The scripted server answers from this thread's events: the tool runs beside them.
    tool.start(QStringLiteral(TOVALI_BINARY_DIR "/bin/tovali-ftp"),
               QStringList{m_server->host(), QStringLiteral("--port"), QString::number(port), QStringLiteral("--user"),
                           QStringLiteral("bob"), QStringLiteral("--passive"), QStringLiteral("--timeout"),
                           QStringLiteral("20")}
                   + arguments);
    QVERIFY(tool.waitForStarted(10000));
    // QTRY polls while processing events, so the scripted server keeps answering while the tool
    // runs; a blocking wait would stall it.
    QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning, 60000);
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    // If the exit code is wrong, the tool's standard error is printed.
    QVERIFY2(tool.exitCode() == status, tool.readAllStandardError().constData());
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestFtpControl)
#include "test_ftp_control.moc"
