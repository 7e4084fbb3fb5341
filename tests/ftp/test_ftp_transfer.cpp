// CFtpConnection against the in-process scripted server: transfers. Uploads in pieces, TYPE,
// REST and STOR refused, continued uploads, cancelling (ABOR), download start points, local
// file errors, listings, and a transfer counted done only when it ended whole.
#include "ftp/CFtpConnection.h"
#include "ftp/CFtpFile.h"
#include "ftp/CFtpFiles.h"
#include "ftp/FtpAscii.h"
#include "tests/fixtures/ftp/FtpTestSupport.h"
#include "tests/fixtures/ScriptedFtpServer.h"
#include "ScriptedClient.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

// QtTest runs each private slot as a test function, and runs a slot that has a matching _data slot
// once per added row; init and cleanup wrap every run, so each row gets its own server and
// temporary folder.
class TestFtpTransfer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Uploads, downloads and listings
    void uploadPieces_data();
    void uploadPieces();
    void typeCommands();
    void restRefusedBeforeStor();
    void storRefusedAfterFileOpened();
    void uploadLongerThanTheTimeOut_data();
    void uploadLongerThanTheTimeOut();
    void continueUpload_data();
    void continueUpload();
    void downloadStartPoint_data();
    void downloadStartPoint();
    void downloadEmptyFileReplaces();
    void missingLocalUploadFile();
    void unwritableLocalDownloadFile();
    void listingPreliminaryAndFinal_data();
    void listingPreliminaryAndFinal();

    // Cancelling
    void cancelTransfer_data();
    void cancelTransfer();
    void cancelAbortRefused();
    void cancelFromRetrEcho();
    void cancelledUploadIsReset_data();
    void cancelledUploadIsReset();

    // A transfer is done only when it is
    void transferEndsWhole_data();
    void transferEndsWhole();
    void resumePastLocalEndRefused_data();
    void resumePastLocalEndRefused();
    void listingCapped();

