/*
 * Tests Deployment: the default, name and secret flag of each key; how load layers the file named
 * by TOVALI_DEPLOYMENT over the tovali.conf beside the program, and that over the defaults; errors
 * for a missing named file and for malformed numbers; quoted values; secrets kept out of describe
 * and debug output; and the process-wide current value. init and cleanup unset TOVALI_DEPLOYMENT
 * and give each test a new temporary directory whose bin subdirectory stands in for the program
 * directory, so each test starts with no configuration file.
 */
#include "support/Deployment.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// QVERIFY and QCOMPARE inside this void helper return only from the helper, so a failed write does
// not stop the calling test at this point.
void writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), qint64(text.size()));
}

// A file-scope variable, because the message handler is a plain function with no other place to
// put its text; secretsNeverShown clears it before installing the handler.
QString captured;
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    captured += message + QLatin1Char('\n');
}

}  // namespace

class TestDeployment : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void defaults_data();
    void defaults();
    void namesAreDistinct();
    void fileBesideProgramOverrides();
    void environmentFileWins();
    void missingEnvironmentFileIsAnError();
    void malformedNumberNamesTheKey();
    void valuesWithSpecialCharacters_data();
    void valuesWithSpecialCharacters();
    void secretsNeverShown();
    void currentIsSettable();

private:
    QScopedPointer<QTemporaryDir> m_dir;
    QString m_programDir;
};

void TestDeployment::init()
{
    qunsetenv("TOVALI_DEPLOYMENT");
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_programDir = m_dir->filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(m_programDir));
}

void TestDeployment::cleanup()
{
    qunsetenv("TOVALI_DEPLOYMENT");
    m_dir.reset();
}

void TestDeployment::defaults_data()
{
    // Each row holds the enum key, its section/name in the file, its default text and whether it
    // is secret.
    QTest::addColumn<DeploymentKey>("key");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("secret");
    QTest::newRow("base url") << DeploymentKey::ServiceBaseUrl << "service/base_url" << "http://www.tovali.com/wenku" << false;
    QTest::newRow("doc page") << DeploymentKey::DocPageBase << "service/doc_page_base" << "https://wenku.baidu.com/view/" << false;
    QTest::newRow("maker") << DeploymentKey::MakerHomeUrl << "service/maker_home_url" << "http://www.tovali.com" << false;
    QTest::newRow("service encoding") << DeploymentKey::ServiceEncoding << "service/encoding" << "GBK" << false;
    QTest::newRow("upload host") << DeploymentKey::UploadHost << "upload/host" << "up.tovali.com" << false;
    QTest::newRow("upload port") << DeploymentKey::UploadPort << "upload/port" << "21" << false;
    QTest::newRow("upload user") << DeploymentKey::UploadUser << "upload/user" << "tovaliwenku_huzhu_up" << false;
    QTest::newRow("upload password") << DeploymentKey::UploadPassword << "upload/password" << "Hb8%qz(4mN2t6w0j" << true;
    QTest::newRow("upload timeout") << DeploymentKey::UploadTimeout << "upload/timeout" << "120" << false;
    QTest::newRow("upload retry pause") << DeploymentKey::UploadRetryPause << "upload/retry_pause_ms" << "3000" << false;
    QTest::newRow("data mode") << DeploymentKey::UploadDataMode << "upload/data_mode" << "auto" << false;
    QTest::newRow("upload encoding") << DeploymentKey::UploadEncoding << "upload/encoding" << "GBK" << false;
    QTest::newRow("tls") << DeploymentKey::UploadTls << "upload/tls" << "off" << false;
    QTest::newRow("ca file") << DeploymentKey::UploadCaFile << "upload/ca_file" << "" << false;
    QTest::newRow("db password") << DeploymentKey::SettingsDbPassword << "settings/db_password" << "Kp7#wd2!Rx9&bn" << true;
    QTest::newRow("mkey multiplier") << DeploymentKey::MkeyMultiplier << "identity/mkey_multiplier" << "73129" << false;
    QTest::newRow("dkey addend") << DeploymentKey::DkeyAddend << "identity/dkey_addend" << "13572468" << false;
    QTest::newRow("dkey multiplier") << DeploymentKey::DkeyMultiplier << "identity/dkey_multiplier" << "7" << false;
    QTest::newRow("ykey addend") << DeploymentKey::YkeyAddend << "identity/ykey_addend" << "246813579" << false;
    QTest::newRow("ykey multiplier") << DeploymentKey::YkeyMultiplier << "identity/ykey_multiplier" << "3" << false;
    QTest::newRow("skey xp") << DeploymentKey::SkeyXp << "identity/skey_xp" << "5190237" << false;
    QTest::newRow("skey win7") << DeploymentKey::SkeyWin7 << "identity/skey_win7" << "8046152" << false;
}

