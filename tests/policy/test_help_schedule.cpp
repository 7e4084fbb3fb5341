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
    void loginEntryAsTheDesktopReadsIt_data();
    void loginEntryAsTheDesktopReadsIt();
    void unitsAsSystemdReadsThem_data();
    void unitsAsSystemdReadsThem();
};

void TestHelpSchedule::dueCheck_data()
{
    // The settings arrive as stored strings rather than parsed values, so a malformed check box or
    // interval is part of what Check must handle.
    QTest::addColumn<QString>("isHelp");
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<int>("minutesAgo");  // the pop-up last shown or dismissed; -1: never
    QTest::addColumn<bool>("running");
    QTest::addColumn<Verdict>("verdict");
    QTest::newRow("never shown") << "1" << "30" << -1 << false << Verdict::Due;
    // Exactly the interval counts as due: after 30 of 30 minutes the verdict is Due, and after 29
    // it is NotYet.
    QTest::newRow("the interval passed") << "1" << "30" << 30 << false << Verdict::Due;
    QTest::newRow("not yet") << "1" << "30" << 29 << false << Verdict::NotYet;
    QTest::newRow("a day") << "1" << "1440" << 1439 << false << Verdict::NotYet;
    // With help off, the verdict is NotHelping whatever the interval is and however old the stamp
    // is.
    QTest::newRow("help off") << "0" << "30" << -1 << false << Verdict::NotHelping;
    QTest::newRow("never help, long ago") << "0" << "1" << 5000 << false << Verdict::NotHelping;
    // An empty interval, a zero interval, or a digit string far beyond a day's 1440 minutes all
    // give NoInterval.
    QTest::newRow("no interval") << "1" << "" << -1 << false << Verdict::NoInterval;
    QTest::newRow("zero minutes") << "1" << "0" << -1 << false << Verdict::NoInterval;
    QTest::newRow("an old paste beyond a day") << "1" << "30112233445566" << -1 << false << Verdict::NoInterval;
    // An instance that is running gives Running even when the pop-up would otherwise be due.
    QTest::newRow("an instance runs") << "1" << "30" << -1 << true << Verdict::Running;
    // A check box value that is neither 0 nor 1 counts as off.
    QTest::newRow("a damaged check box") << "x" << "30" << -1 << false << Verdict::NotHelping;
    // A stamp from the future (a clock set back, a stamp planted) silences nothing.
    QTest::newRow("stamp a minute ahead") << "1" << "30" << -1 - 1 << false << Verdict::Due;
    // Four years of minutes, 60*24*365*4 = 2102400, ahead of now still gives Due.
    QTest::newRow("stamp years ahead") << "1" << "30" << -1 - 60 * 24 * 365 * 4 << false << Verdict::Due;
}

void TestHelpSchedule::dueCheck()
{
    QFETCH(QString, isHelp);
    QFETCH(QString, minutes);
    QFETCH(int, minutesAgo);
    QFETCH(bool, running);
    QFETCH(Verdict, verdict);
    // now is passed to Check rather than read inside it, so the verdict depends only on the given
    // times.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // -1: never; below it, that many minutes (less one) ahead of now.
    const std::optional<QDateTime> last = minutesAgo == -1
        ? std::nullopt
        : std::optional<QDateTime>(now.addSecs(-60 * (minutesAgo < 0 ? minutesAgo + 1 : minutesAgo)));
    // For example, -2 gives a stamp at now + 60 s, and 30 gives one at now - 1800 s, exactly the
    // 30-minute interval.
    QCOMPARE(HelpSchedule::Check(isHelp, minutes, last, now, running), verdict);
}

