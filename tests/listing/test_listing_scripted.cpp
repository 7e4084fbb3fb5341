// EnumFiles against the scripted server: which listing command goes out for which FEAT
// reply, and what comes back of each.
#include "ftp/CFtpConnection.h"
#include "ftp/CFtpFile.h"
#include "ftp/CFtpFiles.h"
#include "tests/fixtures/ScriptedFtpServer.h"
#include "tests/fixtures/ftp/FtpTestSupport.h"

#include <QtTest>

#include <memory>

using Reply = ScriptedFtpServer::Reply;

namespace {

// FEAT replies with and without an MLST line; the rows in command_data pair them with the listing
// command expected to go out.
const QByteArray featWithMlst = "211-Features:\r\n MLST type*;size*;modify*;perm*;\r\n UTF8\r\n211 End\r\n";
const QByteArray featWithout = "211-Features:\r\n UTF8\r\n211 End\r\n";

// Connects a new client to the scripted server in passive mode, with MLSD on or off, and lists the
// starting folder. It returns null if connecting or listing fails, and the returned pointer owns
// the listing.
std::unique_ptr<CFtpFiles> list(ScriptedFtpServer &server, bool useMlsd)
{
    const auto client = ClientFor(server);
    CFtpConnection &ftp = *client;
    ftp.setPassiveMode(true);
    ftp.setUseMlsd(useMlsd);
    CFtpFiles *files = nullptr;
    if (!ftp.Connect() || !ftp.EnumFiles(files))
        return nullptr;
    return std::unique_ptr<CFtpFiles>(files);
}

} // namespace

class TestListingScripted : public QObject
{
    Q_OBJECT

private slots:
    void command_data();
    void command();
};

void TestListingScripted::command_data()
{
    QTest::addColumn<QByteArray>("feat");
    QTest::addColumn<bool>("useMlsd");
    QTest::addColumn<QByteArray>("mlsdReply"); // empty: the server's own transfer
    QTest::addColumn<QByteArrayList>("sent");

    QTest::newRow("MLST listed: MLSD") << featWithMlst << true << QByteArray()
                                       << QByteArrayList{"MLSD"};
    QTest::newRow("MLST not listed: LIST") << featWithout << true << QByteArray()
                                           << QByteArrayList{"LIST"};
    QTest::newRow("MLSD turned off: LIST") << featWithMlst << false << QByteArray()
                                           << QByteArrayList{"LIST"};
    // The server announces MLST but rejects MLSD with 500. The client sends MLSD, then falls back
    // to LIST, so both words go out in that order.
    QTest::newRow("MLSD unknown after all: LIST")
        << featWithMlst << true << QByteArray("500 Unknown command.\r\n")
        << QByteArrayList{"MLSD", "LIST"};
}

void TestListingScripted::command()
{
    QFETCH(QByteArray, feat);
    QFETCH(bool, useMlsd);
    QFETCH(QByteArray, mlsdReply);
    QFETCH(QByteArrayList, sent);

    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.setReply("FEAT", Reply(feat));
    ScriptedFtpServer::Transfer mlsd;
    // The cdir entry for "." must not be counted, which leaves two entries. 5000000000 is above
    // 2^32 (4294967296), so the size must survive as a 64-bit value.
    mlsd.data = "type=cdir;modify=20240101000000; .\r\n"
                "type=file;size=5000000000;modify=20240305140733; my report.pdf\r\n"
                "type=dir;modify=20121231000000; folder\r\n";
    server.setTransfer("MLSD", mlsd);
    if (!mlsdReply.isEmpty())
        server.setReply("MLSD", Reply(mlsdReply));
    ScriptedFtpServer::Transfer listing;
    // Gives the same two entries as the MLSD data. The file's line has a time but no year, and the
    // folder's line has a year but no time.
    listing.data = "-rw-r--r--   1 ftp ftp  5000000000 Mar  5 14:07 my report.pdf\r\n"
                   "drwxr-xr-x   2 ftp ftp        4096 Dec 31  2012 folder\r\n";
    server.setTransfer("LIST", listing);

    const auto files = list(server, useMlsd);
    QVERIFY(files);
    QByteArrayList listed;
    // Keeps only the listing words, in the order the server received them, so the comparison
    // checks both which commands went out and in what sequence.
    for (const QByteArray &word : server.commandWords())
        if (word == "MLSD" || word == "LIST")
            listed << word;
    QCOMPARE(listed, sent);

    // Item is indexed from 1, so the two entries are Item(1) and Item(2).
    QCOMPARE(files->Count(), 2);
    QCOMPARE(files->Item(1)->FileName(), QStringLiteral("my report.pdf"));
    QCOMPARE(files->Item(1)->FileSize(), Q_INT64_C(5000000000));
    QCOMPARE(files->Item(2)->FileName(), QStringLiteral("folder"));
    QVERIFY(files->Item(2)->IsDirectory());
    // MLSD gives the full UTC time to the second. LIST gives only hours and minutes, so only the
    // time of day, 14:07, is checked.
    if (sent.last() == "MLSD")
        QCOMPARE(files->Item(1)->LastWriteTime(), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 33), Qt::UTC));
    else
        QCOMPARE(files->Item(1)->LastWriteTime().time(), QTime(14, 7));
}

QTEST_GUILESS_MAIN(TestListingScripted)
#include "test_listing_scripted.moc"
