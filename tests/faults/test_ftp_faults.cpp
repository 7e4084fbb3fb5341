// CFtpConnection when things go wrong: servers killed mid-transfer, peers that close,
// fall silent, trickle or send 421 on their own, a stalled data connection, a full disk.
// Each call must end within its time-out (at once when the connection is gone) with the
// right code, hold no socket or file afterwards, and a new connection must work again.
#include "ftp/CFtpConnection.h"
#include "tests/fixtures/ftp/FtpTestSupport.h"
#include "tests/fixtures/ftp/ProcessCensus.h"
#include "tests/fixtures/PythonPeer.h"
#include "tests/fixtures/RealFtpServer.h"
#include "tests/fixtures/ScriptedFtpServer.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <map>
#include <memory>

using Kind = RealFtpServer::Kind;

namespace {

// One of the misbehaving peers of fault_ftp_peer.py: `faulty` sessions misbehave, each
// piece after `gapMs`.
bool startFaultPeer(PythonPeer &peer, const QString &mode, int faulty, int gapMs, QString *why)
{
    // The script gets three arguments in this order: the mode, the number of faulty sessions and
    // the gap in milliseconds. For example, "silent", 1, 0 becomes silent 1 0. The result is
    // peer.start's own, and the reason is left in why when it fails.
    return peer.start(QStringLiteral("fault_ftp_peer.py"), {mode, QString::number(faulty), QString::number(gapMs)},
                      why);
}

// Outcome holds what one timed call gave back: the call's own bool, the connection's last error
// code and description read just after it, and the elapsed wall time in milliseconds.
struct Outcome
{
    bool ok = false;
    int code = 0;
    QString text;
    qint64 ms = 0;
};

// client builds a client with every setting filled in but does not connect; nothing goes over the
// network until Connect. Active mode is used unless passive is given. The tests compare Timeout()
// * 1000 against milliseconds, so timeout counts seconds.
std::unique_ptr<CFtpConnection> client(const QString &host, quint16 port, const QString &user,
                                       const QString &password, qint16 timeout, bool passive = false)
{
    auto ftp = std::make_unique<CFtpConnection>();
    ftp->setFtpServer(host);
    ftp->setPort(port);
    ftp->setUserName(user);
    ftp->setPassword(password);
    ftp->setTimeout(timeout);
    ftp->setPassiveMode(passive);
    return ftp;
}

// timed runs call exactly once and stops the clock before reading the error code and text. Those
// fields are read even when the call succeeds, so on success they hold whatever the connection
// reports at that moment.
template <typename F>
Outcome timed(CFtpConnection &ftp, F call)
{
    QElapsedTimer clock;
    clock.start();
    Outcome outcome;
    outcome.ok = call();
    outcome.ms = clock.elapsed();
    outcome.code = ftp.FtpGetLastError();
    outcome.text = ftp.GetFtpErrorDescription();
    return outcome;
}

// report writes one log line per scenario, so the times and codes show in the test output even
// when every check passes.
void report(const char *scenario, const Outcome &outcome)
{
    qInfo("SCENARIO %s: %s, code %d (%s), %lld ms", scenario, outcome.ok ? "true" : "false", outcome.code,
          qPrintable(outcome.text), outcome.ms);
}

// Sockets back to where they were and no file left open: closed sockets are freed on a
// later pass of the event loop, so give it a moment.
#define VERIFY_NOTHING_HELD(before)                                                                 \
    do {                                                                                            \
        QTRY_COMPARE_WITH_TIMEOUT(ProcessCensus::take().sockets, (before).sockets, 5000);           \
        QCOMPARE(ProcessCensus::take().files, (before).files);                                      \
        QVERIFY2(ProcessCensus::take().total <= (before).total, qPrintable(ProcessCensus::take().describe())); \
    } while (false)

}  // namespace

// Each slot causes one fault and checks the failing call's result, code and duration. It then
// checks recovery with a fresh connection or session, and checks that the process holds no more
// sockets or files than it did before.
class TestFtpFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    // AddRealServerRows supplies the kind and passive columns that the killed-server slots fetch,
    // giving one row per server kind and mode.
    void serverKilledDuringUpload_data() { addServersAndModes(); }
    void serverKilledDuringUpload();
    void serverKilledDuringDownload_data() { addServersAndModes(); }
    void serverKilledDuringDownload();
    void controlClosedAfterGreeting();
    void unsolicited421BetweenCommands();
    void peerNeverSpeaks();
    void trickledReply_data();
    void trickledReply();
    void dataConnectionStalls_data();
    void dataConnectionStalls();
    void downloadTargetDiskFull_data();
    void downloadTargetDiskFull();
    void downloadToAlwaysFullDevice_data();
    void downloadToAlwaysFullDevice();

