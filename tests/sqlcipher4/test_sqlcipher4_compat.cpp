// The store's code linked with SQLCipher 4 reads and writes a file that today's store made
// (tovali-settings, on the system's SQLCipher 3), and what it makes and writes stays readable
// by today's store.
#include "support/Module1.h"
#include "support/SettingsConnection.h"
#include "support/SettingsInstaller.h"
#include "support/SettingsLocation.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace Module1;

namespace {
// The settings tool from this build tree, run as its own process so that the files it makes and
// reads go through its own store code, not through the SQLCipher 4 code linked into this test.
const QString kTool = QStringLiteral(TOVALI_BINARY_DIR "/bin/tovali-settings");
// This must equal the db_password that init writes into deployment.ini. The tool takes its key
// from that file, while this test passes kKey directly, and both must open the same file.
const QString kKey = QStringLiteral("Compat-Key;1'x");
}  // namespace

class TestSqlcipher4Compat : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void runsOnSqlcipher4();
    void opensWhatTodaysStoreMade();
    void makesWhatTodaysStoreOpens();

private:
    QString tool(const QStringList &arguments, int *exitCode = nullptr);
    QScopedPointer<QTemporaryDir> m_dir;
};

// Runs before each test function. A new temporary directory means no data/1.mdb is left from an
// earlier test, and the quoted ini value carries the semicolon and apostrophe in kKey through
// unharmed.
void TestSqlcipher4Compat::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    QFile ini(m_dir->filePath(QStringLiteral("deployment.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[settings]\ndb_password=\"Compat-Key;1'x\"\n");
}

// Points the tool's deployment file and XDG data directory into m_dir and adds --root, so
// everything it touches stays inside the temporary directory. A crash is reported as exit code -1.
// The output is trimmed, so a get can be compared without its trailing newline.
QString TestSqlcipher4Compat::tool(const QStringList &arguments, int *exitCode)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOVALI_DEPLOYMENT"), m_dir->filePath(QStringLiteral("deployment.ini")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->filePath(QStringLiteral("xdg-data")));
    process.setProcessEnvironment(env);
    process.start(kTool, arguments + QStringList{QStringLiteral("--root"), m_dir->path()});
    process.waitForFinished(60000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The other tests prove nothing unless the linked library really is version 4 or later; for
// "4.5.6" the first section is 4.
void TestSqlcipher4Compat::runsOnSqlcipher4()
{
    const QString version = Detail::CipherVersion();
    QVERIFY2(version.section(QLatin1Char('.'), 0, 0).toInt() >= 4, qPrintable(version));
}

void TestSqlcipher4Compat::opensWhatTodaysStoreMade()
{
    int exitCode = -1;
    tool({QStringLiteral("create"), QStringLiteral("--user-number"), QStringLiteral("424242")}, &exitCode);
    QCOMPARE(exitCode, 0);
    tool({QStringLiteral("set"), QStringLiteral("wenku_friend_content"), QStringLiteral("旧的 note")}, &exitCode);
    QCOMPARE(exitCode, 0);

    // ReadSetting, WriteSetting and ExecuteSql take no path or key, so these values must be set
    // before them.
    SettingsDatabasePath = m_dir->filePath(QStringLiteral("data/1.mdb"));
    SettingsDatabasePassword = kKey;
    QCOMPARE(int(CheckSettingsFile(SettingsDatabasePath, kKey)), int(SettingsProblem::None));
    QCOMPARE(ReadSetting(QStringLiteral("user_number")), QStringLiteral("424242"));
    QCOMPARE(ReadSetting(QStringLiteral("wenku_friend_content")), QStringLiteral("旧的 note"));
    WriteSetting(QStringLiteral("wenku_friend_content"), QStringLiteral("新的 note"));
    // This change goes through raw SQL rather than WriteSetting, so the tool has to read a page
    // written by a second write path.
    ExecuteSql(QStringLiteral("update soft_set set content=content+1 where field_name='wenku_next_time'"));
    // Today's store still reads the file after SQLCipher 4 wrote to it.
    QCOMPARE(tool({QStringLiteral("get"), QStringLiteral("wenku_friend_content")}), QStringLiteral("新的 note"));
    QCOMPARE(tool({QStringLiteral("get"), QStringLiteral("wenku_next_time")}), QStringLiteral("1"));
    QCOMPARE(tool({QStringLiteral("get"), QStringLiteral("user_number")}), QStringLiteral("424242"));
}

void TestSqlcipher4Compat::makesWhatTodaysStoreOpens()
{
    // The first run on SQLCipher 4 makes a file in the format today's store reads.
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("data"))));
    const QString path = m_dir->filePath(QStringLiteral("data/1.mdb"));
    CreateSettingsDatabase(path, kKey, DefaultSettingsRows(515151));
    // The file length must be a whole number of 1024-byte pages.
    QCOMPARE(QFileInfo(path).size() % 1024, 0);
    QCOMPARE(tool({QStringLiteral("get"), QStringLiteral("user_number")}), QStringLiteral("515151"));
}

QTEST_GUILESS_MAIN(TestSqlcipher4Compat)
#include "test_sqlcipher4_compat.moc"
