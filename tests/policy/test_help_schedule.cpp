// The help interval's due check, and the user units that ask it every minute, as systemd reads them.

#include "policy/HelpSchedule.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using HelpSchedule::Verdict;

class TestHelpSchedule : public QObject
{
    Q_OBJECT

private slots:
    void dueCheck_data();
    void dueCheck();
    void stampKeptOnlyInAFolderOfOurs();
    void unitsAsSystemdReadsThem_data();
    void unitsAsSystemdReadsThem();
};

void TestHelpSchedule::dueCheck_data()
{
    QTest::addColumn<QString>("isHelp");
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<int>("minutesAgo");  // the pop-up last shown or dismissed; -1: never
    QTest::addColumn<bool>("running");
    QTest::addColumn<Verdict>("verdict");
    QTest::newRow("never shown") << "1" << "30" << -1 << false << Verdict::Due;
    QTest::newRow("the interval passed") << "1" << "30" << 30 << false << Verdict::Due;
    QTest::newRow("not yet") << "1" << "30" << 29 << false << Verdict::NotYet;
    QTest::newRow("a day") << "1" << "1440" << 1439 << false << Verdict::NotYet;
    QTest::newRow("help off") << "0" << "30" << -1 << false << Verdict::NotHelping;
    QTest::newRow("never help, long ago") << "0" << "1" << 5000 << false << Verdict::NotHelping;
    QTest::newRow("no interval") << "1" << "" << -1 << false << Verdict::NoInterval;
    QTest::newRow("zero minutes") << "1" << "0" << -1 << false << Verdict::NoInterval;
    QTest::newRow("an old paste beyond a day") << "1" << "30112233445566" << -1 << false << Verdict::NoInterval;
    QTest::newRow("an instance runs") << "1" << "30" << -1 << true << Verdict::Running;
    QTest::newRow("a damaged check box") << "x" << "30" << -1 << false << Verdict::NotHelping;
    // A stamp from the future (a clock set back, a stamp planted) silences nothing.
    QTest::newRow("stamp a minute ahead") << "1" << "30" << -1 - 1 << false << Verdict::Due;
    QTest::newRow("stamp years ahead") << "1" << "30" << -1 - 60 * 24 * 365 * 4 << false << Verdict::Due;
}

void TestHelpSchedule::dueCheck()
{
    QFETCH(QString, isHelp);
    QFETCH(QString, minutes);
    QFETCH(int, minutesAgo);
    QFETCH(bool, running);
    QFETCH(Verdict, verdict);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // -1: never; below it, that many minutes (less one) ahead of now.
    const std::optional<QDateTime> last = minutesAgo == -1
        ? std::nullopt
        : std::optional<QDateTime>(now.addSecs(-60 * (minutesAgo < 0 ? minutesAgo + 1 : minutesAgo)));
    QCOMPARE(HelpSchedule::Check(isHelp, minutes, last, now, running), verdict);
}

// The stamp lives in the state folder only when that is the user's own: a folder another user
// made, with a link where the stamp goes, leads no write into the link's target.
void TestHelpSchedule::stampKeptOnlyInAFolderOfOurs()
{
    QTemporaryDir root;
    QTemporaryDir runtime;
    QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qputenv("XDG_STATE_HOME", QFile::encodeName(root.filePath(QStringLiteral("shared"))));
    const QString victim = root.filePath(QStringLiteral("profile"));
    QFile victimFile(victim);
    QVERIFY(victimFile.open(QIODevice::WriteOnly));
    victimFile.write("2030-01-01T00:00:00Z\n");
    victimFile.close();
    const QString planted = root.filePath(QStringLiteral("shared/tovali-wenku"));
    QVERIFY(QDir().mkpath(planted));
    QVERIFY(QFile::link(victim, planted + QStringLiteral("/last-pop-up")));
    QVERIFY(QFile::setPermissions(planted, QFileDevice::Permissions(0x7777)));
    if (::chown(QFile::encodeName(planted).constData(), 65534, 65534) != 0)
        QSKIP("no other user's folder can be made here (not run as root)");
    QVERIFY(!HelpSchedule::LastShown());
    const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(-60);
    HelpSchedule::RememberShown(when);
    QCOMPARE(QFileInfo(victim).size(), qint64(qstrlen("2030-01-01T00:00:00Z\n")));
    QVERIFY(QFileInfo(victim).isFile() && !QFileInfo(planted + QStringLiteral("/last-pop-up")).symLinkTarget().isEmpty());
    const std::optional<QDateTime> read = HelpSchedule::LastShown();
    QVERIFY(read);
    QCOMPARE(read->toSecsSinceEpoch(), when.toSecsSinceEpoch());
    QVERIFY(QFileInfo::exists(runtime.filePath(QStringLiteral("tovali-wenku/last-pop-up"))));
}

void TestHelpSchedule::unitsAsSystemdReadsThem_data()
{
    QTest::addColumn<QString>("folder");  // where the program is
    QTest::newRow("plain") << "bin";
    QTest::newRow("blanks, quotes and a percent") << "my \"tools\" 100% $HOME";
}

void TestHelpSchedule::unitsAsSystemdReadsThem()
{
    QFETCH(QString, folder);
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed");
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath(folder)));
    const QString program = dir.filePath(folder + QStringLiteral("/tovali-wenku"));
    QVERIFY(QFile::copy(QStringLiteral("/bin/true"), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString service = dir.filePath(HelpSchedule::ServiceName());
    const QString timer = dir.filePath(HelpSchedule::TimerName());
    for (const auto &[path, text] : {std::pair{service, HelpSchedule::ServiceUnit(program)},
                                     std::pair{timer, HelpSchedule::TimerUnit()}}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    // A user manager's view wants a runtime folder of the user's.
    QTemporaryDir runtime;
    QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    verify.setProcessEnvironment(env);
    verify.setWorkingDirectory(dir.path());
    verify.start(analyze, {QStringLiteral("verify"), QStringLiteral("--user"), service, timer});
    QVERIFY(verify.waitForFinished(60000));
    const QString said = QString::fromLocal8Bit(verify.readAll());
    QVERIFY2(verify.exitCode() == 0, qPrintable(said));
    // The word systemd runs is the program, whatever its folder's name (a wrong word is reported as
    // a command that is not there).
    QVERIFY2(!said.contains(QStringLiteral("not executable")) && !said.contains(QStringLiteral("No such file"))
                 && !said.contains(QStringLiteral("Ignoring")) && !said.contains(QStringLiteral("nvalid")),
             qPrintable(said + HelpSchedule::ServiceUnit(program)));
}

QTEST_GUILESS_MAIN(TestHelpSchedule)
#include "test_help_schedule.moc"