private:
    void addServersAndModes();
    // When a kind could not start, server asks QtTest to skip and returns null. qSkip alone does
    // not leave the slot, so every caller must return at once on null.
    RealFtpServer *server(int kind);
    RealFtpServer *anyServer();
    std::unique_ptr<CFtpConnection> connected(RealFtpServer *srv, bool passive, qint16 timeout = 20);
    void roundTripWorks(RealFtpServer *srv, bool passive);
    void peerSessionWorks(quint16 port);
    void downloadElsewhereWorks(RealFtpServer *srv, const QString &remote, const QByteArray &expected);

    // The servers that started are kept by kind. For kinds that are not here, m_unavailable holds
    // the reason, which server() shows as the skip message.
    std::map<int, std::unique_ptr<RealFtpServer>> m_servers;
    std::map<int, QString> m_unavailable;
    // m_dir is the scratch folder for local upload and download files, and lasts for the whole
    // test case.
    QTemporaryDir m_dir;
};

void TestFtpFaults::initTestCase()
{
    // The servers start once for the whole case, all under the remote root /f that every remote
    // path below uses; the kill tests restart the one they killed.
    QVERIFY(m_dir.isValid());
    QString why;
    QVERIFY2(StartRealFtpServers(QStringLiteral("/f"), m_servers, m_unavailable, &why), qPrintable(why));
    // Qt opens a few handles of its own on first use; let them exist before counting.
    if (RealFtpServer *srv = anyServer())
        roundTripWorks(srv, true);
}

void TestFtpFaults::cleanupTestCase()
{
    // This destroys every server object here, before the test object and its scratch folder go
    // away.
    m_servers.clear();
}

void TestFtpFaults::addServersAndModes()
{
    AddRealServerRows(true);
}

RealFtpServer *TestFtpFaults::server(int kind)
{
    // This is a lookup only; a kind that is missing counts as unavailable rather than being
    // started here.
    auto it = m_servers.find(kind);
    if (it == m_servers.end()) {
        QTest::qSkip(qPrintable(m_unavailable[kind]), __FILE__, __LINE__);
        return nullptr;
    }
    return it->second.get();
}

RealFtpServer *TestFtpFaults::anyServer()
{
    // anyServer returns the server with the lowest kind key, because std::map iterates in key
    // order. It returns null only when no server started.
    for (auto &entry : m_servers)
        return entry.second.get();
    return nullptr;
}

std::unique_ptr<CFtpConnection> TestFtpFaults::connected(RealFtpServer *srv, bool passive, qint16 timeout)
{
    // LoggedInTo gives null when it cannot log in, which is why every caller checks the pointer
    // with QVERIFY. The default time-out here is 20 seconds.
    return LoggedInTo(*srv, passive, nullptr, timeout);
}

// A fresh connection uploads and downloads a small file correctly.
void TestFtpFaults::roundTripWorks(RealFtpServer *srv, bool passive)
{
    // This is 50000 bytes of pattern data. The same local and remote names are overwritten on each
    // call, so repeated round trips never pile up files.
    const QByteArray data = patternBytes(50000, 3);
    const QString up = m_dir.filePath(QStringLiteral("next-up.bin"));
    const QString down = m_dir.filePath(QStringLiteral("next-down.bin"));
    QVERIFY(writeLocal(up, data));
    auto ftp = connected(srv, passive);
    QVERIFY2(ftp, "the next connection failed");
    QVERIFY2(ftp->UploadFile(up, QStringLiteral("/f/next.bin"), 1, 0), qPrintable(ftp->GetFtpErrorDescription()));
    // The bytes the server stored are checked through readFile, not only the client's return
    // value, before the download is tried.
    QCOMPARE(sha256(srv->readFile(QStringLiteral("/f/next.bin"))), sha256(data));
    QVERIFY2(ftp->DownloadFile(QStringLiteral("/f/next.bin"), down, 1), qPrintable(ftp->GetFtpErrorDescription()));
    QCOMPARE(fileSha256(down), sha256(data));
    QVERIFY(ftp->CloseConnection());
}

