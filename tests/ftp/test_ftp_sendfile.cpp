// Binary uploads over a plain data connection go from the file to the socket in the kernel:
// byte for byte on vsftpd and pyftpdlib, both modes, from a start point, with a cancel and
// with a file that changes size under way; ASCII still reads and writes.
#include "ftp/CFtpConnection.h"
#include "tests/fixtures/ftp/FtpTestSupport.h"
#include "tests/fixtures/RealFtpServer.h"
#include "UploadPathLog.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>
#include <utility>

using Kind = RealFtpServer::Kind;

namespace {

// A session on the server; `ok` says whether the login went through (the reason is in the session).
std::unique_ptr<CFtpConnection> loggedIn(RealFtpServer &srv, bool passive, bool *ok)
{
    // The connection comes back even when the login fails, because callers read the failure text
    // from it through GetFtpErrorDescription.
    return LoggedInTo(srv, passive, ok);
}

}  // namespace

// Servers are started once in initTestCase and shared by every row; each data slot builds the rows
// that its test slot of the same name fetches one at a time.
class TestFtpSendfile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void edges_data();
    void edges();
    void asciiReadsAndWrites_data();
    void asciiReadsAndWrites();

private:
    // Keyed by int(Kind); a kind that could not start has no entry here, and its reason sits in
    // m_unavailable under the same key, so its rows skip instead of failing.
    std::map<int, std::unique_ptr<RealFtpServer>> m_servers;
    std::map<int, QString> m_unavailable;
    QTemporaryDir m_dir;
};

void TestFtpSendfile::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString why;
    // The remote paths in these tests all start with /t/; a false return fails the whole case with
    // the reason in why.
    QVERIFY2(StartRealFtpServers(QStringLiteral("/t"), m_servers, m_unavailable, &why), qPrintable(why));
}

void TestFtpSendfile::cleanupTestCase()
{
    m_servers.clear();
}

// Stored in the table as int and cast back with Edge(edge); the value also seeds the byte pattern
// and names the remote file, so each edge uploads different bytes to its own path.
enum class Edge { Whole, Resume, Cancel, Grow, Shrink };

void TestFtpSendfile::edges_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<int>("edge");
    const std::pair<Edge, const char *> edges[] = {
        {Edge::Whole, "whole"}, {Edge::Resume, "resume"}, {Edge::Cancel, "cancel"},
        {Edge::Grow, "grows"},  {Edge::Shrink, "shrinks"},
    };
    // 2 kinds × 2 modes × 5 edges give 20 rows.
    for (Kind kind : {Kind::Vsftpd, Kind::Pyftpdlib})
        for (bool passive : {false, true})
            for (const auto &[edge, name] : edges)
                QTest::addRow("%s %s %s", qPrintable(RealFtpServer::kindName(kind)), passive ? "passive" : "active",
                              name)
                    << int(kind) << passive << int(edge);
}

