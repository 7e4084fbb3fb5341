// Refusals recorded as the server gave them: every negative reply leaves a code and a
// text, the classic table's replies its fixed texts, the others the server's own words.
#include "ftp/CFtpConnection.h"
#include "tests/fixtures/ftp/FtpTestSupport.h"
#include "tests/fixtures/ScriptedFtpServer.h"

#include <QProcess>
#include <QtTest>

#include <memory>

// Drives a logged-in connection against a scripted server that answers DELE or CWD with a chosen
// reply, then checks the error code and description the connection keeps. init gives each test run
// a fresh listening server and cleanup destroys it, so scripted replies never carry over from one
// run to the next. The data-driven test covers replies with dedicated codes, catch-all transient
// and permanent codes chosen by first digit, a table code that substitutes fixed text, and an
// unexpected success. The other tests check that a multi-line refusal is joined into one line, and
// that the command-line tool prints the code with the server's own words on standard error.
class TestFtpRefusals : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void refusalRecorded_data();
    void refusalRecorded();
    void multiLineRefusal();
    void toolPrintsServerText();

private:
    // Created in init and released in cleanup, so each run and data row talks to a new server.
    std::unique_ptr<ScriptedFtpServer> m_server;
};

void TestFtpRefusals::init()
{
    m_server = std::make_unique<ScriptedFtpServer>();
    // A run whose server cannot listen fails here, before any login is tried.
    QVERIFY(m_server->listen());
}

void TestFtpRefusals::cleanup()
{
    // Destroying the server here keeps its scripted replies from answering the next run's
    // commands.
    m_server.reset();
}

void TestFtpRefusals::refusalRecorded_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // Marks the expected description as the server's reply line word for word, code included,
    // unlike the fixed table text of the 550 row.
    const auto own = [](const char *line) { return QString::fromLatin1(line); };
    QTest::newRow("431") << QByteArray("431 Unable to accept security mechanism.") << int(FtpErrorSecurityResource)
                         << own("431 Unable to accept security mechanism.");
    QTest::newRow("522 session reuse") << QByteArray("522 SSL connection failed: session reuse required")
                                       << int(FtpErrorDataConnectionRefused)
                                       << own("522 SSL connection failed: session reuse required");
    QTest::newRow("534") << QByteArray("534 Request denied for policy reasons.") << int(FtpErrorPolicyDenied)
                         << own("534 Request denied for policy reasons.");
    QTest::newRow("554 bad REST") << QByteArray("554 Invalid REST parameter.") << int(FtpErrorBadRestart)
                                  << own("554 Invalid REST parameter.");
    // Codes with no entry of their own fall back by first digit: 455 to the transient refusal
    // code, 533 and 599 to the permanent one.
    QTest::newRow("other 4xx") << QByteArray("455 Temporarily out of names.") << int(FtpErrorTransientRefusal)
                               << own("455 Temporarily out of names.");
    QTest::newRow("other 5xx (533)") << QByteArray("533 Command protection level denied.")
                                     << int(FtpErrorPermanentRefusal) << own("533 Command protection level denied.");
    QTest::newRow("599") << QByteArray("599 Server text.") << int(FtpErrorPermanentRefusal) << own("599 Server text.");
    // The classic table keeps its own texts.
    QTest::newRow("550 table text") << QByteArray("550 No such file.") << int(FtpErrorFileUnavailable)
                                    << own("Requested action not taken. File unavailable (e.g., file not found, no access).");
    // Not a refusal, yet not what DELE expects: its code and text are recorded.
    QTest::newRow("200 wrong success") << QByteArray("200 Fine.") << int(FtpErrorUnexpectedReply)
                                       << own("Unexpected reply: 200 Fine.");
}

void TestFtpRefusals::refusalRecorded()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, code);
    QFETCH(QString, text);
    // A null result means the login failed, and the row stops at the check below.
    auto ftp = LoggedInTo(*m_server);
    QVERIFY(ftp);
    // The rows hold the reply without its line end, so CRLF is appended to make one complete reply
    // line.
    m_server->addReply("DELE", reply + "\r\n");
    // Every row expects the delete to fail, the 200 row included, since 200 is not the reply DELE
    // needs.
    QVERIFY(!ftp->DeleteFile(QStringLiteral("f")));
    QCOMPARE(ftp->FtpGetLastError(), code);
    QCOMPARE(ftp->GetFtpErrorDescription(), text);
    // No nonzero code may be one that stores no text, and each nonzero code must have a non-empty
    // meaning in the error tables.
    QVERIFY(!FtpErrors::CodeStoresNoText(code) || code == 0);
    if (code != 0)
        QVERIFY(!FtpErrors::MeaningOfCode(code).isEmpty());
}

// A refusal over several lines is kept whole, on one line.
void TestFtpRefusals::multiLineRefusal()
{
    auto ftp = LoggedInTo(*m_server);
    QVERIFY(ftp);
    // An opening 534- line, a continuation beginning with a blank, then the closing 534 line.
    m_server->addReply("CWD", "534-Not here.\r\n Policy of this site.\r\n534 Denied.\r\n");
    QVERIFY(!ftp->SetCurrentDirectory(QStringLiteral("x")));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorPolicyDenied));
    // The three lines come back separated by single blanks, with no CR or LF left.
    QCOMPARE(ftp->GetFtpErrorDescription(), QStringLiteral("534-Not here. Policy of this site. 534 Denied."));
}

// tovali-ftp says the code and the server's words, not "0: ".
void TestFtpRefusals::toolPrintsServerText()
{
    const QString tool = QStringLiteral(TOVALI_BINARY_DIR "/bin/tovali-ftp");
    // The tool is taken from the bin directory of the build tree; without it the test fails here.
    QVERIFY(QFileInfo::exists(tool));
    // Scripted before the process starts, so the reply is ready when the tool sends its delete.
    m_server->addReply("DELE", "522 SSL connection failed: session reuse required\r\n");
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The password reaches the tool through its environment, not its argument list.
    env.insert(QStringLiteral("FTP_PASSWORD"), QStringLiteral("secret"));
    process.setProcessEnvironment(env);
    // Host and port of the scripted server, a user, a time-out value, then the rm command on f,
    // which the server answers at DELE.
    process.start(tool, {m_server->host(), QStringLiteral("--port"), QString::number(m_server->port()),
                         QStringLiteral("--user"), QStringLiteral("bob"), QStringLiteral("--timeout"),
                         QStringLiteral("10"), QStringLiteral("rm"), QStringLiteral("f")});
    // The scripted server answers from this thread's event loop.
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 60000);
    // A crash would end with CrashExit; the tool must end normally but with a nonzero exit code
    // for the refused delete.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY(process.exitCode() != 0);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // The message must hold the numeric data-connection-refused code, a colon and a blank, then
    // the server's reply line word for word; on failure the whole error output is shown.
    QVERIFY2(err.contains(QStringLiteral("%1: 522 SSL connection failed: session reuse required")
                              .arg(int(FtpErrorDataConnectionRefused))),
             qPrintable(err));
}

QTEST_GUILESS_MAIN(TestFtpRefusals)
#include "test_ftp_refusals.moc"
