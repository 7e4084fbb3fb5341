// CFtpConnection and tovali-ftp against real servers on loopback: vsftpd and pyftpdlib.
#include "ftp/CFtpConnection.h"
#include "ftp/CFtpFile.h"
#include "ftp/CFtpFiles.h"
#include "tests/fixtures/ftp/FtpTestSupport.h"
#include "tests/fixtures/RealFtpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <utility>
#include <memory>

using Kind = RealFtpServer::Kind;

// Runs the client against real servers. IPv4 servers are started once in initTestCase and shared
// by all rows. Data-driven slots supply a kind column, and server() maps it to a running server or
// skips the row with the reason recorded when servers were started.
class TestFtpE2e : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void directoryCommands_data() { addServers(); }
    void directoryCommands();
    void wrongPassword_data() { addServers(); }
    void wrongPassword();
    void transfers_data();
    void transfers();
    void uploadResume_data() { addServersAndModes(); }
    void uploadResume();
    void downloadOverExisting_data();
    void downloadOverExisting();
    void beyond4GiB_data() { addServers(); }
    void beyond4GiB();
    void cancelKeepsSession_data();
    void cancelKeepsSession();
    void ipv6Transfers_data() { addServersAndModes(); }
    void ipv6Transfers();
    void legacyEncodingServer();
    void resumeAfterServerKilled_data() { addServers(); }
    void resumeAfterServerKilled();
    void typePerSession_data() { addServers(); }
    void typePerSession();
    void asciiBothWays_data();
    void asciiBothWays();
    void listing_data() { addServersAndModes(); }
    void listing();
    void commandLineTool_data() { addServers(); }
    void commandLineTool();

private:
    void addServers();
    void addServersAndModes();
    RealFtpServer *server();
    std::unique_ptr<CFtpConnection> connected(RealFtpServer *server, bool passive = false);

    // Running IPv4 servers keyed by int(Kind); a kind that could not start has no entry here.
    std::map<int, std::unique_ptr<RealFtpServer>> m_servers;
    std::map<int, std::unique_ptr<RealFtpServer>> m_servers6;  // on ::1, started when first needed
    // For each kind that could not start, the reason shown when its rows are skipped.
    std::map<int, QString> m_unavailable;
    // Shared local scratch directory for the whole test case; large tests remove their files at
    // the end.
    QTemporaryDir m_dir;
};

void TestFtpE2e::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString why;
    // A false return fails the whole test case with the reason in why. Kinds that are merely
    // unavailable go to m_unavailable instead and only skip their rows.
    QVERIFY2(StartRealFtpServers(QStringLiteral("/t"), m_servers, m_unavailable, &why), qPrintable(why));
}

void TestFtpE2e::cleanupTestCase()
{
    // Destroying the RealFtpServer objects here ends every server started by initTestCase or
    // ipv6Transfers.
    m_servers.clear();
    m_servers6.clear();
}

void TestFtpE2e::addServers()
{
    AddRealServerRows(false);
}

void TestFtpE2e::addServersAndModes()
{
    // With true, the rows also carry the passive column fetched by uploadResume, ipv6Transfers and
    // listing.
    AddRealServerRows(true);
}

// Must be called from a test function whose data has a kind column, because of QFETCH. qSkip only
// records the skip, so the nullptr return tells the caller to leave at once, which every caller
// does.
RealFtpServer *TestFtpE2e::server()
{
    QFETCH(int, kind);
    auto it = m_servers.find(kind);
    if (it == m_servers.end()) {
        QTest::qSkip(qPrintable(m_unavailable[kind]), __FILE__, __LINE__);
        return nullptr;
    }
    return it->second.get();
}

// Returns the logged-in client from LoggedInTo; callers check the pointer with QVERIFY before
// using it.
std::unique_ptr<CFtpConnection> TestFtpE2e::connected(RealFtpServer *server, bool passive)
{
    return LoggedInTo(*server, passive);
}

