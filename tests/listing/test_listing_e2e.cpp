// EnumFiles and `tovali-ftp ls` against pyftpdlib on loopback, which offers MLSD: MLSD and
// LIST give the same entries, and MLSD the files' exact times.
#include "ftp/CFtpConnection.h"
#include "ftp/CFtpFile.h"
#include "ftp/CFtpFiles.h"
#include "tests/fixtures/RealFtpServer.h"
#include "tests/fixtures/ftp/FtpTestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <map>
#include <memory>

namespace {

// What one entry carries for comparing the two listing commands; the name is not kept here because
// it is the map key in byName.
struct Listed
{
    qint64 size;
    bool isDirectory;
    QDateTime when;
};

// Indexes a listing by file name. A repeated name keeps only its last entry, so the size checks in
// mlsdAndList count distinct names.
std::map<QString, Listed> byName(const CFtpFiles &files)
{
    std::map<QString, Listed> out;
    for (const CFtpFile &file : files)
        out[file.FileName()] = {file.FileSize(), file.IsDirectory(), file.LastWriteTime()};
    return out;
}

} // namespace

// Uses one pyftpdlib server, started in initTestCase, for every slot; each slot opens its own
// login through connected().
class TestListingE2e : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void mlsdAndList();
    void commandLine();

private:
    // Logs in and moves to /l. It returns null if either step fails, and the calling slot's
    // QVERIFY then stops it.
    std::unique_ptr<CFtpConnection> connected();
    std::unique_ptr<RealFtpServer> m_server;
    // The modification time set on plain.txt, expected back exactly, to the second and in UTC,
    // from MLSD and from the program's JSON output.
    const QDateTime m_stamp = QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
};

void TestListingE2e::initTestCase()
{
    QString why;
    // Where pyftpdlib can't be used, the test is skipped rather than failed, and why carries the
    // reason into the skip message.
    if (!RealFtpServer::available(RealFtpServer::Kind::Pyftpdlib, &why))
        QSKIP(qPrintable(why));
    m_server = std::make_unique<RealFtpServer>(RealFtpServer::Kind::Pyftpdlib);
    QVERIFY2(m_server->start(&why), qPrintable(why));
    // The tree holds a directory with a blank in its name, a file with blanks and Chinese
    // characters, a plain file and an empty file: four entries, which both slots' count checks
    // rely on.
    QVERIFY(m_server->makeDir(QStringLiteral("/l")));
    QVERIFY(m_server->makeDir(QStringLiteral("/l/sub dir")));
    QVERIFY(m_server->writeFile(QStringLiteral("/l/plain.txt"), QByteArray(1234, 'x')));
    QVERIFY(m_server->writeFile(QStringLiteral("/l/my report 中文.pdf"), QByteArray(77, 'y')));
    QVERIFY(m_server->writeFile(QStringLiteral("/l/empty"), QByteArray()));
    // The time is set after the writes, through the server's local path, so the write itself can't
    // overwrite it.
    QFile stamped(m_server->localPath(QStringLiteral("/l/plain.txt")));
    QVERIFY(stamped.open(QIODevice::ReadWrite));
    QVERIFY(stamped.setFileTime(m_stamp, QFileDevice::FileModificationTime));
}

std::unique_ptr<CFtpConnection> TestListingE2e::connected()
{
    auto ftp = LoggedInTo(*m_server, true);
    if (!ftp || !ftp->SetCurrentDirectory(QStringLiteral("/l")))
        return nullptr;
    return ftp;
}

