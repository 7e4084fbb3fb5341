/*
 * Runs the tovali-settings tool as a child process against a throwaway folder and checks its
 * create, get, set and path commands, their exit codes and where the settings file ends up. Each
 * test gets a fresh temporary folder and deployment file from init. Every call goes through run(),
 * which points user data into that folder, optionally at the deployment, and records all output.
 * Some tests then open the created database in-process through the Module1 globals that useStore
 * sets. cleanup checks that no recorded output contained kKey or a second fixed string, then
 * clears those globals.
 */
#include "support/Module1.h"
#include "tests/fixtures/ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace Module1;

namespace {
// Path of the built tool; init fails every test when it is absent.
const QString kTool = QStringLiteral(TOVALI_BINARY_DIR "/bin/tovali-settings");
// Same text as the db_password value init writes, so the tool and the in-process reads use one
// key.
const QString kKey = QStringLiteral("Test-Key;789'x");

using Run = ProgramRun;
}  // namespace

class TestTovaliSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void createsKeyedDatabase();
    void refusesToOverwrite();
    void getSetAndPath();
    void wrongKeyFails();
    void defaultIsPortableFileElseUserFile();
    void usageErrors_data();
    void usageErrors();

private:
    // By default this runs the built tool with the test deployment.
    // defaultIsPortableFileElseUserFile passes its own copy with withDeployment false, so the tool
    // has to find its file and key by itself.
    Run run(const QStringList &arguments, const QString &program = kTool, bool withDeployment = true);
    void useStore(const QString &root, const QString &key);

    // Recreated in init and dropped in cleanup, so each test starts empty; m_root and m_deployment
    // are paths inside it.
    QScopedPointer<QTemporaryDir> m_dir;
    QString m_root;
    QString m_deployment;
    // Stdout and stderr of every run in the current test, for cleanup's check.
    QStringList m_allOutput;
};

void TestTovaliSettings::init()
{
    // Checked first, so a missing build reports its path.
    QVERIFY2(QFile::exists(kTool), qPrintable(kTool));
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_root = m_dir->filePath(QStringLiteral("root"));
    m_deployment = m_dir->filePath(QStringLiteral("deployment.ini"));
    QFile ini(m_deployment);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // The value is quoted so that its punctuation stays part of the value.
    ini.write("[settings]\ndb_password=\"Test-Key;789'x\"\n");
}

void TestTovaliSettings::cleanup()
{
    // Whatever happened, the tool never printed the key.
    for (const QString &text : std::as_const(m_allOutput))
        QVERIFY2(!text.contains(kKey) && !text.contains(QStringLiteral("Kp7#wd2!Rx9&bn")), qPrintable(text));
    m_allOutput.clear();
    m_dir.reset();
    // Cleared so a later test cannot reach this test's store path and key through the Module1
    // globals.
    SettingsDatabasePath.clear();
    SettingsDatabasePassword.clear();
}

Run TestTovaliSettings::run(const QStringList &arguments, const QString &program, bool withDeployment)
{
    // Starts from this process's environment; only the two variables below change.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The user's own settings folder, for runs without --root.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->filePath(QStringLiteral("xdg-data")));
    // Removed, not merely left unset, because a TOVALI_DEPLOYMENT in this process's environment
    // would otherwise pass through to the tool.
    if (withDeployment)
        environment.insert(QStringLiteral("TOVALI_DEPLOYMENT"), m_deployment);
    else
        environment.remove(QStringLiteral("TOVALI_DEPLOYMENT"));
    const Run result = runProgram(program, arguments, environment, 60000);
    // Recorded before returning, so cleanup also sees the output of runs whose checks then fail.
    m_allOutput << result.out << result.err;
    return result;
}

void TestTovaliSettings::useStore(const QString &root, const QString &key)
{
    // Points the in-process OpenRecordset, ExecuteSql and ReadSetting calls at the store under
    // root, opened with key.
    SettingsDatabasePath = SettingsDatabasePathFor(root);
    SettingsDatabasePassword = key;
}

