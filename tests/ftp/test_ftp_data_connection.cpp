// CFtpConnection against the in-process scripted server: the data connection. PASV replies
// of every form and the fall-back to EPSV, the address a 227 names, refused and foreign
// connections, the PORT address and counter, a data connection that never comes.
#include "ftp/CFtpConnection.h"
#include "ftp/CFtpFile.h"
#include "ftp/CFtpFiles.h"
#include "tests/fixtures/ftp/FtpTestSupport.h"
#include "tests/fixtures/ScriptedFtpServer.h"
#include "ScriptedClient.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Each test slot runs against its own scripted server and temporary directory. init creates them
// and cleanup drops them, so replies queued in one test function or data row never reach the next.
class TestFtpDataConnection : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Passive and active data connections
    void dataConnectionNeverArrives();
    void passive227Variants_data();
    void passive227Variants();
    void passiveFallsBackToEpsv_data();
    void passiveFallsBackToEpsv();
    void passiveIgnoresNamedAddress();
    void passiveConnectionRefused();
    void foreignDataConnectionRefused();
    void activePortAddressAndCounter();

private:
    // The scripted control server, owned here and replaced for every test function and every data
    // row; tests queue replies and read its records of commands and data connections.
    std::unique_ptr<ScriptedFtpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
};

// A failed QVERIFY here fails the current test before its body runs, so no test starts without a
// listening server and a usable directory.
void TestFtpDataConnection::init()
{
    m_server = std::make_unique<ScriptedFtpServer>();
    QVERIFY(m_server->listen());
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestFtpDataConnection::cleanup()
{
    m_server.reset();
    m_dir.reset();
}

// ---------------------------------------------------------------------------
// Passive and active data connections

void TestFtpDataConnection::dataConnectionNeverArrives()
{
    // The server is told never to connect back for the active transfer and to wait 60000 ms. The
    // client can only end the upload through its own time-out, which is why FtpErrorTimeout is
    // expected below.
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
    // The server recorded no data connection at all, so the failure comes from waiting, not from a
    // transfer that broke off.
    QVERIFY(m_server->dataConnections().isEmpty());
    // A refused PASV is a data-connection failure too; a refused command is not.
    m_server->addReply("PASV", "425 Can't open passive connection.\r\n");
    // The same object switches to passive mode, so the next transfer sends PASV and gets the
    // single queued 425 reply.
    ftp->setPassiveMode(true);
    QVERIFY(!ftp->DownloadFile(QStringLiteral("x"), local, 1));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorCantOpenDataConnection));
    QVERIFY(ftp->LastFailureWasDataConnection());
    // The flag follows the latest failure: a 550 to a plain CWD is a command failure, so after it
    // LastFailureWasDataConnection must be false again.
    m_server->addReply("CWD", "550 No.\r\n");
    QVERIFY(!ftp->SetCurrentDirectory(QStringLiteral("x")));
    QVERIFY(!ftp->LastFailureWasDataConnection());
}

void TestFtpDataConnection::passive227Variants_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QByteArray>("named");
    QTest::addColumn<bool>("usable");
    static const QRegularExpression six(QStringLiteral("(\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)"));
    int row = 0;
    for (const CorpusReply &reply : corpusReplies()) {
        if (!reply.kind.startsWith("pasv-227"))
            continue;
        const QString text = QString::fromUtf8(reply.text);
        // The search starts after the three-digit reply code, and the regex needs six numbers with
        // commas, so it finds them with or without the surrounding parentheses.
        const QRegularExpressionMatch match = six.match(text, 3);
        QVERIFY(match.hasMatch());
        bool usable = true;
        // Any of the six fields above 255 makes the row unusable; a reply such as (300,0,0,1,4,1)
        // stays verbatim.
        for (int i = 1; i <= 4; ++i)
            usable = usable && match.captured(i).toInt() <= 255;
        usable = usable && match.captured(5).toInt() <= 255 && match.captured(6).toInt() <= 255;
        const QByteArray named = (match.captured(1) + '.' + match.captured(2) + '.' + match.captured(3) + '.'
                                  + match.captured(4)).toUtf8();
        QByteArray format = reply.text;
        if (usable)
            format = QString(text).replace(match.capturedStart(), match.capturedLength(), QStringLiteral("%1")).toUtf8();
        // Rows are numbered so that two corpus entries of the same kind still get distinct names.
        QTest::addRow("%d %s", ++row, reply.kind.constData()) << format << named << usable;
    }
    // Fewer than six matching corpus replies means the kind filter found too little to cover the
    // forms.
    QVERIFY(row >= 6);
}

// Every 227 form of the corpus: the numbers are found with or without parentheses,
// the address it names is ignored, and out-of-range numbers are refused.
void TestFtpDataConnection::passive227Variants()
{
    QFETCH(QByteArray, format);
    QFETCH(QByteArray, named);
    QFETCH(bool, usable);
    // For usable rows, every PASV reply is built from the format, and the server is told to name
    // the corpus address. For unusable rows, only the next PASV gets the raw reply.
    if (usable) {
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
    QCOMPARE(ftp->EnumFiles(files), usable);
    std::unique_ptr<CFtpFiles> owned(files);
    if (usable) {
        QCOMPARE(owned->Count(), 1);
        QCOMPARE(owned->Item(1)->FileName(), QStringLiteral("a.txt"));
        QVERIFY(recorder.transcript().contains(QStringLiteral("Connecting to: 127.0.0.1:")));
        QVERIFY(m_server->lastDataConnection().passive);
    } else {
        QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorPassiveReply));
        // A refused 227 reply ends the listing before LIST is sent.
        QVERIFY(!m_server->commandWords().contains("LIST"));
    }
}

