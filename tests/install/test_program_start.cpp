// The programs as a user starts them: the first run makes the user's settings, a second start
// keeps them, an unreadable file stops the window untouched, the command-line options, and the
// window system the program runs on in a Wayland session.
#include "support/Deployment.h"
#include "policy/HelpSchedule.h"
#include "policy/InstanceGuard.h"
#include "support/SettingsStore.h"
#include "support/Module1.h"
#include "tests/fixtures/ProgramRun.h"
#include "tests/fixtures/RefService.h"
#include "tests/fixtures/SettingsFaultKit.h"
#include "support/SettingsInstaller.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLockFile>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QtTest>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Module1;

namespace {
const QString kBuiltBin = QStringLiteral(TOVALI_BINARY_DIR "/bin");

using Run = ProgramRun;

// Makes the parent folders first, because QFile::open does not create them, then truncates the
// file. It returns true only when the open succeeds and every byte is written. An empty array
// gives a zero-length file: write() returns 0, which equals size() 0, so the result is true.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}
}  // namespace

// Each test gets a temporary folder of its own holding copies of the three built programs. Each
// child run sees HOME and the XDG folders inside that folder, so no test touches the real user's
// settings, autostart entries or locks.
class TestProgramStart : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before every test. It starts the reference service and exports its deployment file
    // through an environment variable, which both this process and every child inherit.
    void initTestCase();
    // Gives each test function, and each data row, a new folder with fresh copies of the programs.
    void init();
    // Deleting the temporary folder removes everything a run left behind, so no state carries from
    // one test or row into the next.
    void cleanup();

    void firstRunMakesUserSettingsAndSecondStartKeepsThem();
    void unreadableFileStopsTheWindowUntouched_data();
    void unreadableFileStopsTheWindowUntouched();
    void secondInstanceReadsAndMakesNothing();
    void secondStartBringsTheWindowToTheFront();
    void lockPlantedByAnotherUserDoesNotStopTheStart_data();
    void lockPlantedByAnotherUserDoesNotStopTheStart();
    void firstRunThatCannotMakeTheFileNamesIt_data();
    void firstRunThatCannotMakeTheFileNamesIt();
    void settingsPathFollowsThePortableFile();
    void helpAndVersion_data();
    void helpAndVersion();
    void autostartEntry();
    void autostartRefusesAPathNoLineCarries();
    void autostartThatFailsLeavesWhatWasThere();
    void whenDueInAFreshHome();
    void relativeBaseFoldersIgnored();
    void helpIntervalDueCheck_data();
    void helpIntervalDueCheck();
    void platformInAWaylandSession_data();
    void platformInAWaylandSession();

private:
    // Builds the environment again on each call, so that a test changing this process's own
    // variables between runs still gets the isolated user folders.
    Run run(const QString &program, const QStringList &arguments, int timeoutMs = 90000);
    QProcessEnvironment userEnvironment() const;
    bool hideQtWayland();
    // Called with an empty name, this gives the bin folder with a trailing slash. key() relies on
    // that: absolutePath() of it is the bin folder itself.
    QString program(const QString &name) const { return m_dir->filePath(QStringLiteral("root/bin/")) + name; }
    // Lies under the xdg-data folder that userEnvironment gives as XDG_DATA_HOME, so it is where a
    // child run puts the user's settings.
    QString userFile() const { return m_dir->filePath(QStringLiteral("xdg-data/tovali-wenku/data/1.mdb")); }
    // Sits in a data folder beside root/bin. init makes no such folder, so each run starts with no
    // portable file.
    QString portableFile() const { return m_dir->filePath(QStringLiteral("root/data/1.mdb")); }
    // The settings password of the deployment, loaded for the copied programs' folder. Tests use
    // it to open, build or damage files the way the program itself would read them.
    QString key() const { return Deployment::load(QFileInfo(program({})).absolutePath()).text(DeploymentKey::SettingsDbPassword); }

    // Started once in initTestCase and shared by every test; only its deployment file and its one
    // request are used here.
    RefService m_service;
    // Replaced in init and dropped in cleanup, so it is valid only inside a test function.
    QScopedPointer<QTemporaryDir> m_dir;
};

void TestProgramStart::initTestCase()
{
    // This suite needs no FTP side of the service, only its deployment and its request list.
    m_service.setFtpEnabled(false);
    QString error;
    // start() reports its failure reason through the string, which then becomes the failure
    // message.
    QVERIFY2(m_service.start(&error), qPrintable(error));
    // qputenv changes this process's environment. QProcessEnvironment::systemEnvironment() in
    // userEnvironment reads it again, so every child run gets it too.
    qputenv("TOVALI_DEPLOYMENT", QFile::encodeName(m_service.deploymentFile()));
    // The one request that a first start is expected to show; the tests look for "first request
    // shown" on stderr.
    QVERIFY(m_service.addRequest(QStringLiteral("安装后的第一个请求"), QStringLiteral("first1"), QStringLiteral("5")) > 0);
}

void TestProgramStart::init()
{
    // reset() deletes any earlier folder before taking the new one, so a folder left by an aborted
    // cleanup is removed as well.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // QFile::copy does not create folders, so root/bin must exist before the copies are made.
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("root/bin"))));
    // Copies with no data folder beside them: an installed program's situation.
    for (const char *name : {"tovali-wenku", "tovali-settings", "tovali-ftp"})
        QVERIFY(QFile::copy(kBuiltBin + QLatin1Char('/') + QLatin1String(name), program(QLatin1String(name))));
}

void TestProgramStart::cleanup()
{
    // Must run after every test so that the next init starts from an empty tree.
    m_dir.reset();
}

Run TestProgramStart::run(const QString &programPath, const QStringList &arguments, int timeoutMs)
{
    // Wraps runProgram with the isolated environment; tests that need a changed environment call
    // runProgram directly.
    return runProgram(programPath, arguments, userEnvironment(), timeoutMs);
}

