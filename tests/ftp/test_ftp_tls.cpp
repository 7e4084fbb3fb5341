// Explicit FTPS: CFtpConnection and tovali-ftp against vsftpd and pyftpdlib over TLS
// (certificates made by the test for 127.0.0.1), refusals against bad certificates and
// against scripted servers that do not or cannot do TLS.
#include "ftp/CFtpConnection.h"
#include "ftp/FtpReply.h"
#include "tests/fixtures/ftp/FtpTestSupport.h"
#include "tests/fixtures/RealFtpServer.h"
#include "tests/fixtures/ScriptedFtpServer.h"
#include "UploadPathLog.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <map>
#include <memory>

using Kind = RealFtpServer::Kind;
using Policy = CFtpConnection::TlsPolicy;

// TLS servers are started lazily per kind and certificate and kept for the whole run; scripted
// servers are made fresh in each test that uses one.
class TestFtpTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void policyText_data();
    void policyText();
    void featuresOffer_data();
    void featuresOffer();
    void transfers_data();
    void transfers();
    void refusals_data();
    void refusals();
    void tryFallsBackToPlainWithoutAuthTls();
    void certificateNames_data();
    void certificateNames();
    void toolSaysWhenLoginWentInClear_data();
    void toolSaysWhenLoginWentInClear();
    void commandLineTool_data();
    void commandLineTool();
    void caFileReplacesSystemStore();

private:
    // Returns the server for this kind and certificate, or nullptr with why filled in: a reason
    // without the "FAIL " prefix means the kind is not available here, so callers skip; with the
    // prefix, setup broke and callers fail.
    RealFtpServer *tlsServer(Kind kind, const QString &certificate, QString *why);
    std::unique_ptr<CFtpConnection> client(const QString &host, quint16 port, const QString &user,
                                           const QString &password, Policy policy, const QString &caFile);

    QString m_certs;
    std::map<QString, std::unique_ptr<RealFtpServer>> m_servers;  // by kind and certificate
    QTemporaryDir m_dir;
};

void TestFtpTls::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A QSKIP in initTestCase skips every test function of this case.
    if (!CSocketObject::TlsSupported())
        QSKIP("Qt has no TLS backend here");
    QString why;
    // The certificates directory holds <name>.pem and <name>.key pairs, plus ca.pem and
    // rogue-ca.pem.
    m_certs = TestCertificatesDir(&why);
    QVERIFY2(!m_certs.isEmpty(), qPrintable(why));
}

void TestFtpTls::cleanupTestCase()
{
    m_servers.clear();
}

RealFtpServer *TestFtpTls::tlsServer(Kind kind, const QString &certificate, QString *why)
{
    // Kind name and certificate name joined by '/' give one server per pair, reused by every later
    // row that asks for the same pair.
    const QString key = RealFtpServer::kindName(kind) + QLatin1Char('/') + certificate;
    auto it = m_servers.find(key);
    if (it != m_servers.end())
        return it->second.get();
    if (!RealFtpServer::available(kind, why))
        return nullptr;
    auto server = std::make_unique<RealFtpServer>(kind);
    server->setTls(m_certs + QLatin1Char('/') + certificate + QStringLiteral(".pem"),
                   m_certs + QLatin1Char('/') + certificate + QStringLiteral(".key"));
    // Failing to start, or to create /t, counts as a fault and not as absence: the reason gets a
    // fallback text if it is empty, and then the "FAIL " prefix.
    if (!server->start(why) || !server->makeDir(QStringLiteral("/t"))) {
        if (why->isEmpty())
            *why = QStringLiteral("cannot prepare the server");
        *why = QStringLiteral("FAIL ") + *why;
        return nullptr;
    }
    // The raw pointer is taken before the move; from then on the map owns the server until
    // cleanupTestCase.
    RealFtpServer *raw = server.get();
    m_servers[key] = std::move(server);
    return raw;
}

std::unique_ptr<CFtpConnection> TestFtpTls::client(const QString &host, quint16 port, const QString &user,
                                                   const QString &password, Policy policy, const QString &caFile)
{
    auto ftp = std::make_unique<CFtpConnection>();
    ftp->setFtpServer(host);
    ftp->setPort(port);
    ftp->setUserName(user);
    ftp->setPassword(password);
    ftp->setTimeout(20);
    ftp->setTls(policy);
    // Callers pass an empty string when no CA file is wanted, as in the refusal row where the test
    // certificate must then be rejected.
    ftp->setCaFile(caFile);
    return ftp;
}

