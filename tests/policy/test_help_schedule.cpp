// The help interval's due check, and the user units that ask it every minute, as systemd reads them.

#include "policy/HelpSchedule.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using HelpSchedule::Verdict;

class TestHelpSchedule : public QObject
{
    Q_OBJECT

private slots:
    void dueCheck_data();
    void dueCheck();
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
}

void TestHelpSchedule::dueCheck()
{
    QFETCH(QString, isHelp);
    QFETCH(QString, minutes);
    QFETCH(int, minutesAgo);
    QFETCH(bool, running);
    QFETCH(Verdict, verdict);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::optional<QDateTime> last =
        minutesAgo < 0 ? std::nullopt : std::optional<QDateTime>(now.addSecs(-60 * minutesAgo));
    QCOMPARE(HelpSchedule::Check(isHelp, minutes, last, now, running), verdict);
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