QProcessEnvironment TestProgramStart::userEnvironment() const
{
    // Starting from the real environment keeps PATH, DISPLAY and the deployment variable; only
    // what follows is overridden.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // None of these folders is created here. Whatever appears under them was made by the program,
    // and several tests check exactly that.
    env.insert(QStringLiteral("HOME"), m_dir->filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->filePath(QStringLiteral("xdg-data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("xdg-config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), m_dir->filePath(QStringLiteral("xdg-state")));
    // With this set, each run ends on its own after the first request, so run() can wait for the
    // exit code. secondStartBringsTheWindowToTheFront removes it and then has to stop the window
    // itself.
    env.insert(QStringLiteral("TOVALI_QUIT_ON_FIRST_REQUEST"), QStringLiteral("1"));
    env.insert(QStringLiteral("TOVALI_UNATTENDED"), QStringLiteral("1"));
    // A QT_LOGGING_RULES from the developer's shell could add or hide messages that the stderr
    // checks depend on.
    env.remove(QStringLiteral("QT_LOGGING_RULES"));  // the program's own defaults, as a user starts it
    return env;
}

void TestProgramStart::firstRunMakesUserSettingsAndSecondStartKeepsThem()
{
    const Run first = run(program(QStringLiteral("tovali-wenku")), {});
    // The captured stderr is the failure message, so a failed start shows why.
    QVERIFY2(first.exitCode == 0, qPrintable(first.err));
    QVERIFY2(first.err.contains(QStringLiteral("first request shown")), qPrintable(first.err));
    // No GL wanted, and none complained of.
    QVERIFY2(!first.err.contains(QStringLiteral("OpenGL context")) && !first.err.contains(QStringLiteral("graphics backend")),
             qPrintable(first.err));
    // Nor WebEngine's dump of its start-up parameters, with no logging rules of the user's.
    QVERIFY2(!first.err.contains(QStringLiteral("qt.webenginecontext")), qPrintable(first.err));
    // The message must name the exact user path, which also shows that the portable location was
    // not chosen.
    QVERIFY2(first.err.contains(QStringLiteral("Created the settings file ") + userFile()), qPrintable(first.err));
    // No data folder exists beside the copied programs, so the first run must not create a
    // portable file.
    QVERIFY(!QFile::exists(portableFile()));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(userFile()).constData(), &info), 0);
    // Only the permission bits are kept: a mode of 0100600 masked with 0777 gives 0600, readable
    // and writable by the owner alone.
    QCOMPARE(info.st_mode & 0777, mode_t(0600));

    // Points this process's settings access at the same file, using the deployment's key, so the
    // test can read what the child wrote.
    SettingsDatabasePath = userFile();
    SettingsDatabasePassword = key();
    QCOMPARE(OpenRecordset(QStringLiteral("select field_name from soft_set")).count(), 6);
    const QString number = ReadSetting(QStringLiteral("user_number"));
    // Six characters and at least 100000 rules out a leading zero: "012345" has size 6, but toInt
    // gives 12345 and fails the check.
    QVERIFY2(number.size() == 6 && number.toInt() >= 100000, qPrintable(number));

    const Run second = run(program(QStringLiteral("tovali-wenku")), {});
    QVERIFY2(second.exitCode == 0, qPrintable(second.err));
    // Any "Created" line would mean the second start made the file again.
    QVERIFY(!second.err.contains(QStringLiteral("Created")));
    // The same user number after the second start shows that the file made by the first start was
    // kept, not replaced.
    QCOMPARE(ReadSetting(QStringLiteral("user_number")), number);
}

void TestProgramStart::unreadableFileStopsTheWindowUntouched_data()
{
    // How the settings file is spoiled before the start; the portable column decides whether it is
    // the user's file or the one beside the program.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("portable");
    QTest::newRow("wrong key") << "wrong key" << false;
    QTest::newRow("random bytes") << "random" << false;
    QTest::newRow("truncated") << "truncated" << false;
    QTest::newRow("empty") << "empty" << false;
    QTest::newRow("portable file, wrong key") << "wrong key" << true;
}

void TestProgramStart::unreadableFileStopsTheWindowUntouched()
{
    QFETCH(QString, damage);
    QFETCH(bool, portable);
    // Without the data folder, the portable row only works if the program finds the portable file
    // by its existence; either way the damaged file is the one it should read.
    const QString path = portable ? portableFile() : userFile();
    // Made up front so that every damage branch writes into a folder that already exists.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (damage == QLatin1String("wrong key")) {
        // A well-formed settings database, but encrypted with a key that is not the deployment's.
        CreateSettingsDatabase(path, QStringLiteral("not the deployment's key"), DefaultSettingsRows(5));
    } else if (damage == QLatin1String("random")) {
        // Qt::Uninitialized is enough because fillRange overwrites every byte: 8192 / 4 = 2048
        // words of 32 bits.
        QByteArray bytes(8192, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        QVERIFY(writeBytes(path, bytes));
    } else if (damage == QLatin1String("truncated")) {
        // A valid file built with the right key, then cut to its first 1500 bytes.
        CreateSettingsDatabase(path, key(), DefaultSettingsRows(5));
        QVERIFY(writeBytes(path, fileBytes(path).left(1500)));
    } else {
        // An empty array produces a zero-length file at the settings path.
        QVERIFY(writeBytes(path, {}));
    }
    // Taken after the damage, so the comparison below shows that the failed start left the file
    // byte for byte as it was.
    const QByteArray before = fileBytes(path);

    const Run started = run(program(QStringLiteral("tovali-wenku")), {});
    // Exit code 1 marks a refused start, unlike the 0 of a normal run or the 2 of a bad option.
    QCOMPARE(started.exitCode, 1);
    // The message must give the file's path and both of the fixed phrases, so the user knows which
    // file failed and what to do with it.
    QVERIFY2(started.err.contains(path) && started.err.contains(QStringLiteral("无法读取设置"))
                 && started.err.contains(QStringLiteral("移到别处")),
             qPrintable(started.err));
    QVERIFY(!started.err.contains(QStringLiteral("first request shown")));
    // The deployment's key must never appear in the error output.
    QVERIFY(!started.err.contains(key()));
    QCOMPARE(fileBytes(path), before);
    // Hidden entries are listed too, so a journal, lock or backup left beside the file would fail
    // the check.
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("1.mdb")});
    // Nothing was made in the other place either.
    QVERIFY(!QFile::exists(portable ? userFile() : portableFile()));
}

