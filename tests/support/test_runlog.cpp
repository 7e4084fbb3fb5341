// The run log: where it goes, what it masks, the rights of its folder and file, one line per
// entry, and its rotation; and the folder opener the window's context menu uses.

#include "support/Module_web.h"
#include "support/RunLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// The cases use RunLog and Module_web only through static calls, so a log or launcher set up by
// one case stays in place for the next unless cleanup ends it.
class TestRunLog : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void folder_data();
    void folder();
    void masking_data();
    void masking();
    void ownerOnlyLinesAndRotation();
    void outsideBytesCannotForgeAnEntry_data();
    void outsideBytesCannotForgeAnEntry();
    void floodsCollapsedAndBounded();
    void identityAndHomeMasked();
    void folderOfAnotherIsNotUsed_data();
    void folderOfAnotherIsNotUsed();
    void folderOpener();
};

// Qt Test runs this after every case, whether it passed or failed, so an open log or a stub
// launcher never carries over into the next case.
void TestRunLog::cleanup()
{
    RunLog::Close();
    Module_web::SetLauncherForTesting({});
}

void TestRunLog::folder_data()
{
    QTest::addColumn<QString>("stateHome");  // XDG_STATE_HOME; "-" for unset
    QTest::addColumn<bool>("portable");
    QTest::addColumn<QString>("expected");
    // Read here because the two fallback rows expect paths under the real home folder.
    const QString home = QDir::homePath();
    // With portable set, the folder is the settings file's own folder, so /opt/tovali/data/1.mdb
    // gives /opt/tovali/data, and XDG_STATE_HOME plays no part.
    QTest::newRow("portable: beside the settings") << "/xdg/state" << true << "/opt/tovali/data";
    QTest::newRow("the user's state folder") << "/xdg/state" << false << "/xdg/state/tovali-wenku";
    QTest::newRow("unset: ~/.local/state") << "-" << false << home + "/.local/state/tovali-wenku";
    // A relative value such as "state" counts as unset, so this row expects the same answer as the
    // row above.
    QTest::newRow("relative: ignored") << "state" << false << home + "/.local/state/tovali-wenku";
}

void TestRunLog::folder()
{
    QFETCH(QString, stateHome);
    QFETCH(bool, portable);
    QFETCH(QString, expected);
    // saved and wasSet together tell an empty value from an unset one, so the guard can put back
    // exactly what was there.
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    // The guard runs on every exit from the case, including the early return of a failed QCOMPARE.
    auto restore = qScopeGuard([&] {
        if (wasSet)
            qputenv("XDG_STATE_HOME", saved);
        else
            qunsetenv("XDG_STATE_HOME");
    });
    if (stateHome == QLatin1String("-"))
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", stateHome.toLocal8Bit());
    // The settings path is the same in every row; only the environment and the portable flag
    // change the answer.
    QCOMPARE(RunLog::FolderFor(QStringLiteral("/opt/tovali/data/1.mdb"), portable), expected);
}

void TestRunLog::masking_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    // MaskSecrets keeps the command word in upper case and puts a fixed four stars in place of
    // whatever followed it.
    QTest::newRow("the command") << "PASS s3cret" << "PASS ****";
    QTest::newRow("lower case, as servers read it") << "pass s3cret" << "PASS ****";
    QTest::newRow("blanks before it and a line end") << "  PASS s3cret\r\n" << "PASS ****";
    // An argument that is already stars is replaced too, so the logged length never shows how long
    // the password was.
    QTest::newRow("the component's echo") << "PASS **********" << "PASS ****";
    QTest::newRow("no argument") << "PASS" << "PASS ****";
    // Only PASS as a whole word matches; a longer word that begins with it is left alone.
    QTest::newRow("another word") << "PASSWORD x" << "PASSWORD x";
    QTest::newRow("a reply") << "230 Login successful." << "230 Login successful.";
}

void TestRunLog::masking()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(RunLog::MaskSecrets(line), expected);
}