// A new connection downloads the file to a folder with room.
void TestFtpFaults::downloadElsewhereWorks(RealFtpServer *srv, const QString &remote, const QByteArray &expected)
{
    // The local target lies in m_dir, away from any full disk. The remote file must still hold
    // exactly the expected bytes after the failed download.
    const QString elsewhere = m_dir.filePath(QStringLiteral("elsewhere.bin"));
    auto ftp = connected(srv, false);
    QVERIFY2(ftp, "the next connection failed");
    QVERIFY2(ftp->DownloadFile(remote, elsewhere, 1), qPrintable(ftp->GetFtpErrorDescription()));
    QCOMPARE(fileSha256(elsewhere), sha256(expected));
    QVERIFY(ftp->CloseConnection());
}

// The peer's connections after the faulty ones are plain sessions.
void TestFtpFaults::peerSessionWorks(quint16 port)
{
    // The client uses a 5-second time-out against the same peer. Each fault peer here is started
    // with one faulty session, so this later session is plain, which shows that both the peer and
    // a new client still work.
    auto ftp = client(QStringLiteral("127.0.0.1"), port, QStringLiteral("u"), QStringLiteral("p"), 5);
    QVERIFY2(ftp->Connect(), qPrintable(ftp->GetFtpErrorDescription()));
    QVERIFY(ftp->SetCurrentDirectory(QStringLiteral("d")));
    QVERIFY(ftp->CloseConnection());
}

// SIGKILL to the server while the upload runs: both connections drop without a word.
void TestFtpFaults::serverKilledDuringUpload()
{
    QFETCH(int, kind);
    QFETCH(bool, passive);
    RealFtpServer *srv = server(kind);
    if (!srv)
        return;
    const QString local = m_dir.filePath(QStringLiteral("kill-up.bin"));
    // The file is 32 MiB, so the upload is still running when the kill fires at 1 MiB.
    QVERIFY(writeLocal(local, patternBytes(32 * 1024 * 1024, 5)));
    // The census is taken before connecting, so the final comparison covers the sockets this
    // connection opened.
    const ProcessCensus before = ProcessCensus::take();
    {
        auto ftp = connected(srv, passive);
        QVERIFY(ftp);
        QVERIFY(ProcessCensus::take().sockets > before.sockets);   // the census sees the connection
        bool killed = false;
        connect(ftp.get(), &CFtpConnection::UploadProgress, ftp.get(), [&](qint64 sent) {
            // The flag makes sure the kill is queued only once, even though progress signals keep
            // arriving after 1 MiB.
            if (!killed && sent >= 1024 * 1024) {
                killed = true;
                // A zero-delay single shot runs the kill on a later pass of the event loop,
                // outside the progress signal handler that is running now.
                QTimer::singleShot(0, srv, &RealFtpServer::kill);
            }
        });
        const Outcome outcome = timed(*ftp, [&] { return ftp->UploadFile(local, QStringLiteral("/f/killed.bin"), 1, 0); });
        report(QTest::currentDataTag(), outcome);
        QVERIFY(killed);
        QVERIFY(!outcome.ok);
        // Gone at once: aborted or reset, never the time-out.
        QVERIFY2(outcome.code == FtpErrorConnectionAborted || outcome.code == FtpErrorConnectionReset, qPrintable(QString::number(outcome.code)));
        // With the default 20-second time-out the bound is 20000 ms, so a call that waited out the
        // time-out would fail this check.
        QVERIFY(outcome.ms < ftp->Timeout() * 1000);
        QCOMPARE(ftp->Busy(), false);
        // The connection is gone: the next command fails at once, no crash.
        const Outcome later = timed(*ftp, [&] { return ftp->CreateDirectory(QStringLiteral("/f/after")); });
        QVERIFY(!later.ok);
        QVERIFY(later.code != FtpErrorTimeout);
    }
    // By this point the client has been destroyed. The server must have died from the kill rather
    // than being stopped by anything the client did.
    QVERIFY(!srv->isRunning());
    QString why;
    QVERIFY2(srv->start(&why), qPrintable(why));
    // The round trip runs on the restarted server of the same kind and mode. The socket check
    // comes after it, so the sockets of this new connection must be freed as well.
    roundTripWorks(srv, passive);
    VERIFY_NOTHING_HELD(before);
}