void TestDeployment::defaults()
{
    QFETCH(DeploymentKey, key);
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(bool, secret);
    QCOMPARE(Deployment::name(key), name);
    QCOMPARE(Deployment::isSecret(key), secret);
    QCOMPARE(Deployment::defaults().text(key), value);
    // No file anywhere: load gives the defaults.
    QCOMPARE(Deployment::load(m_programDir).text(key), value);
}

void TestDeployment::namesAreDistinct()
{
    QSet<QString> names;
    for (DeploymentKey key : Deployment::keys())
        names.insert(Deployment::name(key));
    // This holds only if the enumerators count from zero up to SkeyWin7 as the last one, and every
    // one has a different name: 22 here.
    QCOMPARE(int(names.size()), int(DeploymentKey::SkeyWin7) + 1);
    const Deployment values = Deployment::defaults();
    // number parses the default text, so these also prove the defaults are valid integers.
    QCOMPARE(values.number(DeploymentKey::UploadPort), 21);
    QCOMPARE(values.number(DeploymentKey::UploadTimeout), 120);
    QCOMPARE(values.number(DeploymentKey::UploadRetryPause), 3000);
    QCOMPARE(values.number(DeploymentKey::MkeyMultiplier), 73129);
    QCOMPARE(values.number(DeploymentKey::DkeyAddend), 13572468);
    QCOMPARE(values.number(DeploymentKey::YkeyAddend), 246813579);
}

void TestDeployment::fileBesideProgramOverrides()
{
    // An unknown key and an unknown section must be ignored, not rejected.
    writeFile(QDir(m_programDir).filePath(QStringLiteral("tovali.conf")),
              "[service]\nbase_url=http://127.0.0.1:8080/wenku\n"
              "[upload]\nhost=127.0.0.1\nport=2121\nunknown_key=ignored\n"
              "[elsewhere]\nwhatever=1\n");
    const Deployment values = Deployment::load(m_programDir);
    QCOMPARE(values.text(DeploymentKey::ServiceBaseUrl), QStringLiteral("http://127.0.0.1:8080/wenku"));
    QCOMPARE(values.text(DeploymentKey::UploadHost), QStringLiteral("127.0.0.1"));
    QCOMPARE(values.number(DeploymentKey::UploadPort), 2121);
    // Keys the file does not name keep their defaults.
    QCOMPARE(values.text(DeploymentKey::UploadUser), QStringLiteral("tovaliwenku_huzhu_up"));
    QCOMPARE(values.number(DeploymentKey::MkeyMultiplier), 73129);
}

void TestDeployment::environmentFileWins()
{
    writeFile(QDir(m_programDir).filePath(QStringLiteral("tovali.conf")),
              "[upload]\nhost=10.0.0.1\nport=2121\nuser=beside\n");
    const QString named = m_dir->filePath(QStringLiteral("test.ini"));
    writeFile(named, "[upload]\nhost=127.0.0.1\nport=2122\n");
    qputenv("TOVALI_DEPLOYMENT", named.toLocal8Bit());
    const Deployment values = Deployment::load(m_programDir);
    // The host and port come from the named file while the user comes from the file beside the
    // program: the files override key by key, not as a whole.
    QCOMPARE(values.text(DeploymentKey::UploadHost), QStringLiteral("127.0.0.1"));
    QCOMPARE(values.number(DeploymentKey::UploadPort), 2122);
    QCOMPARE(values.text(DeploymentKey::UploadUser), QStringLiteral("beside"));
}

void TestDeployment::missingEnvironmentFileIsAnError()
{
    // Falling back to the real servers would be worse than stopping.
    qputenv("TOVALI_DEPLOYMENT", m_dir->filePath(QStringLiteral("missing.ini")).toLocal8Bit());
    // Naming a file that does not exist throws rather than quietly falling back to the defaults.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, Deployment::load(m_programDir));
}