void TestTovaliSettings::createsKeyedDatabase()
{
    const Run created = run({QStringLiteral("create"), QStringLiteral("--root"), m_root,
                             QStringLiteral("--user-number"), QStringLiteral("4242")});
    QCOMPARE(created.exitCode, 0);
    const QString path = m_root + QStringLiteral("/data/1.mdb");
    // The tool reports the file it made on stdout.
    QVERIFY(created.out.contains(path));
    // Only the file itself, no temporary left over.
    QCOMPARE(QDir(m_root + QStringLiteral("/data")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("1.mdb")});
    // A plain SQLite file starts with this 16-byte header, trailing NUL included by the explicit
    // length; a keyed file must not.
    QVERIFY(!fileBytes(path).startsWith(QByteArray("SQLite format 3\0", 16)));

    useStore(m_root, kKey);
    // typeof(content) shows every value is stored as text, including 4242 and the empty friend
    // content.
    const Recordset rows = OpenRecordset(QStringLiteral("select field_name, content, typeof(content) from soft_set order by rowid"));
    QStringList got;
    for (const auto &row : rows.m_rows)
        got << row.value(0).toString() + QLatin1Char('=') + row.value(1).toString() + QLatin1Char(':') + row.value(2).toString();
    QCOMPARE(got, QStringList({QStringLiteral("user_number=4242:text"), QStringLiteral("wenku_is_help=1:text"),
                               QStringLiteral("wenku_is_friend=0:text"), QStringLiteral("wenku_time_split=30:text"),
                               QStringLiteral("wenku_friend_content=:text"), QStringLiteral("wenku_next_time=0:text")}));
    // content may not be null.
    QVERIFY_THROWS_EXCEPTION(SettingsError, ExecuteSql(QStringLiteral("insert into soft_set values('x', null)")));
}

void TestTovaliSettings::refusesToOverwrite()
{
    QCOMPARE(run({QStringLiteral("create"), QStringLiteral("--root"), m_root}).exitCode, 0);
    // Changing a value makes the file differ from a fresh one, so the later byte comparison would
    // catch a rewrite.
    QCOMPARE(run({QStringLiteral("set"), QStringLiteral("wenku_time_split"), QStringLiteral("15"), QStringLiteral("--root"), m_root}).exitCode, 0);
    const QString path = m_root + QStringLiteral("/data/1.mdb");
    const QByteArray before = fileBytes(path);
    const Run again = run({QStringLiteral("create"), QStringLiteral("--root"), m_root, QStringLiteral("--user-number"), QStringLiteral("1")});
    QVERIFY(again.exitCode != 0);
    QVERIFY2(again.err.contains(QStringLiteral("already exists")), qPrintable(again.err));
    // The refused create must leave the file byte for byte as it was.
    QCOMPARE(fileBytes(path), before);
    const Run value = run({QStringLiteral("get"), QStringLiteral("wenku_time_split"), QStringLiteral("--root"), m_root});
    QCOMPARE(value.out, QStringLiteral("15\n"));
}

void TestTovaliSettings::getSetAndPath()
{
    QCOMPARE(run({QStringLiteral("create"), QStringLiteral("--root"), m_root, QStringLiteral("--user-number"), QStringLiteral("77")}).exitCode, 0);
    const Run path = run({QStringLiteral("path"), QStringLiteral("--root"), m_root});
    QCOMPARE(path.exitCode, 0);
    // Exactly the file path and one newline.
    QCOMPARE(path.out, m_root + QStringLiteral("/data/1.mdb\n"));

    // Quotes, non-ASCII text and a semicolon followed by SQL words: set must store this as a plain
    // value, and get must return it unchanged.
    const QString note = QStringLiteral("it's \"我的\" QQ; drop table soft_set");
    QCOMPARE(run({QStringLiteral("set"), QStringLiteral("wenku_friend_content"), note, QStringLiteral("--root"), m_root}).exitCode, 0);
    const Run got = run({QStringLiteral("get"), QStringLiteral("wenku_friend_content"), QStringLiteral("--root"), m_root});
    QCOMPARE(got.exitCode, 0);
    QCOMPARE(got.out, note + QLatin1Char('\n'));
    QCOMPARE(run({QStringLiteral("get"), QStringLiteral("user_number"), QStringLiteral("--root"), m_root}).out, QStringLiteral("77\n"));

    // A key without a row: nothing stored, and the tool says so.
    const Run missing = run({QStringLiteral("set"), QStringLiteral("no_such_key"), QStringLiteral("1"), QStringLiteral("--root"), m_root});
    // Exit code 1 for a missing row, apart from the 2 that usageErrors expects for bad arguments.
    QCOMPARE(missing.exitCode, 1);
    QVERIFY(missing.err.contains(QStringLiteral("no_such_key")));
    QCOMPARE(run({QStringLiteral("get"), QStringLiteral("no_such_key"), QStringLiteral("--root"), m_root}).exitCode, 1);
}

void TestTovaliSettings::wrongKeyFails()
{
    QCOMPARE(run({QStringLiteral("create"), QStringLiteral("--root"), m_root}).exitCode, 0);
    // Without the test deployment the tool uses the built-in key, which does not open this file.
    const Run wrong = run({QStringLiteral("get"), QStringLiteral("user_number"), QStringLiteral("--root"), m_root}, kTool, false);
    QCOMPARE(wrong.exitCode, 1);
    // Nothing on stdout, so a failed open cannot pass for an empty value.
    QVERIFY(wrong.out.isEmpty());
    QVERIFY(!wrong.err.isEmpty());
    // A missing file stays missing.
    const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere"));
    // elsewhere has no data folder; get must fail and must not create the file as a side effect.
    QCOMPARE(run({QStringLiteral("get"), QStringLiteral("user_number"), QStringLiteral("--root"), elsewhere}).exitCode, 1);
    QVERIFY(!QFile::exists(elsewhere + QStringLiteral("/data/1.mdb")));
}