void TestRunLog::ownerOnlyLinesAndRotation()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // Neither level of this folder exists yet, so Open has to make both.
    const QString folder = root.filePath(QStringLiteral("state/tovali-wenku"));
    RunLog::Open(folder);
    QCOMPARE(RunLog::Folder(), folder);
    QCOMPARE(RunLog::FilePath(), folder + QStringLiteral("/tovali-wenku.log"));
    RunLog::Write(QStringLiteral("ftp"), QStringLiteral("PASS hunter2\r\n"));
    RunLog::Write(QStringLiteral("upload"), QStringLiteral("two\nlines"));

    // 0x7077 keeps the owner, group and other bits of Qt's permission flags and drops the 0x0700
    // bits Qt sets for the current user, so the check reads: the owner has all rights and nobody
    // else has any.
    QCOMPARE(QFileInfo(folder).permissions() & QFileDevice::Permissions(0x7077),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile log(RunLog::FilePath());
    // The file is read and write for its owner only, with no execute bit.
    QCOMPARE(log.permissions() & QFileDevice::Permissions(0x7077), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    log.close();
    QCOMPARE(lines.size(), 2);
    // Each entry is one line that ends in its tag, a space and the text. The FTP command's line
    // end is dropped and its password masked.
    QVERIFY2(lines.at(0).endsWith(QLatin1String(" ftp PASS ****")), qPrintable(lines.at(0)));
    // The inner line break becomes " | ", so one Write never makes two lines.
    QVERIFY2(lines.at(1).endsWith(QLatin1String(" upload two | lines")), qPrintable(lines.at(1)));

    // Past MaxBytes the file moves to ".1" (one only) and a new one begins.
    const QString filler(4096, QLatin1Char('x'));
    // Each text ends in its own offset and the tag switches between fill0 and fill1, so no two
    // entries in a row are equal and none is folded into a count. More than twice MaxBytes goes
    // in, enough for a second rotation.
    for (qint64 written = 0; written <= 2 * RunLog::MaxBytes + 8192; written += filler.size())
        RunLog::Write(QStringLiteral("fill%1").arg(written / filler.size() % 2), filler + QString::number(written));
    QVERIFY(QFileInfo(RunLog::FilePath()).size() < RunLog::MaxBytes);
    const QFileInfo old(RunLog::FilePath() + QStringLiteral(".1"));
    QVERIFY(old.exists());
    // The old file may pass MaxBytes by up to 8192 bytes, which is more than one 4096-character
    // entry plus its prefix.
    QVERIFY(old.size() <= RunLog::MaxBytes + 8192);
    // A second rotation replaces ".1" instead of shifting it to ".2".
    QVERIFY(!QFileInfo::exists(RunLog::FilePath() + QStringLiteral(".2")));
    // The file begun after rotation gets the same owner-only rights as the first.
    QCOMPARE(QFile(RunLog::FilePath()).permissions() & QFileDevice::Permissions(0x7077), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

namespace {
// The default argument is evaluated at each call, so it reads whatever file the log has open at
// that moment. A file that cannot be opened gives an empty list, and empty lines are dropped, so a
// trailing newline adds no entry.
QStringList LogLines(const QString &path = RunLog::FilePath())
{
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
QByteArray fileBytesOf(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}  // namespace

// What a server writes reaches the log as visible text on the entry's own line: no control
// character, no line or paragraph separator, no reordering of what follows.
void TestRunLog::outsideBytesCannotForgeAnEntry_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged");
    // The forged text is laid out like a real entry, so if a line break got through it would read
    // as a separate entry.
    const QString forged = QStringLiteral("2026-01-01T00:00:00.000 upload attempt 1 stored the file as /forged");
    QTest::newRow("escape sequence") << QStringLiteral("550 \x1b[2K\r") + forged
                                     << QStringLiteral("550 \\x1B[2K | ") + forged;
    QTest::newRow("NUL") << QStringLiteral("550 a") + QChar(0) + QStringLiteral("b") << QStringLiteral("550 a\\x00b");
    QTest::newRow("DEL") << QStringLiteral("550 a\x7f") << QStringLiteral("550 a\\x7F");
    QTest::newRow("next line") << QStringLiteral("550 a") + QChar(0x85) + forged << QStringLiteral("550 a\\u0085") + forged;
    QTest::newRow("line separator") << QStringLiteral("550 a") + QChar(0x2028) + forged
                                    << QStringLiteral("550 a\\u2028") + forged;
    QTest::newRow("paragraph separator") << QStringLiteral("550 a") + QChar(0x2029) << QStringLiteral("550 a\\u2029");
    QTest::newRow("right-to-left override") << QStringLiteral("550 ") + QChar(0x202E) + QStringLiteral("fdp.exe")
                                            << QStringLiteral("550 \\u202Efdp.exe");
    QTest::newRow("isolates and marks") << QStringLiteral("a") + QChar(0x2066) + QChar(0x200F) + QChar(0x061C) + QStringLiteral("b")
                                        << QStringLiteral("a\\u2066\\u200F\\u061Cb");
    // Tab and ordinary non-ASCII text pass through unchanged.
    QTest::newRow("tab and Chinese as they are") << QStringLiteral("550 文件\t名") << QStringLiteral("550 文件\t名");
}

void TestRunLog::outsideBytesCannotForgeAnEntry()
{
    QFETCH(QString, text);
    QFETCH(QString, logged);
    QTemporaryDir root;
    RunLog::Open(root.filePath(QStringLiteral("s")));
    RunLog::Write(QStringLiteral("ftp"), text);
    // The path is taken before Close, and the file is read only after the log is closed.
    const QString path = RunLog::FilePath();
    RunLog::Close();
    const QStringList lines = LogLines(path);
    // Exactly one line: whatever the text held, it stayed inside one entry.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().endsWith(QStringLiteral(" ftp ") + logged), qPrintable(lines.first()));
}

// A line a server repeats is written once with its count; one attempt's flood cannot push the
// attempt's start out of the log.
void TestRunLog::floodsCollapsedAndBounded()
{
    QTemporaryDir root;
    RunLog::Open(root.filePath(QStringLiteral("s")));
    RunLog::Write(QStringLiteral("upload"), QStringLiteral("attempt 1"));
    RunLog::Write(QStringLiteral("ftp"), QStringLiteral("STOR a.pdf"));
    // 3000 writes of four equal lines each make 12,000 occurrences of "150 x".
    for (int i = 0; i < 3000; ++i)
        RunLog::Write(QStringLiteral("ftp"), QStringLiteral("150 x\r\n150 x\r\n150 x\r\n150 x\r\n"));
    RunLog::Write(QStringLiteral("ftp"), QStringLiteral("226 done"));
    RunLog::Write(QStringLiteral("upload"), QStringLiteral("attempt 1 stored the file as /a.pdf"));
    QStringList lines = LogLines();
    // Six lines in all: attempt 1, STOR, the first "150 x", its count line, 226 done and the
    // stored message.
    QCOMPARE(lines.size(), 6);
    QVERIFY2(lines.at(2).endsWith(QLatin1String(" ftp 150 x")), qPrintable(lines.at(2)));
    // The repeats are folded into one line that carries their count, with the thousands grouped by
    // a comma.
    QVERIFY2(lines.at(3).endsWith(QStringLiteral(" ftp 150 x ×12,000")), qPrintable(lines.at(3)));
    QVERIFY2(lines.at(4).endsWith(QLatin1String(" ftp 226 done")), qPrintable(lines.at(4)));

    // Lines that differ: the attempt's transcript stops at its cap, its start stays.
    for (int i = 0; i < 200000; ++i)
        RunLog::Write(QStringLiteral("ftp"), QStringLiteral("150 x%1").arg(i));
    RunLog::Write(QStringLiteral("upload"), QStringLiteral("attempt 2"));
    const QString path = RunLog::FilePath();
    RunLog::Close();
    // No ".1" file means the log never rotated, so the cap on this attempt's transcript kept the
    // file below MaxBytes and attempt 1 is still its first line.
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".1")));
    lines = LogLines(path);
    QVERIFY(lines.size() > 3);
    QVERIFY2(lines.first().endsWith(QLatin1String(" upload attempt 1")), qPrintable(lines.first()));
    QVERIFY2(lines.last().endsWith(QLatin1String(" upload attempt 2")), qPrintable(lines.last()));
    // The line just before attempt 2 notes that the transcript was cut.
    QVERIFY2(lines.at(lines.size() - 2).contains(QLatin1String("transcript cut")), qPrintable(lines.at(lines.size() - 2)));
}

void TestRunLog::identityAndHomeMasked()
{
    QTemporaryDir root;
    RunLog::Open(root.filePath(QStringLiteral("s")));
    // A value registered with MaskValue is replaced by four stars wherever it appears in later
    // entries.
    RunLog::MaskValue(QStringLiteral("86421357"));
    RunLog::Write(QStringLiteral("ftp"), QStringLiteral("MKD /x1/86421357"));
    RunLog::Write(QStringLiteral("service"), QStringLiteral("http://h/up/user_get.php?type=get_data&dkey=1&mkey=86421357&ykey=99&skey=abc&nkey=7&i=3"));
    RunLog::Write(QStringLiteral("upload"), QDir::homePath() + QStringLiteral("/Documents/a.pdf"));
    const QString path = RunLog::FilePath();
    RunLog::Close();
    const QString all = LogLines(path).join(QLatin1Char('\n'));
    QVERIFY2(!all.contains(QLatin1String("86421357")), qPrintable(all));
    QVERIFY2(all.contains(QLatin1String("MKD /x1/****")), qPrintable(all));
    // The named query parameters are masked whatever their values, while the unnamed i keeps its
    // 3.
    QVERIFY2(all.contains(QLatin1String("dkey=****&mkey=****&ykey=****&skey=****&nkey=****&i=3")), qPrintable(all));
    // A home folder at the start of a path is shown as ~.
    QVERIFY2(all.contains(QLatin1String(" upload ~/Documents/a.pdf")), qPrintable(all));
}

// A state folder that is not the user's own, or a link where the log should be, never leads the
// log into another file: the log goes to a folder of ours in the runtime folder, or nowhere.
void TestRunLog::folderOfAnotherIsNotUsed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("another user's folder, open to all") << QStringLiteral("foreign");
    QTest::newRow("our folder, open to all, a link in it") << QStringLiteral("open");
    QTest::newRow("a link as the folder") << QStringLiteral("folder link");
    QTest::newRow("a link as the log") << QStringLiteral("file link");
}