void TestFtpTls::policyText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("policy");
    // An empty text is valid and means Off.
    QTest::newRow("empty") << QString() << true << int(Policy::Off);
    QTest::newRow("off") << QStringLiteral("off") << true << int(Policy::Off);
    QTest::newRow("try") << QStringLiteral("try") << true << int(Policy::Try);
    // Blanks around the word and upper-case letters are accepted: " Required " parses as Required.
    QTest::newRow("Required, blanks") << QStringLiteral(" Required ") << true << int(Policy::Required);
    // "yes" is rejected; since the row is invalid, the parsed value is not compared.
    QTest::newRow("yes") << QStringLiteral("yes") << false << int(Policy::Off);
}

void TestFtpTls::policyText()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, policy);
    // Seeded with Off so the variable holds a defined value even when parsing fails.
    Policy parsed = Policy::Off;
    QCOMPARE(CFtpConnection::ParseTlsPolicy(text, &parsed), valid);
    if (valid)
        QCOMPARE(int(parsed), policy);
}

void TestFtpTls::featuresOffer_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("offered");
    QTest::newRow("vsftpd") << QStringLiteral("211-Features:\r\n AUTH SSL\r\n AUTH TLS\r\n EPRT\r\n211 End\r\n") << true;
    // Feature names match without regard to case, and one entry such as "auth tls;ssl" counts as
    // offering TLS.
    QTest::newRow("one line, several") << QStringLiteral("211-Ext\r\n auth tls;ssl\r\n211 END\r\n") << true;
    QTest::newRow("SSL only") << QStringLiteral("211-Features:\r\n AUTH SSL\r\n211 End\r\n") << false;
    QTest::newRow("plain") << QStringLiteral("211-Features:\r\n EPSV\r\n UTF8\r\n211 End\r\n") << false;
    // Only a whole "AUTH TLS" entry counts: XTLS and AUTHX TLS do not.
    QTest::newRow("TLS in another feature") << QStringLiteral("211-Features:\r\n XTLS\r\n AUTHX TLS\r\n211 End\r\n") << false;
    // Text on the closing 211 line is not a feature entry, so TLS is not offered here.
    QTest::newRow("on the closing line only") << QStringLiteral("211 AUTH TLS\r\n") << false;
}

void TestFtpTls::featuresOffer()
{
    QFETCH(QString, reply);
    QFETCH(bool, offered);
    QCOMPARE(FtpReply::FeaturesOfferAuthTls(reply), offered);
}

void TestFtpTls::transfers_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<int>("policy");
    // 2 kinds × 2 modes × 2 policies give 8 rows; Off has no row because each row expects an
    // encrypted session.
    for (Kind kind : {Kind::Vsftpd, Kind::Pyftpdlib}) {
        for (bool passive : {false, true}) {
            for (Policy policy : {Policy::Required, Policy::Try}) {
                QTest::addRow("%s %s %s", qPrintable(RealFtpServer::kindName(kind)), passive ? "passive" : "active",
                              policy == Policy::Try ? "try" : "required")
                    << int(kind) << passive << int(policy);
            }
        }
    }
}

