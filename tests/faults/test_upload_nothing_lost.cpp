// An upload only ever reads the volunteer's file: whether it succeeds, is refused, is
// cancelled or loses its server half way, the local file keeps its bytes and its
// modification time, and a missing file is not created.
#include "ftp/CFtpConnection.h"
#include "tests/fixtures/ftp/FtpTestSupport.h"
#include "tests/fixtures/RealFtpServer.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <map>
#include <memory>

using Kind = RealFtpServer::Kind;

namespace {

struct LocalState
{
    bool exists = false;
    QByteArray hash;
    qint64 size = -1;
    QDateTime modified;
    QStringList folder;   // everything beside it: no temporary or partial files either

    static LocalState of(const QString &path)
    {
        LocalState state;
        const QFileInfo info(path);
        state.exists = info.exists();
        if (state.exists) {
            state.hash = fileSha256(path);
            state.size = info.size();
            state.modified = info.lastModified();
        }
        state.folder = info.dir().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        return state;
    }
};

}  // namespace

class TestUploadNothingLost : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void localFileUntouched_data();
    void localFileUntouched();

private:
    std::map<int, std::unique_ptr<RealFtpServer>> m_servers;
    std::map<int, QString> m_unavailable;
};

void TestUploadNothingLost::initTestCase()
{
    QString why;
    QVERIFY2(StartRealFtpServers(QStringLiteral("/up"), m_servers, m_unavailable, &why), qPrintable(why));
}

void TestUploadNothingLost::cleanupTestCase()
{
    m_servers.clear();
}

void TestUploadNothingLost::localFileUntouched_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("expected");   // what UploadFile returns: 1 true, 0 false, -1 either
    const QList<std::pair<const char *, int>> ways = {
        {"completes", 1},
        {"STOR refused", 0},
        // True when the server answers the ABOR (the cancel is no failure); what a server
        // says about a dropped data connection decides it otherwise.
        {"cancelled from UploadProgress", -1},
        {"server killed mid-upload", 0},
        {"local path missing", 0},
    };
    for (Kind kind : {Kind::Vsftpd, Kind::Pyftpdlib}) {
        for (const auto &way : ways) {
            QTest::addRow("%s, %s", qPrintable(RealFtpServer::kindName(kind)), way.first)
                << int(kind) << QString::fromLatin1(way.first) << way.second;
        }
    }
}

void TestUploadNothingLost::localFileUntouched()
{
    QFETCH(int, kind);
    QFETCH(QString, how);
    QFETCH(int, expected);
    auto it = m_servers.find(kind);
    if (it == m_servers.end())
        QSKIP(qPrintable(m_unavailable[kind]));
    RealFtpServer *srv = it->second.get();

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString local = dir.filePath(QStringLiteral("文档 to upload.pdf"));
    const bool missing = how == QLatin1String("local path missing");
    if (!missing) {
        QVERIFY(writeLocal(local, patternBytes(16 * 1024 * 1024 + 123, 21)));
        // An old time: any write, truncation or re-creation would move it to now.
        QFile file(local);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)), QFileDevice::FileModificationTime));
        file.close();
    }
    const LocalState before = LocalState::of(local);

    const auto ftp = LoggedInTo(*srv, false);  // active, as the component starts
    QVERIFY(ftp);
    // vsftpd reads no command while a transfer runs (no async ABOR), and the upload stands
    // still while CancelTransfer waits for the ABOR reply: that wait ends by the time-out.
    if (how.startsWith(QLatin1String("cancelled")))
        ftp->setTimeout(3);
    QString remote = QStringLiteral("/up/doc.pdf");
    if (how == QLatin1String("STOR refused"))
        remote = QStringLiteral("/no such folder/doc.pdf");
    bool acted = false;
    connect(ftp.get(), &CFtpConnection::UploadProgress, ftp.get(), [&](qint64 sent) {
        if (acted || sent < 1024 * 1024)
            return;
        if (how == QLatin1String("cancelled from UploadProgress")) {
            acted = true;
            QElapsedTimer clock;
            clock.start();
            const bool cancelled = ftp->CancelTransfer();
            qInfo("CancelTransfer %s, code %d, %lld ms", cancelled ? "true" : "false", ftp->FtpGetLastError(),
                  clock.elapsed());
        } else if (how == QLatin1String("server killed mid-upload")) {
            acted = true;
            QTimer::singleShot(0, srv, &RealFtpServer::kill);
        }
    });
    QElapsedTimer clock;
    clock.start();
    const bool ok = ftp->UploadFile(local, remote, 1, 0);
    qInfo("%s: UploadFile %s, code %d (%s), %lld ms", qPrintable(how), ok ? "true" : "false", ftp->FtpGetLastError(),
          qPrintable(ftp->GetFtpErrorDescription()), clock.elapsed());
    if (expected >= 0)
        QCOMPARE(ok, expected == 1);
    if (how.contains(QLatin1String("mid-upload")) || how.startsWith(QLatin1String("cancelled")))
        QVERIFY(acted);
    if (how == QLatin1String("completes"))
        QCOMPARE(sha256(srv->readFile(remote)), before.hash);
    if (missing)
        QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorLocalFile));

    const LocalState after = LocalState::of(local);
    QCOMPARE(after.exists, before.exists);
    QCOMPARE(after.hash, before.hash);
    QCOMPARE(after.size, before.size);
    QCOMPARE(after.modified, before.modified);
    QCOMPARE(after.folder, before.folder);

    if (!srv->isRunning()) {
        QString why;
        QVERIFY2(srv->start(&why), qPrintable(why));
    }
}

QTEST_GUILESS_MAIN(TestUploadNothingLost)
#include "test_upload_nothing_lost.moc"