void TestFtpE2e::directoryCommands()
{
    RealFtpServer *srv = server();
    if (!srv)
        return;
    auto ftp = connected(srv);
    QVERIFY(ftp);
    QCOMPARE(ftp->CurrentDirectory(), QStringLiteral("/"));
    // The directory name carries the server kind plus a space and Chinese characters, so the two
    // servers never share it and path encoding is exercised.
    const QString dir = QStringLiteral("/d-%1 中文").arg(RealFtpServer::kindName(srv->kind()));
    QVERIFY2(ftp->CreateDirectory(dir), qPrintable(ftp->GetFtpErrorDescription()));
    QVERIFY(srv->exists(dir));
    // MKD of a path two missing levels deep must fail with FtpErrorFileUnavailable rather than
    // create both levels.
    QVERIFY(!ftp->CreateDirectory(dir + QStringLiteral("/x/y")));  // two levels at once: refused
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorFileUnavailable));
    QVERIFY(ftp->SetCurrentDirectory(dir));
    QCOMPARE(ftp->CurrentDirectory(), QStringLiteral("/"));  // until PWD
    QCOMPARE(ftp->GetCurrentDirectory(), dir);
    // The file is written straight into the server's tree. The rename then uses names relative to
    // the directory set by CWD.
    QVERIFY(srv->writeFile(dir + QStringLiteral("/old name.txt"), "contents"));
    QVERIFY(ftp->RenameFile(QStringLiteral("old name.txt"), QStringLiteral("新 name.txt")));
    QCOMPARE(srv->readFile(dir + QStringLiteral("/新 name.txt")), QByteArray("contents"));
    QVERIFY(!ftp->RenameFile(QStringLiteral("missing.txt"), QStringLiteral("x.txt")));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorFileUnavailable));
    QVERIFY(ftp->DeleteFile(QStringLiteral("新 name.txt")));
    QVERIFY(!srv->exists(dir + QStringLiteral("/新 name.txt")));
    // Deleting the same name a second time reports FtpErrorFileUnavailable.
    QVERIFY(!ftp->DeleteFile(QStringLiteral("新 name.txt")));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorFileUnavailable));
    QVERIFY(ftp->SetParentAsCurrentDirectory());
    QCOMPARE(ftp->GetCurrentDirectory(), QStringLiteral("/"));
    QVERIFY(ftp->RemoveDirectory(dir));
    QVERIFY(!srv->exists(dir));
    // Once the directory is removed, changing into it fails with the same error code.
    QVERIFY(!ftp->SetCurrentDirectory(dir));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorFileUnavailable));
    QVERIFY(ftp->CloseConnection());
}

void TestFtpE2e::wrongPassword()
{
    RealFtpServer *srv = server();
    if (!srv)
        return;
    // ClientFor gives a client that is not yet logged in; the password is replaced before Connect,
    // so the login itself must fail.
    const auto client = ClientFor(*srv, false);
    CFtpConnection &ftp = *client;
    ftp.setPassword(QStringLiteral("wrong-password"));
    QVERIFY(!ftp.Connect());
    QCOMPARE(ftp.FtpGetLastError(), int(FtpErrorNotLoggedIn));
    // The description is a fixed text for this error, not the server's own reply line.
    QCOMPARE(ftp.GetFtpErrorDescription(), QStringLiteral("Not logged in."));
}

void TestFtpE2e::transfers_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<int>("size");
    // The sizes cover an empty file, the values around 4096 and 8192, and a 20 MiB file. Two
    // kinds, two modes and eight sizes make 32 rows.
    const QList<int> sizes = {0, 1, 4095, 4096, 4097, 8192, 10000, 20 * 1024 * 1024};
    for (Kind kind : {Kind::Vsftpd, Kind::Pyftpdlib}) {
        for (bool passive : {false, true}) {
            for (int size : sizes) {
                QTest::addRow("%s %s %d", qPrintable(RealFtpServer::kindName(kind)), passive ? "passive" : "active",
                              size)
                    << int(kind) << passive << size;
            }
        }
    }
}

// Up and down again, active and passive: byte-identical by SHA-256.
void TestFtpE2e::transfers()
{
    RealFtpServer *srv = server();
    if (!srv)
        return;
    QFETCH(bool, passive);
    QFETCH(int, size);
    auto ftp = connected(srv, passive);
    QVERIFY(ftp);
    FtpRecorder recorder;
    recorder.attach(ftp.get());
    const QByteArray data = patternBytes(size, quint32(size) + 11);
    const QString up = m_dir.filePath(QStringLiteral("up-%1.bin").arg(size));
    const QString down = m_dir.filePath(QStringLiteral("down-%1.bin").arg(size));
    QVERIFY(writeLocal(up, data));
    // The remote name holds mode and size, so no row overwrites another row's file.
    const QString remote = QStringLiteral("/t/%1-%2.bin").arg(passive ? "p" : "a").arg(size);
    QVERIFY2(ftp->UploadFile(up, remote, 1, 0), qPrintable(ftp->GetFtpErrorDescription()));
    QCOMPARE(sha256(srv->readFile(remote)), sha256(data));
    // An empty progress list counts as 0, so the zero-size row passes even without a progress
    // signal.
    QCOMPARE(recorder.uploads.isEmpty() ? 0 : recorder.uploads.last(), qint64(size));
    QCOMPARE(recorder.states.count(FtpStateTransferDone), 2);
    QVERIFY2(ftp->DownloadFile(remote, down, 1, 0), qPrintable(ftp->GetFtpErrorDescription()));
    QCOMPARE(fileSha256(down), sha256(data));
    QCOMPARE(recorder.downloads.isEmpty() ? 0 : recorder.downloads.last(), qint64(size));
    QVERIFY(ftp->CloseConnection());
    // Removing both local copies keeps the 20 MiB rows from piling up in the shared directory.
    QFile::remove(up);
    QFile::remove(down);
}