void TestProgramStart::secondInstanceReadsAndMakesNothing()
{
    // The lock stands for the settings file the program would use: the user's, as the program sees it.
    const QByteArray ownData = qgetenv("XDG_DATA_HOME");
    // Set in this process because the InstanceGuard below finds its lock through these variables;
    // it must find the same lock the child will look for.
    const QByteArray ownState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("xdg-data"))));
    // Without a runtime folder the lock is in the user's state folder: the program's.
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("xdg-state"))));
    // Puts the variables back on every exit from the test, including the early return of a failed
    // QVERIFY.
    auto restore = qScopeGuard([&] {
        qputenv("XDG_DATA_HOME", ownData);
        // isNull tells "was not set" apart from "set to empty", so an unset variable is unset
        // again rather than set to an empty value.
        if (ownState.isNull())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", ownState);
    });
    // Holds the instance lock for the copied programs' folder from this process, so each child run
    // finds an instance already running.
    InstanceGuard running(QFileInfo(program(QStringLiteral("tovali-wenku"))).absolutePath());
    // Without the lock held, the child would act as the first instance, and the checks below would
    // test something else.
    QVERIFY(running.tryAcquire());
    // No settings yet: a second instance does not make them.
    QCOMPARE(run(program(QStringLiteral("tovali-wenku")), {}).exitCode, 0);
    // A second instance must not make the settings file that the running one would own.
    QVERIFY(!QFile::exists(userFile()));
    // An unreadable file: a second instance does not complain about it either.
    QVERIFY(writeBytes(userFile(), {}));
    const Run second = run(program(QStringLiteral("tovali-wenku")), {});
    QCOMPARE(second.exitCode, 0);
    QVERIFY2(!second.err.contains(QStringLiteral("无法读取设置")), qPrintable(second.err));
    QVERIFY2(second.err.contains(QStringLiteral("already running")), qPrintable(second.err));
    // Still zero bytes: the second instance neither repaired nor wrote the file.
    QCOMPARE(QFileInfo(userFile()).size(), 0);
}

void TestProgramStart::secondStartBringsTheWindowToTheFront()
{
    // xdotool drives the X window focus, so this test has nothing to check without a display and
    // the tool.
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("needs an X display and xdotool");
    // Runs xdotool with up to 10 s to finish and returns its trimmed stdout. A failure gives an
    // empty string, which the waits below treat as "not yet".
    auto xdotool = [](const QStringList &arguments) {
        QProcess x;
        x.start(QStringLiteral("xdotool"), arguments);
        x.waitForFinished(10000);
        return QString::fromLatin1(x.readAllStandardOutput()).trimmed();
    };
    // The first window must stay open, so the quit switch is dropped and the tell switch is added
    // instead.
    QProcessEnvironment env = userEnvironment();
    env.remove(QStringLiteral("TOVALI_QUIT_ON_FIRST_REQUEST"));
    env.insert(QStringLiteral("TOVALI_TELL_FIRST_REQUEST"), QStringLiteral("1"));
    QProcess first;
    first.setProcessEnvironment(env);
    // Keeps stderr apart from stdout, so the start-up line can be read from stderr alone.
    first.setProcessChannelMode(QProcess::SeparateChannels);
    first.start(program(QStringLiteral("tovali-wenku")), {});
    // Stops the window however the test ends: terminate, up to 10 s to exit, then kill and wait
    // again.
    auto end = qScopeGuard([&] {
        first.terminate();
        if (!first.waitForFinished(10000))
            first.kill();
        first.waitForFinished(5000);
    });
    QByteArray said;
    // Collects stderr until the start-up line appears, or until the process has exited and can
    // print nothing more.
    QVERIFY(QTest::qWaitFor([&] {
        said += first.readAllStandardError();
        return said.contains("first request shown") || first.state() == QProcess::NotRunning;
    }, 60000));
    QVERIFY2(said.contains("first request shown"), said.constData());
    QString window;
    // Waits for the first visible window of the child's process id; only the first line of the
    // output is kept.
    QVERIFY(QTest::qWaitFor([&] {
        window = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                          QString::number(first.processId())}).section(QLatin1Char('\n'), 0, 0);
        return !window.isEmpty();
    }, 10000));
    if (qEnvironmentVariableIsEmpty("TOVALI_TEST_WM")) {
        // The volunteer is elsewhere: the keyboard is on the screen's root.
        const QString root = xdotool({QStringLiteral("search"), QStringLiteral("--maxdepth"), QStringLiteral("0"),
                                      QStringLiteral("--name"), QStringLiteral(".*")}).section(QLatin1Char('\n'), 0, 0);
        // If no root window is found, xdotool is given 0.
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), root.isEmpty() ? QStringLiteral("0") : root});
    } else {
        // The volunteer minimised it.
        xdotool({QStringLiteral("windowminimize"), QStringLiteral("--sync"), window});
    }
    // Focus is first moved away from the window, so that focus coming back below can only come
    // from the second start.
    QVERIFY(QTest::qWaitFor([&] { return xdotool({QStringLiteral("getwindowfocus")}) != window; }, 10000));

    const Run second = run(program(QStringLiteral("tovali-wenku")), {});
    QCOMPARE(second.exitCode, 0);
    QVERIFY2(second.err.contains(QStringLiteral("already running")), qPrintable(second.err));
    QVERIFY2(!second.err.contains(QStringLiteral("first request shown")), qPrintable(second.err));
    // The second start, which exits with 0, must hand focus to the window of the first process.
    QVERIFY(QTest::qWaitFor([&] { return xdotool({QStringLiteral("getwindowfocus")}) == window; }, 10000));
    // The first process must still be running: the second start raised its window and did not
    // replace it.
    QCOMPARE(first.state(), QProcess::Running);
}

