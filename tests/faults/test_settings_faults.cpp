// A settings write that cannot be carried out (file read-only, folder read-only, file
// removed, file locked by another process) raises the store's error, keeps the key out of
// the message, and leaves every stored value as it was.
#include "support/Module1.h"
#include "support/SettingsInstaller.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <unistd.h>

using namespace Module1;

namespace {

const QString kPassword = QStringLiteral("faults'Key\"键#");
// This stored text, with its quote and non-ASCII characters, must read back unchanged after every
// fault.
const QString kFriend = QStringLiteral("QQ 12345, it's me 你好");

// storedRows returns every settings row as a name and content pair in rowid order. Comparing two
// snapshots therefore catches rows that changed, were added, went missing or moved.
QList<QPair<QString, QString>> storedRows()
{
    QList<QPair<QString, QString>> rows;
    const Recordset set = OpenRecordset(QStringLiteral("select field_name, content from soft_set order by rowid"));
    for (const auto &row : set.m_rows)
        rows.append({row.value(0).toString(), row.value(1).toString()});
    return rows;
}

// run is true only when the program finishes within 10 seconds and exits normally with code 0.
// When said is given, it gets the standard error in every case.
bool run(const QString &program, const QStringList &args, QString *said = nullptr)
{
    QProcess process;
    process.start(program, args);
    const bool ok = process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
                    && process.exitCode() == 0;
    if (said)
        *said = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return ok;
}

// The sqlcipher shell holding the file in a transaction until told to roll back.
class LockHolder
{
public:
    // The destructor releases, so a test that fails or skips early does not leave the shell
    // holding the lock.
    ~LockHolder() { release(); }
    // begin is the statement that opens the transaction, for example BEGIN IMMEDIATE, taken from
    // the data row. On failure why gets the reason and the test skips.
    bool hold(const QString &path, const QByteArray &begin, QString *why)
    {
        const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlcipher"));
        if (shell.isEmpty()) {
            *why = QStringLiteral("the sqlcipher shell is not installed");
            return false;
        }
        QString quotedKey = kPassword;
        // Doubling each single quote keeps the key a single SQL string literal.
        quotedKey.replace(QLatin1Char('\''), QStringLiteral("''"));
        m_shell.start(shell, {QStringLiteral("-batch"), QStringLiteral("-cmd"),
                              QStringLiteral("PRAGMA key='%1'").arg(quotedKey), path});
        if (!m_shell.waitForStarted(10000)) {
            *why = QStringLiteral("the sqlcipher shell did not start");
            return false;
        }
        // Its own uncommitted change keeps the write lock until the rollback.
        m_shell.write(begin + ";\nupdate soft_set set content='held' where field_name='wenku_time_split';\n"
                              "select 'holding';\n");
        QByteArray said;
        // This waits up to 100 times 100 ms, about 10 seconds, for the marker, which the shell
        // prints only after the update has run inside the open transaction.
        for (int i = 0; i < 100 && !said.contains("holding"); ++i) {
            m_shell.waitForReadyRead(100);
            said += m_shell.readAllStandardOutput();
        }
        if (!said.contains("holding")) {
            *why = QStringLiteral("the shell did not take the lock: ") + QString::fromUtf8(m_shell.readAllStandardError());
            return false;
        }
        return true;
    }
    // release counts a shell that never started or has already ended as released. The rollback
    // undoes the 'held' update, so no stored value changes. If the shell does not exit in time it
    // is killed and release returns false.
    bool release()
    {
        if (m_shell.state() == QProcess::NotRunning)
            return true;
        m_shell.write("ROLLBACK;\n.quit\n");
        m_shell.closeWriteChannel();
        if (!m_shell.waitForFinished(10000)) {
            m_shell.kill();
            m_shell.waitForFinished(3000);
            return false;
        }
        return true;
    }

private:
    QProcess m_shell;
};

}  // namespace

class TestSettingsFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void failedWriteKeepsValues_data();
    void failedWriteKeepsValues();

private:
    // Makes the data folder a small file system of its own, so that it can be made
    // read-only even for root. False when mounting is not permitted.
    bool mountDataFolder(QString *why);

    // A new root folder is made for each test function and data row in init, so no row sees
    // another row's files.
    QScopedPointer<QTemporaryDir> m_root;
    QString m_data;
    // m_mounted tells the test and cleanup that a tmpfs lies over m_data and has to be remounted
    // or unmounted.
    bool m_mounted = false;
};

void TestSettingsFaults::init()
{
    m_root.reset(new QTemporaryDir);
    QVERIFY(m_root->isValid());
    m_data = m_root->filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(m_data));
    // The settings location and key are set for each row before any database exists;
    // CreateSettingsDatabase later builds the file at SettingsDatabasePath.
    SetSettingsLocation(m_root->filePath(QStringLiteral("bin")), kPassword);
}

void TestSettingsFaults::cleanup()
{
    if (m_mounted) {
        // The lazy unmount also works when something still holds a file on the mount.
        run(QStringLiteral("umount"), {QStringLiteral("-l"), m_data});
        m_mounted = false;
    }
    // Owner rights are restored so QTemporaryDir can delete the folder even after a read-only row
    // failed halfway.
    QFile::setPermissions(m_data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The globals are cleared so a later row cannot reach a path inside a folder that has been
    // deleted.
    SettingsDatabasePath.clear();
    SettingsDatabasePassword.clear();
    InstallRoot.clear();
    m_root.reset();
}

bool TestSettingsFaults::mountDataFolder(QString *why)
{
    // This mounts a 4 MiB tmpfs over m_data; on failure, why gets mount's error text.
    if (!run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                       QStringLiteral("size=4m"), QStringLiteral("tmpfs"), m_data},
             why))
        return false;
    m_mounted = true;
    return true;
}