void TestRunLog::folderOfAnotherIsNotUsed()
{
    QFETCH(QString, kind);
    QTemporaryDir root;
    QTemporaryDir runtime;
    // The runtime folder is made owner-only before the log opens; the final check expects the log
    // to land inside it.
    QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", oldRuntime); });
    // The victim stands for a file the log must never write to; its bytes and its read-for-others
    // bit are checked at the end.
    const QString victim = root.filePath(QStringLiteral("profile"));
    QFile victimFile(victim);
    QVERIFY(victimFile.open(QIODevice::WriteOnly));
    victimFile.write("export PATH\n");
    victimFile.close();
    QVERIFY(QFile::setPermissions(victim, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    const QString folder = root.filePath(QStringLiteral("state/tovali-wenku"));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("state"))));
    if (kind == QLatin1String("folder link")) {
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("elsewhere"))));
        // In this row the log's folder is itself a link to another folder.
        QVERIFY(QFile::link(root.filePath(QStringLiteral("elsewhere")), folder));
    } else {
        QVERIFY(QDir().mkpath(folder));
        // Every other row places a link to the victim where the log file belongs.
        QVERIFY(QFile::link(victim, folder + QStringLiteral("/tovali-wenku.log")));
        // 0x7777 grants every permission to everyone, so the folder is open to all.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7777)));
        // Only a process that may chown can give the folder another owner; otherwise the row is
        // skipped.
        if (kind == QLatin1String("foreign") && ::chown(QFile::encodeName(folder).constData(), 65534, 65534) != 0)
            QSKIP("no other user's folder can be made here (not run as root)");
        if (kind == QLatin1String("file link"))
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    RunLog::Open(folder);
    RunLog::Write(QStringLiteral("upload"), QStringLiteral("attempt 1"));
    const QString used = RunLog::FilePath();
    RunLog::Close();
    // The victim keeps its contents and its rights, so the log neither wrote through the link nor
    // changed rights through it.
    QCOMPARE(fileBytesOf(victim), QByteArray("export PATH\n"));
    QCOMPARE(QFileInfo(victim).permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther);
    // In every row the log ends up in a folder of its own under XDG_RUNTIME_DIR and still takes
    // the entry.
    QCOMPARE(used, runtime.filePath(QStringLiteral("tovali-wenku/tovali-wenku.log")));
    QVERIFY(LogLines(used).last().endsWith(QLatin1String(" upload attempt 1")));
}

void TestRunLog::folderOpener()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QStringList seen;
    // The stub records each URL instead of launching anything and reports success.
    Module_web::SetLauncherForTesting([&](const QString &url) {
        seen << url;
        return true;
    });
    Module_web::OpenFolder(root.path());
    QCOMPARE(seen.size(), 1);
    QCOMPARE(QUrl(seen.first()).toLocalFile(), root.path());
    QVERIFY(seen.first().startsWith(QLatin1String("file:///")));
    // No folder, a relative path, an option-looking name: nothing starts.
    for (const QString &path : {root.filePath(QStringLiteral("missing")), QStringLiteral("relative"), QStringLiteral("-x"),
                                QString()})
        QVERIFY_THROWS_EXCEPTION(Module_web::BrowserLaunchError, Module_web::OpenFolder(path));
    // None of the rejected paths reached the launcher, so the count is still the one from the
    // valid call.
    QCOMPARE(seen.size(), 1);
}

QTEST_GUILESS_MAIN(TestRunLog)
#include "test_runlog.moc"