void TestDeployment::malformedNumberNamesTheKey()
{
    writeFile(QDir(m_programDir).filePath(QStringLiteral("tovali.conf")),
              "[upload]\nport=21a\ntimeout=\n[identity]\nmkey_multiplier=7.5\n");
    const Deployment values = Deployment::load(m_programDir);
    // Loading succeeds; the bad value fails where it is read.
    QCOMPARE(values.text(DeploymentKey::UploadPort), QStringLiteral("21a"));
    const struct { DeploymentKey key; const char *name; } cases[] = {
        {DeploymentKey::UploadPort, "upload/port"},
        {DeploymentKey::UploadTimeout, "upload/timeout"},
        {DeploymentKey::MkeyMultiplier, "identity/mkey_multiplier"},
    };
    for (const auto &row : cases) {
        try {
            values.number(row.key);
            // Reached only if number did not throw; the message names the key.
            QFAIL(row.name);
        } catch (const std::runtime_error &error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(QLatin1String(row.name)), error.what());
        }
    }
    // A non-numeric secret read as a number must also throw, and for the database password the
    // message must not contain its value.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, values.number(DeploymentKey::UploadPassword));
    try {
        values.number(DeploymentKey::SettingsDbPassword);
    } catch (const std::runtime_error &error) {
        QVERIFY(!QString::fromUtf8(error.what()).contains(values.text(DeploymentKey::SettingsDbPassword)));
    }
}

void TestDeployment::valuesWithSpecialCharacters_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QString>("read");
    // Quotes protect the comma, semicolon and hash; an unquoted comma is kept whole; UTF-8 bytes
    // are read as Chinese text.
    QTest::newRow("quoted with comma and semicolon") << QByteArray("\"a,b;c#d\"") << QStringLiteral("a,b;c#d");
    QTest::newRow("unquoted comma") << QByteArray("a,b") << QStringLiteral("a,b");
    QTest::newRow("percent and brackets") << QByteArray("\"Hb8%qz(4mN2t6w0j\"") << QStringLiteral("Hb8%qz(4mN2t6w0j");
    QTest::newRow("chinese") << QByteArray("\"\xe5\xaf\x86\xe7\xa0\x81\"") << QStringLiteral("密码");
}

void TestDeployment::valuesWithSpecialCharacters()
{
    QFETCH(QByteArray, written);
    QFETCH(QString, read);
    const QString named = m_dir->filePath(QStringLiteral("test.ini"));
    writeFile(named, "[upload]\npassword=" + written + "\n");
    qputenv("TOVALI_DEPLOYMENT", named.toLocal8Bit());
    QCOMPARE(Deployment::load(m_programDir).text(DeploymentKey::UploadPassword), read);
}

void TestDeployment::secretsNeverShown()
{
    const QString named = m_dir->filePath(QStringLiteral("test.ini"));
    writeFile(named, "[upload]\npassword=\"FtpSecret-123\"\n[settings]\ndb_password=\"DbSecret-456\"\n");
    qputenv("TOVALI_DEPLOYMENT", named.toLocal8Bit());
    const Deployment values = Deployment::load(m_programDir);
    QCOMPARE(values.text(DeploymentKey::UploadPassword), QStringLiteral("FtpSecret-123"));

    captured.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    qDebug() << values;
    qDebug() << Deployment::defaults();
    qInstallMessageHandler(previous);
    // Gathers describe() of both objects and the debug stream output. None of them may contain a
    // secret value, whether loaded from the file or one of the built-in defaults.
    const QString shown = values.describe() + Deployment::defaults().describe() + captured;
    QVERIFY(shown.contains(QStringLiteral("upload/host = up.tovali.com")));
    QVERIFY(captured.contains(QStringLiteral("upload/password = (hidden)")));
    for (const QString &secret : {QStringLiteral("FtpSecret-123"), QStringLiteral("DbSecret-456"),
                                  QStringLiteral("Hb8%qz(4mN2t6w0j"), QStringLiteral("Kp7#wd2!Rx9&bn")}) {
        QVERIFY2(!shown.contains(secret), qPrintable(shown));
    }
}

void TestDeployment::currentIsSettable()
{
    // Before any setCurrent call, current() gives the defaults.
    QCOMPARE(Deployment::current().text(DeploymentKey::UploadHost), QStringLiteral("up.tovali.com"));
    const QString named = m_dir->filePath(QStringLiteral("test.ini"));
    writeFile(named, "[upload]\nhost=127.0.0.1\n");
    qputenv("TOVALI_DEPLOYMENT", named.toLocal8Bit());
    Deployment::setCurrent(Deployment::load(m_programDir));
    QCOMPARE(Deployment::current().text(DeploymentKey::UploadHost), QStringLiteral("127.0.0.1"));
    // Puts the defaults back so that nothing run afterwards sees the test host.
    Deployment::setCurrent(Deployment::defaults());
}

QTEST_GUILESS_MAIN(TestDeployment)
#include "test_deployment.moc"