private:
    // init creates this again for every row, so the replies, transfers and transcripts one row
    // sets never reach the next.
    std::unique_ptr<ScriptedFtpServer> m_server;
    // Holds the local files each row writes or downloads; dropping it in cleanup removes the
    // folder with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFtpTransfer::init()
{
    m_server = std::make_unique<ScriptedFtpServer>();
    // The server must be listening before makeClient points a client at it.
    QVERIFY(m_server->listen());
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestFtpTransfer::cleanup()
{
    m_server.reset();
    m_dir.reset();
}

// ---------------------------------------------------------------------------
// Uploads, downloads and listings

void TestFtpTransfer::uploadPieces_data()
{
    // Each row gives the local file size, the start point and the progress values the recorder
    // must hold afterwards; these values advance in 4096-byte pieces of local bytes.
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("startPoint");  // -1: not given
    QTest::addColumn<bool>("passive");
    QTest::addColumn<QList<qint64>>("progress");
    for (bool passive : {false, true}) {
        const char *mode = passive ? "passive" : "active";
        // 10000 bytes go out as 4096 + 4096 + 1808, so progress reads 4096, 8192, 10000; from 5000
        // the first piece ends at 5000 + 4096 = 9096, so upload progress counts the local file
        // position, not the bytes sent in this transfer.
        QTest::addRow("%s 10000", mode) << 10000 << qint64(-1) << passive << QList<qint64>{4096, 8192, 10000};
        QTest::addRow("%s 8192", mode) << 8192 << qint64(-1) << passive << QList<qint64>{4096, 8192};
        // An explicit start of 0 differs from none: it still sends REST 0, which the REST check
        // below expects.
        QTest::addRow("%s 4095", mode) << 4095 << qint64(0) << passive << QList<qint64>{4095};
        // An empty file still opens a data connection but reports no progress at all.
        QTest::addRow("%s empty", mode) << 0 << qint64(-1) << passive << QList<qint64>{};
        QTest::addRow("%s 10000 from 5000", mode) << 10000 << qint64(5000) << passive << QList<qint64>{9096, 10000};
    }
}

void TestFtpTransfer::uploadPieces()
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
    // Clearing after Connect keeps only the upload's states, so the first state must be the data
    // connection starting.
    recorder.states.clear();
    // -1 in the table becomes no start point at all, while 0 is passed as a real start of 0.
    const std::optional<qint64> start = startPoint < 0 ? std::nullopt : std::optional<qint64>(startPoint);
    QVERIFY2(ftp->UploadFile(local, QStringLiteral("/d/up.bin"), 0, start), qPrintable(ftp->GetFtpErrorDescription()));
    QCOMPARE(recorder.uploads, progress);
    QCOMPARE(recorder.states.count(FtpStateTransferDone), 2);
    QCOMPARE(recorder.states.first(), int(FtpStateDataConnecting));
    QVERIFY(recorder.states.contains(FtpStateDataConnected) && recorder.states.contains(FtpStateTransferring));
    // The server's record of the last data connection: the command that opened it, the bytes it
    // received, who closed it and whether it was passive.
    const ScriptedFtpServer::DataRecord record = m_server->lastDataConnection();
    QCOMPARE(record.command, QByteArray("STOR /d/up.bin"));
    // Type A: the local file's LF go out as CR LF; the progress above counts local bytes.
    const QByteArray rest = data.mid(qMax<qint64>(0, startPoint));
    bool lastWasCr = false;
    // Only the part from the start point is compared: for the 5000 row the server holds bytes 5000
    // to 9999 of the local file, converted, and qMax keeps the -1 rows at offset 0.
    QCOMPARE(record.received, FtpAscii::ToNetwork(rest.constData(), rest.size(), &lastWasCr));
    // The client closes the upload's data connection itself, since in stream mode that close ends
    // the file.
    QVERIFY(record.closedByClient);
    QCOMPARE(record.passive, passive);
    const QList<QByteArray> sent = words(*m_server).mid(3);
    // REST appears only in rows with a start point, including the row with a start of 0.
    QCOMPARE(sent.contains("REST"), startPoint >= 0);
    QCOMPARE(sent.count("TYPE"), 1);  // the session's first transfer sets the type, even type 0
    QVERIFY(m_server->transcript().contains("TYPE A\r\n"));
    if (startPoint >= 0)
        QVERIFY(m_server->transcript().contains("REST " + QByteArray::number(startPoint) + "\r\n"));
    // After a successful upload the connection no longer reports itself busy, and QUIT can follow.
    QCOMPARE(ftp->Busy(), false);
    QVERIFY(ftp->CloseConnection());
}

void TestFtpTransfer::typeCommands()
{
    const QString local = m_dir->filePath(QStringLiteral("t.bin"));
    QVERIFY(writeLocal(local, "abc"));
    // The RETR transfer is built in a lambda that is called at once, so a single expression sets
    // up the three bytes the download receives.
    m_server->setTransfer("RETR", [] {
        ScriptedFtpServer::Transfer t;
        t.data = "xyz";
        return t;
    }());
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    // First upload of the session: sends TYPE I.
    QVERIFY(ftp->UploadFile(local, QStringLiteral("a"), 1));
    // Same type as before, so no TYPE goes out.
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
    // The mode of the last transfer remains the connection's mode.
    QCOMPARE(ftp->TransferMode(), 1);
    QCOMPARE(readLocal(m_dir->filePath(QStringLiteral("d.bin"))), QByteArray("xyz"));
}

void TestFtpTransfer::restRefusedBeforeStor()
{
    const QString local = m_dir->filePath(QStringLiteral("r.bin"));
    QVERIFY(writeLocal(local, patternBytes(100)));
    // REST gets a refusal; the upload passes an explicit start of 0 so that REST goes out.
    m_server->addReply("REST", "502 REST not implemented.\r\n");
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    QVERIFY(!ftp->UploadFile(local, QStringLiteral("r.bin"), 0, 0));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorNotImplemented));
    // A refused REST ends the upload before STOR, so nothing is stored remotely from an
    // unconfirmed offset.
    QVERIFY(!m_server->commandWords().contains("STOR"));
}