void TestFtpE2e::uploadResume()
{
    RealFtpServer *srv = server();
    if (!srv)
        return;
    QFETCH(bool, passive);
    const QByteArray data = patternBytes(10000, 3);
    const QString remote = QStringLiteral("/t/resume-%1.bin").arg(passive ? "p" : "a");
    // The server already holds the first 5000 bytes, so an upload starting at 5000 must leave a
    // file equal to all 10000.
    QVERIFY(srv->writeFile(remote, data.left(5000)));
    const QString local = m_dir.filePath(QStringLiteral("resume.bin"));
    QVERIFY(writeLocal(local, data));
    auto ftp = connected(srv, passive);
    QVERIFY(ftp);
    FtpRecorder recorder;
    recorder.attach(ftp.get());
    QVERIFY2(ftp->UploadFile(local, remote, 1, 5000), qPrintable(ftp->GetFtpErrorDescription()));
    QCOMPARE(sha256(srv->readFile(remote)), sha256(data));
    // Counted from the start point; the kernel sends the rest in one piece.
    QCOMPARE(recorder.uploads, (QList<qint64>{10000}));
}

void TestFtpE2e::downloadOverExisting_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("startPoint");
    for (Kind kind : {Kind::Vsftpd, Kind::Pyftpdlib}) {
        QTest::addRow("%s start 0", qPrintable(RealFtpServer::kindName(kind))) << int(kind) << qint64(0);
        QTest::addRow("%s start 100", qPrintable(RealFtpServer::kindName(kind))) << int(kind) << qint64(100);
    }
}

void TestFtpE2e::downloadOverExisting()
{
    RealFtpServer *srv = server();
    if (!srv)
        return;
    QFETCH(qint64, startPoint);
    const QByteArray remoteData = patternBytes(5000, 5);
    QVERIFY(srv->writeFile(QStringLiteral("/t/existing.bin"), remoteData));
    // The old local file is 8000 bytes of 'o', 3000 more than the remote file.
    const QByteArray old = QByteArray(8000, 'o');  // longer than the remote file
    const QString local = m_dir.filePath(QStringLiteral("existing.bin"));
    QVERIFY(writeLocal(local, old));
    auto ftp = connected(srv);
    QVERIFY(ftp);
    FtpRecorder recorder;
    recorder.attach(ftp.get());
    QVERIFY(ftp->DownloadFile(QStringLiteral("/t/existing.bin"), local, 1, startPoint));
    const QByteArray got = readLocal(local);
    if (startPoint == 0) {
        QCOMPARE(sha256(got), sha256(remoteData));  // replaced, not just overwritten
    } else {
        // Kept: the first bytes are the old ones, the rest written from the offset, and
        // nothing of the longer old file after the server's end.
        QCOMPARE(got.size(), remoteData.size());
        // For startPoint 100: the first 100 bytes stay 'o', followed by remote bytes 100 to 4999,
        // and the file is cut at 5000.
        QCOMPARE(got, old.left(startPoint) + remoteData.mid(startPoint));
    }
    // Download progress counts only the bytes transferred: 5000 for start 0, 4900 for start 100.
    QCOMPARE(recorder.downloads.last(), remoteData.size() - startPoint);
}

