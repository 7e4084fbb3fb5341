// Names in the server's own repertoire: a server without UTF8 in FEAT gets names in its
// encoding or not at all. The component (GBK unless told otherwise) against pyftpdlib
// speaking GBK; tovali-ftp (the locale's encoding unless told) against vsftpd as it comes,
// utf8_filesystem off.
#include "ftp/CFtpConnection.h"
#include "tests/fixtures/ftp/FtpTestSupport.h"
#include "tests/fixtures/RealFtpServer.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <dirent.h>
#include <memory>

using Kind = RealFtpServer::Kind;

namespace {

// Names of the files in `folder` as raw bytes (Qt would read bytes that are not UTF-8 lossily).
QList<QByteArray> rawFileNames(const QString &folder)
{
    QList<QByteArray> names;
    // The folder path is turned into the file system's byte form for opendir; if it cannot be
    // opened, the empty list is returned.
    DIR *dir = opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const dirent *entry = readdir(dir)) {
        // Only entries reported as regular files count, so ".", ".." and any subfolder are left
        // out of the list.
        if (entry->d_type == DT_REG)
            names << QByteArray(entry->d_name);
    }
    closedir(dir);
    return names;
}

}  // namespace

// Each slot starts its own real server for every data row and skips that row when the server kind
// is not available. Each row uploads a patterned file under a non-ASCII name and checks what the
// server's root then holds.
class TestFtpNames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void componentOnGbkServer_data();
    void componentOnGbkServer();
    void toolOnVsftpdWithoutUtf8_data();
    void toolOnVsftpdWithoutUtf8();

private:
    // One temporary folder serves the whole test case. Each row rewrites its local source file in
    // it before uploading.
    QTemporaryDir m_dir;
};

void TestFtpNames::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestFtpNames::componentOnGbkServer_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("writable");
    QTest::newRow("simplified") << QStringLiteral("报告 一.txt") << true;
    QTest::newRow("middle dot") << QStringLiteral("报告·一.txt") << true;
    // Rows marked false expect the upload to be refused locally as unencodable, with nothing
    // reaching the server.
    QTest::newRow("traditional and emoji") << QStringLiteral("報告😀.txt") << false;
    QTest::newRow("bullet") << QStringLiteral("项目 • 总结.txt") << false;
}

void TestFtpNames::componentOnGbkServer()
{
    QFETCH(QString, name);
    QFETCH(bool, writable);
    QString why;
    // A missing server kind skips the row with the reason from available(), so it does not fail.
    if (!RealFtpServer::available(Kind::Pyftpdlib, &why))
        QSKIP(qPrintable(why));
    RealFtpServer srv(Kind::Pyftpdlib);
    srv.setLegacyEncoding(QStringLiteral("gbk"));
    QVERIFY2(srv.start(&why), qPrintable(why));
    FtpRecorder recorder;
    bool loggedIn = false;
    // The login result comes back through loggedIn, so a failure can still print the connection's
    // error description.
    const auto ftp = LoggedInTo(srv, true, &loggedIn);  // the encoding left as it comes
    QVERIFY2(loggedIn, qPrintable(ftp->GetFtpErrorDescription()));
    recorder.attach(ftp.get());
    // A false UsesUtf8 shows that the server offered no UTF8 feature. The rest of the row depends
    // on that.
    QVERIFY(!ftp->UsesUtf8());

    const QByteArray data = patternBytes(5000, 3);
    const QString local = m_dir.filePath(QStringLiteral("names.bin"));
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(data) == data.size());
    file.close();
    // The recorded message count before the upload lets the refused case prove that no further
    // command was sent.
    const qsizetype said = recorder.messages.size();
    const bool stored = ftp->UploadFile(local, name, 1, 0);
    // The server's root is listed straight from disk rather than through FTP, so it shows what was
    // really stored.
    QStringList files = QDir(srv.rootPath()).entryList(QDir::Files);
    if (writable) {
        QVERIFY2(stored, qPrintable(ftp->GetFtpErrorDescription()));
        QCOMPARE(files, QStringList{name});
        QCOMPARE(srv.readFile(QLatin1Char('/') + name), data);
    } else {
        QVERIFY2(!stored, qPrintable(files.join(QLatin1Char(','))));
        QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorUnencodableName));
        QVERIFY(ftp->GetFtpErrorDescription().contains(QStringLiteral("GBK")));
        QCOMPARE(recorder.messages.size(), said);  // not a word to the server
        QCOMPARE(files, QStringList());
    }
    QVERIFY(ftp->CloseConnection());
}