void TestFtpTransfer::storRefusedAfterFileOpened()
{
    ScriptedFtpServer::Transfer transfer;
    // The server stops reading after 4096 bytes and answers 552 while the client still has most of
    // the 4 MiB file to send.
    transfer.abortAfter = 4096;
    transfer.abortReply = "552 Exceeded storage allocation.\r\n";
    m_server->setTransfer("STOR", transfer);
    const QString local = m_dir->filePath(QStringLiteral("big.bin"));
    QVERIFY(writeLocal(local, patternBytes(4 * 1024 * 1024)));
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    QVERIFY(!ftp->UploadFile(local, QStringLiteral("big.bin"), 0, 0));
    // The error code comes from the 552 reply that arrives during the transfer.
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorStorageExceeded));
    QCOMPARE(ftp->Busy(), false);
    QVERIFY(ftp->CloseConnection());  // no transfer left in progress
    QCOMPARE(m_server->lastCommand(), QByteArray("QUIT\r\n"));
}

void TestFtpTransfer::uploadLongerThanTheTimeOut_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("binary: the kernel sends the file") << 1;
    QTest::newRow("ASCII: pieces") << 0;
}

// A server that reads steadily but slowly: the upload takes well over the time-out, and each
// byte that leaves starts the time-out again.
void TestFtpTransfer::uploadLongerThanTheTimeOut()
{
    QFETCH(int, mode);
    ScriptedFtpServer::Transfer slow;
    // At 3 MiB per second the server needs about 8 s to read 24 MiB, however fast the client
    // writes.
    slow.uploadBytesPerSecond = 3 * 1024 * 1024;
    m_server->setTransfer("STOR", slow);
    // Beyond what the sockets' buffers hold, so that most of it waits for the server: 5 s or more.
    const QByteArray bytes = patternBytes(24 * 1024 * 1024);
    const QString local = m_dir->filePath(QStringLiteral("slow.bin"));
    QVERIFY(writeLocal(local, bytes));
    auto ftp = makeClient(*m_server, nullptr, 2);
    ftp->setPassiveMode(true);
    QVERIFY(ftp->Connect());
    QVERIFY2(ftp->UploadFile(local, QStringLiteral("slow.bin"), mode), qPrintable(ftp->GetFtpErrorDescription()));
    bool cr = false;
    // In binary the server must receive the file unchanged; in ASCII it receives the CR LF form.
    const QByteArray wire = mode == 1 ? bytes : FtpAscii::ToNetwork(bytes.constData(), bytes.size(), &cr);
    // Full equality shows the time-out never cut the upload short at any point.
    QVERIFY(m_server->lastDataConnection().received == wire);
}

void TestFtpTransfer::continueUpload_data()
{
    QTest::addColumn<QByteArray>("feat");
    QTest::addColumn<QByteArray>("sizeReply");
    QTest::addColumn<int>("mode");
    QTest::addColumn<qint64>("start");
    // This FEAT lists both REST STREAM and SIZE; the row without REST STREAM shows that SIZE alone
    // is not enough to resume.
    const QByteArray both = "211-Features:\r\n UTF8\r\n REST STREAM\r\n SIZE\r\n211 End\r\n";
    // start is the expected REST offset: above 0 means REST and STOR from there, 0 means a whole
    // STOR without REST, and -1 means no STOR at all.
    QTest::newRow("server has 5000 of 10000") << both << QByteArray("213 5000\r\n") << 1 << qint64(5000);
    QTest::newRow("no REST STREAM in FEAT") << QByteArray("211-Features:\r\n SIZE\r\n211 End\r\n")
                                            << QByteArray("213 5000\r\n") << 1 << qint64(0);
    QTest::newRow("no such remote file") << both << QByteArray("550 No such file.\r\n") << 1 << qint64(0);
    // A remote file longer than the local one (12000 against 10000) cannot be a prefix of it, so
    // the whole file is sent again from 0.
    QTest::newRow("remote longer") << both << QByteArray("213 12000\r\n") << 1 << qint64(0);
    // The server holds the whole file already: nothing is sent again.
    QTest::newRow("remote whole") << both << QByteArray("213 10000\r\n") << 1 << qint64(-1);
    // In ASCII type no SIZE goes out, and the whole converted file is sent without REST.
    QTest::newRow("ASCII type") << both << QByteArray("213 5000\r\n") << 0 << qint64(0);
}