// Offsets, sizes and progress past 2^32, without moving gigabytes: a sparse file
// resumed at 4 GiB, up and down, then listed.
void TestFtpE2e::beyond4GiB()
{
    RealFtpServer *srv = server();
    if (!srv)
        return;
    // 4 GiB is 4294967296, past any 32-bit offset. Only the 1000-byte tail is ever sent.
    const qint64 offset = Q_INT64_C(4) * 1024 * 1024 * 1024;
    const QByteArray tail = patternBytes(1000, 17);
    const QString local = m_dir.filePath(QStringLiteral("sparse.bin"));
    {
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.seek(offset));
        QCOMPARE(file.write(tail), qint64(tail.size()));
    }
    const QString dir = QStringLiteral("/big-%1").arg(RealFtpServer::kindName(srv->kind()));
    QVERIFY(srv->makeDir(dir));
    // The server's copy is made empty and then resized to exactly the offset, so the upload
    // resumes at 4 GiB without sending the zeros.
    QVERIFY(srv->writeFile(dir + QStringLiteral("/sparse.bin"), QByteArray()));
    QVERIFY(QFile(srv->localPath(dir + QStringLiteral("/sparse.bin"))).resize(offset));
    auto ftp = connected(srv, true);
    QVERIFY(ftp);
    FtpRecorder recorder;
    recorder.attach(ftp.get());
    QVERIFY(ftp->SetCurrentDirectory(dir));
    QVERIFY2(ftp->UploadFile(local, QStringLiteral("sparse.bin"), 1, offset), qPrintable(ftp->GetFtpErrorDescription()));
    // Upload progress includes the start point: 4294967296 + 1000 = 4294968296.
    QCOMPARE(recorder.uploads.last(), offset + tail.size());
    QCOMPARE(QFileInfo(srv->localPath(dir + QStringLiteral("/sparse.bin"))).size(), offset + tail.size());

    const QString back = m_dir.filePath(QStringLiteral("sparse-back.bin"));
    {
        // A resume goes on from the local end (past it, it would leave a hole): a sparse start.
        QFile file(back);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(offset));
    }
    // The local copy is already 4 GiB long, so the download at that offset appends the tail right
    // at its end.
    QVERIFY2(ftp->DownloadFile(QStringLiteral("sparse.bin"), back, 1, offset), qPrintable(ftp->GetFtpErrorDescription()));
    QCOMPARE(QFileInfo(back).size(), offset + tail.size());
    QFile got(back);
    QVERIFY(got.open(QIODevice::ReadOnly));
    QVERIFY(got.seek(offset));
    QCOMPARE(got.readAll(), tail);
    // Unlike upload progress, download progress counts only the 1000 tail bytes received.
    QCOMPARE(recorder.downloads.last(), qint64(tail.size()));

    CFtpFiles *files = nullptr;
    QVERIFY(ftp->EnumFiles(files));
    std::unique_ptr<CFtpFiles> owned(files);
    QCOMPARE(owned->Count(), 1);
    // The LIST entry's size, above 2^32, must come through whole.
    QCOMPARE(owned->Item(1)->FileSize(), offset + tail.size());
    // The read handle is closed before the file is removed.
    got.close();
    QFile::remove(back);
    QFile::remove(local);
}

void TestFtpE2e::cancelKeepsSession_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<bool>("upload");
    // Two kinds, two modes and both directions make eight rows.
    for (Kind kind : {Kind::Vsftpd, Kind::Pyftpdlib}) {
        for (bool passive : {false, true}) {
            for (bool upload : {false, true}) {
                QTest::addRow("%s %s %s", qPrintable(RealFtpServer::kindName(kind)), passive ? "passive" : "active",
                              upload ? "upload" : "download")
                    << int(kind) << passive << upload;
            }
        }
    }
}

// A transfer cancelled from its progress handler fails, and the session goes on: the next
// command gets its own reply. A cancelled download holds only the server's bytes.
void TestFtpE2e::cancelKeepsSession()
{
    RealFtpServer *srv = server();
    if (!srv)
        return;
    QFETCH(bool, passive);
    QFETCH(bool, upload);
    // 32 MiB is large enough that the first progress signal arrives while the transfer is still
    // running.
    const QByteArray data = patternBytes(32 * 1024 * 1024, 21);
    const QString remote = QStringLiteral("/t/cancel-%1.bin").arg(passive ? "p" : "a");
    const QString local = m_dir.filePath(QStringLiteral("cancel.bin"));
    QVERIFY(upload ? writeLocal(local, data) : srv->writeFile(remote, data));
    auto ftp = connected(srv, passive);
    QVERIFY(ftp);
    bool asked = false;
    bool cancelled = false;
    // std::exchange sets asked and returns its old value. CancelTransfer is therefore called on
    // the first progress signal only; later signals of the same transfer do nothing.
    auto cancel = [&] {
        if (!std::exchange(asked, true))
            cancelled = ftp->CancelTransfer();
    };
    // `this` is the connection's context, so the lambda is not called once the test object is
    // gone; it also captures ftp by reference.
    connect(ftp.get(), &CFtpConnection::UploadProgress, this, cancel);
    connect(ftp.get(), &CFtpConnection::DownloadProgress, this, cancel);
    const bool ok = upload ? ftp->UploadFile(local, remote, 1, 0) : ftp->DownloadFile(remote, local, 1, 0);
    QVERIFY(asked);
    QVERIFY(!ok);
    QVERIFY2(cancelled, qPrintable(ftp->GetFtpErrorDescription()));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorTransferAborted));
    // CWD and PWD must get their own replies after the abort, which shows the cancelled transfer's
    // replies did not shift onto later commands.
    QVERIFY2(ftp->SetCurrentDirectory(QStringLiteral("/t")), qPrintable(ftp->GetLastServerResponse()));
    QCOMPARE(ftp->GetCurrentDirectory(), QStringLiteral("/t"));
    if (!upload) {
        const QByteArray got = readLocal(local);
        QVERIFY(got.size() < data.size());
        // The partial download is a prefix of the server's data, with no bytes from elsewhere.
        QCOMPARE(got, data.left(got.size()));
    }
    QVERIFY(ftp->CloseConnection());
    QFile::remove(local);
}