// Up and down again over TLS, several transfers on one connection (each data connection
// resumes the control connection's session: vsftpd refuses it otherwise).
void TestFtpTls::transfers()
{
    QFETCH(int, kind);
    QFETCH(bool, passive);
    QFETCH(int, policy);
    QString why;
    RealFtpServer *srv = tlsServer(Kind(kind), QStringLiteral("server"), &why);
    if (!srv) {
        // A missing server skips the row, but a reason marked "FAIL " makes the row fail.
        QVERIFY2(!why.startsWith(QLatin1String("FAIL ")), qPrintable(why));
        QSKIP(qPrintable(why));
    }
    auto ftp = client(srv->host(), srv->port(), srv->user(), srv->password(), Policy(policy),
                      m_certs + QStringLiteral("/ca.pem"));
    ftp->setPassiveMode(passive);
    FtpRecorder recorder;
    recorder.attach(ftp.get());
    QVERIFY2(ftp->Connect(), qPrintable(ftp->GetFtpErrorDescription()));
    // The real servers offer AUTH TLS, so Try must encrypt just as Required does.
    QVERIFY(ftp->Encrypted());
    const QString transcript = recorder.transcript();
    // Order checks on the client's transcript: AUTH TLS before USER, so the login itself is
    // encrypted; then PASS (shown masked) before PBSZ 0, and PBSZ 0 before PROT P.
    const qsizetype auth = transcript.indexOf(QLatin1String("AUTH TLS\r\n"));
    QVERIFY(auth >= 0);
    QVERIFY(auth < transcript.indexOf(QLatin1String("USER ")));
    QVERIFY(transcript.indexOf(QLatin1String("PASS **********")) < transcript.indexOf(QLatin1String("PBSZ 0\r\n")));
    QVERIFY(transcript.indexOf(QLatin1String("PBSZ 0\r\n")) < transcript.indexOf(QLatin1String("PROT P\r\n")));
    // Only "try" asks FEAT before AUTH TLS.
    const qsizetype feat = transcript.indexOf(QLatin1String("FEAT\r\n"));
    // FEAT before AUTH appears exactly when the policy is Try; under Required it is either absent
    // or comes later.
    QCOMPARE(feat >= 0 && feat < auth, Policy(policy) == Policy::Try);

    // 0, 10000 and 3145735 bytes, all sent over one control connection, so each data connection
    // must resume its session.
    for (int size : {0, 10000, 3 * 1024 * 1024 + 7}) {
        const QByteArray data = patternBytes(size, quint32(size) + 5);
        const QString up = m_dir.filePath(QStringLiteral("up.bin"));
        const QString down = m_dir.filePath(QStringLiteral("down.bin"));
        QVERIFY(writeLocal(up, data));
        // The mode, the policy number and the size go into the remote name, so rows that share a
        // server never overwrite each other's files.
        const QString remote = QStringLiteral("/t/%1-%2-%3.bin").arg(passive ? "p" : "a").arg(policy).arg(size);
        UploadPathLog paths;
        QVERIFY2(ftp->UploadFile(up, remote, 1, 0), qPrintable(ftp->GetFtpErrorDescription()));
        // The kernel cannot send through TLS.
        QCOMPARE(paths.take(), QStringList{QStringLiteral("read and write")});
        QCOMPARE(sha256(srv->readFile(remote)), sha256(data));
        // Downloading into a second file and comparing hashes checks the reverse direction with
        // the same bytes.
        QVERIFY2(ftp->DownloadFile(remote, down, 1, 0), qPrintable(ftp->GetFtpErrorDescription()));
        QCOMPARE(fileSha256(down), sha256(data));
    }
    QVERIFY(ftp->CloseConnection());
}

void TestFtpTls::refusals_data()
{
    // What the server does: a real server with a certificate, or a scripted one.
    QTest::addColumn<QString>("certificate");       // empty: scripted server
    QTest::addColumn<QByteArray>("authReply");      // scripted: the reply to AUTH; empty: default (500)
    // When true, the scripted server closes the connection right after its AUTH reply.
    QTest::addColumn<bool>("closeAfterAuth");
    QTest::addColumn<int>("policy");
    // giveCa passes ca.pem; code is the expected FtpGetLastError value; why is text the error
    // description must contain, or empty when it is not checked.
    QTest::addColumn<bool>("giveCa");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("why");

    // Certificate rows use pyftpdlib with a bad certificate; each must fail the certificate check.
    QTest::newRow("certificate for another name")
        << QStringLiteral("othername") << QByteArray() << false << int(Policy::Required) << true
        << int(FtpErrorTlsCertificate) << QStringLiteral("wrong name");
    QTest::newRow("untrusted issuer")
        << QStringLiteral("untrusted") << QByteArray() << false << int(Policy::Required) << true
        << int(FtpErrorTlsCertificate) << QStringLiteral("unknown issuer");
    QTest::newRow("expired")
        << QStringLiteral("expired") << QByteArray() << false << int(Policy::Required) << true
        << int(FtpErrorTlsCertificate) << QStringLiteral("expired");
    // Even under Try, a certificate that fails verification is a refusal and not a fallback to a
    // plain login.
    QTest::newRow("test CA not given: the system store alone")
        << QStringLiteral("server") << QByteArray() << false << int(Policy::Try) << false
        << int(FtpErrorTlsCertificate) << QStringLiteral("unknown issuer");
    // With no AUTH reply scripted, the server's default 500 answers AUTH, and Required then
    // refuses.
    QTest::newRow("no AUTH TLS, required")
        << QString() << QByteArray() << false << int(Policy::Required) << true
        << int(FtpErrorTlsRefused) << QStringLiteral("refused AUTH TLS");
    QTest::newRow("AUTH TLS refused 534, required")
        << QString() << QByteArray("534 Policy requires plain text.\r\n") << false << int(Policy::Required) << true
        << int(FtpErrorTlsRefused) << QStringLiteral("534");
    QTest::newRow("AUTH TLS answered, then closed")
        << QString() << QByteArray("234 Proceed with negotiation.\r\n") << true << int(Policy::Required) << true
        << int(FtpErrorTls) << QStringLiteral("closed the connection during the TLS handshake");
    // The server accepts AUTH and then says nothing, so the handshake waits until the 2-second
    // timeout and the result is FtpErrorTimeout.
    QTest::newRow("AUTH TLS answered, then silence")
        << QString() << QByteArray("234 Proceed with negotiation.\r\n") << false << int(Policy::Required) << true
        << int(FtpErrorTimeout) << QString();
}

