// The run log: where it goes, what it masks, the rights of its folder and file, one line per
// entry, and its rotation; and the folder opener the window's context menu uses.

#include "support/Module_web.h"
#include "support/RunLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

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
    void folderOpener();
};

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
    const QString home = QDir::homePath();
    QTest::newRow("portable: beside the settings") << "/xdg/state" << true << "/opt/tovali/data";
    QTest::newRow("the user's state folder") << "/xdg/state" << false << "/xdg/state/tovali-wenku";
    QTest::newRow("unset: ~/.local/state") << "-" << false << home + "/.local/state/tovali-wenku";
    QTest::newRow("relative: ignored") << "state" << false << home + "/.local/state/tovali-wenku";
}

void TestRunLog::folder()
{
    QFETCH(QString, stateHome);
    QFETCH(bool, portable);
    QFETCH(QString, expected);
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_STATE_HOME");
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
    QCOMPARE(RunLog::FolderFor(QStringLiteral("/opt/tovali/data/1.mdb"), portable), expected);
}

void TestRunLog::masking_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the command") << "PASS s3cret" << "PASS ****";
    QTest::newRow("lower case, as servers read it") << "pass s3cret" << "PASS ****";
    QTest::newRow("blanks before it and a line end") << "  PASS s3cret\r\n" << "PASS ****";
    QTest::newRow("the component's echo") << "PASS **********" << "PASS ****";
    QTest::newRow("no argument") << "PASS" << "PASS ****";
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
    const QString folder = root.filePath(QStringLiteral("state/tovali-wenku"));
    RunLog::Open(folder);
    QCOMPARE(RunLog::Folder(), folder);
    QCOMPARE(RunLog::FilePath(), folder + QStringLiteral("/tovali-wenku.log"));
    RunLog::Write(QStringLiteral("ftp"), QStringLiteral("PASS hunter2\r\n"));
    RunLog::Write(QStringLiteral("upload"), QStringLiteral("two\nlines"));

    QCOMPARE(QFileInfo(folder).permissions() & QFileDevice::Permissions(0x7077),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile log(RunLog::FilePath());
    QCOMPARE(log.permissions() & QFileDevice::Permissions(0x7077), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    log.close();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).endsWith(QLatin1String(" ftp PASS ****")), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).endsWith(QLatin1String(" upload two | lines")), qPrintable(lines.at(1)));

    // Past MaxBytes the file moves to ".1" (one only) and a new one begins.
    const QString filler(4096, QLatin1Char('x'));
    for (qint64 written = 0; written <= 2 * RunLog::MaxBytes + 8192; written += filler.size())
        RunLog::Write(QStringLiteral("fill"), filler);
    QVERIFY(QFileInfo(RunLog::FilePath()).size() < RunLog::MaxBytes);
    const QFileInfo old(RunLog::FilePath() + QStringLiteral(".1"));
    QVERIFY(old.exists());
    QVERIFY(old.size() <= RunLog::MaxBytes + 8192);
    QVERIFY(!QFileInfo::exists(RunLog::FilePath() + QStringLiteral(".2")));
    QCOMPARE(QFile(RunLog::FilePath()).permissions() & QFileDevice::Permissions(0x7077), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void TestRunLog::folderOpener()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QStringList seen;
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
    QCOMPARE(seen.size(), 1);
}

QTEST_GUILESS_MAIN(TestRunLog)
#include "test_runlog.moc"