void TestFtpSendfile::edges()
{
    QFETCH(int, kind);
    QFETCH(bool, passive);
    QFETCH(int, edge);
    auto found = m_servers.find(kind);
    if (found == m_servers.end())
        QSKIP(qPrintable(m_unavailable[kind]));
    RealFtpServer *srv = found->second.get();
    // 12 × 1024 × 1024 + 7 = 12582919 bytes, large enough that the first progress event comes with
    // most of the file still unsent, and not a multiple of 1 KiB.
    const QByteArray data = patternBytes(12 * 1024 * 1024 + 7, quint32(edge) + 40);
    const QString local = m_dir.filePath(QStringLiteral("edge.bin"));
    const QString remote = QStringLiteral("/t/edge-%1-%2.bin").arg(passive ? "p" : "a").arg(edge);
    QVERIFY(writeLocal(local, data));
    // For Resume the start is 3145729; the server first gets exactly those leading bytes, so a
    // correct resumed send rebuilds the whole pattern remotely.
    const qint64 start = Edge(edge) == Edge::Resume ? 3 * 1024 * 1024 + 1 : 0;
    if (start > 0)
        QVERIFY(srv->writeFile(remote, data.left(start)));

    bool loggedInOk = false;
    auto ftp = loggedIn(*srv, passive, &loggedInOk);
    QVERIFY2(loggedInOk, qPrintable(ftp->GetFtpErrorDescription()));
    FtpRecorder recorder;
    recorder.attach(ftp.get());

    // The change comes at the first progress event, while most of the file is still to go.
    bool changed = false;
    bool cancelled = false;
    // Connected to every progress signal, but std::exchange returns false only on the first call,
    // so the change happens once.
    connect(ftp.get(), &CFtpConnection::UploadProgress, this, [&] {
        if (std::exchange(changed, true))
            return;
        QFile file(local);
        switch (Edge(edge)) {
        case Edge::Cancel:
            cancelled = ftp->CancelTransfer();
            break;
        case Edge::Grow:
            // Grow appends 1 MiB of 'g' while the send runs; the server must still end up with
            // exactly the original 12582919 bytes.
            if (file.open(QIODevice::Append))
                file.write(QByteArray(1024 * 1024, 'g'));
            break;
        case Edge::Shrink:
            // Shrink cuts the local file to 6291459 bytes under a send that expects 12582919.
            file.resize(data.size() / 2);
            break;
        default:
            break;
        }
    });
    UploadPathLog paths;
    // A start offset is passed only for Resume; every other edge sends from the beginning.
    const bool ok = ftp->UploadFile(local, remote, 1, start > 0 ? std::optional<qint64>(start) : std::nullopt);
    QCOMPARE(paths.take(), QStringList{QStringLiteral("sendfile")});
    QVERIFY(changed);
    QVERIFY(!recorder.uploads.isEmpty());
    // Progress counts include the skipped prefix, so even the first Resume report is above
    // 3145729.
    QVERIFY(recorder.uploads.first() > start);
    switch (Edge(edge)) {
    case Edge::Whole:
    case Edge::Resume:
    case Edge::Grow:  // the length it had when the send began, as the server was told nothing else
        QVERIFY2(ok, qPrintable(ftp->GetFtpErrorDescription()));
        QCOMPARE(recorder.uploads.last(), qint64(data.size()));
        QCOMPARE(sha256(srv->readFile(remote)), sha256(data));
        break;
    case Edge::Cancel:
        QVERIFY(!ok);
        QVERIFY2(cancelled, qPrintable(ftp->GetFtpErrorDescription()));
        QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorTransferAborted));
        QVERIFY(recorder.uploads.last() < qint64(data.size()));
        break;
    case Edge::Shrink:
        QVERIFY(!ok);
        // A file that shrinks under the send ends as a local-file error, not as a short upload.
        QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorLocalFile));
        QVERIFY(recorder.uploads.last() < qint64(data.size()));
        break;
    }
    // The session goes on: the next upload of the same file arrives whole.
    QVERIFY(writeLocal(local, data));
    QVERIFY2(ftp->UploadFile(local, remote, 1, std::nullopt), qPrintable(ftp->GetFtpErrorDescription()));
    QCOMPARE(paths.take(), QStringList{QStringLiteral("sendfile")});
    QCOMPARE(sha256(srv->readFile(remote)), sha256(data));
    QVERIFY(ftp->CloseConnection());
}

void TestFtpSendfile::asciiReadsAndWrites_data()
{
    AddRealServerRows(true);
}

void TestFtpSendfile::asciiReadsAndWrites()
{
    QFETCH(int, kind);
    QFETCH(bool, passive);
    auto found = m_servers.find(kind);
    if (found == m_servers.end())
        QSKIP(qPrintable(m_unavailable[kind]));
    RealFtpServer *srv = found->second.get();
    QByteArray text;
    // Appends lines of the form "line N\r\n" until the text reaches at least 300000 bytes; the
    // remote side is then only checked for being non-empty, not compared by hash.
    for (int i = 0; text.size() < 300000; ++i)
        text += "line " + QByteArray::number(i) + "\r\n";
    const QString local = m_dir.filePath(QStringLiteral("text.txt"));
    QVERIFY(writeLocal(local, text));
    bool loggedInOk = false;
    auto ftp = loggedIn(*srv, passive, &loggedInOk);
    QVERIFY2(loggedInOk, qPrintable(ftp->GetFtpErrorDescription()));
    UploadPathLog paths;
    const QString remote = QStringLiteral("/t/text-%1.txt").arg(passive ? "p" : "a");
    QVERIFY2(ftp->UploadFile(local, remote, 0, std::nullopt), qPrintable(ftp->GetFtpErrorDescription()));
    // A text-mode upload must take the read-and-write path, never the sendfile one.
    QCOMPARE(paths.take(), QStringList{QStringLiteral("read and write")});
    QVERIFY(!srv->readFile(remote).isEmpty());
    QVERIFY(ftp->CloseConnection());
}

QTEST_GUILESS_MAIN(TestFtpSendfile)
#include "test_ftp_sendfile.moc"