// A connection that cannot be made safe fails before USER: no USER, no PASS, no clear text.
void TestFtpTls::refusals()
{
    QFETCH(QString, certificate);
    QFETCH(QByteArray, authReply);
    QFETCH(bool, closeAfterAuth);
    QFETCH(int, policy);
    QFETCH(bool, giveCa);
    QFETCH(int, code);
    QFETCH(QString, why);

    // Made in every row so that host has a default, but it listens only in the scripted rows.
    ScriptedFtpServer scripted;
    QString host = scripted.host();
    quint16 port = 0;
    QString user = QStringLiteral("bob");
    // Distinctive enough to be searched for in every line the scripted server received.
    QString password = QStringLiteral("s3cret-not-in-clear");
    if (certificate.isEmpty()) {
        QVERIFY(scripted.listen());
        port = scripted.port();
        if (!authReply.isEmpty()) {
            ScriptedFtpServer::Reply reply(authReply);
            // The connection closes after the 234 reply, in the middle of the client's handshake.
            if (closeAfterAuth)
                reply.thenClose();
            scripted.setReply("AUTH", reply);
            // The client's handshake reaches the server as an unknown command: no answer.
            scripted.setUnknownReply(ScriptedFtpServer::Reply::silent());
        }
    } else {
        QString reason;
        // pyftpdlib serves every certificate row.
        RealFtpServer *srv = tlsServer(Kind::Pyftpdlib, certificate, &reason);
        if (!srv) {
            QVERIFY2(!reason.startsWith(QLatin1String("FAIL ")), qPrintable(reason));
            QSKIP(qPrintable(reason));
        }
        host = srv->host();
        port = srv->port();
        user = srv->user();
        password = srv->password();
    }
    auto ftp = client(host, port, user, password, Policy(policy),
                      giveCa ? m_certs + QStringLiteral("/ca.pem") : QString());
    // A short timeout so the silent-server row ends in about two seconds.
    ftp->setTimeout(2);
    FtpRecorder recorder;
    recorder.attach(ftp.get());
    QVERIFY(!ftp->Connect());
    QCOMPARE(ftp->FtpGetLastError(), code);
    if (!why.isEmpty())
        QVERIFY2(ftp->GetFtpErrorDescription().contains(why), qPrintable(ftp->GetFtpErrorDescription()));
    QVERIFY(!ftp->Encrypted());
    QVERIFY(!recorder.states.contains(4));
    QVERIFY2(!recorder.transcript().contains(QLatin1String("USER")), qPrintable(recorder.transcript()));
    QVERIFY(!recorder.transcript().contains(QLatin1String("PASS")));
    // Scripted rows also check from the server's side: AUTH arrived, USER and PASS never did, and
    // the password appears on no received line.
    if (certificate.isEmpty()) {
        QVERIFY(scripted.commandWords().contains("AUTH"));
        QVERIFY(!scripted.commandWords().contains("USER"));
        QVERIFY(!scripted.commandWords().contains("PASS"));
        for (const QByteArray &line : scripted.transcript())
            QVERIFY(!line.contains(password.toUtf8()));
    }
}

