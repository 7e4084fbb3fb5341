/*
 * Tests the encrypted settings store. Each test starts from a fresh temporary install root whose
 * data folder holds a new database filled with the default rows. The tests then drive ReadSetting,
 * WriteSetting, ExecuteSql and OpenRecordset against that file and check the rows, the stored
 * types and the SettingsError codes. init sets the global location and password through
 * SetSettingsLocation before creating the file, and cleanup clears those globals and deletes the
 * folder, so no test sees another test's file. The anonymous-namespace helpers read soft_set
 * directly so whole-table states can be compared before and after a call.
 */
#include "support/Module1.h"
#include "support/SettingsInstaller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <sqlite3.h>

using namespace Module1;

namespace {
const QString kPassword = QStringLiteral("t3st'Key\"中#&");

// Rows of soft_set in file order, for before/after comparisons.
QVector<QPair<QString, QVariant>> allRows()
{
    // Ordering by rowid makes two snapshots equal only when the same rows hold the same values in
    // the same order; the content is kept as the QVariant the recordset returned, not converted.
    const Recordset rows = OpenRecordset(QStringLiteral("select field_name, content from soft_set order by rowid"));
    QVector<QPair<QString, QVariant>> result;
    for (const auto &row : rows.m_rows)
        result.append({row.value(0).toString(), row.value(1)});
    return result;
}

// Returns SQLite's storage class name for the key's content, read from the "t" column, so tests
// can tell a value stored as text from one stored as a number.
QString typeOf(const QString &key)
{
    return OpenRecordset(QStringLiteral("select typeof(content) as t from soft_set where field_name=?1"), {key})
        .field(QStringLiteral("t"));
}
}  // namespace

// QtTest runs init before and cleanup after every private slot, so each test gets its own root
// folder and database.
class TestSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readsRowsOfNewInstallation();
    void fileIsEncrypted();
    void wrongKeyFails();
    void missingFileFailsAndCreatesNothing();
    void unsetLocationFails();
    void missingRowFails();
    void writeToMissingKeyChangesNothing();
    void roundTrip_data();
    void roundTrip();
    void nullTextIsStoredEmpty();
    void wholeNumberIsStoredAsText();
    void counterStatementKeepsText();
    void rejectedStatementFails();
    void secondStatementIsNotRun();
    void parameterCountMustMatch();
    void fieldOfMissingColumnFails();
    void updateChangesEveryRowOfTheKey();
    void lockedFileFails();
    void brieflyLockedFileIsWaitedFor();
    void createRefusesExistingFile();

    void parentFolderOf_data();
    void parentFolderOf();
    void parentFolderOfOtherModeThrows();
    void databasePath_data();
    void databasePath();

private:
    // Owns the per-test temporary directory; resetting it removes the folder and the database
    // inside it.
    QScopedPointer<QTemporaryDir> m_root;
};

void TestSettingsStore::init()
{
    m_root.reset(new QTemporaryDir);
    QVERIFY(m_root->isValid());
    QVERIFY(QDir(m_root->path()).mkpath(QStringLiteral("data")));
    // Passing root/bin must give InstallRoot = root and SettingsDatabasePath = root +
    // "/data/1.mdb", for example /tmp/x/bin gives /tmp/x and /tmp/x/data/1.mdb; the data folder is
    // made first so creation has a folder to write into.
    SetSettingsLocation(m_root->filePath(QStringLiteral("bin")), kPassword);
    QCOMPARE(InstallRoot, m_root->path());
    QCOMPARE(SettingsDatabasePath, m_root->path() + QStringLiteral("/data/1.mdb"));
    // The user number 4242 ends up as the user_number row that readsRowsOfNewInstallation reads
    // back.
    CreateSettingsDatabase(SettingsDatabasePath, kPassword, DefaultSettingsRows(4242));
}

void TestSettingsStore::cleanup()
{
    // The globals are cleared so a path or password left by one test cannot reach the next;
    // unsetLocationFails relies on an empty path being an error.
    InstallRoot.clear();
    SettingsDatabasePath.clear();
    SettingsDatabasePassword.clear();
    m_root.reset();
}

