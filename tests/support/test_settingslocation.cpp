// Where the settings live, the first run, files that cannot be read, and the key derived
// once per process in a form every supported SQLCipher reads.
#include "support/Module1.h"
#include "support/SettingsConnection.h"
#include "support/SettingsInstaller.h"
#include "support/SettingsLocation.h"
#include "tests/fixtures/SettingsFaultKit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <future>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Module1;

namespace {
// The key mixes both kinds of quote, non-ASCII characters, # and &, so any step that quotes,
// escapes or encodes it on the way to SQLCipher and changes it shows up as a file that does not
// open.
const QString kPassword = QStringLiteral("t3st'Key\"中#&");

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only when the file opened and every byte was written. An empty array writes nothing and
    // still succeeds, which leaves an empty file.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The passphrase path, as SQLCipher itself keys a file: no help from the store's cache.
QString readWithPassphrase(const QString &path, const QString &password, const QString &key)
{
    sqlite3 *db = nullptr;
    QString value = QStringLiteral("<unreadable>");
    // Opened read-only, so this check never changes the file it reads.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        const QByteArray secret = password.toUtf8();
        // SQLCipher gets the passphrase itself, so it derives the key from the passphrase and the
        // salt stored in the file, apart from any key the store has cached.
        sqlite3_key(db, secret.constData(), int(secret.size()));
        sqlite3_stmt *query = nullptr;
        const QByteArray sql = "select content from soft_set where field_name='" + key.toUtf8() + "'";
        // A failure at prepare or step, or at open, leaves the "<unreadable>" marker, which is
        // what a wrong passphrase produces.
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &query, nullptr) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(query, 0)));
        sqlite3_finalize(query);
    }
    // Runs on every path, including a failed open.
    sqlite3_close_v2(db);
    return value;
}
}  // namespace

class TestSettingsLocation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void portableFileIsUsedWhenPresent();
    void userDataFolderOtherwise();
    void firstRunMakesTheFileOnce();
    void unreadableFiles_data();
    void unreadableFiles();
    void crashedOrReadOnlyFileStarts_data();
    void crashedOrReadOnlyFileStarts();
    void firstRunThatCannotMakeTheFileNamesIt_data();
    void firstRunThatCannotMakeTheFileNamesIt();

    void keyIsDerivedOncePerFile();
    void keyDerivedOnAWorkerIsTaken();
    void cachedKeyOpensWhatThePassphraseMade();
    void replacedFileIsOpenedWithItsOwnSalt();
    void cipherVersionIsKnown();

private:
    // The program folder. The portable file sits beside it under root/data.
    QString bin() const { return m_dir->filePath(QStringLiteral("root/bin")); }
    QString portable() const { return m_dir->filePath(QStringLiteral("root/data/1.mdb")); }
    // Where the file goes without a portable install: under XDG_DATA_HOME, which init points into
    // the temporary folder.
    QString userFile() const { return m_dir->filePath(QStringLiteral("xdg-data/tovali-wenku/data/1.mdb")); }
    QString makeFile(const QString &path, qint64 userNumber = 4242);

    // Each case gets a new temporary folder, made in init and deleted in cleanup, so no case sees
    // another's files.
    QScopedPointer<QTemporaryDir> m_dir;
};

void TestSettingsLocation::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir().mkpath(bin()));
    // Points the user data folder into the temporary folder, so the user path never reaches the
    // real home.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("xdg-data"))));
    ChooseSettingsFile(QString(), QString());
}

void TestSettingsLocation::cleanup()
{
    m_dir.reset();
    // The store's path and password are globals; clearing them stops values set by one case from
    // reaching the next.
    SettingsDatabasePath.clear();
    SettingsDatabasePassword.clear();
    ChooseSettingsFile(QString(), QString());
}

QString TestSettingsLocation::makeFile(const QString &path, qint64 userNumber)
{
    // Makes the parent folder, then a database keyed with kPassword and filled with the default
    // rows for the user number, 4242 unless a case needs its own number to check.
    QDir().mkpath(QFileInfo(path).absolutePath());
    CreateSettingsDatabase(path, kPassword, DefaultSettingsRows(userNumber));
    return path;
}