// Under "try" a server without AUTH TLS in FEAT gets the plain login, as with TLS off.
void TestFtpTls::tryFallsBackToPlainWithoutAuthTls()
{
    ScriptedFtpServer scripted;
    QVERIFY(scripted.listen());
    // This FEAT list has no AUTH TLS entry, which under Try means a plain login.
    scripted.setReply("FEAT", "211-Features:\r\n EPSV\r\n UTF8\r\n211 End\r\n");
    auto ftp = client(scripted.host(), scripted.port(), QStringLiteral("bob"), QStringLiteral("pw"), Policy::Try,
                      QString());
    QVERIFY2(ftp->Connect(), qPrintable(ftp->GetFtpErrorDescription()));
    QVERIFY(!ftp->Encrypted());
    const QList<QByteArray> words = scripted.commandWords();
    // The first three commands are exactly FEAT, USER and PASS, and none of AUTH, PBSZ or PROT
    // appears anywhere.
    QCOMPARE(words.mid(0, 3), (QList<QByteArray>{"FEAT", "USER", "PASS"}));
    for (const char *tls : {"AUTH", "PBSZ", "PROT"})
        QVERIFY(!words.contains(tls));
}

void TestFtpTls::certificateNames_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("address in an IP entry") << QStringLiteral("server") << QStringLiteral("127.0.0.1") << true;
    QTest::newRow("name in a DNS entry") << QStringLiteral("server") << QStringLiteral("localhost") << true;
    // Each false row must end with a "wrong name" certificate error before USER is sent.
    QTest::newRow("address written as a DNS name") << QStringLiteral("ipasdns") << QStringLiteral("127.0.0.1") << false;
    QTest::newRow("address only in the CN, beside other names")
        << QStringLiteral("cnbeside") << QStringLiteral("127.0.0.1") << false;
    QTest::newRow("name only in the CN, beside an IP entry")
        << QStringLiteral("cnlocalhost") << QStringLiteral("localhost") << false;
    QTest::newRow("address of that IP entry") << QStringLiteral("cnlocalhost") << QStringLiteral("127.0.0.1") << true;
}

// The name the user gave is matched as RFC 6125 says: an address only against IP entries,
// a name only against DNS entries, the common name never beside subjectAltName.
void TestFtpTls::certificateNames()
{
    QFETCH(QString, certificate);
    QFETCH(QString, host);
    QFETCH(bool, accepted);
    QString why;
    RealFtpServer *srv = tlsServer(Kind::Pyftpdlib, certificate, &why);
    if (!srv) {
        QVERIFY2(!why.startsWith(QLatin1String("FAIL ")), qPrintable(why));
        QSKIP(qPrintable(why));
    }
    // The host is the row's name and not srv->host(), so the certificate is checked against the
    // name the user would type.
    auto ftp = client(host, srv->port(), srv->user(), srv->password(), Policy::Required,
                      m_certs + QStringLiteral("/ca.pem"));
    FtpRecorder recorder;
    recorder.attach(ftp.get());
    const bool connected = ftp->Connect();
    // Connect must succeed exactly for accepted rows; on a mismatch the error description is
    // shown.
    QVERIFY2(connected == accepted, qPrintable(ftp->GetFtpErrorDescription()));
    if (accepted) {
        QVERIFY(ftp->Encrypted());
        QVERIFY(ftp->CloseConnection());
        return;
    }
    QCOMPARE(ftp->FtpGetLastError(), int(FtpErrorTlsCertificate));
    QVERIFY2(ftp->GetFtpErrorDescription().contains(QStringLiteral("wrong name")),
             qPrintable(ftp->GetFtpErrorDescription()));
    QVERIFY(!recorder.transcript().contains(QLatin1String("USER")));
}