void TestFtpFaults::serverKilledDuringDownload()
{
    QFETCH(int, kind);
    QFETCH(bool, passive);
    RealFtpServer *srv = server(kind);
    if (!srv)
        return;
    // The remote file is written before the census, so the server's own handles for it are counted
    // in before.
    QVERIFY(srv->writeFile(QStringLiteral("/f/big.bin"), patternBytes(32 * 1024 * 1024, 6)));
    const QString local = m_dir.filePath(QStringLiteral("kill-down.bin"));
    const ProcessCensus before = ProcessCensus::take();
    {
        auto ftp = connected(srv, passive);
        QVERIFY(ftp);
        bool killed = false;
        // The slot is connected with the client as context, so the connection lasts no longer than
        // the client does.
        connect(ftp.get(), &CFtpConnection::DownloadProgress, ftp.get(), [&](qint64 received) {
            if (!killed && received >= 1024 * 1024) {
                killed = true;
                QTimer::singleShot(0, srv, &RealFtpServer::kill);
            }
        });
        const Outcome outcome = timed(*ftp, [&] { return ftp->DownloadFile(QStringLiteral("/f/big.bin"), local, 1); });
        report(QTest::currentDataTag(), outcome);
        QVERIFY(killed);
        QVERIFY(!outcome.ok);   // a part of the file is never reported as the file
        QVERIFY2(outcome.code == FtpErrorConnectionAborted || outcome.code == FtpErrorConnectionReset, qPrintable(QString::number(outcome.code)));
        QVERIFY(outcome.ms < ftp->Timeout() * 1000);
        QCOMPARE(ftp->Busy(), false);
    }
    QVERIFY(!srv->isRunning());
    QString why;
    QVERIFY2(srv->start(&why), qPrintable(why));
    roundTripWorks(srv, passive);
    VERIFY_NOTHING_HELD(before);
}

void TestFtpFaults::controlClosedAfterGreeting()
{
    PythonPeer peer;
    QString why;
    // Only the first session closes after the greeting; peerSessionWorks later gets the second,
    // plain session.
    QVERIFY2(startFaultPeer(peer, QStringLiteral("greet-close"), 1, 0, &why), qPrintable(why));
    const ProcessCensus before = ProcessCensus::take();
    {
        auto ftp = client(QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("u"), QStringLiteral("p"), 20);
        // Connect must notice the close and return well within the 20-second time-out.
        const Outcome outcome = timed(*ftp, [&] { return ftp->Connect(); });
        report("control closed after greeting", outcome);
        QVERIFY(!outcome.ok);
        QVERIFY2(outcome.code != FtpErrorTimeout, "waited for the time-out on a closed connection");
        QVERIFY(outcome.ms < ftp->Timeout() * 1000);
        QCOMPARE(ftp->Busy(), false);
    }
    peerSessionWorks(peer.port());
    VERIFY_NOTHING_HELD(before);
}

void TestFtpFaults::unsolicited421BetweenCommands()
{
    PythonPeer peer;
    QString why;
    QVERIFY2(startFaultPeer(peer, QStringLiteral("unsolicited-421"), 1, 0, &why), qPrintable(why));
    const ProcessCensus before = ProcessCensus::take();
    {
        auto ftp = client(QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("u"), QStringLiteral("p"), 20);
        FtpRecorder recorder;
        recorder.attach(ftp.get());
        QVERIFY(ftp->Connect());
        // The socket count going up shows that the census sees the control connection, so the
        // final comparison proves it was freed.
        QVERIFY(ProcessCensus::take().sockets > before.sockets);
        // This waits until the peer's unsolicited 421 shows up in the transcript.
        // SetCurrentDirectory is therefore sent after it and does not race it.
        QTRY_VERIFY(recorder.transcript().contains(QStringLiteral("421 Service not available")));
        const Outcome outcome = timed(*ftp, [&] { return ftp->SetCurrentDirectory(QStringLiteral("d")); });
        report("unsolicited 421 between commands", outcome);
        QVERIFY(!outcome.ok);
        // The 421 must map to its own code and the fixed text, not to a generic read failure.
        QCOMPARE(outcome.code, int(FtpErrorServiceNotAvailable));
        QCOMPARE(outcome.text, QStringLiteral("Service not available, closing control connection."));
        QVERIFY(outcome.ms < ftp->Timeout() * 1000);
        // The connection is gone: later commands fail at once too.
        const Outcome later = timed(*ftp, [&] { return ftp->CreateDirectory(QStringLiteral("x")); });
        report("command after the 421", later);
        QVERIFY(!later.ok);
        QVERIFY(later.code != FtpErrorTimeout);
    }
    peerSessionWorks(peer.port());
    VERIFY_NOTHING_HELD(before);
}