void TestSettingsLocation::portableFileIsUsedWhenPresent()
{
    makeFile(portable());
    // An existing portable file wins over the user folder, and preparing it neither recreates it
    // nor makes a user file.
    QCOMPARE(SettingsLocation(bin()), portable());
    const SettingsStart start = PrepareSettings(bin(), kPassword);
    QCOMPARE(start.path, portable());
    QVERIFY(!start.created);
    QVERIFY(!QFile::exists(userFile()));
}

void TestSettingsLocation::userDataFolderOtherwise()
{
    QCOMPARE(UserSettingsPath(), userFile());
    QCOMPARE(SettingsLocation(bin()), userFile());
    // The window's own data folder, whatever program asks.
    QCoreApplication::setApplicationName(QStringLiteral("tovali-wenku"));
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/data/1.mdb"),
             userFile());
    // An empty data folder at ROOT is not a portable install.
    QVERIFY(QDir().mkpath(QFileInfo(portable()).absolutePath()));
    // The folder alone is not enough; only an existing 1.mdb there makes the install portable.
    QCOMPARE(SettingsLocation(bin()), userFile());
}

void TestSettingsLocation::firstRunMakesTheFileOnce()
{
    const SettingsStart first = PrepareSettings(bin(), kPassword);
    QCOMPARE(first.path, userFile());
    QVERIFY(first.created);
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(userFile()).constData(), &info), 0);
    // The new file is read and write for its owner only.
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    // Only 1.mdb is left in the folder: no journal, temporary or hidden file survives the first
    // run.
    QCOMPARE(QDir(QFileInfo(userFile()).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("1.mdb")});

    // The window's start-up reads the same file through the program folder.
    SetSettingsLocation(bin(), kPassword);
    QCOMPARE(SettingsDatabasePath, userFile());
    const Recordset rows = OpenRecordset(QStringLiteral("select field_name from soft_set order by rowid"));
    // The default rows come to six.
    QCOMPARE(rows.count(), 6);
    const QString number = ReadSetting(QStringLiteral("user_number"));
    // The generated user number has six digits, so it is at least 100000.
    QVERIFY2(number.size() == 6 && number.toInt() >= 100000, qPrintable(number));

    const QByteArray before = fileBytes(userFile());
    const SettingsStart second = PrepareSettings(bin(), kPassword);
    QVERIFY(!second.created);
    // A second run finds the file and leaves it byte for byte as it was, with the same user
    // number.
    QCOMPARE(fileBytes(userFile()), before);
    QCOMPARE(ReadSetting(QStringLiteral("user_number")), number);
}

void TestSettingsLocation::unreadableFiles_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("problem");
    // A file keyed with another password and whole pages of random bytes look the same to the
    // check: both give KeyDoesNotOpen.
    QTest::newRow("wrong key") << "wrong key" << int(SettingsProblem::KeyDoesNotOpen);
    QTest::newRow("random bytes, whole pages") << "random 4096" << int(SettingsProblem::KeyDoesNotOpen);
    // 3000 bytes is not a whole number of 1024-byte pages, so it counts as Truncated, while 4096
    // bytes, four whole pages, reads as a wrong key.
    QTest::newRow("random bytes, odd length") << "random 3000" << int(SettingsProblem::Truncated);
    QTest::newRow("truncated") << "truncated" << int(SettingsProblem::Truncated);
    // Cut to exactly 1024 bytes, the file still ends on a page boundary, so the check calls it
    // Damaged, not Truncated.
    QTest::newRow("truncated at a page") << "first page only" << int(SettingsProblem::Damaged);
    QTest::newRow("second page damaged") << "page 2" << int(SettingsProblem::Damaged);
    QTest::newRow("empty") << "empty" << int(SettingsProblem::Empty);
    QTest::newRow("plain SQLite") << "plain" << int(SettingsProblem::NotEncrypted);
    QTest::newRow("no read permission") << "unreadable" << int(SettingsProblem::NoAccess);
}