void TestFtpDataConnection::passiveFallsBackToEpsv_data()
{
    // 500 and 502 mean the server does not know PASV, so the client falls back to EPSV. A 550 is a
    // real refusal: there is no fall-back, and the listing fails with FtpErrorFileUnavailable.
    QTest::addColumn<QByteArray>("pasvReply");
    QTest::addColumn<bool>("epsv");
    QTest::newRow("PASV 500") << QByteArray("500 PASV not understood.\r\n") << true;
    QTest::newRow("PASV 502") << QByteArray("502 PASV not implemented.\r\n") << true;
    QTest::newRow("PASV 550 is no reason") << QByteArray("550 No.\r\n") << false;
}

// Over IPv4 PASV comes first; a server that does not know it gets EPSV (RFC 2428).
void TestFtpDataConnection::passiveFallsBackToEpsv()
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
    // EPSV appears among the server's commands exactly when the row expects the fall-back.
    QCOMPARE(m_server->commandWords().contains("EPSV"), epsv);
    if (epsv) {
        QCOMPARE(owned->Count(), 1);
        QVERIFY(m_server->lastDataConnection().passive);
    } else {
        QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorFileUnavailable));
    }
}

void TestFtpDataConnection::passiveIgnoresNamedAddress()
{
    // The 227 reply names an address other than the server's. The upload still lands byte for
    // byte, and the transcript never shows a connection attempt to the named host.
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

void TestFtpDataConnection::passiveConnectionRefused()
{
    // The port is split into the last two 227 numbers as high and low byte: port 40000 gives 156
    // and 64, because 156*256+64 = 40000.
    const quint16 port = closedPort();
    m_server->addReply("PASV", "227 Entering Passive Mode (127,0,0,1," + QByteArray::number(port / 256) + ","
                                   + QByteArray::number(port % 256) + ")\r\n");
    auto ftp = makeClient(*m_server, nullptr, 300);
    ftp->setPassiveMode(true);
    QVERIFY(ftp->Connect());
    CFtpFiles *files = nullptr;
    QVERIFY(!ftp->EnumFiles(files));  // at once, not after the time-out
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorConnectionRefused));
    QVERIFY(ftp->LastFailureWasDataConnection());
    // The refused data connection ends the listing before LIST goes out, and it counts as a
    // data-connection failure.
    QVERIFY(!m_server->commandWords().contains("LIST"));
}

void TestFtpDataConnection::foreignDataConnectionRefused()
{
    // The server's data records are checked below: a foreign connection comes first, and the
    // client closes it without taking any bytes. The real connection that follows carries the
    // whole upload.
    m_server->setForeignProbe(true, 3000);
    const QByteArray data = patternBytes(10000);
    const QString local = m_dir->filePath(QStringLiteral("f.bin"));
    QVERIFY(writeLocal(local, data));
    auto ftp = makeClient(*m_server, nullptr, 10);
    QVERIFY(ftp->Connect());
    QVERIFY(ftp->UploadFile(local, QStringLiteral("f.bin"), 1));
    const QList<ScriptedFtpServer::DataRecord> records = m_server->dataConnections();
    QCOMPARE(records.size(), 2);
    QVERIFY(records[0].foreign);
    QVERIFY(records[0].closedByClient);  // turned away by the client
    QVERIFY(records[0].received.isEmpty());
    QVERIFY(!records[1].foreign);
    QCOMPARE(records[1].received, data);
}

void TestFtpDataConnection::activePortAddressAndCounter()
{
    const QString local = m_dir->filePath(QStringLiteral("c.bin"));
    QVERIFY(writeLocal(local, "x"));
    // Port 1100 taken: the counter starts there and moves on to the next one.
    QTcpServer blocker;
    // listen can fail if port 1100 is already held elsewhere; then the exact value is not checked,
    // only the range.
    const bool blocked = blocker.listen(QHostAddress::LocalHost, 1100);
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    QVERIFY(ftp->UploadFile(local, QStringLiteral("1"), 1));
    const quint16 first = m_server->portPort();
    QCOMPARE(m_server->portHost(), QHostAddress(QHostAddress::LocalHost));  // the control connection's address
    QVERIFY(ftp->UploadFile(local, QStringLiteral("2"), 1));
    // With 1100 held by the blocker, the first PORT uses 1101, and the second upload on the same
    // object uses 1102.
    if (blocked)
        QCOMPARE(first, quint16(1101));
    else
        QVERIFY2(first > 1100 && first < 1300, qPrintable(QString::number(first)));  // not a system-chosen port
    QCOMPARE(m_server->portPort(), quint16(first + 1));  // counting up, per object
    QByteArray port;
    // Keeps the last PORT line, the one from the second upload. Its final two numbers must encode
    // portPort: 1102 gives 4 and 78, because 4*256+78 = 1102.
    for (const QByteArray &line : m_server->transcript())
        if (line.startsWith("PORT"))
            port = line;
    QCOMPARE(port, "PORT 127,0,0,1," + QByteArray::number(m_server->portPort() / 256) + ","
                       + QByteArray::number(m_server->portPort() % 256) + "\r\n");
}

QTEST_GUILESS_MAIN(TestFtpDataConnection)
#include "test_ftp_data_connection.moc"