// Over IPv6 the data connection is made with EPSV or EPRT (RFC 2428); the file arrives
// and comes back byte for byte.
void TestFtpE2e::ipv6Transfers()
{
    QFETCH(int, kind);
    QFETCH(bool, passive);
    QString why;
    // The kind is checked first, so a missing server binary skips the row instead of failing it.
    if (!RealFtpServer::available(Kind(kind), &why))
        QSKIP(qPrintable(why));
    // A reference into m_servers6: a server started for the first row of a kind stays in the map
    // and is reused by later rows, then stopped in cleanupTestCase.
    std::unique_ptr<RealFtpServer> &srv = m_servers6[kind];
    if (!srv) {
        srv = std::make_unique<RealFtpServer>(Kind(kind));
        srv->setAddress(QStringLiteral("::1"));
        QVERIFY2(srv->start(&why), qPrintable(why));
        // A fresh server lacks the /t directory that the IPv4 servers have, so it is made once
        // after start.
        QVERIFY(srv->makeDir(QStringLiteral("/t")));
    }
    auto ftp = connected(srv.get(), passive);
    QVERIFY2(ftp, "no login over ::1");
    FtpRecorder recorder;
    recorder.attach(ftp.get());
    const QByteArray data = patternBytes(3 * 1024 * 1024 + 7, 31);
    const QString up = m_dir.filePath(QStringLiteral("v6-up.bin"));
    const QString down = m_dir.filePath(QStringLiteral("v6-down.bin"));
    QVERIFY(writeLocal(up, data));
    const QString remote = QStringLiteral("/t/v6-%1.bin").arg(passive ? "p" : "a");
    QVERIFY2(ftp->UploadFile(up, remote, 1, 0), qPrintable(ftp->GetFtpErrorDescription()));
    QCOMPARE(sha256(srv->readFile(remote)), sha256(data));
    QVERIFY2(ftp->DownloadFile(remote, down, 1, 0), qPrintable(ftp->GetFtpErrorDescription()));
    QCOMPARE(fileSha256(down), sha256(data));
    const QString transcript = recorder.transcript();
    QVERIFY2(transcript.contains(passive ? QStringLiteral("EPSV\r\n") : QStringLiteral("EPRT |2|::1|")),
             qPrintable(transcript.left(2000)));
    // Over IPv6, neither PASV nor PORT may appear, since both carry only IPv4 addresses.
    QVERIFY(!transcript.contains(QStringLiteral("PASV")) && !transcript.contains(QStringLiteral("PORT ")));
    QVERIFY(ftp->CloseConnection());
}

// A server that speaks GBK and does not list UTF8: names written and listed in Chinese
// arrive and come back as they are. The same server speaking UTF-8 is directoryCommands.
void TestFtpE2e::legacyEncodingServer()
{
    QString why;
    if (!RealFtpServer::available(Kind::Pyftpdlib, &why))
        QSKIP(qPrintable(why));
    // This server lives only for this test and is destroyed when the function returns.
    RealFtpServer srv(Kind::Pyftpdlib);
    srv.setLegacyEncoding(QStringLiteral("gbk"));
    QVERIFY2(srv.start(&why), qPrintable(why));
    auto ftp = connected(&srv);
    QVERIFY(ftp);
    // The server does not offer UTF8, so the client must not switch to UTF-8 names.
    QVERIFY(!ftp->UsesUtf8());
    const QString dir = QStringLiteral("/文档 gbk");
    QVERIFY2(ftp->CreateDirectory(dir), qPrintable(ftp->GetFtpErrorDescription()));
    QVERIFY(srv.exists(dir));
    const QByteArray data = patternBytes(20000, 41);
    const QString local = m_dir.filePath(QStringLiteral("gbk.bin"));
    QVERIFY(writeLocal(local, data));
    QVERIFY2(ftp->UploadFile(local, dir + QStringLiteral("/报告 一.pdf"), 1, 0), qPrintable(ftp->GetFtpErrorDescription()));
    QCOMPARE(srv.readFile(dir + QStringLiteral("/报告 一.pdf")), data);
    QVERIFY(ftp->SetCurrentDirectory(dir));
    QCOMPARE(ftp->GetCurrentDirectory(), dir);
    CFtpFiles *files = nullptr;
    QVERIFY(ftp->EnumFiles(files));
    std::unique_ptr<CFtpFiles> owned(files);
    QCOMPARE(owned->Count(), 1);
    // The listed name decodes back to the same Chinese text that was sent.
    QCOMPARE(owned->Item(1)->FileName(), QStringLiteral("报告 一.pdf"));
    QVERIFY(ftp->CloseConnection());
}