// SIZE, then REST and STOR from the server's size when the server can restart a stream;
// otherwise the whole file without REST (REST 0 is refused by servers in ASCII type).
void TestFtpTransfer::continueUpload()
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
    QVERIFY2(ftp->ContinueUpload(local, QStringLiteral("c.bin"), mode), qPrintable(ftp->GetFtpErrorDescription()));
    QCOMPARE(m_server->commandWords().contains("STOR"), start >= 0);
    bool lastWasCr = false;
    // The expected bytes on the wire are the CR LF form in ASCII and the file itself in binary;
    // the tail after start is compared below.
    const QByteArray wire = mode == 0 ? FtpAscii::ToNetwork(data.constData(), data.size(), &lastWasCr) : data;
    if (start >= 0)
        QCOMPARE(m_server->lastDataConnection().received, wire.mid(start));
    QCOMPARE(m_server->commandWords().contains("REST"), start > 0);
    if (start > 0)
        QVERIFY(m_server->transcript().contains("REST " + QByteArray::number(start) + "\r\n"));
    // SIZE is asked only in binary and only when FEAT lists REST STREAM; the 550 and 12000 rows
    // still ask it, then fall back to a whole upload.
    QCOMPARE(m_server->commandWords().contains("SIZE"), mode != 0 && feat.contains("REST STREAM"));
}

void TestFtpTransfer::downloadStartPoint_data()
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
void TestFtpTransfer::downloadStartPoint()
{
    QFETCH(qint64, startPoint);
    QFETCH(bool, dataFirst);
    QFETCH(bool, passive);
    // 500 bytes of 'o' against a 300-byte remote file, so a start of 0 must also drop the 200 old
    // bytes past the remote end.
    const QByteArray old = QByteArray(500, 'o');  // longer than the remote file
    const QByteArray remote = patternBytes(300);
    const QString local = m_dir->filePath(QStringLiteral("d.bin"));
    QVERIFY(writeLocal(local, old));
    ScriptedFtpServer::Transfer transfer;
    // The server sends only the part after the start point, as it would after REST.
    transfer.data = remote.mid(startPoint);
    if (dataFirst) {
        transfer.preliminary = "125 Data connection already open. Transfer starting.\r\n";
        m_server->setActiveConnect(ScriptedFtpServer::ActiveConnect::AtPort);
    } else {
        // The preliminary reply reaches the client before any data bytes.
        transfer.preliminaryFirst = true;
    }
    m_server->setTransfer("RETR", transfer);
    FtpRecorder recorder;
    auto ftp = makeClient(*m_server, &recorder);
    ftp->setPassiveMode(passive);
    QVERIFY(ftp->Connect());
    recorder.states.clear();
    QVERIFY2(ftp->DownloadFile(QStringLiteral("r.bin"), local, 1, startPoint), qPrintable(ftp->GetFtpErrorDescription()));
    // For start 100: old bytes 0 to 99, then remote bytes 100 to 299, 300 bytes in all, so the old
    // bytes 300 to 499 are gone as well.
    const QByteArray expected = startPoint == 0 ? remote : old.left(startPoint) + remote.mid(startPoint);
    QCOMPARE(readLocal(local), expected);
    // Download progress counts received bytes from 0, giving 300 - 100 = 200 for start 100, unlike
    // upload progress, which starts at the start point.
    QCOMPARE(recorder.downloads.last(), remote.size() - startPoint);  // counted from 0
    QCOMPARE(recorder.states.count(FtpStateTransferDone), 1);
    // REST 100 goes out only in the rows that start at 100.
    QCOMPARE(m_server->transcript().contains("REST 100\r\n"), startPoint > 0);
}

void TestFtpTransfer::downloadEmptyFileReplaces()
{
    const QString local = m_dir->filePath(QStringLiteral("e.bin"));
    QVERIFY(writeLocal(local, "old contents"));
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    // No RETR transfer is set in this test, yet the local file must end up existing with size 0,
    // its old contents dropped.
    QVERIFY(ftp->DownloadFile(QStringLiteral("empty"), local, 1));
    QVERIFY(QFileInfo::exists(local));
    QCOMPARE(QFileInfo(local).size(), 0);
}