// The stamp lives in the state folder only when that is the user's own: a folder another user
// made, with a link where the stamp goes, leads no write into the link's target.
void TestHelpSchedule::stampKeptOnlyInAFolderOfOurs()
{
    QTemporaryDir root;
    QTemporaryDir runtime;
    // The runtime folder is made owner-only, and the test expects the stamp to be written there
    // instead.
    QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qputenv("XDG_STATE_HOME", QFile::encodeName(root.filePath(QStringLiteral("shared"))));
    // victim already holds a stamp; its length is checked afterwards to show that nothing was
    // written through the link.
    const QString victim = root.filePath(QStringLiteral("profile"));
    QFile victimFile(victim);
    QVERIFY(victimFile.open(QIODevice::WriteOnly));
    victimFile.write("2030-01-01T00:00:00Z\n");
    victimFile.close();
    const QString planted = root.filePath(QStringLiteral("shared/tovali-wenku"));
    QVERIFY(QDir().mkpath(planted));
    // The stamp's path in the shared state folder is a link to victim.
    QVERIFY(QFile::link(victim, planted + QStringLiteral("/last-pop-up")));
    QVERIFY(QFile::setPermissions(planted, QFileDevice::Permissions(0x7777)));
    // Handing the folder to another user id needs root; without root the case can't be set up, so
    // the test skips.
    if (::chown(QFile::encodeName(planted).constData(), 65534, 65534) != 0)
        QSKIP("no other user's folder can be made here (not run as root)");
    // Nothing is read through the link in the other user's folder: no stamp is found, even though
    // the link's target holds one.
    QVERIFY(!HelpSchedule::LastShown());
    const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(-60);
    // The stamp is stored one minute back, and is read back below to the second.
    HelpSchedule::RememberShown(when);
    // victim keeps its original length and the link still exists, so the write went elsewhere.
    QCOMPARE(QFileInfo(victim).size(), qint64(qstrlen("2030-01-01T00:00:00Z\n")));
    QVERIFY(QFileInfo(victim).isFile() && !QFileInfo(planted + QStringLiteral("/last-pop-up")).symLinkTarget().isEmpty());
    const std::optional<QDateTime> read = HelpSchedule::LastShown();
    QVERIFY(read);
    QCOMPARE(read->toSecsSinceEpoch(), when.toSecsSinceEpoch());
    // The stamp is found in the runtime folder instead.
    QVERIFY(QFileInfo::exists(runtime.filePath(QStringLiteral("tovali-wenku/last-pop-up"))));
}

namespace {
// An Exec value's arguments as a desktop reads them: the string's escapes first, then the
// quoting, then %% as a percent.
QStringList ExecArguments(const QString &value)
{
    // First pass undoes the string-level escapes: \s, \n, \t and \r become their characters, any
    // other escaped character stands for itself, and a final lone backslash is kept.
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value.at(i) == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value.at(++i);
            text += next == QLatin1Char('s') ? QChar(' ') : next == QLatin1Char('n') ? QChar('\n')
                  : next == QLatin1Char('t') ? QChar('\t') : next == QLatin1Char('r') ? QChar('\r') : next;
        } else {
            text += value.at(i);
        }
    }
    // Second pass splits on blanks outside double quotes. Inside quotes, a backslash escapes only
    // ", `, $ and \, and any other backslash stays.
    QStringList arguments;
    QString current;
    bool inQuotes = false;
    bool started = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (inQuotes) {
            if (c == QLatin1Char('\\') && i + 1 < text.size() && QStringLiteral("\"`$\\").contains(text.at(i + 1)))
                current += text.at(++i);
            else if (c == QLatin1Char('"'))
                inQuotes = false;
            else
                current += c;
        } else if (c == QLatin1Char(' ')) {
            // Several blanks in a row add no empty arguments, because started is false after the
            // first blank.
            if (started)
                arguments << current;
            current.clear();
            started = false;
        } else if (c == QLatin1Char('"')) {
            // An opening quote starts an argument by itself, so "" followed by a blank yields an
            // empty argument.
            inQuotes = started = true;
        } else {
            current += c;
            started = true;
        }
    }
    if (started)
        arguments << current;
    // %% becomes % only after unquoting, so a %% inside quotes still ends up as one percent sign.
    for (QString &argument : arguments)
        argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return arguments;
}
}  // namespace