// An upload cut off by the server's death goes on from the server's size on the next
// connection and arrives whole.
void TestFtpE2e::resumeAfterServerKilled()
{
    RealFtpServer *srv = server();
    if (!srv)
        return;
    // 48 MiB plus 123 bytes; the server is killed once 8 MiB have been reported, well before the
    // end.
    const QByteArray data = patternBytes(48 * 1024 * 1024 + 123, 43);
    const QString local = m_dir.filePath(QStringLiteral("killed.bin"));
    QVERIFY(writeLocal(local, data));
    const QString remote = QStringLiteral("/t/killed.bin");
    {
        auto ftp = connected(srv, true);
        QVERIFY(ftp);
        connect(ftp.get(), &CFtpConnection::UploadProgress, this, [&](qint64 bytes) {
            // isRunning keeps later progress signals from calling kill again.
            if (bytes >= 8 * 1024 * 1024 && srv->isRunning())
                srv->kill();
        });
        QVERIFY(!ftp->UploadFile(local, remote, 1, 0));
    }
    const qint64 partial = QFileInfo(srv->localPath(remote)).size();
    // The file the dead server left behind must be partial: neither empty nor complete.
    QVERIFY2(partial > 0 && partial < data.size(), qPrintable(QString::number(partial)));
    QString why;
    QVERIFY2(srv->start(&why), qPrintable(why));
    auto ftp = connected(srv, true);
    QVERIFY(ftp);
    FtpRecorder recorder;
    recorder.attach(ftp.get());
    // ContinueUpload must read the partial size from the server and resume there with REST, as the
    // transcript check confirms.
    QVERIFY2(ftp->ContinueUpload(local, remote, 1), qPrintable(ftp->GetFtpErrorDescription()));
    QVERIFY2(recorder.transcript().contains(QStringLiteral("REST %1\r\n").arg(partial)), qPrintable(recorder.transcript()));
    QCOMPARE(sha256(srv->readFile(remote)), sha256(data));
    // The server's SIZE reply now matches the full local length.
    QCOMPARE(ftp->RemoteFileSize(remote), qint64(data.size()));
    QVERIFY(ftp->CloseConnection());
    QFile::remove(local);
}

// A file with CR LF sent as binary arrives unchanged in every session, not only the first.
void TestFtpE2e::typePerSession()
{
    RealFtpServer *srv = server();
    if (!srv)
        return;
    // The text is 20 bytes repeated 100 times, 2000 bytes, each line ending in CR LF.
    const QByteArray data = QByteArray("line one\r\nline two\r\n").repeated(100);
    const QString local = m_dir.filePath(QStringLiteral("crlf.txt"));
    QVERIFY(writeLocal(local, data));
    auto ftp = connected(srv);
    QVERIFY(ftp);
    QVERIFY(ftp->UploadFile(local, QStringLiteral("/t/crlf-1.txt"), 1, 0));
    // Connect on the same object opens a second session. The byte-identical second file shows the
    // client sets its transfer type again in each session.
    QVERIFY(ftp->Connect());  // a new session: the server is back in its default type
    QVERIFY(ftp->UploadFile(local, QStringLiteral("/t/crlf-2.txt"), 1, 0));
    QCOMPARE(srv->readFile(QStringLiteral("/t/crlf-1.txt")), data);
    QCOMPARE(srv->readFile(QStringLiteral("/t/crlf-2.txt")), data);
}

void TestFtpE2e::asciiBothWays_data()
{
    QTest::addColumn<bool>("passive");
    QTest::newRow("active") << false;
    QTest::newRow("passive") << true;
}