void TestFtpFaults::peerNeverSpeaks()
{
    PythonPeer peer;
    QString why;
    QVERIFY2(startFaultPeer(peer, QStringLiteral("silent"), 1, 0, &why), qPrintable(why));
    const ProcessCensus before = ProcessCensus::take();
    {
        // The time-out is 2 seconds, so the bound checked below works out to (2 + 1) * 1000 + 5000
        // = 8000 ms.
        auto ftp = client(QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("u"), QStringLiteral("p"), 2);
        const Outcome outcome = timed(*ftp, [&] { return ftp->Connect(); });
        report("peer accepts and never speaks, Timeout 2", outcome);
        QVERIFY(!outcome.ok);
        // A peer that accepts but never sends anything is the one case in this slot that must end
        // in the time-out code.
        QCOMPARE(outcome.code, int(FtpErrorTimeout));
        // More than Timeout whole ticks end the wait: a bound, with room for a loaded machine.
        QVERIFY(outcome.ms < (ftp->Timeout() + 1) * 1000 + 5000);
        QCOMPARE(ftp->Busy(), false);
    }
    peerSessionWorks(peer.port());
    VERIFY_NOTHING_HELD(before);
}

void TestFtpFaults::trickledReply_data()
{
    // Each row gives the peer mode, the gap between bytes, the client time-out in seconds, and
    // whether Connect should come through whole.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<bool>("completes");
    // Pieces of an unfinished reply are no progress: a reply slower in total than the
    // time-out ends in a time-out (58); one that ends within it is read whole.
    QTest::newRow("greeting of 6 bytes, 1 byte a second, Timeout 3") << "trickle-greeting" << 1000 << 3 << false;
    QTest::newRow("greeting of 6 bytes, 1 byte a second, Timeout 8") << "trickle-greeting" << 1000 << 8 << true;
    QTest::newRow("PWD reply of 33 bytes, 1 byte per 150 ms, Timeout 1") << "trickle-pwd" << 150 << 1 << false;
    QTest::newRow("PWD reply of 33 bytes, 1 byte per 150 ms, Timeout 7") << "trickle-pwd" << 150 << 7 << true;
}

void TestFtpFaults::trickledReply()
{
    QFETCH(QString, mode);
    QFETCH(int, gapMs);
    QFETCH(int, timeout);
    QFETCH(bool, completes);
    PythonPeer peer;
    QString why;
    QVERIFY2(startFaultPeer(peer, mode, 1, gapMs, &why), qPrintable(why));
    const ProcessCensus before = ProcessCensus::take();
    {
        auto ftp = client(QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("u"), QStringLiteral("p"),
                          qint16(timeout));
        const Outcome outcome = timed(*ftp, [&] { return ftp->Connect(); });
        report(QTest::currentDataTag(), outcome);
        // In the trickle-pwd mode only the PWD reply is slow, so the greeting and login finish
        // normally. That decides both what the failing rows expect from Connect and whether the
        // directory is checked.
        const bool pwd = mode == QLatin1String("trickle-pwd");
        if (completes) {
            QVERIFY2(outcome.ok, qPrintable(outcome.text));
            if (pwd)
                QCOMPARE(ftp->CurrentDirectory(), QStringLiteral("/trickled dir"));
            QVERIFY(ftp->CloseConnection());
        } else {
            // The login stands after a PWD that timed out; the folder stays unknown.
            QCOMPARE(outcome.ok, pwd);
            QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorTimeout));
            QVERIFY(ftp->CurrentDirectory().isEmpty());
        }
    }
    peerSessionWorks(peer.port());
    VERIFY_NOTHING_HELD(before);
}

void TestFtpFaults::dataConnectionStalls_data()
{
    // Both transfer modes must end a stalled data connection the same way.
    QTest::addColumn<bool>("passive");
    QTest::newRow("active") << false;
    QTest::newRow("passive") << true;
}