void TestFtpNames::toolOnVsftpdWithoutUtf8_data()
{
    QTest::addColumn<QStringList>("encoding");  // --encoding and its value, or nothing
    QTest::addColumn<QString>("locale");        // LC_ALL for the tool; empty: as the tests run
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("stored");     // the name's bytes on disk; empty: refused
    QTest::newRow("locale, as tests run") << QStringList() << QString() << QStringLiteral("报告.txt")
                                          << QStringLiteral("报告.txt").toUtf8();
    QTest::newRow("locale C.UTF-8") << QStringList() << QStringLiteral("C.UTF-8") << QStringLiteral("報告😀.txt")
                                    << QStringLiteral("報告😀.txt").toUtf8();
    QTest::newRow("--encoding GBK") << QStringList{QStringLiteral("--encoding"), QStringLiteral("GBK")} << QString()
                                    << QStringLiteral("报告.txt") << QByteArray("\xb1\xa8\xb8\xe6.txt");
    QTest::newRow("--encoding GBK, emoji refused")
        << QStringList{QStringLiteral("--encoding"), QStringLiteral("GBK")} << QString()
        << QStringLiteral("報告😀.txt") << QByteArray();
}

void TestFtpNames::toolOnVsftpdWithoutUtf8()
{
    QFETCH(QStringList, encoding);
    QFETCH(QString, locale);
    QFETCH(QString, name);
    QFETCH(QByteArray, stored);
    QString why;
    if (!RealFtpServer::available(Kind::Vsftpd, &why))
        QSKIP(qPrintable(why));
    RealFtpServer srv(Kind::Vsftpd);
    // With utf8_filesystem off, vsftpd keeps names as the client's bytes.
    srv.setUtf8Filesystem(false);
    QVERIFY2(srv.start(&why), qPrintable(why));

    const QString tool = QStringLiteral(TOVALI_BINARY_DIR "/bin/tovali-ftp");
    const QString local = m_dir.filePath(QStringLiteral("tool.bin"));
    const QByteArray data = patternBytes(3000, 5);
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size());
    file.close();
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The password reaches the tool through FTP_PASSWORD in the environment, not on its command
    // line.
    env.insert(QStringLiteral("FTP_PASSWORD"), srv.password());
    // LC_ALL is set only when the row names a locale. An empty value leaves the tool with the
    // environment the tests run in.
    if (!locale.isEmpty())
        env.insert(QStringLiteral("LC_ALL"), locale);
    process.setProcessEnvironment(env);
    // The encoding list is placed before the put subcommand. An empty list adds no arguments at
    // all.
    process.start(tool, QStringList{srv.host(), QStringLiteral("--port"), QString::number(srv.port()),
                                    QStringLiteral("--user"), srv.user(), QStringLiteral("--timeout"),
                                    QStringLiteral("20"), QStringLiteral("--passive"), QStringLiteral("--verbose")}
                            + encoding + QStringList{QStringLiteral("put"), local, name});
    // The 60-second limit is well above the tool's own 20-second time-out.
    QVERIFY(process.waitForFinished(60000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // --verbose puts the tool's exchange on stderr. The absence of "UTF8 ON" shows it never
    // switched the server to UTF-8.
    QVERIFY2(!err.contains(QStringLiteral("UTF8 ON")), qPrintable(err));  // FEAT had no UTF8

    // What the server's file system holds, byte for byte.
    const QList<QByteArray> names = rawFileNames(srv.rootPath());
    if (stored.isEmpty()) {
        // A refusal needs three things: a nonzero exit, the unencodable-name error number followed
        // by ": " on stderr, and no STOR in the log. Together they show the tool stopped before
        // sending the file.
        QVERIFY2(process.exitCode() != 0, qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("%1: ").arg(int(FtpErrorUnencodableName))), qPrintable(err));
        QVERIFY2(!err.contains(QStringLiteral("STOR")), qPrintable(err));
        QCOMPARE(names, QList<QByteArray>());
    } else {
        QVERIFY2(process.exitCode() == 0, qPrintable(err));
        // Exactly one file must exist, with exactly the expected bytes as its name.
        QCOMPARE(names, QList<QByteArray>{stored});
    }
}

QTEST_GUILESS_MAIN(TestFtpNames)
#include "test_ftp_names.moc"