void TestSettingsLocation::unreadableFiles()
{
    QFETCH(QString, damage);
    QFETCH(int, problem);
    const QString path = userFile();
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (damage == QLatin1String("wrong key")) {
        CreateSettingsDatabase(path, QStringLiteral("another key"), DefaultSettingsRows(1));
    } else if (damage.startsWith(QLatin1String("random"))) {
        // The byte count is the number after the space. fillRange fills size/4 32-bit words, which
        // covers all of 3000 or 4096 bytes because both divide by 4.
        QByteArray bytes(damage.section(QLatin1Char(' '), 1).toInt(), Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        QVERIFY(writeBytes(path, bytes));
    } else if (damage == QLatin1String("empty")) {
        QVERIFY(writeBytes(path, {}));
    } else if (damage == QLatin1String("unreadable")) {
        makeFile(path);
        // No permission bits at all, so nobody can open the file for reading.
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
    } else if (damage == QLatin1String("plain")) {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "create table soft_set(field_name, content)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    } else {
        makeFile(path);
        QByteArray bytes = fileBytes(path);
        // At least two 1024-byte pages, so the damage below can hit the second one.
        QVERIFY(bytes.size() >= 2048);
        if (damage == QLatin1String("truncated"))
            bytes.chop(100);
        else if (damage == QLatin1String("first page only"))
            bytes.truncate(1024);
        else
            bytes[1024 + 200] = char(bytes.at(1024 + 200) ^ 0x55);
        QVERIFY(writeBytes(path, bytes));
    }
    SettingsFaultKit::ProcessWithoutFileOverride asAnyUser;
    QVERIFY(asAnyUser.ok());
    // Taken after the damage, to show that the check and PrepareSettings leave the file as they
    // found it.
    const QByteArray before = fileBytes(path);

    QCOMPARE(int(CheckSettingsFile(path, kPassword)), problem);
    try {
        PrepareSettings(bin(), kPassword);
        // PrepareSettings has to throw; it must never open, recreate or replace the file.
        QFAIL("an unreadable file was taken");
    } catch (const SettingsUnreadable &unreadable) {
        QCOMPARE(unreadable.path(), path);
        const QString message = unreadable.message();
        QVERIFY2(message.contains(path) && message.contains(QStringLiteral("无法读取设置"))
                     && message.contains(QStringLiteral("移到别处")) && message.contains(SettingsProblemText(SettingsProblem(problem))),
                 qPrintable(message));
        // The message names the file, the problem and what to do, and never includes the password.
        QVERIFY(!message.contains(kPassword));
    }
    QCOMPARE(fileBytes(path), before);
    // No repair copy or side file is left beside it.
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("1.mdb")});
}

void TestSettingsLocation::crashedOrReadOnlyFileStarts_data()
{
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<int>("problem");
    // crashed leaves an unfinished write with its journal; readOnly takes away the right to write
    // the file.
    QTest::newRow("write killed at its commit") << true << false << int(SettingsProblem::None);
    QTest::newRow("file mode 0400") << false << true << int(SettingsProblem::None);
    // The one case that cannot be mended here; it says why, and is not called damaged.
    QTest::newRow("write killed, then file mode 0400") << true << true << int(SettingsProblem::UnfinishedWrite);
}

void TestSettingsLocation::crashedOrReadOnlyFileStarts()
{
    QFETCH(bool, crashed);
    QFETCH(bool, readOnly);
    QFETCH(int, problem);
    const QString path = makeFile(userFile(), 4711);
    if (crashed) {
        QString why;
        // Leaves wenku_time_split set to 99 by a write that never committed, with its journal
        // beside the file; why carries the reason if that fails.
        QVERIFY2(SettingsFaultKit::LeaveHotJournal(
                     path, kPassword, QStringLiteral("update soft_set set content='99' where field_name='wenku_time_split'"), &why),
                 qPrintable(why));
    }
    if (readOnly)
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    SettingsFaultKit::ProcessWithoutFileOverride asAnyUser;
    QVERIFY(asAnyUser.ok());

    QCOMPARE(int(CheckSettingsFile(path, kPassword)), problem);
    // Rolling back has to write the file, so the row that is both read-only and crashed is the
    // only one refused.
    if (problem != int(SettingsProblem::None)) {
        try {
            PrepareSettings(bin(), kPassword);
            QFAIL("a file whose unfinished write cannot be rolled back was taken");
        } catch (const SettingsUnreadable &unreadable) {
            // The message gives the unfinished write as the reason and does not call the file
            // damaged.
            QVERIFY2(unreadable.message().contains(SettingsProblemText(SettingsProblem::UnfinishedWrite))
                         && !unreadable.message().contains(QStringLiteral("损坏")),
                     qPrintable(unreadable.message()));
        }
        return;
    }
    const SettingsStart start = PrepareSettings(bin(), kPassword);
    QCOMPARE(start.path, path);
    QVERIFY(!start.created);
    // The journal is gone, the killed write undone, the identity kept.
    QVERIFY(!QFile::exists(path + QStringLiteral("-journal")));
    SetSettingsLocation(bin(), kPassword);
    QCOMPARE(ReadSetting(QStringLiteral("user_number")), QStringLiteral("4711"));
    // 30 is the value from before the killed update, so the rollback took place.
    QCOMPARE(ReadSetting(QStringLiteral("wenku_time_split")), QStringLiteral("30"));
    if (readOnly) {
        try {
            WriteSetting(QStringLiteral("wenku_time_split"), 5);
            QFAIL("a write to a read-only file was reported as done");
        } catch (const SettingsError &error) {
            // A write to the read-only file fails with SQLite's read-only code instead of being
            // reported as done.
            QCOMPARE(error.code(), SQLITE_READONLY);
        }
    } else {
        WriteSetting(QStringLiteral("wenku_time_split"), 5);
        QCOMPARE(ReadSetting(QStringLiteral("wenku_time_split")), QStringLiteral("5"));
    }
}

