// Transfers through a proxy that cuts data connections at random points (the server sees a
// clean end, the client a reset), stalls and slows them: no transfer may be reported done
// unless the other side holds exactly the file. And protected (TLS) data connections that
// end without the TLS close or carry clear text before their handshake.
// The seeded loop's long form (`transfers` per row, faults drawn from the seed) is
// bench/fault-loop.sh (TOVALI_FAULT_LOOP=long); the tests run its short form, every fault
// taken in turn in each direction.
#include "ftp/CFtpConnection.h"
#include "ftp/CFtpFiles.h"
#include "tests/fixtures/PythonPeer.h"
#include "tests/fixtures/RealFtpServer.h"
#include "tests/fixtures/ftp/FtpTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Kind = RealFtpServer::Kind;

namespace {

// In the short form, the run makes 2 × 4 = 8 transfers: each fault once in each direction.
constexpr int FaultKinds = 4;  // none, cut, stall, slow

// Keeps the trimmed lines from the proxy's output that begin with "FAULT ".
QList<QByteArray> faultLines(const QByteArray &said)
{
    QList<QByteArray> lines;
    for (const QByteArray &line : said.split('\n')) {
        if (line.startsWith("FAULT "))
            lines << line.trimmed();
    }
    return lines;
}

// Draws size / 4 + 1 words, so there are always enough bytes. For size 10, that is 3 words (12
// bytes), of which the first 10 are used.
QByteArray randomBytes(QRandomGenerator &random, qsizetype size)
{
    QList<quint32> words(size / 4 + 1);
    random.fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.constData()), size);
}

}  // namespace

class TestFtpFaultProxy : public QObject
{
    Q_OBJECT

private slots:
    void noFalseSuccess_data();
    void noFalseSuccess();
    void protectedDataEnds_data();
    void protectedDataEnds();
};

// The seed is a string because it goes to the proxy as an argument, and toUInt turns it into the
// seed for the local generator.
void TestFtpFaultProxy::noFalseSuccess_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("seed");
    QTest::addColumn<int>("transfers");
    QTest::newRow("pyftpdlib seed 1") << int(Kind::Pyftpdlib) << QStringLiteral("1") << 100;
    QTest::newRow("pyftpdlib seed 2") << int(Kind::Pyftpdlib) << QStringLiteral("2") << 100;
    QTest::newRow("vsftpd seed 3") << int(Kind::Vsftpd) << QStringLiteral("3") << 100;
}

void TestFtpFaultProxy::noFalseSuccess()
{
    QFETCH(int, kind);
    QFETCH(QString, seed);
    QFETCH(int, transfers);
    QString why;
    // Skips the row, giving the reason, when this server kind is not available here.
    if (!RealFtpServer::available(Kind(kind), &why))
        QSKIP(qPrintable(why));
    const bool longForm = qEnvironmentVariable("TOVALI_FAULT_LOOP") == QLatin1String("long");
    // The short form ignores the row's count and runs exactly 8 transfers.
    if (!longForm)
        transfers = 2 * FaultKinds;  // each fault once each way
    qInfo("seed %s, %d transfers, faults %s", qPrintable(seed), transfers, longForm ? "drawn" : "in turn");
    RealFtpServer server{Kind(kind)};
    QVERIFY2(server.start(&why), qPrintable(why));
    QVERIFY(server.makeDir(QStringLiteral("/f")));
    PythonPeer proxy;
    QStringList arguments{QString::number(server.port()), seed};
    if (!longForm)
        arguments << QStringLiteral("cover");
    QVERIFY2(proxy.start(QStringLiteral("ftp_fault_proxy.py"), arguments, &why), qPrintable(why));
    QTemporaryDir local;
    QVERIFY(local.isValid());

    // The same seed fixes the file sizes and contents, so a row repeats exactly.
    QRandomGenerator random(seed.toUInt());
    int done = 0;
    int failed = 0;
    QStringList falseSuccesses;
    for (int i = 0; i < transfers; ++i) {
        // Even-numbered transfers upload and odd ones download: 4 of each in the short form.
        const bool upload = i % 2 == 0;
        // In turn, the fault falls in the first 256 KiB: every file is longer.
        const QByteArray contents = randomBytes(random, longForm ? 1024 + random.bounded(768 * 1024)
                                                                 : 257 * 1024 + random.bounded(512 * 1024));
        const QString remote = QStringLiteral("/f/t%1.bin").arg(i);
        const QString path = local.filePath(QStringLiteral("t%1.bin").arg(i));
        if (upload) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size());
        } else {
            QVERIFY(server.writeFile(remote, contents));
        }
        // A new client for each transfer. Its port is then changed so that it talks to the proxy
        // rather than the server.
        const auto client = ClientFor(server, true, 4);
        CFtpConnection &ftp = *client;
        ftp.setPort(proxy.port());  // through the proxy
        QVERIFY2(ftp.Connect(), qPrintable(ftp.GetFtpErrorDescription()));
        const bool ok = upload ? ftp.UploadFile(path, remote, 1) : ftp.DownloadFile(remote, path, 1);
        // The connection is dropped whatever the result, before the contents are checked.
        ftp.BreakeConnection();
        // A reported failure is fine here. Only a reported success is checked against the other
        // side.
        if (!ok) {
            ++failed;
            continue;
        }
        ++done;
        QByteArray other;
        if (upload) {
            other = server.readFile(remote);
        } else {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                other = file.readAll();
        }
        // Reported done but not identical: recorded with both sizes and failed at the end.
        if (other != contents)
            falseSuccesses << QStringLiteral("%1 %2: %3 of %4 bytes")
                                  .arg(upload ? QStringLiteral("upload") : QStringLiteral("download"))
                                  .arg(i)
                                  .arg(other.size())
                                  .arg(contents.size());
    }
    qInfo("%d transfers: %d reported done, %d failed", transfers, done, failed);
    QVERIFY2(falseSuccesses.isEmpty(), qPrintable(QStringLiteral("reported done but not whole: ")
                                                  + falseSuccesses.join(QStringLiteral("; "))));
    // The proxy really cut some, and left others whole.
    QVERIFY(failed > 0);
    QVERIFY(done > 0);
    if (longForm)
        return;
    // Every fault came each way: one data connection per transfer, uploads first.
    QList<QByteArray> faults;
    // The proxy's output may lag behind the last transfer, so this polls until every fault line
    // has arrived.
    QTRY_VERIFY((faults = faultLines(proxy.said())).size() >= transfers);
    QCOMPARE(int(faults.size()), transfers);
    QSet<QByteArray> seen;
    for (const QByteArray &line : std::as_const(faults)) {
        const QList<QByteArray> words = line.split(' ');  // FAULT <n> <kind> <offset>
        QCOMPARE(words.size(), 4);
        // Data connection n is odd for uploads because each run starts with an upload. The key
        // pairs direction with fault kind, so 8 distinct keys mean every fault came each way.
        seen.insert((words.at(1).toInt() % 2 == 1 ? "upload " : "download ") + words.at(2));
    }
    QCOMPARE(int(seen.size()), 2 * FaultKinds);
}