void TestProgramStart::lockPlantedByAnotherUserDoesNotStopTheStart_data()
{
    // Each row puts a live lock, owned by another user, where the program might look for its own
    // lock.
    QTest::addColumn<QString>("runtime");  // the user's runtime folder: none, the user's own, open to others
    QTest::newRow("no runtime folder: the shared temporary folder") << "none";
    QTest::newRow("a lock in the user's runtime folder owned by another") << "own";
    QTest::newRow("a runtime folder others may write") << "open";
}

void TestProgramStart::lockPlantedByAnotherUserDoesNotStopTheStart()
{
    QFETCH(QString, runtime);
    // chown to another user needs root, so the test is skipped for other users.
    if (geteuid() != 0)
        QSKIP("files of another user can be planted only by root");
    constexpr uid_t kOther = 65534;  // nobody
    // The shared temporary folder is one of the test's own (TMPDIR), sticky and open to all.
    const QString shared = m_dir->filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(shared));
    // Mode 01777: anyone may create entries, and the sticky bit lets only an entry's owner remove
    // or rename it.
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
    QProcessEnvironment env = userEnvironment();
    // Gives the child this shared folder as its temporary folder.
    env.insert(QStringLiteral("TMPDIR"), shared);
    const QString runtimeDir = m_dir->filePath(QStringLiteral("runtime"));
    QStringList plantIn;
    // The runtime variable is removed, so the program has to fall back to locations in the
    // temporary folder.
    if (runtime == QLatin1String("none")) {
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        // Where Qt's runtime folder falls back to, made first by the other user; and the bare folder.
        plantIn << shared + QStringLiteral("/runtime-root") << shared;
    } else {
        QVERIFY(QDir().mkpath(runtimeDir));
        // "own" is private to this user, 0700; "open" lets anyone write, 0777.
        QVERIFY(::chmod(QFile::encodeName(runtimeDir).constData(), runtime == QLatin1String("own") ? 0700 : 0777) == 0);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        plantIn << runtimeDir;
    }

    // A live lock, under the name the program gives its lock, handed to the other user.
    const QByteArray ownData = qgetenv("XDG_DATA_HOME");
    // Set in this process so that settingsKey() below is computed from the same settings location
    // the child will use.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("xdg-data"))));
    auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", ownData); });
    // Built from a fixed prefix, the first 16 hex characters of the SHA-1 of the guard's settings
    // key, and ".lock". SHA-1 gives 20 bytes, 40 hex characters, and left(16) keeps the first 16
    // of them.
    const QString name = QStringLiteral("tovali-wenku-")
        + QString::fromLatin1(QCryptographicHash::hash(
                                  InstanceGuard(QFileInfo(program(QStringLiteral("tovali-wenku"))).absolutePath())
                                      .settingsKey()
                                      .toUtf8(),
                                  QCryptographicHash::Sha1)
                                  .toHex()
                                  .left(16))
        + QStringLiteral(".lock");
    // Kept in scope until the test ends, so every planted lock stays held while the child runs.
    std::vector<std::unique_ptr<QLockFile>> planted;
    for (const QString &folder : std::as_const(plantIn)) {
        QVERIFY(QDir().mkpath(folder));
        planted.push_back(std::make_unique<QLockFile>(folder + QLatin1Char('/') + name));
        // tryLock(0) takes the lock at once or fails, without waiting.
        QVERIFY(planted.back()->tryLock(0));
        // Handed to the other user after it is made, so the lock is live but belongs to someone
        // else.
        QVERIFY(::chown(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), kOther, kOther) == 0);
        // Only the runtime-root fallback folder, which is neither the shared folder nor the test's
        // runtime folder, becomes a private folder of the other user.
        if (folder != shared && folder != runtimeDir) {
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
            QVERIFY(::chown(QFile::encodeName(folder).constData(), kOther, kOther) == 0);
        }
    }

    // Uses the changed environment directly: TMPDIR, and the runtime folder set or removed.
    const Run started = runProgram(program(QStringLiteral("tovali-wenku")), {}, env, 90000);
    QVERIFY2(started.exitCode == 0, qPrintable(started.err));
    QVERIFY2(started.err.contains(QStringLiteral("first request shown")), qPrintable(started.err));
    // The planted lock must not count as a running instance.
    QVERIFY2(!started.err.contains(QStringLiteral("already running")), qPrintable(started.err));
    // For "own" the user's runtime folder is private, so no check of the state folder is needed.
    if (runtime != QLatin1String("own")) {
        // The lock went where only the user can write.
        const QString own = m_dir->filePath(QStringLiteral("xdg-state/tovali-wenku"));
        // Where the runtime folder could not be used, the program's state folder must be private
        // to the user.
        QVERIFY(InstanceGuard::IsPrivateFolder(own));
    }
}

void TestProgramStart::firstRunThatCannotMakeTheFileNamesIt_data()
{
    // The reason column is the text the program must give for each kind of failure.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no permission") << "no permission" << QStringLiteral("没有权限");
    QTest::newRow("disk full") << "full" << QStringLiteral("磁盘已满");
}

