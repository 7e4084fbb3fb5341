// CFtpConnection against the in-process scripted server: one operation at a time, and the
// waits inside an operation. A nested call is refused, the object released or broken
// during a wait returns at once, and a wait nested in another gives the time-out back.
#include "ftp/CFtpConnection.h"
#include "tests/fixtures/ftp/FtpTestSupport.h"
#include "tests/fixtures/ScriptedFtpServer.h"
#include "ScriptedClient.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

class TestFtpGuard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Re-entrancy and release
    void reentrantCallRefused();
    void releaseDuringWait();
    void releaseDuringTransfer_data();
    void releaseDuringTransfer();
    void breakDuringWait();
    void nestedWaitGetsTimeoutBack();

private:
    std::unique_ptr<ScriptedFtpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFtpGuard::init()
{
    m_server = std::make_unique<ScriptedFtpServer>();
    QVERIFY(m_server->listen());
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestFtpGuard::cleanup()
{
    m_server.reset();
    m_dir.reset();
}

// ---------------------------------------------------------------------------
// Re-entrancy and release

void TestFtpGuard::reentrantCallRefused()
{
    auto ftp = makeClient(*m_server);
    QString nested = QStringLiteral("not called");
    int nestedError = -1;
    connect(ftp.get(), &CFtpConnection::StateChanged, this, [&](int state) {
        if (state == FtpStateAuthenticating) {
            nested = ftp->GetCurrentDirectory();
            nestedError = ftp->FtpGetLastError();
        }
    });
    QVERIFY(ftp->Connect());
    QCOMPARE(nested, QString());
    QCOMPARE(nestedError, int(FtpErrorBusy));
    QCOMPARE(ftp->FtpGetLastError(), 0);  // the refusal was the nested call's, not Connect's
    QCOMPARE(words(*m_server), (QList<QByteArray>{"USER", "PASS", "PWD"}));
    QCOMPARE(ftp->CurrentDirectory(), QStringLiteral("/"));
}

void TestFtpGuard::releaseDuringWait()
{
    QPointer<CFtpConnection> ftp = ClientFor(*m_server, 30).release();
    QVERIFY(ftp->Connect());
    m_server->addReply("CWD", Reply::silent());
    connect(m_server.get(), &ScriptedFtpServer::commandReceived, ftp, [&ftp](const QByteArray &line) {
        if (line.startsWith("CWD"))
            ftp->deleteLater();  // what the window does from a handler
    });
    QVERIFY(!ftp->SetCurrentDirectory(QStringLiteral("slow")));
    QVERIFY(!ftp.isNull());  // still there while its method returns
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorStopped));
    QTRY_VERIFY(ftp.isNull());
}

void TestFtpGuard::releaseDuringTransfer_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("passive");
    QTest::newRow("upload active") << true << false;
    QTest::newRow("upload passive") << true << true;
    QTest::newRow("download active") << false << false;
    QTest::newRow("download passive") << false << true;
}

// Released from a progress handler while data flows: the transfer stops, the
// method returns, the object goes afterwards; no crash (ASan runs this too).
void TestFtpGuard::releaseDuringTransfer()
{
    QFETCH(bool, upload);
    QFETCH(bool, passive);
    ScriptedFtpServer::Transfer transfer;
    transfer.data = patternBytes(2 * 1024 * 1024);
    transfer.stallAfter = 256 * 1024;
    m_server->setTransfer(transfer);
    const QString local = m_dir->filePath(QStringLiteral("rel.bin"));
    QVERIFY(writeLocal(local, patternBytes(8 * 1024 * 1024)));
    QPointer<CFtpConnection> ftp = ClientFor(*m_server, 30).release();
    ftp->setPassiveMode(passive);
    QVERIFY(ftp->Connect());
    auto release = [&ftp](qint64) {
        if (ftp)
            ftp->deleteLater();
    };
    connect(ftp, &CFtpConnection::UploadProgress, ftp, release);
    connect(ftp, &CFtpConnection::DownloadProgress, ftp, release);
    const bool ok = upload ? ftp->UploadFile(local, QStringLiteral("rel.bin"), 1, 0)
                           : ftp->DownloadFile(QStringLiteral("rel.bin"), m_dir->filePath(QStringLiteral("got.bin")), 1);
    QVERIFY(!ok);
    QVERIFY(!ftp.isNull());
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorStopped));
    QTRY_VERIFY(ftp.isNull());
    m_server->resumeStalled();
    QTest::qWait(100);  // late events for the deleted object's sockets go nowhere
}

void TestFtpGuard::breakDuringWait()
{
    auto ftp = makeClient(*m_server, nullptr, 300);
    QVERIFY(ftp->Connect());
    m_server->addReply("CWD", Reply::silent());
    QTimer::singleShot(200, ftp.get(), [&ftp] { ftp->BreakeConnection(); });
    QVERIFY(!ftp->SetCurrentDirectory(QStringLiteral("slow")));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorStopped));
    QCOMPARE(ftp->Busy(), false);
}

// A wait nested in another (CancelTransfer during an upload's STOR wait) gives the
// outer wait its time-out back: the outer wait still ends, by its own time-out.
void TestFtpGuard::nestedWaitGetsTimeoutBack()
{
    ScriptedFtpServer::Transfer transfer;
    transfer.finalReply = QByteArray();  // no final reply to STOR
    m_server->setTransfer("STOR", transfer);
    m_server->setAbortReplies(Reply::silent(), Reply::silent());
    auto ftp = makeClient(*m_server, nullptr, 1);
    QVERIFY(ftp->Connect());
    const QString local = m_dir->filePath(QStringLiteral("up.bin"));
    QVERIFY(writeLocal(local, patternBytes(5000)));
    int cancelError = -1;
    bool cancelled = true;
    connect(ftp.get(), &CFtpConnection::StateChanged, this, [&](int state) {
        if (state == FtpStateTransferDone && cancelError < 0) {
            cancelled = ftp->CancelTransfer();
            cancelError = ftp->FtpGetLastError();
        }
    });
    bool rescued = false;
    QTimer rescue;  // ends a wait that would otherwise never end
    rescue.setSingleShot(true);
    connect(&rescue, &QTimer::timeout, ftp.get(), [&] {
        rescued = true;
        ftp->BreakeConnection();
    });
    rescue.start(60000);
    QVERIFY(!ftp->UploadFile(local, QStringLiteral("up.bin"), 1, 0));
    QVERIFY(!rescued);
    QVERIFY(!cancelled);
    QCOMPARE(cancelError, int(FtpErrorTimeout));
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorTimeout));
}

QTEST_GUILESS_MAIN(TestFtpGuard)
#include "test_ftp_guard.moc"