void TestFtpTransfer::missingLocalUploadFile()
{
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    // The commands the server has counted so far; the check at the end shows the failed uploads
    // added none.
    const int before = m_server->commandCount();
    const QString missing = m_dir->filePath(QStringLiteral("no-such-file.bin"));
    QVERIFY(!ftp->UploadFile(missing, QStringLiteral("x"), 0, 0));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorLocalFile));
    QVERIFY(ftp->GetFtpErrorDescription().contains(missing));
    QVERIFY(!QFileInfo::exists(missing));  // nothing created
    // A path that exists but is a folder fails as well.
    QVERIFY(!ftp->UploadFile(m_dir->path(), QStringLiteral("x"), 0, 0));  // a folder is no file either
    QCOMPARE(ftp->Busy(), false);
    // The next command is the first the server sees: nothing went out before it.
    QVERIFY(ftp->SetCurrentDirectory(QStringLiteral("x")));
    // Only the CWD was added: the failed uploads sent no TYPE, REST or STOR.
    QCOMPARE(m_server->commandCount(), before + 1);
}

void TestFtpTransfer::unwritableLocalDownloadFile()
{
    ScriptedFtpServer::Transfer transfer;
    transfer.data = patternBytes(100000);
    m_server->setTransfer("RETR", transfer);
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    // A folder as the target fails before RETR goes out.
    QVERIFY(!ftp->DownloadFile(QStringLiteral("a"), m_dir->path(), 1));  // a folder
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorLocalFile));
    QVERIFY(!m_server->commandWords().contains("RETR"));
    // A file that cannot be created: the failure is the local one, not success.
    const QString nowhere = m_dir->filePath(QStringLiteral("no-such-folder/x.bin"));
    // Here the target's parent folder does not exist, so the file cannot be opened for writing.
    QVERIFY(!ftp->DownloadFile(QStringLiteral("a"), nowhere, 1));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorLocalFile));
    QVERIFY(ftp->GetFtpErrorDescription().contains(nowhere));
    QCOMPARE(ftp->Busy(), false);
}

void TestFtpTransfer::listingPreliminaryAndFinal_data()
{
    QTest::addColumn<QByteArray>("preliminary");
    QTest::addColumn<QByteArray>("final");
    QList<QByteArray> preliminaries;
    QList<QByteArray> finals;
    // Rows are drawn from the corpus: texts whose kind begins with prelim or final.
    for (const CorpusReply &reply : corpusReplies()) {
        if (reply.kind.startsWith("prelim"))
            preliminaries.append(reply.text);
        if (reply.kind.startsWith("final"))
            finals.append(reply.text);
    }
    // At least 4 preliminaries and 3 finals give at least 12 rows, each pairing one preliminary
    // with one final reply.
    QVERIFY(preliminaries.size() >= 4 && finals.size() >= 3);
    for (int i = 0; i < preliminaries.size(); ++i)
        for (int j = 0; j < finals.size(); ++j)
            QTest::addRow("%d/%d", i, j) << preliminaries[i] << finals[j];
}

void TestFtpTransfer::listingPreliminaryAndFinal()
{
    QFETCH(QByteArray, preliminary);
    QFETCH(QByteArray, final);
    ScriptedFtpServer::Transfer transfer;
    transfer.preliminary = preliminary;
    transfer.finalReply = final;
    // The total line yields no entry, so two lines make two entries; one size needs more than 32
    // bits and one name is not ASCII.
    transfer.data = "total 2\r\n"
                    "-rw-r--r--   1 ftp ftp  5000000000 Mar  5 14:07 my report.pdf\r\n"
                    "drwxr-xr-x   2 ftp ftp        4096 Dec 31  2012 文件夹\r\n";
    m_server->setTransfer("LIST", transfer);
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    CFtpFiles *files = nullptr;
    QVERIFY(ftp->EnumFiles(files));
    // EnumFiles hands back an object the caller frees; unique_ptr frees it when the test returns,
    // also after a failing check.
    std::unique_ptr<CFtpFiles> owned(files);
    QCOMPARE(owned->Count(), 2);
    // Items are numbered from 1: Item(1) is the first listed file.
    QCOMPARE(owned->Item(1)->FileName(), QStringLiteral("my report.pdf"));
    QCOMPARE(owned->Item(1)->FileSize(), Q_INT64_C(5000000000));
    QCOMPARE(owned->Item(2)->FileName(), QStringLiteral("文件夹"));
    QVERIFY(owned->Item(2)->IsDirectory());
    // If any line of a multi-line final reply were left unread, PWD would receive that line
    // instead of its own 257.
    m_server->addReply("PWD", "257 \"/after\"\r\n");
    QCOMPARE(ftp->GetCurrentDirectory(), QStringLiteral("/after"));  // in step after a multi-line final reply
}