void TestFtpTls::toolSaysWhenLoginWentInClear_data()
{
    QTest::addColumn<QByteArray>("feat");  // the scripted server's answer to FEAT
    QTest::addColumn<QString>("policy");
    QTest::addColumn<bool>("warned");
    // FEAT refused or no AUTH TLS under Try both end in a plain login and must warn; under off the
    // plain login was asked for, so there is no warning.
    QTest::newRow("FEAT refused, try") << QByteArray("500 FEAT not understood.\r\n") << QStringLiteral("try") << true;
    QTest::newRow("no AUTH TLS, try") << QByteArray("211-Features:\r\n EPSV\r\n211 End\r\n") << QStringLiteral("try")
                                      << true;
    QTest::newRow("FEAT refused, off") << QByteArray("500 FEAT not understood.\r\n") << QStringLiteral("off") << false;
}

// "--tls try" that ends in a plain login says so on standard error; "off" asked for it.
void TestFtpTls::toolSaysWhenLoginWentInClear()
{
    QFETCH(QByteArray, feat);
    QFETCH(QString, policy);
    QFETCH(bool, warned);
    ScriptedFtpServer scripted;
    QVERIFY(scripted.listen());
    scripted.setReply("FEAT", feat);
    // TOVALI_BINARY_DIR is a compile-time macro naming the build directory that holds the tool.
    const QString tool = QStringLiteral(TOVALI_BINARY_DIR "/bin/tovali-ftp");
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The password reaches the tool through the FTP_PASSWORD environment variable, not the command
    // line.
    env.insert(QStringLiteral("FTP_PASSWORD"), QStringLiteral("pw"));
    process.setProcessEnvironment(env);
    process.start(tool, {scripted.host(), QStringLiteral("--port"), QString::number(scripted.port()),
                         QStringLiteral("--user"), QStringLiteral("bob"), QStringLiteral("--timeout"),
                         QStringLiteral("10"), QStringLiteral("--tls"), policy, QStringLiteral("pwd")});
    // The scripted server answers from this thread's event loop.
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 60000);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // Every row must exit with 0: the warning is not an error.
    QVERIFY2(process.exitCode() == 0, qPrintable(err));
    // "in clear" appears on standard error exactly in the rows expected to warn.
    QCOMPARE(err.contains(QStringLiteral("in clear")), warned);
}

void TestFtpTls::commandLineTool_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("vsftpd") << int(Kind::Vsftpd);
    QTest::newRow("pyftpdlib") << int(Kind::Pyftpdlib);
}

void TestFtpTls::commandLineTool()
{
    QFETCH(int, kind);
    QString why;
    RealFtpServer *srv = tlsServer(Kind(kind), QStringLiteral("server"), &why);
    if (!srv) {
        QVERIFY2(!why.startsWith(QLatin1String("FAIL ")), qPrintable(why));
        QSKIP(qPrintable(why));
    }
    const QString tool = QStringLiteral(TOVALI_BINARY_DIR "/bin/tovali-ftp");
    QVERIFY(QFileInfo::exists(tool));
    // Runs the tool with host, port, user and a 20-second timeout before the given arguments;
    // returns its exit code, or -1 if it does not finish within 60 s or does not exit normally, so
    // a crash never compares equal to 0.
    auto run = [&](const QStringList &args, QByteArray *err) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FTP_PASSWORD"), srv->password());
        process.setProcessEnvironment(env);
        process.start(tool, QStringList{srv->host(), QStringLiteral("--port"), QString::number(srv->port()),
                                        QStringLiteral("--user"), srv->user(), QStringLiteral("--timeout"),
                                        QStringLiteral("20")}
                                + args);
        if (!process.waitForFinished(60000))
            return -1;
        *err = process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    };
    const QByteArray data = patternBytes(70000, 21);
    const QString local = m_dir.filePath(QStringLiteral("cli.bin"));
    QVERIFY(writeLocal(local, data));
    const QString remote = QStringLiteral("/t/cli-%1.bin").arg(kind);
    QByteArray err;
    // An upload with TLS required, the test CA and passive mode must exit 0, store the same bytes
    // and print no "in clear" warning.
    QCOMPARE(run({QStringLiteral("--tls"), QStringLiteral("required"), QStringLiteral("--cacert"),
                  m_certs + QStringLiteral("/ca.pem"), QStringLiteral("--passive"), QStringLiteral("put"), local,
                  remote},
                 &err),
             0);
    QCOMPARE(sha256(srv->readFile(remote)), sha256(data));
    QVERIFY2(!err.contains("in clear"), err.constData());
    // Without the CA file the test certificate is not trusted, and nothing is sent.
    QVERIFY(run({QStringLiteral("--tls"), QStringLiteral("required"), QStringLiteral("pwd")}, &err) != 0);
    // The error output must start with "70: " and name the unknown issuer.
    QVERIFY2(err.startsWith("70: ") && err.contains("unknown issuer"), err.constData());
    // "sometimes" is not a policy text, so the tool must exit with a nonzero code.
    QVERIFY(run({QStringLiteral("--tls"), QStringLiteral("sometimes"), QStringLiteral("pwd")}, &err) != 0);
}

