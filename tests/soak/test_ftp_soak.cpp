// Many uploads and downloads back to back in one process against vsftpd, alternating
// active and passive, each on a new connection as the window makes them: every file
// arrives byte-identical, and open handles and resident memory stay flat.
// TOVALI_SOAK_COUNT sets the number of transfers (default 60, at least 40; bench/soak.sh
// runs 300).
#include "ftp/CFtpConnection.h"
#include "tests/fixtures/ftp/FtpTestSupport.h"
#include "tests/fixtures/ftp/ProcessCensus.h"
#include "tests/fixtures/RealFtpServer.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer holds freed blocks in a quarantine of up to 256 MiB, which the resident size
// would count as growth; a small one keeps the check about our memory.
extern "C" const char *__asan_default_options()
{
    return "quarantine_size_mb=1";
}
#endif

namespace {

constexpr qint64 kMaxSize = 8 * 1024 * 1024;
constexpr qint64 kRssGrowthLimitKiB = 8 * 1024;   // a leak check, not a measurement

// Random bytes, quickly: whole words from a seeded generator.
QByteArray randomBytes(qint64 size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    const qint64 words = size / 4;
    generator.fillRange(reinterpret_cast<quint32 *>(data.data()), words);
    for (qint64 i = words * 4; i < size; ++i)
        data[i] = char(generator.bounded(256));
    return data;
}

// Mostly random sizes up to 8 MiB, with the edges (empty, one piece, a piece and a byte,
// the largest) coming round regularly.
qint64 sizeOf(int index, QRandomGenerator &generator)
{
    switch (index % 25) {
    case 0:
        return 0;
    case 5:
        return 4096;
    case 10:
        return 4097;
    case 15:
        return kMaxSize;
    default:
        return qint64(generator.bounded(quint32(kMaxSize + 1)));
    }
}

struct Checkpoint
{
    int index;
    int fds;
    int sockets;
    qint64 rssKiB;
};

}  // namespace

class TestFtpSoak : public QObject
{
    Q_OBJECT

private slots:
    void soak();
};

void TestFtpSoak::soak()
{
    QString why;
    if (!RealFtpServer::available(RealFtpServer::Kind::Vsftpd, &why))
        QSKIP(qPrintable(why));
    RealFtpServer server(RealFtpServer::Kind::Vsftpd);
    QVERIFY2(server.start(&why), qPrintable(why));
    QVERIFY(server.makeDir(QStringLiteral("/soak")));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    bool ok = false;
    int count = qEnvironmentVariableIntValue("TOVALI_SOAK_COUNT", &ok);
    if (!ok || count <= 0)
        count = 60;
    // Memory settles once the largest file (the 15th) has been through: flat from the 50th
    // transfer on, or from half way in a short run of at least 40.
    count = qMax(count, 40);
    const int baselineIndex = qMin(50, count / 2);
    const QString up = dir.filePath(QStringLiteral("up.bin"));
    const QString down = dir.filePath(QStringLiteral("down.bin"));
    QRandomGenerator sizes(20261213);
    QList<Checkpoint> checkpoints;
    qint64 bytesUp = 0;
    qint64 bytesDown = 0;
    qint64 msUp = 0;
    qint64 msDown = 0;

    for (int index = 1; index <= count; ++index) {
        const qint64 size = sizeOf(index, sizes);
        const bool passive = index % 2 == 0;
        const QByteArray data = randomBytes(size, quint32(index));
        const QByteArray hash = sha256(data);
        QVERIFY(writeLocal(up, data));
        const QString remote = QStringLiteral("/soak/f%1.bin").arg(index);
        const QString tag = QStringLiteral("transfer %1 (%2 bytes, %3)")
                                .arg(index).arg(size).arg(passive ? QStringLiteral("passive") : QStringLiteral("active"));

        bool loggedIn = false;
        auto ftp = LoggedInTo(server, passive, &loggedIn, 30);
        QVERIFY2(loggedIn, qPrintable(tag + QStringLiteral(": ") + ftp->GetFtpErrorDescription()));
        QElapsedTimer clock;
        clock.start();
        QVERIFY2(ftp->UploadFile(up, remote, 1, 0), qPrintable(tag + QStringLiteral(": ") + ftp->GetFtpErrorDescription()));
        msUp += clock.restart();
        QVERIFY2(ftp->DownloadFile(remote, down, 1), qPrintable(tag + QStringLiteral(": ") + ftp->GetFtpErrorDescription()));
        msDown += clock.elapsed();
        bytesUp += size;
        bytesDown += size;
        QVERIFY2(sha256(server.readFile(remote)) == hash, qPrintable(tag + QStringLiteral(": the server's copy differs")));
        QVERIFY2(fileSha256(down) == hash, qPrintable(tag + QStringLiteral(": the downloaded copy differs")));
        QVERIFY(ftp->DeleteFile(remote));
        // Mostly released without QUIT, as the window does; now and then closed properly.
        if (index % 3 == 0)
            QVERIFY(ftp->CloseConnection());
        ftp.reset();

        if (index == baselineIndex || index % 50 == 0 || index == count) {
            // Sockets closed on the last pass are freed on the next one.
            QTest::qWait(50);
            const ProcessCensus census = ProcessCensus::take();
            checkpoints.append({index, census.total, census.sockets, ProcessCensus::residentKiB()});
            qInfo("SOAK transfer %d: fds %d, sockets %d, VmRSS %lld KiB", index, census.total, census.sockets,
                  checkpoints.last().rssKiB);
        }
    }

    const double seconds = (msUp + msDown) / 1000.0;
    qInfo("SOAK %d transfers, %.1f MiB each way; upload %.0f MB/s, download %.0f MB/s, %.1f s in transfers",
          count, bytesUp / 1048576.0, msUp > 0 ? bytesUp / 1e3 / msUp : 0.0, msDown > 0 ? bytesDown / 1e3 / msDown : 0.0,
          seconds);

    const auto baseline = std::find_if(checkpoints.cbegin(), checkpoints.cend(),
                                       [&](const Checkpoint &c) { return c.index == baselineIndex; });
    QVERIFY(baseline != checkpoints.cend());
    const Checkpoint &last = checkpoints.last();
    QCOMPARE(last.fds, baseline->fds);
    QCOMPARE(last.sockets, baseline->sockets);
    QVERIFY2(last.rssKiB - baseline->rssKiB < kRssGrowthLimitKiB,
             qPrintable(QStringLiteral("VmRSS grew from %1 KiB to %2 KiB").arg(baseline->rssKiB).arg(last.rssKiB)));
}

QTEST_GUILESS_MAIN(TestFtpSoak)
#include "test_ftp_soak.moc"