// ---------------------------------------------------------------------------
// Cancelling

void TestFtpTransfer::cancelTransfer_data()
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
    // In this row the 226 arrives before the data connection closes.
    QTest::addRow("download, 226 before the data connection closes") << false << "final first";
}

// A cancelled transfer fails with 43, the answer to ABOR is taken whole, the session stays
// usable, and a cancelled download's file holds only bytes the server sent.
void TestFtpTransfer::cancelTransfer()
{
    QFETCH(bool, upload);
    QFETCH(QString, server);
    const QByteArray remote = patternBytes(1024 * 1024);
    ScriptedFtpServer::Transfer transfer;
    transfer.data = remote;
    if (server != QLatin1String("final first"))
        transfer.stallAfter = 65536;   // the transfer is still running when ABOR comes
    // data first sends bytes before the 150; final first sets no stall, so the whole 1 MiB may
    // arrive before the cancel takes effect.
    transfer.dataBeforePreliminary = server == QLatin1String("data first");
    transfer.finalBeforeDataClose = server == QLatin1String("final first");
    m_server->setTransfer(upload ? "STOR" : "RETR", transfer);
    // Deferred means the server answers ABOR only once the transfer has ended.
    m_server->setAbortDeferred(server == QLatin1String("deferred"));
    const QString local = m_dir->filePath(QStringLiteral("big.bin"));
    if (upload)
        QVERIFY(writeLocal(local, remote));
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    bool cancelled = false;
    bool asked = false;
    // asked makes CancelTransfer run once, from the first progress signal, although more signals
    // keep coming while it runs.
    auto cancel = [&] {
        if (!asked) {
            asked = true;
            cancelled = ftp->CancelTransfer();
        }
    };
    // One handler serves both directions, since each row fires only one of the two signals.
    connect(ftp.get(), &CFtpConnection::UploadProgress, this, cancel);
    connect(ftp.get(), &CFtpConnection::DownloadProgress, this, cancel);
    const bool ok = upload ? ftp->UploadFile(local, QStringLiteral("big.bin"), 1, 0)
                           : ftp->DownloadFile(QStringLiteral("big.bin"), local, 1);
    QVERIFY(asked);
    QVERIFY(!ok);
    QVERIFY2(cancelled, qPrintable(ftp->GetFtpErrorDescription()));
    // The transfer returns false, the cancel returns true, and the error is the aborted-transfer
    // code.
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorTransferAborted));
    QCOMPARE(ftp->Busy(), false);
    // ABOR went with Telnet IP and Synch: IAC IP, IAC (urgent, read inline here), DM.
    const QList<QByteArray> lines = m_server->transcript();
    // The line holding ABOR also holds the Telnet bytes sent before it, so it is found by its
    // ending.
    const auto abor = std::find_if(lines.begin(), lines.end(), [](const QByteArray &l) { return l.endsWith("ABOR\r\n"); });
    QVERIFY(abor != lines.end());
    QCOMPARE(*abor, QByteArray("\xFF\xF4\xFF\xF2" "ABOR\r\n"));
    // The next command gets its own reply on the same session.
    m_server->addReply("CWD", "250 after the abort\r\n");
    QVERIFY2(ftp->SetCurrentDirectory(QStringLiteral("x")), qPrintable(ftp->GetLastServerResponse()));
    QCOMPARE(ftp->GetLastServerResponse(), QStringLiteral("250 after the abort\r\n"));
    // The session survives: the server saw one connection in all.
    QCOMPARE(m_server->connectionCount(), 1);
    if (!upload) {
        const QByteArray got = readLocal(local);
        // With a stall at 64 KiB the local file holds less than 1 MiB; only the final first row,
        // which never stalls, may hold all of it.
        QVERIFY(got.size() < remote.size() || server == QLatin1String("final first"));
        // Whatever arrived is a prefix of the remote data.
        QCOMPARE(got, remote.left(got.size()));
    }
}