void TestSettingsLocation::firstRunThatCannotMakeTheFileNamesIt_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("data folder not writable") << "no permission" << QStringLiteral("没有权限");
    QTest::newRow("disk full") << "full" << QStringLiteral("磁盘已满");
}

void TestSettingsLocation::firstRunThatCannotMakeTheFileNamesIt()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    // data is XDG_DATA_HOME, where the user settings file would be made.
    const QString data = m_dir->filePath(QStringLiteral("xdg-data"));
    QVERIFY(QDir().mkpath(data));
    bool mounted = false;
    // The guard unmounts the small file system and gives the folder its rights back, so the
    // temporary folder can be deleted even when the case fails or is skipped.
    auto unmount = qScopeGuard([&] {
        if (mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), data});
        QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    if (fault == QLatin1String("full")) {
        // Only root can mount. A 64 KiB tmpfs over the data folder stands for a full disk.
        if (geteuid() != 0
            || QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                           QStringLiteral("size=64k"), QStringLiteral("tmpfs"), data})
                   != 0)
            QSKIP("a small file system of its own needs mount (root)");
        mounted = true;
        // Folders fit; the file does not.
        QFile filler(data + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // Writes 4 KiB blocks until a write or flush fails, which leaves too little room for the
        // settings file.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    } else {
        // Read and execute only, so the folder can be listed but nothing can be created in it.
        QVERIFY(QFile::setPermissions(data, QFile::ReadOwner | QFile::ExeOwner));
    }
    // The entries before the attempt, compared with the entries after it below.
    const QStringList before = QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    SettingsFaultKit::ProcessWithoutFileOverride asAnyUser;
    QVERIFY(asAnyUser.ok());
    try {
        PrepareSettings(bin(), kPassword);
        QFAIL("a settings file that could not be made was reported as made");
    } catch (const SettingsNotCreated &notCreated) {
        QCOMPARE(notCreated.path(), userFile());
        // The message names the user file's path and the row's reason text.
        QVERIFY2(notCreated.message().contains(userFile()) && notCreated.message().contains(reason),
                 qPrintable(notCreated.message()));
    }
    // Nothing half-made: no folder, no temporary file.
    QCOMPARE(QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

void TestSettingsLocation::keyIsDerivedOncePerFile()
{
    SettingsDatabasePath = makeFile(portable());
    SettingsDatabasePassword = kPassword;
    // Empties the key cache so the count below starts from a known state.
    Detail::ForgetDerivedKeys();
    const int before = Detail::KeyDerivations();
    for (int i = 0; i < 10; ++i) {
        WriteSetting(QStringLiteral("wenku_time_split"), i);
        QCOMPARE(ReadSetting(QStringLiteral("wenku_time_split")), QString::number(i));
    }
    // Ten writes and ten reads derive the key only once; the rest use the cache.
    QCOMPARE(Detail::KeyDerivations(), before + 1);
    // Another file has its own salt, so its own key.
    SettingsDatabasePath = makeFile(userFile());
    ReadSetting(QStringLiteral("user_number"));
    ReadSetting(QStringLiteral("user_number"));
    // Two reads of the new file add one derivation, not two.
    QCOMPARE(Detail::KeyDerivations(), before + 2);
    // A wrong key is never taken from the cache for the right one.
    SettingsDatabasePassword = QStringLiteral("not the key");
    // The wrong password must fail instead of reusing the key cached for the right one.
    QVERIFY_THROWS_EXCEPTION(SettingsError, ReadSetting(QStringLiteral("user_number")));
}

void TestSettingsLocation::keyDerivedOnAWorkerIsTaken()
{
    // As the program's start does it: derived beside the application's start, handed back.
    SettingsDatabasePath = makeFile(portable(), 4343);
    SettingsDatabasePassword = kPassword;
    Detail::ForgetDerivedKeys();
    std::future<Detail::DerivedKey> derivation = std::async(
        std::launch::async, [path = SettingsDatabasePath] { return Detail::DeriveFileKey(path, kPassword); });
    Detail::RememberDerivedKey(derivation.get());
    const int derived = Detail::KeyDerivations();
    QCOMPARE(ReadSetting(QStringLiteral("user_number")), QStringLiteral("4343"));
    WriteSetting(QStringLiteral("wenku_time_split"), 7);
    // The read and the write use the handed-back key, so the derivation count does not move.
    QCOMPARE(Detail::KeyDerivations(), derived);
    // No file, no key: the open derives as before.
    QVERIFY(Detail::DeriveFileKey(userFile(), kPassword).raw.isEmpty());
}

void TestSettingsLocation::cachedKeyOpensWhatThePassphraseMade()
{
    // The installer keys with the passphrase; the store reads and writes with the derived key.
    SettingsDatabasePath = makeFile(portable(), 987654);
    SettingsDatabasePassword = kPassword;
    Detail::ForgetDerivedKeys();
    // This read goes through the store, which derives the key and caches it.
    QCOMPARE(ReadSetting(QStringLiteral("user_number")), QStringLiteral("987654"));
    // The note holds quotes, digits and non-ASCII text, so a value changed by quoting on the way
    // in would not match.
    const QString note = QStringLiteral("QQ 12345 \"我的\" it's");
    WriteSetting(QStringLiteral("wenku_friend_content"), note);
    // A value written with the cached key reads back through the bare passphrase, so both ways key
    // the file alike.
    QCOMPARE(readWithPassphrase(portable(), kPassword, QStringLiteral("wenku_friend_content")), note);
    QCOMPARE(readWithPassphrase(portable(), kPassword, QStringLiteral("user_number")), QStringLiteral("987654"));
    // A wrong passphrase fails at some step and yields the marker.
    QCOMPARE(readWithPassphrase(portable(), QStringLiteral("not the key"), QStringLiteral("user_number")),
             QStringLiteral("<unreadable>"));
}

void TestSettingsLocation::replacedFileIsOpenedWithItsOwnSalt()
{
    SettingsDatabasePath = makeFile(portable(), 111111);
    SettingsDatabasePassword = kPassword;
    // This read caches a key made with the first file's salt.
    QCOMPARE(ReadSetting(QStringLiteral("user_number")), QStringLiteral("111111"));
    // Another installer run in its place: same key, new salt.
    QVERIFY(QFile::rename(portable(), portable() + QStringLiteral(".old")));
    makeFile(portable(), 222222);
    // The new file at the same path has its own salt, so reading 222222 shows that the store keyed
    // it with that salt and not with the cached one.
    QCOMPARE(ReadSetting(QStringLiteral("user_number")), QStringLiteral("222222"));
}

void TestSettingsLocation::cipherVersionIsKnown()
{
    const QString version = Detail::CipherVersion();
    // The reported version starts with two dot-separated numbers.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d+")).match(version).hasMatch(), qPrintable(version));
    // New files are in the 3.x layout whatever the library: 1024-byte pages, the salt first.
    const QByteArray bytes = fileBytes(makeFile(portable()));
    // The size is a whole number of 1024-byte pages.
    QCOMPARE(bytes.size() % 1024, 0);
    // The file does not start with the plain SQLite header, since an encrypted file begins with
    // its salt.
    QVERIFY(!bytes.startsWith("SQLite format 3"));
}

QTEST_GUILESS_MAIN(TestSettingsLocation)
#include "test_settingslocation.moc"