void TestListingE2e::mlsdAndList()
{
    auto ftp = connected();
    QVERIFY(ftp);
    QStringList sent;
    // Collects each control line the connection reports, trimmed, so that sent commands can be
    // matched as whole strings.
    connect(ftp.get(), &CFtpConnection::ReplyMessage, this, [&sent](const QString &message) {
        sent << message.trimmed();
    });

    // EnumFiles hands a new listing back through raw. Each result is owned by a unique_ptr at
    // once, so raw can be reused for the second call.
    CFtpFiles *raw = nullptr;
    QVERIFY2(ftp->EnumFiles(raw), qPrintable(ftp->GetFtpErrorDescription()));
    const std::unique_ptr<CFtpFiles> machine(raw);
    QVERIFY(sent.contains(QStringLiteral("MLSD")));
    // No line of the MLSD data was left unparsed.
    QCOMPARE(machine->UnreadLines(), QStringList());

    // With MLSD off, the same folder is listed by LIST. sent still holds the earlier lines, so the
    // check below only shows that LIST was also sent.
    ftp->setUseMlsd(false);
    QVERIFY2(ftp->EnumFiles(raw), qPrintable(ftp->GetFtpErrorDescription()));
    const std::unique_ptr<CFtpFiles> text(raw);
    QVERIFY(sent.contains(QStringLiteral("LIST")));
    QCOMPARE(text->UnreadLines(), QStringList());

    const auto fromMlsd = byName(*machine);
    const auto fromList = byName(*text);
    QCOMPARE(int(fromMlsd.size()), 4);
    QCOMPARE(int(fromList.size()), 4);
    // Every MLSD name must appear in LIST with the same size and kind. Both sizes are already
    // checked as 4, so the reverse direction follows.
    for (const auto &[name, entry] : fromMlsd) {
        QVERIFY2(fromList.count(name), qPrintable(name));
        QCOMPARE(fromList.at(name).size, entry.size);
        QCOMPARE(fromList.at(name).isDirectory, entry.isDirectory);
    }
    QVERIFY(fromMlsd.at(QStringLiteral("sub dir")).isDirectory);
    QCOMPARE(fromMlsd.at(QStringLiteral("plain.txt")).size, 1234);
    QCOMPARE(fromMlsd.at(QStringLiteral("my report 中文.pdf")).size, 77);
    // MLSD: to the second, in UTC; LIST: the server's clock text, a year in place of the
    // time for a file this old.
    QCOMPARE(fromMlsd.at(QStringLiteral("plain.txt")).when, m_stamp);
    // Only the date is compared, and the UTC stamp is turned to local time before taking it. For
    // example, 05:06:07 UTC falls on 3 March in a zone six hours west of UTC.
    QCOMPARE(fromList.at(QStringLiteral("plain.txt")).when.date(), m_stamp.toLocalTime().date());
}

void TestListingE2e::commandLine()
{
    // Runs the built program against the test server, with the password given in FTP_PASSWORD and
    // the extra args after the shared connection options. It returns -1 if the run takes more than
    // 60 s; otherwise it captures both streams and returns the exit code.
    auto run = [this](const QStringList &args, QByteArray *out, QByteArray *err) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FTP_PASSWORD"), m_server->password());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TOVALI_BINARY_DIR "/bin/tovali-ftp"),
                      QStringList{m_server->host(), QStringLiteral("--port"),
                                  QString::number(m_server->port()), QStringLiteral("--user"),
                                  m_server->user(), QStringLiteral("--passive")}
                          + args);
        if (!process.waitForFinished(60000))
            return -1;
        *out = process.readAllStandardOutput();
        *err = process.readAllStandardError();
        return process.exitCode();
    };
    QByteArray out, err;
    // The default ls gives plain.txt's time to the second with a trailing Z, the exact time that
    // MLSD carries.
    QCOMPARE(run({QStringLiteral("ls"), QStringLiteral("--json"), QStringLiteral("/l")}, &out, &err), 0);
    std::map<QString, QJsonObject> mlsd;
    for (const QJsonValue &v : QJsonDocument::fromJson(out).array())
        mlsd[v.toObject().value(QStringLiteral("FileName")).toString()] = v.toObject();
    QCOMPARE(int(mlsd.size()), 4);
    QCOMPARE(mlsd[QStringLiteral("plain.txt")].value(QStringLiteral("LastWriteTime")).toString(),
             QStringLiteral("2021-03-04T05:06:07Z"));
    QVERIFY(mlsd[QStringLiteral("sub dir")].value(QStringLiteral("IsDirectory")).toBool());

    // --verbose writes the protocol exchange to stderr. With --list, that exchange must show LIST,
    // must not show MLSD and must not contain "not understood".
    QCOMPARE(run({QStringLiteral("--verbose"), QStringLiteral("ls"), QStringLiteral("--list"),
                  QStringLiteral("--json"), QStringLiteral("/l")},
                 &out, &err),
             0);
    QVERIFY(err.contains("LIST"));
    QVERIFY(!err.contains("MLSD"));
    QVERIFY(!err.contains("not understood"));
    // LIST still yields the same four entries as JSON.
    QCOMPARE(QJsonDocument::fromJson(out).array().size(), 4);
}

QTEST_GUILESS_MAIN(TestListingE2e)
#include "test_listing_e2e.moc"