// The data connection goes quiet half way: the download ends with the time-out, counted
// from the last byte, and leaves nothing open.
void TestFtpFaults::dataConnectionStalls()
{
    QFETCH(bool, passive);
    const QByteArray data = patternBytes(1024 * 1024, 9);
    const QString local = m_dir.filePath(QStringLiteral("stalled.bin"));
    const ProcessCensus before = ProcessCensus::take();
    {
        // The scripted server lives in its own scope, so its sockets are closed before the final
        // census.
        ScriptedFtpServer scripted;
        QVERIFY(scripted.listen());
        ScriptedFtpServer::Transfer stalled;
        stalled.data = data;
        // Half of 1 MiB is 524288 bytes; the last progress value reported must equal exactly that.
        stalled.stallAfter = data.size() / 2;
        scripted.setTransfer(stalled);
        {
            // This client uses a 2-second time-out, so the bound below is 8000 ms.
            auto ftp = ClientFor(scripted, 2);
            ftp->setPassiveMode(passive);
            QVERIFY(ftp->Connect());
            qint64 received = 0;
            // received keeps only the latest progress value, which is the count delivered before
            // the stall.
            connect(ftp.get(), &CFtpConnection::DownloadProgress, ftp.get(), [&](qint64 bytes) { received = bytes; });
            const Outcome outcome = timed(*ftp, [&] { return ftp->DownloadFile(QStringLiteral("s.bin"), local, 1); });
            report(QTest::currentDataTag(), outcome);
            QVERIFY(!outcome.ok);
            QCOMPARE(outcome.code, int(FtpErrorTimeout));
            QCOMPARE(received, qint64(data.size() / 2));
            QVERIFY(outcome.ms < (ftp->Timeout() + 1) * 1000 + 5000);
            QCOMPARE(ftp->Busy(), false);
        }
        // The next connection gets the whole file.
        ScriptedFtpServer::Transfer whole;
        whole.data = data;
        scripted.setTransfer(whole);
        // The second client uses ClientFor's default time-out. It downloads to the same local
        // path, so the half-written file from before is replaced.
        auto ftp = ClientFor(scripted);
        ftp->setPassiveMode(passive);
        QVERIFY(ftp->Connect());
        QVERIFY2(ftp->DownloadFile(QStringLiteral("s.bin"), local, 1), qPrintable(ftp->GetFtpErrorDescription()));
        QCOMPARE(fileSha256(local), sha256(data));
    }
    VERIFY_NOTHING_HELD(before);
}

void TestFtpFaults::downloadTargetDiskFull_data()
{
    QTest::addColumn<int>("size");
    // The disk mounted below is 1 MiB. Rows: 2 MiB onto an empty disk; 1000 bytes onto a full one;
    // 65636 bytes with 65536 free, so the last 100 bytes do not fit.
    QTest::addColumn<qint64>("leaveFree");   // bytes left free on the disk before the download; -1: all
    QTest::newRow("file larger than the disk") << 2 * 1024 * 1024 << qint64(-1);
    QTest::newRow("small file onto a full disk") << 1000 << qint64(0);
    QTest::newRow("last bytes beyond the free space") << 64 * 1024 + 100 << qint64(64 * 1024);
}