// A CA file is the whole trust for that connection, as with curl: a certificate whose issuer
// only the system trusts is refused. The system store is a private bind mount over
// /etc/ssl/certs that holds the other test CA (root, a mount namespace of the tool's own).
void TestFtpTls::caFileReplacesSystemStore()
{
    // A private mount namespace needs root; otherwise the test is skipped.
    if (::geteuid() != 0)
        QSKIP("needs root for a private mount namespace");
    // Probes that unshare -m works here by running true in a new mount namespace.
    if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("true")}) != 0)
        QSKIP("no private mount namespace here (unshare -m refused)");
    QString why;
    // The "untrusted" certificate is refused with ca.pem, and below it is accepted with
    // rogue-ca.pem.
    RealFtpServer *srv = tlsServer(Kind::Pyftpdlib, QStringLiteral("untrusted"), &why);
    if (!srv) {
        QVERIFY2(!why.startsWith(QLatin1String("FAIL ")), qPrintable(why));
        QSKIP(qPrintable(why));
    }
    QTemporaryDir store;
    QVERIFY(store.isValid());
    QVERIFY(QFile::copy(m_certs + QStringLiteral("/rogue-ca.pem"), store.filePath(QStringLiteral("rogue-ca.pem"))));
    // openssl rehash creates the hash-named links that OpenSSL's directory lookup needs, so the
    // store holding only rogue-ca.pem can stand in for /etc/ssl/certs.
    QCOMPARE(QProcess::execute(QStringLiteral("openssl"), {QStringLiteral("rehash"), store.path()}), 0);
    const QString tool = QStringLiteral(TOVALI_BINARY_DIR "/bin/tovali-ftp");
    auto run = [&](const QStringList &caArgs, QByteArray *err) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FTP_PASSWORD"), srv->password());
        // With SSL_CERT_FILE and SSL_CERT_DIR removed, the tool's default trust comes from
        // /etc/ssl/certs, which the mount replaces.
        env.remove(QStringLiteral("SSL_CERT_FILE"));
        env.remove(QStringLiteral("SSL_CERT_DIR"));
        process.setProcessEnvironment(env);
        // Inside sh -c, $0 is the store path and "$@" is the tool with its arguments; the bind
        // mount exists only in the new namespace, and exec makes the tool's exit code the one
        // returned.
        process.start(QStringLiteral("unshare"),
                      QStringList{QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                                  QStringLiteral("mount --bind \"$0\" /etc/ssl/certs && exec \"$@\""), store.path(),
                                  tool, srv->host(), QStringLiteral("--port"), QString::number(srv->port()),
                                  QStringLiteral("--user"), srv->user(), QStringLiteral("--timeout"),
                                  QStringLiteral("20"), QStringLiteral("--tls"), QStringLiteral("required")}
                          + caArgs + QStringList{QStringLiteral("pwd")});
        if (!process.waitForFinished(60000))
            return -1;
        *err = process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    };
    QByteArray err;
    // The system's store alone trusts the server: the mount took.
    QCOMPARE(run({}, &err), 0);
    // With the test CA's file the system's CA no longer counts.
    QVERIFY(run({QStringLiteral("--cacert"), m_certs + QStringLiteral("/ca.pem")}, &err) != 0);
    // The same refusal text as in commandLineTool: the system CA in the mounted store does not
    // help once a CA file is given.
    QVERIFY2(err.startsWith("70: ") && err.contains("unknown issuer"), err.constData());
    // The issuer's own file is trusted.
    QCOMPARE(run({QStringLiteral("--cacert"), m_certs + QStringLiteral("/rogue-ca.pem")}, &err), 0);
}

QTEST_GUILESS_MAIN(TestFtpTls)
#include "test_ftp_tls.moc"