void TestProgramStart::firstRunThatCannotMakeTheFileNamesIt()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    // The XDG data folder that userEnvironment gives the child, made in advance so it can be
    // locked down or mounted over.
    const QString data = m_dir->filePath(QStringLiteral("xdg-data"));
    QVERIFY(QDir().mkpath(data));
    bool mounted = false;
    // Unmounts lazily, so that open files do not block it, and gives the owner rwx back, so the
    // temporary folder can then be deleted.
    auto unmount = qScopeGuard([&] {
        if (mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), data});
        QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    QStringList command;
    // The mount needs root, and a failed mount skips the row as well.
    if (fault == QLatin1String("full")) {
        if (geteuid() != 0
            || QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                           QStringLiteral("size=64k"), QStringLiteral("tmpfs"), data})
                   != 0)
            QSKIP("a small file system of its own needs mount (root)");
        // Set only after a successful mount, so the guard never unmounts anything else.
        mounted = true;
        QFile filler(data + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // Fills the 64 KiB tmpfs. flush() is part of the test because QFile buffers, so a write
        // can succeed before the disk is actually full.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    } else {
        // The user's data folder is not the user's to write (made by root, say).
        QVERIFY(QFile::setPermissions(data, QFile::ReadOwner | QFile::ExeOwner));
        // A command prefix from the fault kit goes before the program; the program path is
        // appended after it.
        command = SettingsFaultKit::SetprivArguments();
    }
    // Listed before the start, so anything half-made afterwards shows up as a difference.
    const QStringList before = QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    command << program(QStringLiteral("tovali-wenku"));
    // The first word is started with the rest as its arguments. With no prefix, that is the
    // program itself and no arguments.
    const QString first = command.takeFirst();
    const Run started = run(first, command);
    QCOMPARE(started.exitCode, 1);
    // The file it tried to make, and why; not a file under the program's own folder.
    QVERIFY2(started.err.contains(userFile()) && started.err.contains(reason)
                 && started.err.contains(QStringLiteral("无法建立设置文件")),
             qPrintable(started.err));
    // The error must name only the user's file, never a path beside the program.
    QVERIFY2(!started.err.contains(portableFile()), qPrintable(started.err));
    QVERIFY(!started.err.contains(QStringLiteral("first request shown")));
    // Nothing half-made.
    QCOMPARE(QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    QVERIFY(!QFile::exists(portableFile()));
}

void TestProgramStart::settingsPathFollowsThePortableFile()
{
    const QString tool = program(QStringLiteral("tovali-settings"));
    // With no portable file, the settings tool reports the user's file.
    QCOMPARE(run(tool, {QStringLiteral("path")}).out, userFile() + QLatin1Char('\n'));
    QCOMPARE(run(tool, {QStringLiteral("create")}).exitCode, 0);
    QVERIFY(QFile::exists(userFile()));
    // An empty data folder beside the program does not switch the path; the second path check
    // below still gives the user's file.
    QVERIFY(QDir().mkpath(QFileInfo(portableFile()).absolutePath()));
    QCOMPARE(run(tool, {QStringLiteral("path")}).out, userFile() + QLatin1Char('\n'));
    // Creating with --root makes the portable file under the copied root.
    QCOMPARE(run(tool, {QStringLiteral("create"), QStringLiteral("--root"), m_dir->filePath(QStringLiteral("root"))}).exitCode, 0);
    // Once the portable file exists, the path follows it, so the file decides, not its folder.
    QCOMPARE(run(tool, {QStringLiteral("path")}).out, portableFile() + QLatin1Char('\n'));
}

void TestProgramStart::helpAndVersion_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("expected");
    for (const char *name : {"tovali-wenku", "tovali-ftp", "tovali-settings"}) {
        const QString program = QLatin1String(name);
        // addRow formats the row's name with the program's name.
        QTest::addRow("%s --help", name) << program << "--help" << QStringLiteral("usage:");
        // TOVALI_VERSION is a string literal joined at compile time, so the expected stdout is the
        // program's name, a space, the version and a newline.
        QTest::addRow("%s --version", name) << program << "--version" << program + " " TOVALI_VERSION "\n";
    }
}

void TestProgramStart::helpAndVersion()
{
    QFETCH(QString, name);
    QFETCH(QString, option);
    QFETCH(QString, expected);
    const Run result = run(program(name), {option});
    QCOMPARE(result.exitCode, 0);
    // Help text is accepted on either stream; the version must be exactly stdout.
    const QString text = result.out + result.err;
    if (option == QLatin1String("--version"))
        QCOMPARE(result.out, expected);
    else
        QVERIFY2(text.contains(expected) && text.contains(name), qPrintable(text));
    // Nothing else happened: no settings made, no window.
    QVERIFY(!QFile::exists(userFile()));
}

void TestProgramStart::autostartEntry()
{
    const QString wenku = program(QStringLiteral("tovali-wenku"));
    // The autostart entry is expected under the XDG_CONFIG_HOME given in userEnvironment.
    const QString entry = m_dir->filePath(QStringLiteral("xdg-config/autostart/tovali-wenku.desktop"));
    QVERIFY(!QFile::exists(entry));
    QCOMPARE(run(wenku, {QStringLiteral("--autostart"), QStringLiteral("on")}).exitCode, 0);
    const QString text = QString::fromUtf8(fileBytes(entry));
    // At login, the timer's question: the settings (参与互助下载, 永远不帮忙) and the interval hold.
    QVERIFY2(text.contains(QStringLiteral("\nExec=") + QFileInfo(wenku).canonicalFilePath() + QStringLiteral(" --when-due\n")),
             qPrintable(text));
    // The validator is optional. When it is found, it must exit with 0 and print nothing.
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (!validator.isEmpty()) {
        QProcess validate;
        validate.start(validator, {entry});
        QVERIFY(validate.waitForFinished(30000));
        QVERIFY2(validate.exitCode() == 0 && validate.readAll().isEmpty(), qPrintable(entry));
    }
    QCOMPARE(run(wenku, {QStringLiteral("--autostart"), QStringLiteral("off")}).exitCode, 0);
    QVERIFY(!QFile::exists(entry));
    // A relative XDG_CONFIG_HOME is ignored: the entry goes to ~/.config, not under the current folder.
    QProcessEnvironment relative = userEnvironment();
    // A relative path for the config folder, given while the working directory is the test folder.
    relative.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("relative-config"));
    QProcess inFolder;
    inFolder.setProcessEnvironment(relative);
    inFolder.setWorkingDirectory(m_dir->path());
    inFolder.start(wenku, {QStringLiteral("--autostart"), QStringLiteral("on")});
    QVERIFY(inFolder.waitForFinished(90000));
    QCOMPARE(inFolder.exitCode(), 0);
    // No folder was made under the working directory.
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("relative-config"))));
    // The entry went to HOME/.config, the default, instead.
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("home/.config/autostart/tovali-wenku.desktop"))));
    QCOMPARE(runProgram(wenku, {QStringLiteral("--autostart"), QStringLiteral("off")}, relative, 90000).exitCode, 0);
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("home/.config/autostart/tovali-wenku.desktop"))));
    // An unknown value or a missing value is exit code 2, and nothing is written.
    QCOMPARE(run(wenku, {QStringLiteral("--autostart"), QStringLiteral("yes")}).exitCode, 2);
    QCOMPARE(run(wenku, {QStringLiteral("--autostart")}).exitCode, 2);
    QVERIFY(!QFile::exists(entry));
    // The autostart options never create settings.
    QVERIFY(!QFile::exists(userFile()));
}