void TestSettingsStore::readsRowsOfNewInstallation()
{
    QCOMPARE(ReadSetting(QStringLiteral("user_number")), QStringLiteral("4242"));
    QCOMPARE(ReadSetting(QStringLiteral("wenku_is_help")), QStringLiteral("1"));
    QCOMPARE(ReadSetting(QStringLiteral("wenku_is_friend")), QStringLiteral("0"));
    QCOMPARE(ReadSetting(QStringLiteral("wenku_time_split")), QStringLiteral("30"));
    QCOMPARE(ReadSetting(QStringLiteral("wenku_friend_content")), QString(QLatin1String("")));
    QCOMPARE(ReadSetting(QStringLiteral("wenku_next_time")), QStringLiteral("0"));
    // Exactly six rows: the default set holds nothing beyond the six keys read above.
    QCOMPARE(allRows().size(), 6);
    // No temporary file of the creation is left behind.
    QCOMPARE(QDir(m_root->filePath(QStringLiteral("data"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("1.mdb")});
}

void TestSettingsStore::fileIsEncrypted()
{
    QFile file(SettingsDatabasePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray head = file.read(16);
    QCOMPARE(head.size(), 16);
    // A plain SQLite file starts with the 16-byte header "SQLite format 3\0"; an encrypted file
    // must not, and no setting name may appear as plain bytes anywhere in it.
    QVERIFY(head != QByteArray("SQLite format 3\0", 16));
    QVERIFY(!file.readAll().contains("wenku_time_split"));
}

void TestSettingsStore::wrongKeyFails()
{
    // One extra character in the key makes the decrypted pages unreadable, which SQLite reports as
    // SQLITE_NOTADB; the error text must not echo the password. Restoring the key afterwards
    // proves the failed attempts left the file intact.
    SettingsDatabasePassword = kPassword + QLatin1Char('x');
    try {
        ReadSetting(QStringLiteral("user_number"));
        QFAIL("a wrong key was accepted");
    } catch (const SettingsError &error) {
        QCOMPARE(error.code(), SQLITE_NOTADB);
        QVERIFY(!QString::fromUtf8(error.what()).contains(SettingsDatabasePassword));
    }
    QVERIFY_THROWS_EXCEPTION(SettingsError, WriteSetting(QStringLiteral("wenku_is_help"), QStringLiteral("0")));
    SettingsDatabasePassword = kPassword;
    QCOMPARE(ReadSetting(QStringLiteral("wenku_is_help")), QStringLiteral("1"));
}

void TestSettingsStore::missingFileFailsAndCreatesNothing()
{
    // With the file gone, reading, writing and running a statement all fail, and the checks after
    // them show that none of these calls recreates the file or leaves anything else in the folder.
    QVERIFY(QFile::remove(SettingsDatabasePath));
    try {
        ReadSetting(QStringLiteral("user_number"));
        QFAIL("a missing file was read");
    } catch (const SettingsError &error) {
        QCOMPARE(error.code(), SQLITE_CANTOPEN);
    }
    QVERIFY_THROWS_EXCEPTION(SettingsError, WriteSetting(QStringLiteral("wenku_is_help"), QStringLiteral("0")));
    QVERIFY_THROWS_EXCEPTION(SettingsError, ExecuteSql(QStringLiteral("create table t(x)")));
    QVERIFY(!QFileInfo::exists(SettingsDatabasePath));
    // Hidden entries count too, so a leftover journal or temporary file would also fail this
    // check.
    QVERIFY(QDir(m_root->filePath(QStringLiteral("data"))).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

void TestSettingsStore::unsetLocationFails()
{
    // An empty name would otherwise open a private temporary database.
    SettingsDatabasePath.clear();
    QVERIFY_THROWS_EXCEPTION(SettingsError, ReadSetting(QStringLiteral("user_number")));
}

void TestSettingsStore::missingRowFails()
{
    try {
        const QString value = ReadSetting(QStringLiteral("no_such_key"));
        QFAIL(qPrintable(QStringLiteral("read gave \"%1\"").arg(value)));
    } catch (const SettingsError &error) {
        // A key with no row raises SettingsError with code 0, which no SQLite failure code uses,
        // so callers can tell "no such row" apart from a database error.
        QCOMPARE(error.code(), 0);
    }
}

void TestSettingsStore::writeToMissingKeyChangesNothing()
{
    const auto before = allRows();
    // Writing a key with no row is a silent no-op for both the text and the integer overload:
    // nothing throws, and no row is inserted.
    WriteSetting(QStringLiteral("no_such_key"), QStringLiteral("x"));
    WriteSetting(QStringLiteral("no_such_key"), qint64(1));
    QCOMPARE(allRows(), before);
}

void TestSettingsStore::roundTrip_data()
{
    // The rows cover quoting, a value that would rewrite the WHERE clause if pasted into SQL, LIKE
    // wildcards, printf directives, backslashes, control whitespace, characters outside the BMP,
    // the empty string and 5000 copies of one CJK character.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    const QString note = QStringLiteral("wenku_friend_content");
    QTest::newRow("apostrophe") << note << QStringLiteral("it's Tom's");
    QTest::newRow("closing quote then statement") << note << QStringLiteral("x' where field_name='user_number");
    QTest::newRow("double quotes") << note << QStringLiteral("say \"hi\"");
    QTest::newRow("chinese") << note << QStringLiteral("QQ：123456，交个朋友吧！");
    QTest::newRow("sql keywords") << note << QStringLiteral("'; DROP TABLE soft_set; --");
    QTest::newRow("percent and underscore") << note << QStringLiteral("100% _x_ %d %s");
    QTest::newRow("backslashes") << note << QStringLiteral("C:\\data\\1.mdb \\n");
    QTest::newRow("line breaks and tabs") << note << QStringLiteral("a\r\nb\tc\n");
    QTest::newRow("blanks kept") << note << QStringLiteral("  two  ");
    QTest::newRow("outside the BMP") << note << QStringLiteral("😀 𠀀");
    QTest::newRow("empty") << QStringLiteral("wenku_time_split") << QString(QLatin1String(""));
    QTest::newRow("long") << note << QString(5000, QChar(0x6587));
    QTest::newRow("apostrophe in key") << QStringLiteral("user_number' or '1'='1") << QStringLiteral("9");
}

void TestSettingsStore::roundTrip()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    const auto before = allRows();
    WriteSetting(key, value);
    // If "user_number' or '1'='1" were pasted into SQL it would match every row; an unchanged
    // table proves the key was bound as a parameter.
    if (key.contains(QLatin1Char('\''))) {
        // A key is data too: no row carries it, so nothing changes.
        QCOMPARE(allRows(), before);
        return;
    }
    const QString back = ReadSetting(key);
    QCOMPARE(back, value);
    QCOMPARE(back.toUtf8(), value.toUtf8());
    // The empty value must come back as an empty, non-null QString.
    QVERIFY(!back.isNull());
    // The value is stored with the text storage class, not converted to a number.
    QCOMPARE(typeOf(key), QStringLiteral("text"));
    // Only that row changed.
    const auto after = allRows();
    QCOMPARE(after.size(), before.size());
    // The sizes are compared first so the index is valid in both snapshots; every row whose key
    // differs must equal its earlier self at the same position.
    for (int i = 0; i < int(after.size()); ++i) {
        if (after.at(i).first != key)
            QCOMPARE(after.at(i), before.at(i));
    }
}

void TestSettingsStore::nullTextIsStoredEmpty()
{
    WriteSetting(QStringLiteral("wenku_friend_content"), QStringLiteral("x"));
    // A null QString is written as empty text rather than SQL NULL; the NOT NULL check in
    // rejectedStatementFails shows that a NULL would have been refused.
    WriteSetting(QStringLiteral("wenku_friend_content"), QString());
    QCOMPARE(typeOf(QStringLiteral("wenku_friend_content")), QStringLiteral("text"));
    QCOMPARE(ReadSetting(QStringLiteral("wenku_friend_content")), QString(QLatin1String("")));
}

void TestSettingsStore::wholeNumberIsStoredAsText()
{
    // The integer overload stores "1" with the text storage class, so it reads back as the string
    // "1".
    WriteSetting(QStringLiteral("wenku_is_friend"), 1);
    QCOMPARE(ReadSetting(QStringLiteral("wenku_is_friend")), QStringLiteral("1"));
    QCOMPARE(ReadSetting(QStringLiteral("wenku_is_friend")).toInt(), 1);
    QCOMPARE(typeOf(QStringLiteral("wenku_is_friend")), QStringLiteral("text"));
}

void TestSettingsStore::counterStatementKeepsText()
{
    WriteSetting(QStringLiteral("wenku_next_time"), QStringLiteral("4"));
    // SQLite turns the text "4" into a number for content+1, and the result 5 is stored as text
    // again, as a column with TEXT affinity does; a second increment then gives "6".
    ExecuteSql(QStringLiteral("update soft_set set content=content+1 where field_name='wenku_next_time'"));
    QCOMPARE(ReadSetting(QStringLiteral("wenku_next_time")), QStringLiteral("5"));
    QCOMPARE(typeOf(QStringLiteral("wenku_next_time")), QStringLiteral("text"));
    ExecuteSql(QStringLiteral("update soft_set set content=content+1 where field_name='wenku_next_time'"));
    QCOMPARE(ReadSetting(QStringLiteral("wenku_next_time")), QStringLiteral("6"));
}

void TestSettingsStore::rejectedStatementFails()
{
    try {
        ExecuteSql(QStringLiteral("update no_such_table set content='1'"));
        QFAIL("a statement on a missing table was accepted");
    } catch (const SettingsError &error) {
        // The message names the missing table, so the cause shows in the error text and not only
        // in SQLITE_ERROR.
        QCOMPARE(error.code(), SQLITE_ERROR);
        QVERIFY(QString::fromUtf8(error.what()).contains(QStringLiteral("no_such_table")));
    }
    QVERIFY_THROWS_EXCEPTION(SettingsError, OpenRecordset(QStringLiteral("selec content from soft_set")));
    // NOT NULL holds: a null content is refused, not stored.
    QVERIFY_THROWS_EXCEPTION(SettingsError, ExecuteSql(QStringLiteral("update soft_set set content=?1"), {QVariant()}));
    // After the refused update the row still holds its old value, so the failed statement changed
    // nothing.
    QCOMPARE(ReadSetting(QStringLiteral("wenku_is_help")), QStringLiteral("1"));
}

void TestSettingsStore::secondStatementIsNotRun()
{
    const auto before = allRows();
    // The first statement alone would succeed, but the table is unchanged afterwards, so the
    // multi-statement text is refused before any part of it runs.
    QVERIFY_THROWS_EXCEPTION(
        SettingsError,
        ExecuteSql(QStringLiteral("update soft_set set content='9' where field_name='wenku_is_help'; delete from soft_set")));
    QCOMPARE(allRows(), before);
    // A trailing semicolon alone is fine.
    ExecuteSql(QStringLiteral("update soft_set set content='0' where field_name='wenku_is_help';"));
    QCOMPARE(ReadSetting(QStringLiteral("wenku_is_help")), QStringLiteral("0"));
}

void TestSettingsStore::parameterCountMustMatch()
{
    // Both too few values (one for two placeholders) and too many (one for none) throw; neither a
    // missing nor an extra parameter is tolerated.
    QVERIFY_THROWS_EXCEPTION(SettingsError,
                             ExecuteSql(QStringLiteral("update soft_set set content=?1 where field_name=?2"),
                                        {QStringLiteral("1")}));
    QVERIFY_THROWS_EXCEPTION(SettingsError, OpenRecordset(QStringLiteral("select 1"), {QStringLiteral("x")}));
}

void TestSettingsStore::fieldOfMissingColumnFails()
{
    const Recordset rows = OpenRecordset(QStringLiteral("select content from soft_set where field_name='user_number'"));
    QCOMPARE(rows.count(), 1);
    // Column lookup ignores case, so "CONTENT" finds content; a name that is not in the select
    // list throws instead of returning an empty value.
    QCOMPARE(rows.field(QStringLiteral("CONTENT")), QStringLiteral("4242"));
    QVERIFY_THROWS_EXCEPTION(SettingsError, rows.field(QStringLiteral("field_name")));
}

void TestSettingsStore::updateChangesEveryRowOfTheKey()
{
    // A second row with the same key is added after the default one; reading returns the first
    // row's value, and the write then updates both rows.
    ExecuteSql(QStringLiteral("insert into soft_set(field_name, content) values('wenku_is_help', 'second')"));
    QCOMPARE(ReadSetting(QStringLiteral("wenku_is_help")), QStringLiteral("1"));  // first row
    WriteSetting(QStringLiteral("wenku_is_help"), QStringLiteral("0"));
    const Recordset rows = OpenRecordset(QStringLiteral("select content from soft_set where field_name='wenku_is_help'"));
    QCOMPARE(rows.count(), 2);
    QCOMPARE(rows.m_rows.at(0).at(0).toString(), QStringLiteral("0"));
    QCOMPARE(rows.m_rows.at(1).at(0).toString(), QStringLiteral("0"));
}

void TestSettingsStore::lockedFileFails()
{
    // Another connection holds the file for longer than the store waits.
    sqlite3 *other = nullptr;
    // A second connection opened with the plain SQLite API and the same key takes an exclusive
    // transaction and holds it until COMMIT, so the store's read waits and then fails with
    // SQLITE_BUSY.
    QCOMPARE(sqlite3_open_v2(SettingsDatabasePath.toUtf8().constData(), &other, SQLITE_OPEN_READWRITE, nullptr),
             SQLITE_OK);
    const QByteArray key = kPassword.toUtf8();
    // The key length is passed in UTF-8 bytes, which differs from the character count because the
    // key contains multi-byte characters.
    QCOMPARE(sqlite3_key(other, key.constData(), int(key.size())), SQLITE_OK);
    QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    try {
        ReadSetting(QStringLiteral("user_number"));
        // The other connection is closed before QFAIL because QFAIL returns from the test at once.
        sqlite3_close(other);
        QFAIL("a locked file was read");
    } catch (const SettingsError &error) {
        QCOMPARE(error.code(), SQLITE_BUSY);
    }
    QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_close(other), SQLITE_OK);
    // Once the lock is released, the same read succeeds, so the busy failure left nothing behind.
    QCOMPARE(ReadSetting(QStringLiteral("user_number")), QStringLiteral("4242"));
}

void TestSettingsStore::brieflyLockedFileIsWaitedFor()
{
    // The test needs a separate process holding the lock, so it is skipped when the sqlcipher
    // shell is missing.
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlcipher"));
    if (shell.isEmpty())
        QSKIP("the sqlcipher shell is not installed");
    // A second process takes the write lock, says so, holds it for a moment and lets go.
    QString quotedKey = kPassword;
    quotedKey.replace(QLatin1Char('\''), QStringLiteral("''"));
    QProcess holder;
    holder.start(shell, {QStringLiteral("-batch"), QStringLiteral("-cmd"),
                         QStringLiteral("PRAGMA key='%1'").arg(quotedKey), SettingsDatabasePath});
    QVERIFY(holder.waitForStarted(10000));
    // The shell prints "locked" only after BEGIN EXCLUSIVE has run, so seeing it on stdout means
    // the lock is held.
    holder.write("BEGIN EXCLUSIVE;\nselect 'locked';\n");
    QByteArray said;
    // The loop polls up to 100 times for 200 ms each, about 20 seconds, before giving up.
    for (int i = 0; i < 100 && !said.contains("locked"); ++i) {
        holder.waitForReadyRead(200);
        said += holder.readAllStandardOutput();
    }
    QVERIFY2(said.contains("locked"), holder.readAllStandardError().constData());
    // The holder commits after about half a second, so WriteSetting has to wait out that short
    // lock instead of failing with SQLITE_BUSY.
    holder.write(".shell sleep 0.5\nCOMMIT;\n.quit\n");
    QVERIFY(holder.waitForBytesWritten(10000));
    try {
        WriteSetting(QStringLiteral("wenku_time_split"), QStringLiteral("45"));
    } catch (const SettingsError &error) {
        // The holder is allowed to finish before the test fails, so the process is not left
        // holding the file.
        holder.waitForFinished(10000);
        QFAIL(error.what());
    }
    QVERIFY(holder.waitForFinished(10000));
    QCOMPARE(ReadSetting(QStringLiteral("wenku_time_split")), QStringLiteral("45"));
}

void TestSettingsStore::createRefusesExistingFile()
{
    // The file is changed first so its bytes differ from a fresh default file. Creating over it
    // must throw, leave every byte unchanged, keep the value 77 and leave no temporary file.
    WriteSetting(QStringLiteral("wenku_time_split"), QStringLiteral("77"));
    QFile file(SettingsDatabasePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    QVERIFY_THROWS_EXCEPTION(SettingsError,
                             CreateSettingsDatabase(SettingsDatabasePath, kPassword, DefaultSettingsRows(1)));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    QCOMPARE(ReadSetting(QStringLiteral("wenku_time_split")), QStringLiteral("77"));
    QCOMPARE(QDir(m_root->filePath(QStringLiteral("data"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("1.mdb")});
}

void TestSettingsStore::parentFolderOf_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("parent");
    // In "pre" mode both separator styles are accepted. A drive root or "/" stays itself, "D:\App"
    // gives "D:" without a separator, trailing and doubled slashes are ignored, and a bare name
    // gives ".".
    QTest::newRow("windows folder") << QStringLiteral("C:\\Tools\\App") << QStringLiteral("C:\\Tools");
    QTest::newRow("windows below drive") << QStringLiteral("D:\\App") << QStringLiteral("D:");
    QTest::newRow("windows drive root") << QStringLiteral("C:\\") << QStringLiteral("C:\\");
    QTest::newRow("windows deep") << QStringLiteral("E:\\a b\\程序\\bin") << QStringLiteral("E:\\a b\\程序");
    QTest::newRow("windows, Qt separators") << QStringLiteral("C:/Tools/App") << QStringLiteral("C:/Tools");
    QTest::newRow("windows, Qt drive root") << QStringLiteral("C:/") << QStringLiteral("C:/");
    QTest::newRow("windows share") << QStringLiteral("\\\\server\\share\\App") << QStringLiteral("\\\\server\\share");
    QTest::newRow("posix folder") << QStringLiteral("/opt/tovali/bin") << QStringLiteral("/opt/tovali");
    QTest::newRow("posix trailing slash") << QStringLiteral("/opt/tovali/bin/") << QStringLiteral("/opt/tovali");
    QTest::newRow("posix doubled slash") << QStringLiteral("/opt//bin") << QStringLiteral("/opt");
    QTest::newRow("posix below root") << QStringLiteral("/bin") << QStringLiteral("/");
    QTest::newRow("posix root") << QStringLiteral("/") << QStringLiteral("/");
    QTest::newRow("posix relative") << QStringLiteral("build/bin") << QStringLiteral("build");
    QTest::newRow("posix bare name") << QStringLiteral("bin") << QStringLiteral(".");
}

void TestSettingsStore::parentFolderOf()
{
    QFETCH(QString, path);
    QFETCH(QString, parent);
    QCOMPARE(ParentFolderOf(path, QStringLiteral("pre")), parent);
}

void TestSettingsStore::parentFolderOfOtherModeThrows()
{
    // Any mode other than "pre" is refused with std::invalid_argument, as shown for "next".
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ParentFolderOf(QStringLiteral("/opt/x"), QStringLiteral("next")));
}

void TestSettingsStore::databasePath_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("path");
    // The file name is joined with the root's own separator style; a root that already ends in a
    // backslash gets a second one, so "C:\" gives "C:\\data\1.mdb", while "/" gives "/data/1.mdb".
    QTest::newRow("windows") << QStringLiteral("C:\\Tools") << QStringLiteral("C:\\Tools\\data\\1.mdb");
    QTest::newRow("windows drive") << QStringLiteral("D:") << QStringLiteral("D:\\data\\1.mdb");
    QTest::newRow("windows drive root") << QStringLiteral("C:\\") << QStringLiteral("C:\\\\data\\1.mdb");
    QTest::newRow("posix") << QStringLiteral("/opt/tovali") << QStringLiteral("/opt/tovali/data/1.mdb");
    QTest::newRow("posix root") << QStringLiteral("/") << QStringLiteral("/data/1.mdb");
}

void TestSettingsStore::databasePath()
{
    QFETCH(QString, root);
    QFETCH(QString, path);
    QCOMPARE(SettingsDatabasePathFor(root), path);
}

// Runs every slot under a QCoreApplication without a GUI; the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSettingsStore)
#include "test_settingsstore.moc"