// The login entry's Exec runs the program, whatever its folder's name, with the timer's question;
// the desktop's own validator finds nothing to say. A path no line can carry is refused.
void TestHelpSchedule::loginEntryAsTheDesktopReadsIt_data()
{
    // Each row is a folder name with characters that the Exec line has to escape or quote so they
    // reach the program path unchanged.
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << "bin";
    QTest::newRow("a percent") << "100% pct";
    QTest::newRow("shell's reserved characters") << "a;b&c|d <e> (f) *?#~";
    QTest::newRow("quotes, dollar, backquote, backslash") << "my \"tools\" 'x' $HOME `id` back\\slash";
    QTest::newRow("Chinese") << "文库 程序";
}

void TestHelpSchedule::loginEntryAsTheDesktopReadsIt()
{
    QFETCH(QString, folder);
    QTemporaryDir dir;
    const QString program = dir.filePath(folder + QStringLiteral("/tovali-wenku"));
    // Every folder name in these rows must be accepted; only the line-breaking paths at the end
    // are refused.
    QVERIFY(HelpSchedule::Carriable(program));
    const QString entry = dir.filePath(QStringLiteral("tovali-wenku.desktop"));
    QFile file(entry);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(HelpSchedule::LoginEntry(program).toUtf8());
    file.close();
    const QString text = HelpSchedule::LoginEntry(program);
    // Takes the Exec value, the text after "\nExec=" (6 characters) up to the next newline, so
    // Exec must not be the entry's first line.
    const qsizetype at = text.indexOf(QStringLiteral("\nExec=")) + 6;
    const QString exec = text.mid(at, text.indexOf(QLatin1Char('\n'), at) - at);
    // The parsed arguments must be exactly the program path followed by --when-due.
    QCOMPARE(ExecArguments(exec), (QStringList{program, QStringLiteral("--when-due")}));
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed");
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(validator, {entry});
    QVERIFY(validate.waitForFinished(30000));
    const QString said = QString::fromLocal8Bit(validate.readAll());
    // Requires both a zero exit and no output at all, so warnings fail the test too; the entry's
    // text is added to the failure message.
    QVERIFY2(validate.exitCode() == 0 && said.isEmpty(), qPrintable(said + text));

    // Paths with a line feed, a carriage return or U+2028 can't be written on one line and must be
    // refused.
    for (const QString &odd : {QStringLiteral("/opt/a\nb/tovali-wenku"), QStringLiteral("/opt/a\rb/tovali-wenku"),
                               QStringLiteral("/opt/a") + QChar(0x2028) + QStringLiteral("b/tovali-wenku")})
        QVERIFY(!HelpSchedule::Carriable(odd));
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
    // A real executable is placed at the program's path so that verify can check the command the
    // service runs.
    QVERIFY(QFile::copy(QStringLiteral("/bin/true"), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString service = dir.filePath(HelpSchedule::ServiceName());
    const QString timer = dir.filePath(HelpSchedule::TimerName());
    // Writes both units into the temporary folder under the names that HelpSchedule gives them;
    // verify then runs with that folder as its working directory.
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
    // Checks the service and timer together in user mode, with the temporary runtime folder set in
    // its environment.
    verify.start(analyze, {QStringLiteral("verify"), QStringLiteral("--user"), service, timer});
    QVERIFY(verify.waitForFinished(60000));
    const QString said = QString::fromLocal8Bit(verify.readAll());
    // On a nonzero exit, the test fails with systemd-analyze's whole output as the message.
    QVERIFY2(verify.exitCode() == 0, qPrintable(said));
    // The word systemd runs is the program, whatever its folder's name (a wrong word is reported as
    // a command that is not there).
    QVERIFY2(!said.contains(QStringLiteral("not executable")) && !said.contains(QStringLiteral("No such file"))
                 && !said.contains(QStringLiteral("Ignoring")) && !said.contains(QStringLiteral("nvalid")),
             qPrintable(said + HelpSchedule::ServiceUnit(program)));
}

QTEST_GUILESS_MAIN(TestHelpSchedule)
#include "test_help_schedule.moc"