// A program in a folder whose name holds a line break: refused with the reason, nothing written.
void TestProgramStart::autostartRefusesAPathNoLineCarries()
{
    // A folder name containing a newline, which a single Exec line cannot carry.
    const QString folder = m_dir->filePath(QStringLiteral("odd\nplace"));
    QVERIFY(QDir().mkpath(folder));
    const QString wenku = folder + QStringLiteral("/tovali-wenku");
    // A copy of the program placed inside the odd folder, so its own path contains the line break.
    QVERIFY(QFile::copy(program(QStringLiteral("tovali-wenku")), wenku));
    const Run on = run(wenku, {QStringLiteral("--autostart"), QStringLiteral("on")});
    // Refused with exit code 1, not 2: the option was valid, but the path cannot be used.
    QCOMPARE(on.exitCode, 1);
    QVERIFY2(on.err.contains(QStringLiteral("line break")) && on.err.contains(QStringLiteral("nothing was written")), qPrintable(on.err));
    QVERIFY2(!on.out.contains(QStringLiteral("Autostart on")), qPrintable(on.out));
    // Neither an autostart entry nor a systemd unit folder was made.
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("xdg-config/autostart"))));
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("xdg-config/systemd"))));
}

// With a user systemd whose systemctl fails, the login entry that was there stays and no unit is
// left behind.
void TestProgramStart::autostartThatFailsLeavesWhatWasThere()
{
    // An entry that already exists, whose exact bytes must survive the failed attempt.
    const QString entry = m_dir->filePath(QStringLiteral("xdg-config/autostart/tovali-wenku.desktop"));
    QVERIFY(QDir().mkpath(QFileInfo(entry).absolutePath()));
    QFile before(entry);
    QVERIFY(before.open(QIODevice::WriteOnly));
    before.write("[Desktop Entry]\nType=Application\nName=before\nExec=true\n");
    before.close();
    const QString runtime = m_dir->filePath(QStringLiteral("runtime"));
    // An empty file at systemd/private under the runtime folder, so the run sees a user systemd
    // there.
    QVERIFY(QDir().mkpath(runtime + QStringLiteral("/systemd")));
    QFile socket(runtime + QStringLiteral("/systemd/private"));
    QVERIFY(socket.open(QIODevice::WriteOnly));
    socket.close();
    const QString tools = m_dir->filePath(QStringLiteral("tools"));
    QVERIFY(QDir().mkpath(tools));
    QFile systemctl(tools + QStringLiteral("/systemctl"));
    QVERIFY(systemctl.open(QIODevice::WriteOnly));
    systemctl.write("#!/bin/sh\necho \"systemctl: no user manager\" >&2\nexit 1\n");
    systemctl.close();
    QVERIFY(systemctl.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment env = userEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // Placed first on PATH, so it is found before the real systemctl.
    env.insert(QStringLiteral("PATH"), tools + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    const Run on = runProgram(program(QStringLiteral("tovali-wenku")), {QStringLiteral("--autostart"), QStringLiteral("on")}, env, 90000);
    // The systemctl failure makes the whole option fail, with exit code 1.
    QCOMPARE(on.exitCode, 1);
    QVERIFY2(!on.out.contains(QStringLiteral("Autostart on")), qPrintable(on.out));
    QCOMPARE(fileBytes(entry), QByteArray("[Desktop Entry]\nType=Application\nName=before\nExec=true\n"));
    // No unit file is left in the user's systemd folder.
    QVERIFY(QDir(m_dir->filePath(QStringLiteral("xdg-config/systemd/user"))).entryList(QDir::Files).isEmpty());
}

// Before the window ever ran there are no settings: said so, not "not helping".
void TestProgramStart::whenDueInAFreshHome()
{
    // Asked in a fresh home, with no settings file anywhere.
    const Run check = run(program(QStringLiteral("tovali-wenku")), {QStringLiteral("--when-due")});
    QCOMPARE(check.exitCode, 0);
    // The answer must say there are no settings, not take the missing file to mean help is off.
    QVERIFY2(check.out.contains(QStringLiteral("no settings yet")) && !check.out.contains(QStringLiteral("not helping")),
             qPrintable(check.out));
    // Asking must not create the settings file.
    QVERIFY(!QFile::exists(userFile()));
}

// Relative XDG base folders are ignored: the settings, the log and the browser's data go to the
// defaults under the home folder, nothing under the folder the program was started in.
void TestProgramStart::relativeBaseFoldersIgnored()
{
    QProcessEnvironment env = userEnvironment();
    // For example, XDG_DATA_HOME becomes "relative-XDG_DATA_HOME", a path with no leading slash.
    for (const char *name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        env.insert(QLatin1String(name), QStringLiteral("relative-") + QLatin1String(name));
    const QString cwd = m_dir->filePath(QStringLiteral("cwd"));
    QVERIFY(QDir().mkpath(cwd));
    QProcess window;
    window.setProcessEnvironment(env);
    // An empty working folder: any file written under a relative base folder would appear in it.
    window.setWorkingDirectory(cwd);
    window.start(program(QStringLiteral("tovali-wenku")), {});
    QVERIFY(window.waitForFinished(90000));
    const QString said = QString::fromLocal8Bit(window.readAllStandardError());
    QVERIFY2(window.exitStatus() == QProcess::NormalExit && window.exitCode() == 0, qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("first request shown")), qPrintable(said));
    // Hidden entries are included, so nothing at all may appear in the folder.
    QCOMPARE(QDir(cwd).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    // The XDG defaults under HOME were used instead: .local/share for data and .local/state for
    // the log.
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("home/.local/share/tovali-wenku/data/1.mdb"))));
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("home/.local/state/tovali-wenku/tovali-wenku.log"))));
}