// Type A against vsftpd converting line ends itself (its files keep LF alone): a local text
// goes up and comes back as it was, with LF, and the progress counts the local file's bytes.
void TestFtpE2e::asciiBothWays()
{
    QFETCH(bool, passive);
    QString why;
    if (!RealFtpServer::available(Kind::Vsftpd, &why))
        QSKIP(qPrintable(why));
    RealFtpServer srv(Kind::Vsftpd);
    srv.setAsciiTransfers(true);
    QVERIFY2(srv.start(&why), qPrintable(why));
    QVERIFY(srv.makeDir(QStringLiteral("/a")));
    QByteArray text;
    for (int i = 0; text.size() < 70000; ++i)
        text += "line " + QByteArray::number(i) + (i % 7 == 0 ? "\r\n" : "\n") + (i % 11 == 0 ? "\n" : "");
    QByteArray unix = text;
    // The server's copy is expected with every CR LF turned into LF alone.
    unix.replace("\r\n", "\n");
    const QString up = m_dir.filePath(QStringLiteral("ascii-up-%1.txt").arg(passive));
    const QString down = m_dir.filePath(QStringLiteral("ascii-down-%1.txt").arg(passive));
    QVERIFY(writeLocal(up, text));
    auto ftp = connected(&srv, passive);
    QVERIFY(ftp);
    FtpRecorder recorder;
    recorder.attach(ftp.get());
    const QString remote = QStringLiteral("/a/text.txt");
    // The third argument is 0 here where the other tests pass 1, and the server stores the LF-only
    // text.
    QVERIFY2(ftp->UploadFile(up, remote, 0, 0), qPrintable(ftp->GetFtpErrorDescription()));
    QCOMPARE(srv.readFile(remote), unix);
    // Upload progress counts the local file's bytes, with its CR LF pairs, not the bytes the
    // server stored.
    QCOMPARE(recorder.uploads.last(), qint64(text.size()));
    QVERIFY2(ftp->DownloadFile(remote, down, 0), qPrintable(ftp->GetFtpErrorDescription()));
    QCOMPARE(readLocal(down), unix);
    // Download progress counts the bytes written locally, which keep LF alone.
    QCOMPARE(recorder.downloads.last(), qint64(unix.size()));
    QVERIFY(ftp->CloseConnection());
}

void TestFtpE2e::listing()
{
    RealFtpServer *srv = server();
    if (!srv)
        return;
    QFETCH(bool, passive);
    const QString dir = QStringLiteral("/list-%1").arg(passive ? "p" : "a");
    QVERIFY(srv->makeDir(dir));
    QVERIFY(srv->makeDir(dir + QStringLiteral("/sub")));
    QVERIFY(srv->writeFile(dir + QStringLiteral("/plain.txt"), QByteArray(1234, 'x')));
    QVERIFY(srv->writeFile(dir + QStringLiteral("/my report 中文.pdf"), QByteArray(77, 'y')));
    // link is a symlink to plain.txt. LIST shows it with an 'l' permission string.
    QVERIFY(srv->makeSymlink(QStringLiteral("plain.txt"), dir + QStringLiteral("/link")));
    auto ftp = connected(srv, passive);
    QVERIFY(ftp);
    // The LIST lines of both servers (MLSD, which follows links, is tested in tests/listing).
    ftp->setUseMlsd(false);
    QVERIFY(ftp->SetCurrentDirectory(dir));
    CFtpFiles *files = nullptr;
    QVERIFY2(ftp->EnumFiles(files), qPrintable(ftp->GetFtpErrorDescription()));
    std::unique_ptr<CFtpFiles> owned(files);
    // Pointers into owned stay valid only while owned lives, to the end of this function.
    std::map<QString, const CFtpFile *> byName;
    for (const CFtpFile &file : *owned)
        byName[file.FileName()] = &file;
    QVERIFY(byName.count(QStringLiteral("sub")));
    QVERIFY(byName.at(QStringLiteral("sub"))->IsDirectory());
    QVERIFY(byName.count(QStringLiteral("plain.txt")));
    QCOMPARE(byName.at(QStringLiteral("plain.txt"))->FileSize(), 1234);
    QVERIFY(!byName.at(QStringLiteral("plain.txt"))->IsDirectory());
    QVERIFY(byName.count(QStringLiteral("my report 中文.pdf")));
    QCOMPARE(byName.at(QStringLiteral("my report 中文.pdf"))->FileSize(), 77);
    QVERIFY(byName.count(QStringLiteral("link")));
    QVERIFY(byName.at(QStringLiteral("link"))->Permissions().startsWith(QLatin1Char('l')));
    // Exactly four entries: the dot entries are dropped and the link counts as one name.
    QVERIFY(!byName.count(QStringLiteral(".")) && !byName.count(QStringLiteral("..")));
    QCOMPARE(int(byName.size()), 4);
}