void TestFtpTransfer::cancelAbortRefused()
{
    ScriptedFtpServer::Transfer transfer;
    transfer.data = patternBytes(1024 * 1024);
    transfer.stallAfter = 65536;
    m_server->setTransfer("RETR", transfer);
    // A 502 to ABOR means CancelTransfer must report failure.
    m_server->addReply("ABOR", "502 ABOR not implemented.\r\n");
    auto ftp = makeClient(*m_server);
    QVERIFY(ftp->Connect());
    // Starting at true lets the check below prove that CancelTransfer returned false.
    bool cancelled = true;
    bool asked = false;
    connect(ftp.get(), &CFtpConnection::DownloadProgress, this, [&] {
        // std::exchange returns the old value and stores true, so CancelTransfer runs on the first
        // progress signal only.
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

// A cancel from the handler that sees RETR go out: ABOR's answer is the one after the
// transfer's, and the session stays in step.
void TestFtpTransfer::cancelFromRetrEcho()
{
    ScriptedFtpServer::Transfer transfer;
    transfer.preliminary = "125 Data connection already open; transfer starting.\r\n";
    transfer.data = patternBytes(1000000);
    // The server stops after 1000 bytes, so the transfer is still open when the cancel comes.
    transfer.stallAfter = 1000;
    m_server->setTransfer(transfer);
    auto ftp = makeClient(*m_server);
    ftp->setPassiveMode(true);
    QVERIFY(ftp->Connect());
    bool cancelled = false;
    bool cancelResult = false;
    // The handler reacts to the message that begins with RETR, so the cancel happens while RETR's
    // replies are still due.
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

void TestFtpTransfer::cancelledUploadIsReset_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::addRow("CancelTransfer") << true;
    QTest::addRow("BreakeConnection") << false;
}

// A cancelled or broken upload's data connection ends with a reset: the server must not take
// the part for a whole file.
void TestFtpTransfer::cancelledUploadIsReset()
{
    QFETCH(bool, cancel);
    // With ABOR deferred, the end of the data connection comes from the client alone.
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
    // QTRY_VERIFY processes events until the server has seen the data connection end, which can
    // happen after UploadFile returns.
    QTRY_VERIFY(m_server->lastDataConnection().ended);
    const ScriptedFtpServer::DataRecord record = m_server->lastDataConnection();
    QVERIFY(record.closedByClient);
    // A reset, not an orderly close: an orderly close would end the stored file as if it were
    // whole.
    QVERIFY(record.resetByClient);
    // Less than the 8 MiB arrived.
    QVERIFY(record.received.size() < 8 * 1024 * 1024);
}

// ---------------------------------------------------------------------------
// A transfer is done only when it is

void TestFtpTransfer::transferEndsWhole_data()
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
        // abortAfter -1 means the server takes the 300000 bytes without stopping, and the upload
        // succeeds.
        QTest::addRow("%s upload, whole", mode) << "upload" << 300000 << plain << qint64(-1) << QByteArray() << false << 0 << -1;
        // Larger than what the system's buffers take in at once: the reply comes while we still send.
        QTest::addRow("%s upload, 226 before our last byte", mode)
            << "upload" << 24000000 << plain << qint64(128000) << done << false << int(FtpErrorEarlyReply) << -1;
        // The 150 announces 100000 bytes and 100000 arrive, so the download succeeds and all
        // 100000 stay in the file.
        QTest::addRow("%s download, 150 names its size", mode)
            << "download" << 100000 << QByteArray("150 Opening BINARY mode data connection for f (100000 bytes).\r\n")
            << qint64(-1) << QByteArray() << false << 0 << 100000;
        // The 150 announces 1000000 bytes but only 100000 arrive before a normal close: a partial
        // file, yet the 100000 received bytes stay in the local file.
        QTest::addRow("%s download, shorter than the 150 size", mode)
            << "download" << 100000 << QByteArray("150 Opening BINARY mode data connection for f (1000000 bytes).\r\n")
            << qint64(-1) << QByteArray() << false << int(FtpErrorPartialFile) << 100000;
        // The server resets the data connection after 300000 of 1000000 bytes and still replies
        // 226; the reset alone makes the file partial.
        QTest::addRow("%s download, reset, then 226", mode)
            << "download" << 1000000 << plain << qint64(300000) << done << true << int(FtpErrorPartialFile) << -1;
        // The same for a 200000-byte listing cut at 100000.
        QTest::addRow("%s listing, reset, then 226", mode)
            << "list" << 200000 << plain << qint64(100000) << done << true << int(FtpErrorPartialFile) << -1;
    }
}

void TestFtpTransfer::transferEndsWhole()
{
    QFETCH(QString, what);
    QFETCH(int, size);
    QFETCH(QByteArray, preliminary);
    QFETCH(qint64, abortAfter);
    QFETCH(QByteArray, abortReply);
    QFETCH(bool, reset);
    QFETCH(int, code);
    QFETCH(int, kept);
    // The table has no passive column; rows whose tag begins with passive run in passive mode.
    const bool passive = QString::fromLatin1(QTest::currentDataTag()).startsWith(QLatin1String("passive"));
    QByteArray data = patternBytes(size);
    if (what == QLatin1String("list")) {
        const QByteArray line = "-rw-r--r-- 1 ftp ftp 100 Mar 5 14:07 file.txt\r\n";
        // With 47-byte lines, a size of 200000 gives 200000 / 47 + 1 = 4256 lines, 200032 bytes,
        // at least the row's size.
        data = line.repeated(size / line.size() + 1);
    }
    ScriptedFtpServer::Transfer transfer;
    transfer.preliminary = preliminary;
    transfer.data = data;
    transfer.abortAfter = abortAfter;
    if (!abortReply.isEmpty())
        transfer.abortReply = abortReply;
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
        // delete on null does nothing, so this also covers a failed listing that left files null.
        delete files;
    }
    QCOMPARE(ok, code == 0);
    if (code != 0) {
        QCOMPARE(ftp->FtpGetLastError(), code);
        // The early-reply error carries the server's own 226 text in its description.
        if (code == FtpErrorEarlyReply)
            QVERIFY2(ftp->GetFtpErrorDescription().contains(QLatin1String("226 Transfer complete.")),
                     qPrintable(ftp->GetFtpErrorDescription()));
    } else if (what == QLatin1String("upload")) {
        // A successful upload must have reached the server byte for byte.
        QCOMPARE(m_server->lastDataConnection().received, data);
    }
    if (kept >= 0)
        QCOMPARE(readLocal(local), data.left(kept));
}