void TestProgramStart::helpIntervalDueCheck_data()
{
    QTest::addColumn<QString>("isHelp");
    QTest::addColumn<QString>("minutes");
    // Minutes since the help pop-up was last recorded; -1 leaves the record unset.
    QTest::addColumn<int>("minutesAgo");  // the pop-up last shown or dismissed; -1: never
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("starts");
    QTest::addColumn<QString>("said");
    QTest::newRow("due") << "1" << "30" << 31 << false << true << "due";
    QTest::newRow("never shown") << "1" << "1" << -1 << false << true << "due";
    QTest::newRow("not due") << "1" << "30" << 5 << false << false << "not due yet";
    QTest::newRow("help off") << "0" << "30" << 100 << false << false << "not helping";
    QTest::newRow("no interval") << "1" << "" << 100 << false << false << "no help interval";
    QTest::newRow("an instance running") << "1" << "30" << 100 << true << false << "already running";
    // Asked outside a graphical session: nothing shown, nothing aborted, the stamp untouched.
    QTest::newRow("due, no display") << "1" << "30" << -1 << false << false << "no display";
}

// The row's settings are written from this process into the user's file before asking the program
// whether help is due.
void TestProgramStart::helpIntervalDueCheck()
{
    QFETCH(QString, isHelp);
    QFETCH(QString, minutes);
    QFETCH(int, minutesAgo);
    QFETCH(bool, running);
    QFETCH(bool, starts);
    QFETCH(QString, said);
    // The program's user folders, seen from here too.
    const QByteArray ownData = qgetenv("XDG_DATA_HOME");
    const QByteArray ownState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("xdg-data"))));
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("xdg-state"))));
    auto restore = qScopeGuard([&] {
        qputenv("XDG_DATA_HOME", ownData);
        if (ownState.isNull())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", ownState);
    });
    const QString binDir = QFileInfo(program(QStringLiteral("tovali-wenku"))).absolutePath();
    QVERIFY(QDir().mkpath(QFileInfo(userFile()).absolutePath()));
    // The settings helpers report failure with exceptions, and QFAIL turns one into a test failure
    // with its message.
    try {
        QVERIFY(InstallSettings(userFile(), key(), 2468) > 0);
        // Chooses and opens the user's file for this process, so the two writes below go into it.
        ChooseSettingsFile(binDir, userFile());
        SetSettingsLocation(binDir, key());
        WriteSetting(QStringLiteral("wenku_is_help"), isHelp);
        WriteSetting(QStringLiteral("wenku_time_split"), minutes);
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
    // For example, 31 minutes ago is 1860 seconds back; with a 30-minute interval, the pop-up is
    // due.
    if (minutesAgo >= 0)
        HelpSchedule::RememberShown(QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo));
    std::optional<InstanceGuard> other;
    if (running) {
        // Held in this process for the "an instance running" row, so the check reports the
        // instance and starts nothing.
        other.emplace(binDir);
        QVERIFY(other->tryAcquire());
    }

    QProcessEnvironment env = userEnvironment();
    // All three are removed, so Qt has neither a display nor a forced platform to start on.
    if (said == QLatin1String("no display")) {
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    }
    const Run check = runProgram(program(QStringLiteral("tovali-wenku")), {QStringLiteral("--when-due")}, env, 90000);
    QVERIFY2(check.exitCode == 0, qPrintable(check.err));
    QVERIFY2(check.out.contains(said), qPrintable(check.out));
    // A window starts only when the row expects one.
    QCOMPARE(check.err.contains(QStringLiteral("first request shown")), starts);
    if (said == QLatin1String("no display"))
        QVERIFY(!HelpSchedule::LastShown());
    if (!starts)
        return;
    // Shown now: the next check finds it not due.
    const std::optional<QDateTime> shown = HelpSchedule::LastShown();
    // Showing the pop-up recorded the time: less than 120 s before now.
    QVERIFY(shown && shown->secsTo(QDateTime::currentDateTimeUtc()) < 120);
    // A normal environment again: since the time was just recorded, the program reports "not due
    // yet".
    const Run again = run(program(QStringLiteral("tovali-wenku")), {QStringLiteral("--when-due")});
    QCOMPARE(again.exitCode, 0);
    QVERIFY2(again.out.contains(QStringLiteral("not due yet")), qPrintable(again.out));
    QVERIFY(!again.err.contains(QStringLiteral("first request shown")));
}

void TestProgramStart::platformInAWaylandSession_data()
{
    QTest::addColumn<bool>("xServer");          // DISPLAY names the X server (Xwayland's, in a session)
    QTest::addColumn<QString>("userPlatform");  // the user's own QT_QPA_PLATFORM, if any
    QTest::addColumn<QString>("platform");      // what the program runs on
    QTest::addColumn<bool>("waylandPlugin");    // Qt's Wayland platform (qt6-wayland) is installed
    // With DISPLAY set and no user choice, the program runs on xcb even inside a Wayland session.
    QTest::newRow("Wayland and an X server") << true << QString() << "xcb" << true;
    QTest::newRow("Wayland only") << false << QString() << "wayland" << true;
    QTest::newRow("the user's wayland") << true << "wayland" << "wayland" << true;
    QTest::newRow("the user's offscreen") << true << "offscreen" << "offscreen" << true;
    // A desktop without qt6-wayland: the program still starts, on Xwayland.
    QTest::newRow("Wayland and an X server, no Qt Wayland") << true << QString() << "xcb" << false;
}