// The disk of the download target fills up: the download fails as a local error and says
// so, and the local file is closed (the disk unmounts).
void TestFtpFaults::downloadTargetDiskFull()
{
    QFETCH(int, size);
    QFETCH(qint64, leaveFree);
    RealFtpServer *srv = anyServer();
    if (!srv)
        QSKIP("no FTP server can run here");
    QTemporaryDir mountPoint;
    QVERIFY(mountPoint.isValid());
    QProcess mount;
    // A tmpfs of 1 MiB is mounted over the temporary folder, so a full disk can be reached without
    // touching any real one.
    mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                          QStringLiteral("size=1m"), QStringLiteral("tmpfs"), mountPoint.path()});
    if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here (needs root): ")
                         + QString::fromUtf8(mount.readAllStandardError()).trimmed()));
    // The lazy form (-l) detaches the file system even while something still holds a file on it.
    // The strict form fails in that case, and the end of the test relies on that.
    auto unmount = [&](bool lazy) {
        QStringList args;
        if (lazy)
            args << QStringLiteral("-l");
        args << mountPoint.path();
        QProcess umount;
        umount.start(QStringLiteral("umount"), args);
        return umount.waitForFinished(10000) && umount.exitStatus() == QProcess::NormalExit && umount.exitCode() == 0;
    };
    bool mounted = true;
    // The guard lazily unmounts on every way out, including a failed QVERIFY that returns early.
    // It does nothing once the strict unmount at the end has succeeded.
    auto guard = qScopeGuard([&] {
        if (mounted)
            unmount(true);
    });
    if (leaveFree >= 0) {
        // Fill the disk, then give back what the row leaves free.
        QFile filler(mountPoint.filePath(QStringLiteral("filler")));
        // The file is opened unbuffered, so each 4096-byte block reaches the disk at once. The
        // loop stops at the first short or failed write, which is when the disk is full.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
        filler.close();
        // Shrinking the filler gives back exactly leaveFree bytes, for example 65536 in the last
        // row. qMax keeps the new size from going below zero.
        QVERIFY(filler.resize(qMax<qint64>(0, filler.size() - leaveFree)));
    }
    const QByteArray data = patternBytes(size, 12);
    QVERIFY(srv->writeFile(QStringLiteral("/f/full.bin"), data));
    const QString local = mountPoint.filePath(QStringLiteral("full.bin"));
    // The census is taken after the filler is closed, so the disk setup adds nothing to the
    // counts.
    const ProcessCensus before = ProcessCensus::take();
    {
        auto ftp = connected(srv, true);
        QVERIFY(ftp);
        const Outcome outcome = timed(*ftp, [&] { return ftp->DownloadFile(QStringLiteral("/f/full.bin"), local, 1); });
        report(QTest::currentDataTag(), outcome);
        QVERIFY2(!outcome.ok, "a download that did not fit on the disk was reported as done");
        QCOMPARE(outcome.code, int(FtpErrorLocalFile));
        // The description must name the local file, so that a full disk is not reported as a
        // network or server problem.
        QVERIFY(outcome.text.contains(QStringLiteral("local file")));
        QVERIFY(outcome.ms < ftp->Timeout() * 1000);
        QCOMPARE(ftp->Busy(), false);
        // Whether the connection survives depends on the server's answer to the dropped
        // data connection (226, or 426, which closes it): only a new one is relied on.
    }
    // This runs before the census check, so any sockets or files the new download leaves behind
    // are caught too.
    downloadElsewhereWorks(srv, QStringLiteral("/f/full.bin"), data);
    VERIFY_NOTHING_HELD(before);
    // Nothing of ours holds a file on the disk any more.
    QVERIFY(unmount(false));
    mounted = false;
    // Once the disk is gone, a full round trip on the same server must still work.
    roundTripWorks(srv, false);
}

void TestFtpFaults::downloadToAlwaysFullDevice_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("1000 bytes") << 1000;
    QTest::newRow("2 MiB") << 2 * 1024 * 1024;
}

// The same without root: every write to /dev/full fails for want of space, small ones too.
void TestFtpFaults::downloadToAlwaysFullDevice()
{
    QFETCH(int, size);
    RealFtpServer *srv = anyServer();
    if (!srv)
        QSKIP("no FTP server can run here");
    // Systems without a writable /dev/full skip this test rather than fail it.
    if (!QFileInfo(QStringLiteral("/dev/full")).isWritable())
        QSKIP("/dev/full is not there");
    QVERIFY(srv->writeFile(QStringLiteral("/f/devfull.bin"), patternBytes(size, 13)));
    const ProcessCensus before = ProcessCensus::take();
    {
        auto ftp = connected(srv, false);
        QVERIFY(ftp);
        const Outcome outcome =
            timed(*ftp, [&] { return ftp->DownloadFile(QStringLiteral("/f/devfull.bin"), QStringLiteral("/dev/full"), 1); });
        report(QTest::currentDataTag(), outcome);
        QVERIFY2(!outcome.ok, "a download that was never written was reported as done");
        QCOMPARE(outcome.code, int(FtpErrorLocalFile));
        QCOMPARE(ftp->Busy(), false);
    }
    // The same pattern is generated again here so the server's copy can be compared byte for byte.
    downloadElsewhereWorks(srv, QStringLiteral("/f/devfull.bin"), patternBytes(size, 13));
    VERIFY_NOTHING_HELD(before);
}

QTEST_GUILESS_MAIN(TestFtpFaults)
#include "test_ftp_faults.moc"