void TestFtpTransfer::resumePastLocalEndRefused_data()
{
    QTest::addColumn<bool>("upload");
    // Both start points lie past the end of the 100-byte local file: 5000 for the download, 20000
    // for the upload.
    QTest::addRow("download from 5000, local file of 100") << false;
    QTest::addRow("upload from 20000, local file of 100") << true;
}

void TestFtpTransfer::resumePastLocalEndRefused()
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
    // The refused resume leaves the local file's 100 bytes untouched.
    QCOMPARE(readLocal(local), patternBytes(100));
    const QList<QByteArray> sent = m_server->commandWords();
    // The start point is checked before any transfer command goes out.
    QVERIFY(!sent.contains("REST") && !sent.contains("RETR") && !sent.contains("STOR"));
}

// A listing without end fails at its limit (128 MiB) instead of growing memory for ever.
void TestFtpTransfer::listingCapped()
{
    const QByteArray line = "-rw-r--r-- 1 ftp ftp 100 Mar 5 14:07 file.txt\r\n";
    ScriptedFtpServer::Transfer transfer;
    // 136314880 / 47 = 2900316 lines, 136314852 bytes, which is above the 134217728 bytes of 128
    // MiB.
    transfer.data = line.repeated(130 * 1024 * 1024 / line.size());
    m_server->setTransfer(transfer);
    auto ftp = makeClient(*m_server, nullptr, 30);
    ftp->setPassiveMode(true);
    QVERIFY(ftp->Connect());
    CFtpFiles *files = nullptr;
    QVERIFY(!ftp->EnumFiles(files));
    // A failed listing leaves files null, so the caller has nothing to free.
    QVERIFY(!files);
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorTooLong));
}

// QTEST_GUILESS_MAIN builds main with a core application only; the moc include supplies the
// Q_OBJECT code for a class declared in this .cpp file.
QTEST_GUILESS_MAIN(TestFtpTransfer)
#include "test_ftp_transfer.moc"