void TestTovaliSettings::defaultIsPortableFileElseUserFile()
{
    // A copy of the tool in ROOT/bin with tovali.conf beside it, as in an installation.
    const QString bin = m_root + QStringLiteral("/bin");
    QVERIFY(QDir().mkpath(bin));
    const QString tool = bin + QStringLiteral("/tovali-settings");
    // The copy sits in m_root/bin, so without --root its own location names m_root as ROOT.
    QVERIFY(QFile::copy(kTool, tool));
    QFile conf(bin + QStringLiteral("/tovali.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    // With withDeployment false on every run below, this file beside the copy is where its key
    // comes from.
    conf.write("[settings]\ndb_password=Beside-Key-1\n");
    conf.close();

    // No ROOT/data/1.mdb: the user's own file, made by the same installer.
    const QString userFile = m_dir->filePath(QStringLiteral("xdg-data/tovali-wenku/data/1.mdb"));
    // No portable file yet, so path names the user file under the XDG_DATA_HOME that run() set.
    QCOMPARE(run({QStringLiteral("path")}, tool, false).out, userFile + QLatin1Char('\n'));
    const Run created = run({QStringLiteral("create")}, tool, false);
    QCOMPARE(created.exitCode, 0);
    QVERIFY(QFile::exists(userFile));
    QVERIFY(!QFile::exists(m_root + QStringLiteral("/data/1.mdb")));
    // Opening with Beside-Key-1 shows the tool used the key from tovali.conf.
    useStore(m_dir->filePath(QStringLiteral("xdg-data/tovali-wenku")), QStringLiteral("Beside-Key-1"));
    const QString number = ReadSetting(QStringLiteral("user_number"));
    // Without --user-number the tool chose the number. Size 6 together with a value of at least
    // 100000 rules out a leading zero: "012345" has six characters but toInt gives 12345.
    QCOMPARE(number.size(), 6);
    QVERIFY(number.toInt() >= 100000);

    // A portable file at ROOT/data/1.mdb wins.
    QCOMPARE(run({QStringLiteral("create"), QStringLiteral("--root"), m_root}, tool, false).exitCode, 0);
    QCOMPARE(run({QStringLiteral("path")}, tool, false).out, m_root + QStringLiteral("/data/1.mdb\n"));
    QCOMPARE(run({QStringLiteral("set"), QStringLiteral("wenku_time_split"), QStringLiteral("7")}, tool, false).exitCode, 0);
    useStore(m_root, QStringLiteral("Beside-Key-1"));
    QCOMPARE(ReadSetting(QStringLiteral("wenku_time_split")), QStringLiteral("7"));
    // Beyond cleanup's check of kKey, the key from tovali.conf must not appear in any output
    // either.
    m_allOutput.removeAll(QString());
    for (const QString &text : std::as_const(m_allOutput))
        QVERIFY(!text.contains(QStringLiteral("Beside-Key-1")));
}

// Each row is an argument list the tool must reject as a usage error.
void TestTovaliSettings::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("nothing") << QStringList();
    QTest::newRow("unknown command") << QStringList{QStringLiteral("drop")};
    QTest::newRow("bad user number") << QStringList{QStringLiteral("create"), QStringLiteral("--user-number"), QStringLiteral("12a")};
    QTest::newRow("negative user number") << QStringList{QStringLiteral("create"), QStringLiteral("--user-number"), QStringLiteral("-5")};
    QTest::newRow("get without key") << QStringList{QStringLiteral("get")};
    QTest::newRow("set without value") << QStringList{QStringLiteral("set"), QStringLiteral("user_number")};
    QTest::newRow("root without folder") << QStringList{QStringLiteral("path"), QStringLiteral("--root")};
}

void TestTovaliSettings::usageErrors()
{
    QFETCH(QStringList, arguments);
    // Commands that use a store get --root m_root appended, so any file they wrongly create lands
    // where the last check looks.
    if (arguments.value(0) == QLatin1String("create") || arguments.value(0) == QLatin1String("get")
        || arguments.value(0) == QLatin1String("set"))
        arguments << QStringLiteral("--root") << m_root;
    const Run result = run(arguments);
    // Exit code 2 marks a usage error, and the message must say so.
    QCOMPARE(result.exitCode, 2);
    QVERIFY(result.err.contains(QStringLiteral("usage")));
    QVERIFY(!QFile::exists(m_root + QStringLiteral("/data/1.mdb")));
}

QTEST_GUILESS_MAIN(TestTovaliSettings)
#include "test_tovalisettings.moc"