void TestSettingsFaults::failedWriteKeepsValues_data()
{
    QTest::addColumn<QString>("fault");
    // -1 means any nonzero code is accepted.
    QTest::addColumn<int>("code");   // SQLite result code the store's error carries
    QTest::newRow("file made read-only") << "read-only file" << 8;           // SQLITE_READONLY
    QTest::newRow("folder made read-only") << "read-only folder" << -1;      // journal cannot be made
    QTest::newRow("file removed") << "removed" << 14;                        // SQLITE_CANTOPEN
    QTest::newRow("write transaction held by another process") << "BEGIN IMMEDIATE" << 5;   // SQLITE_BUSY
    QTest::newRow("exclusive transaction held by another process") << "BEGIN EXCLUSIVE" << 5;
}

void TestSettingsFaults::failedWriteKeepsValues()
{
    QFETCH(QString, fault);
    QFETCH(int, code);
    // Both read-only rows share this flag, both for setup and for putting things right afterwards.
    const bool readOnly = fault.startsWith(QLatin1String("read-only"));
    if (readOnly && geteuid() == 0) {
        // Root writes through file modes: a read-only file system it is.
        QString why;
        if (!mountDataFolder(&why))
            QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs to make read-only (needs root): ") + why));
    }
    CreateSettingsDatabase(SettingsDatabasePath, kPassword, DefaultSettingsRows(777));
    WriteSetting(QStringLiteral("wenku_friend_content"), kFriend);
    WriteSetting(QStringLiteral("wenku_next_time"), 4);
    const auto before = storedRows();
    // The writes above must have left exactly 6 rows, which is the snapshot every fault is
    // measured against.
    QCOMPARE(before.size(), 6);

    const QString moved = m_root->filePath(QStringLiteral("moved.mdb"));
    LockHolder holder;
    if (fault == QLatin1String("read-only file")) {
        QVERIFY(QFile::setPermissions(SettingsDatabasePath, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        // For root, file modes alone do not stop writes, so the mounted folder is also remounted
        // read-only.
        if (m_mounted)
            QVERIFY(run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), m_data}));
    } else if (fault == QLatin1String("read-only folder")) {
        QVERIFY(QFile::setPermissions(m_data, QFile::ReadOwner | QFile::ExeOwner));
        if (m_mounted)
            QVERIFY(run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), m_data}));
    } else if (fault == QLatin1String("removed")) {
        // The file is renamed rather than deleted, so it can be put back and its values compared.
        QVERIFY(QFile::rename(SettingsDatabasePath, moved));
    } else {
        QString why;
        if (!holder.hold(SettingsDatabasePath, fault.toUtf8(), &why))
            QSKIP(qPrintable(why));
    }

    // Each kind of write the window makes: a text, a number, the counter statement.
    const QList<std::function<void()>> writes = {
        [] { WriteSetting(QStringLiteral("wenku_friend_content"), QStringLiteral("new note 新")); },
        [] { WriteSetting(QStringLiteral("wenku_is_help"), 0); },
        [] { ExecuteSql(QStringLiteral("update soft_set set content=content+1 where field_name='wenku_next_time'")); },
    };
    // Each write must throw SettingsError; if a write returns normally, QFAIL ends the test.
    for (const auto &write : writes) {
        try {
            write();
            QFAIL("a write that could not be made was reported as done");
        } catch (const SettingsError &error) {
            qInfo("%s: code %d, %s", qPrintable(fault), error.code(), error.what());
            // Rows with a known SQLite code compare it exactly; the read-only folder row only
            // requires a nonzero code.
            if (code >= 0)
                QCOMPARE(error.code(), code);
            else
                QVERIFY(error.code() != 0);
            QVERIFY(!QString::fromUtf8(error.what()).contains(kPassword));
        }
    }
    if (fault == QLatin1String("removed"))
        QVERIFY2(!QFile::exists(SettingsDatabasePath), "the store created a settings file");

    // Put things right again; every value reads back as it was, with the right key.
    if (readOnly) {
        // The file system is made writable again first, because permissions cannot be changed on a
        // read-only mount.
        if (m_mounted)
            QVERIFY(run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,rw"), m_data}));
        QVERIFY(QFile::setPermissions(m_data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QFile::setPermissions(SettingsDatabasePath, QFile::ReadOwner | QFile::WriteOwner));
    } else if (fault == QLatin1String("removed")) {
        QVERIFY(QFile::rename(moved, SettingsDatabasePath));
    } else {
        QVERIFY(holder.release());
    }
    // Only now, with the fault gone, can the rows be read; they must equal the snapshot, so the
    // failed writes changed nothing.
    QCOMPARE(storedRows(), before);
    QCOMPARE(ReadSetting(QStringLiteral("wenku_friend_content")), kFriend);
    // And the store works again.
    WriteSetting(QStringLiteral("wenku_is_help"), 0);
    QCOMPARE(ReadSetting(QStringLiteral("wenku_is_help")), QStringLiteral("0"));
}

QTEST_GUILESS_MAIN(TestSettingsFaults)
#include "test_settings_faults.moc"