// Three modes each for a listing and a download. Code 0 means the operation must succeed. Any
// other code is the error it must report.
void TestFtpFaultProxy::protectedDataEnds_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("listing");
    QTest::addColumn<int>("code");  // 0: succeeds
    for (bool listing : {false, true}) {
        const char *what = listing ? "listing" : "download";
        QTest::addRow("%s, whole with the TLS close", what) << "whole" << listing << 0;
        QTest::addRow("%s, ended without the TLS close", what) << "no-close-notify" << listing << int(FtpErrorPartialFile);
        QTest::addRow("%s, clear text before the handshake", what)
            << "clear-before-handshake" << listing << int(FtpErrorTls);
    }
}

void TestFtpFaultProxy::protectedDataEnds()
{
    QFETCH(QString, mode);
    QFETCH(bool, listing);
    QFETCH(int, code);
    if (!CSocketObject::TlsSupported())
        QSKIP("no TLS here");
    QString why;
    const QString certificates = TestCertificatesDir(&why);
    QVERIFY2(!certificates.isEmpty(), qPrintable(why));
    PythonPeer peer;
    QVERIFY2(peer.start(QStringLiteral("tls_ftp_peer.py"),
                        {mode, certificates + QStringLiteral("/server.pem"), certificates + QStringLiteral("/server.key")},
                        &why),
             qPrintable(why));
    QTemporaryDir local;
    QVERIFY(local.isValid());
    const QString path = local.filePath(QStringLiteral("f.bin"));
    CFtpConnection ftp;
    ftp.setFtpServer(QStringLiteral("127.0.0.1"));
    ftp.setPort(peer.port());
    ftp.setUserName(QStringLiteral("bob"));
    ftp.setPassword(QStringLiteral("secret"));
    ftp.setTimeout(10);
    ftp.setPassiveMode(true);
    // TLS is required, and Encrypted confirms that the control connection is protected before any
    // data moves.
    ftp.setTls(CFtpConnection::TlsPolicy::Required);
    ftp.setCaFile(certificates + QStringLiteral("/ca.pem"));
    QVERIFY2(ftp.Connect(), qPrintable(ftp.GetFtpErrorDescription()));
    QVERIFY(ftp.Encrypted());
    bool ok = false;
    CFtpFiles *files = nullptr;
    if (listing)
        ok = ftp.EnumFiles(files);
    else
        ok = ftp.DownloadFile(QStringLiteral("f.bin"), path, 1);
    // Takes ownership whether or not the listing set files. A null pointer leaves owned empty.
    const std::unique_ptr<CFtpFiles> owned(files);
    // Success must match the row exactly: ok exactly when code is 0.
    QVERIFY2(ok == (code == 0), qPrintable(ftp.GetFtpErrorDescription()));
    if (code != 0)
        QCOMPARE(ftp.FtpGetLastError(), code);
    if (listing && ok)
        QCOMPARE(owned->Count(), 2000);
    if (!listing) {
        QFile file(path);
        const QByteArray arrived = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        // No injected clear text may reach the file, in any mode.
        QVERIFY(!arrived.contains("INJECTED"));
        if (ok)
            QCOMPARE(arrived.size(), 100000);
        // After a data connection ends without the TLS close, the 1000 bytes received are kept on
        // disk for a resume.
        if (mode == QLatin1String("no-close-notify"))
            QCOMPARE(arrived.size(), 1000);  // kept for a resume
    }
}

QTEST_MAIN(TestFtpFaultProxy)
#include "test_ftp_fault_proxy.moc"