// Makes the copied program see Qt's plugins without its Wayland ones, as where qt6-wayland is
// not installed: a qt.conf beside it naming Qt's own folders, plugins from a folder of links.
bool TestProgramStart::hideQtWayland()
{
    // The folder of Qt's real plugins, which the links below point into.
    const QString real = QLibraryInfo::path(QLibraryInfo::PluginsPath);
    const QString plugins = m_dir->filePath(QStringLiteral("plugins"));
    if (!QDir().mkpath(plugins + QStringLiteral("/platforms")))
        return false;
    // Every plugin folder except the wayland ones and platforms is linked as a whole.
    for (const QFileInfo &entry : QDir(real).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (entry.fileName().startsWith(QLatin1String("wayland")) || entry.fileName() == QLatin1String("platforms"))
            continue;
        if (!QFile::link(entry.filePath(), plugins + QLatin1Char('/') + entry.fileName()))
            return false;
    }
    // Platform plugins are linked one by one, leaving out each file whose name contains "wayland".
    for (const QFileInfo &entry : QDir(real + QStringLiteral("/platforms")).entryInfoList(QDir::Files)) {
        if (!entry.fileName().contains(QLatin1String("wayland"))
            && !QFile::link(entry.filePath(), plugins + QStringLiteral("/platforms/") + entry.fileName()))
            return false;
    }
    // Each Qt path other than Plugins is kept as Qt reports it, so that only the plugins change
    // for the child.
    const QList<QPair<const char *, QLibraryInfo::LibraryPath>> paths{
        {"Prefix", QLibraryInfo::PrefixPath},
        {"ArchData", QLibraryInfo::ArchDataPath},
        {"Data", QLibraryInfo::DataPath},
        {"Libraries", QLibraryInfo::LibrariesPath},
        {"LibraryExecutables", QLibraryInfo::LibraryExecutablesPath},
        {"Translations", QLibraryInfo::TranslationsPath},
        {"Qml2Imports", QLibraryInfo::QmlImportsPath}};
    // A [Paths] section with one key=value line per path, then Plugins pointing at the folder of
    // links.
    QByteArray conf = "[Paths]\n";
    for (const auto &[key, path] : paths)
        conf += QByteArray(key) + '=' + QFile::encodeName(QLibraryInfo::path(path)) + '\n';
    conf += "Plugins=" + QFile::encodeName(plugins) + '\n';
    // Written beside the copied program, so it applies only to that copy.
    QFile file(m_dir->filePath(QStringLiteral("root/bin/qt.conf")));
    return file.open(QIODevice::WriteOnly) && file.write(conf) == conf.size();
}

void TestProgramStart::platformInAWaylandSession()
{
    QFETCH(bool, xServer);
    QFETCH(QString, userPlatform);
    QFETCH(QString, platform);
    QFETCH(bool, waylandPlugin);
    // The test runs its own headless compositor, so it needs weston.
    const QString weston = QStandardPaths::findExecutable(QStringLiteral("weston"));
    if (weston.isEmpty())
        QSKIP("weston is not installed");
    // Without the generic Wayland platform plugin there is nothing for the Wayland rows to start
    // on.
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/libqwayland-generic.so")))
        QSKIP("qt6-wayland is not installed");
    // The rows that expect xcb need an X server that the DISPLAY variable names.
    QVERIFY(!qEnvironmentVariableIsEmpty("DISPLAY"));
    if (!waylandPlugin)
        QVERIFY(hideQtWayland());

    // A Wayland compositor of the test's own, without a screen, in a runtime folder of its own.
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    // A runtime folder for the Wayland socket, given owner-only access.
    QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcess compositor;
    QProcessEnvironment compositorEnv = QProcessEnvironment::systemEnvironment();
    compositorEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    compositor.setProcessEnvironment(compositorEnv);
    compositor.setProcessChannelMode(QProcess::MergedChannels);
    // Headless and software-rendered, listening on a socket named wl-test in that runtime folder.
    compositor.start(weston, {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--use-pixman"),
                              QStringLiteral("--socket=wl-test")});
    // Stops the compositor however the test ends: terminate, wait, kill if needed, wait again.
    auto stop = qScopeGuard([&] {
        compositor.terminate();
        if (!compositor.waitForFinished(10000))
            compositor.kill();
        compositor.waitForFinished(10000);
    });
    // Waits up to 30 s for the socket to appear. On failure, the compositor's merged output is the
    // failure message.
    QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(runtime.filePath(QStringLiteral("wl-test"))); }, 30000),
             compositor.readAll().constData());

    QProcessEnvironment env = userEnvironment();
    // The child sees a Wayland session: the compositor's runtime folder and socket, and the
    // session type.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wl-test"));
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    if (!xServer)
        env.remove(QStringLiteral("DISPLAY"));
    // An empty column removes any QT_QPA_PLATFORM inherited from the test's own environment.
    if (userPlatform.isEmpty())
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    else
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), userPlatform);
    // Turns on the start-up debug category, which prints the "(platform …)" text checked below.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tovali.startup.debug=true"));
    if (!waylandPlugin) {
        // The plugin is out of the program's sight indeed: asked for, Wayland cannot start.
        QProcessEnvironment asked = env;
        // A copy of the environment that demands wayland, to prove the hidden plugin really cannot
        // be loaded.
        asked.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        const Run refused = runProgram(program(QStringLiteral("tovali-wenku")), {}, asked, 90000);
        // The start must fail, with "wayland" in its error output.
        QVERIFY2(refused.exitCode != 0 && refused.err.contains(QStringLiteral("wayland")), qPrintable(refused.err));
    }
    const Run started = runProgram(program(QStringLiteral("tovali-wenku")), {QStringLiteral("/auto_show_up")}, env, 90000);
    QVERIFY2(started.exitCode == 0 && started.err.contains(QStringLiteral("first request shown")),
             qPrintable(QStringLiteral("exit %1: %2").arg(started.exitCode).arg(started.err.right(2000))));
    // The platform the program printed must be the row's expected one.
    QVERIFY2(started.err.contains(QStringLiteral("(platform %1)").arg(platform)), qPrintable(started.err.left(2000)));
}

// A QCoreApplication main: the test itself uses no GUI and starts the programs as separate
// processes.
QTEST_GUILESS_MAIN(TestProgramStart)
#include "test_program_start.moc"