void TestFtpE2e::commandLineTool()
{
    RealFtpServer *srv = server();
    if (!srv)
        return;
    const QString tool = QStringLiteral(TOVALI_BINARY_DIR "/bin/tovali-ftp");
    QVERIFY(QFileInfo::exists(tool));
    const QString kind = RealFtpServer::kindName(srv->kind());
    // Runs the tool with the password passed in FTP_PASSWORD and host, port, user and a 20 s
    // time-out in front of args. It returns -1 if the process does not end within 60 s or crashes;
    // in that case out and err keep their old contents.
    auto run = [&](const QStringList &args, const QString &password, QByteArray *out, QByteArray *err) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FTP_PASSWORD"), password);
        process.setProcessEnvironment(env);
        QStringList all = {srv->host(), QStringLiteral("--port"), QString::number(srv->port()),
                           QStringLiteral("--user"), srv->user(), QStringLiteral("--timeout"), QStringLiteral("20")};
        all += args;
        process.start(tool, all);
        if (!process.waitForFinished(60000))
            return -1;
        *out = process.readAllStandardOutput();
        *err = process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    };
    QByteArray out;
    QByteArray err;
    const QString dir = QStringLiteral("/cli-%1").arg(kind);
    QCOMPARE(run({QStringLiteral("mkdir"), dir}, srv->password(), &out, &err), 0);
    // Each run is a separate session; cd prints the directory it reached.
    QCOMPARE(run({QStringLiteral("cd"), dir}, srv->password(), &out, &err), 0);
    QCOMPARE(out.trimmed(), dir.toUtf8());

    const QByteArray data = patternBytes(100000, 9);
    const QString local = m_dir.filePath(QStringLiteral("cli.bin"));
    QVERIFY(writeLocal(local, data));
    QCOMPARE(run({QStringLiteral("--verbose"), QStringLiteral("--passive"), QStringLiteral("put"), local,
                  dir + QStringLiteral("/cli.bin")},
                 srv->password(), &out, &err),
             0);
    // The verbose log shows PASS masked, and the real password appears nowhere in it.
    QVERIFY(err.contains("PASS **********"));
    QVERIFY(!err.contains(srv->password().toUtf8()));
    QVERIFY(!err.contains("\r["));  // no progress bar when stderr is not a terminal
    QCOMPARE(sha256(srv->readFile(dir + QStringLiteral("/cli.bin"))), sha256(data));

    // put --continue sends only what the server's copy lacks, like curl -C -.
    QVERIFY(srv->writeFile(dir + QStringLiteral("/cli.bin"), data.left(30000)));
    QCOMPARE(run({QStringLiteral("--verbose"), QStringLiteral("--continue"), QStringLiteral("put"), local,
                  dir + QStringLiteral("/cli.bin")},
                 srv->password(), &out, &err),
             0);
    QVERIFY(err.contains("REST 30000"));
    QCOMPARE(sha256(srv->readFile(dir + QStringLiteral("/cli.bin"))), sha256(data));
    // An unknown encoding name ends the tool with exit code 2.
    QCOMPARE(run({QStringLiteral("--encoding"), QStringLiteral("no-such-encoding"), QStringLiteral("pwd")}, srv->password(),
                 &out, &err),
             2);

    // Each run is its own session: ls is given the folder to list.
    QCOMPARE(run({QStringLiteral("ls"), QStringLiteral("--json"), dir}, srv->password(), &out, &err), 0);
    // ls --json prints an array with one object per entry, holding FileName and FileSize.
    const QJsonArray entries = QJsonDocument::fromJson(out).array();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.at(0).toObject().value(QStringLiteral("FileName")).toString(), QStringLiteral("cli.bin"));
    QCOMPARE(entries.at(0).toObject().value(QStringLiteral("FileSize")).toDouble(), double(data.size()));

    const QString back = m_dir.filePath(QStringLiteral("cli-back.bin"));
    QCOMPARE(run({QStringLiteral("get"), dir + QStringLiteral("/cli.bin"), back}, srv->password(), &out, &err), 0);
    QCOMPARE(fileSha256(back), sha256(data));
    QCOMPARE(run({QStringLiteral("rm"), dir + QStringLiteral("/cli.bin")}, srv->password(), &out, &err), 0);
    QVERIFY(!srv->exists(dir + QStringLiteral("/cli.bin")));

    // Server-side failures end with a non-zero exit, and stderr begins with a numeric code
    // followed by ": ".
    QVERIFY(run({QStringLiteral("rmdir"), QStringLiteral("/no-such-dir")}, srv->password(), &out, &err) != 0);
    QVERIFY(err.startsWith("54: "));
    // A wrong password also fails the run, with a different leading code.
    QVERIFY(run({QStringLiteral("pwd")}, QStringLiteral("wrong"), &out, &err) != 0);
    QVERIFY(err.startsWith("52: "));
}

QTEST_GUILESS_MAIN(TestFtpE2e)
#include "test_ftp_e2e.moc"
