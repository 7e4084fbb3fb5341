/*
 * Checks OpenInBrowser in two ways. Tests that swap in a recording launcher through
 * SetLauncherForTesting show that web addresses arrive unchanged and that other text is refused
 * before any launcher runs. On Linux, a shell script named xdg-open is placed first on PATH to
 * show that the real launcher gets the address as its only argument, that a PATH without it
 * throws, and that the browser sees the user's environment rather than values set by
 * SetProcessOnlyVariable. cleanup restores the launcher and PATH after each test, so no test
 * depends on another.
 */
#include "support/Module_web.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Module_web;

class TestBrowserLauncher : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void addressPassedUnchanged_data();
    void addressPassedUnchanged();
    void notWebAddressRefused_data();
    void notWebAddressRefused();
    void launcherFailureRaises();
    void realLauncherGetsOneArgument();
    void missingLauncherRaises();
    void browserGetsTheUsersEnvironment_data();
    void browserGetsTheUsersEnvironment();

private:
    // Read when the object is built, before any test changes PATH, so cleanup can put it back.
    QByteArray m_savedPath = qgetenv("PATH");
};

// An empty function brings back the real launcher; realLauncherGetsOneArgument runs after earlier
// tests that installed fakes, and it depends on this.
void TestBrowserLauncher::cleanup()
{
    SetLauncherForTesting({});
    qputenv("PATH", m_savedPath);
}

// Shell metacharacters, quotes, blanks, non-ASCII text and an upper-case scheme must all reach the
// launcher byte for byte, so the scheme check must ignore case.
void TestBrowserLauncher::addressPassedUnchanged_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("document page") << "https://wenku.baidu.com/view/abc123.html";
    QTest::newRow("query string") << "http://www.tovali.com/wenku_buy.php?form=tovali_wenku_soft&mkey=310213218&V=2.0";
    QTest::newRow("maker page") << "http://www.tovali.com?tovali_wenku_nolink";
    QTest::newRow("shell text") << "http://127.0.0.1/x?a=1; rm -rf ~ && echo $(id) `id` | cat > /tmp/x";
    QTest::newRow("quotes and blanks") << "http://127.0.0.1/a b?q=\"x\"&r='y'";
    QTest::newRow("chinese") << "http://127.0.0.1/文库?标题=下载";
    QTest::newRow("upper-case scheme") << "HTTPS://127.0.0.1/";
}

void TestBrowserLauncher::addressPassedUnchanged()
{
    QFETCH(QString, url);
    QStringList seen;
    SetLauncherForTesting([&seen](const QString &address) {
        seen.append(address);
        return true;
    });
    // A second call must behave just like the first.
    OpenInBrowser(url);
    OpenInBrowser(url);
    QCOMPARE(seen, QStringList({url, url}));
}

// Each row must be refused: a leading dash that a launcher could take as an option, a leading
// blank, schemes other than the web ones, a bare program path, empty text, no scheme, and an
// embedded line break.
void TestBrowserLauncher::notWebAddressRefused_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("option") << "--help";
    QTest::newRow("option with address") << "-http://127.0.0.1/";
    QTest::newRow("leading blank") << " http://127.0.0.1/";
    QTest::newRow("file") << "file:///etc/passwd";
    QTest::newRow("script") << "javascript:alert(1)";
    QTest::newRow("program") << "/usr/bin/id";
    QTest::newRow("empty") << "";
    QTest::newRow("no scheme") << "www.tovali.com";
    QTest::newRow("line break") << "http://127.0.0.1/\n--version";
}

void TestBrowserLauncher::notWebAddressRefused()
{
    QFETCH(QString, url);
    bool called = false;
    SetLauncherForTesting([&called](const QString &) {
        called = true;
        return true;
    });
    QVERIFY_THROWS_EXCEPTION(BrowserLaunchError, OpenInBrowser(url));
    // The refusal happens before launching, so the fake is never reached.
    QVERIFY(!called);
}

void TestBrowserLauncher::launcherFailureRaises()
{
    // A launcher that reports failure must turn into an exception rather than be ignored.
    SetLauncherForTesting([](const QString &) { return false; });
    QVERIFY_THROWS_EXCEPTION(BrowserLaunchError, OpenInBrowser(QStringLiteral("http://127.0.0.1/")));
}

void TestBrowserLauncher::realLauncherGetsOneArgument()
{
#ifndef Q_OS_LINUX
    QSKIP("the launcher is xdg-open on Linux only");
#else
    // A stand-in xdg-open first on PATH records its arguments, one per line after a count.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("args.log"));
    const QString marker = dir.filePath(QStringLiteral("ran"));
    QFile script(dir.filePath(QStringLiteral("xdg-open")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // printf prints the argument count and then each argument on its own line, appending to the
    // log, so two calls give four lines: "1", the address, "1", the address.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" + log.toUtf8() + "'\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("PATH", dir.path().toLocal8Bit() + ':' + m_savedPath);

    // If a shell ever interpreted these addresses, the touch would create the marker file.
    const QString first = QStringLiteral("http://127.0.0.1:9/a?b=1&c=2; touch %1 #").arg(marker);
    const QString second = QStringLiteral("https://127.0.0.1:9/$(touch %1)").arg(marker);
    OpenInBrowser(first);
    OpenInBrowser(second);
    const auto recorded = [&log] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Polls for up to 10 s, since the script may still be running after OpenInBrowser returns.
    QTRY_VERIFY_WITH_TIMEOUT(recorded().count('\n') >= 4, 10000);
    // Each call started its own process with the address as its only argument.
    const QStringList got = QString::fromUtf8(recorded()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(got.size(), 4);
    // Two lines reading "1" show one argument per call; using contains keeps the check independent
    // of which process wrote first.
    QCOMPARE(got.count(QStringLiteral("1")), 2);
    QVERIFY(got.contains(first));
    QVERIFY(got.contains(second));
    QVERIFY(!QFile::exists(marker));
#endif
}

void TestBrowserLauncher::missingLauncherRaises()
{
#ifndef Q_OS_LINUX
    QSKIP("the launcher is xdg-open on Linux only");
#else
    QTemporaryDir empty;
    // With only an empty directory on PATH, xdg-open cannot be found, and that must raise an error
    // rather than fail silently.
    qputenv("PATH", empty.path().toLocal8Bit());
    QVERIFY_THROWS_EXCEPTION(BrowserLaunchError, OpenInBrowser(QStringLiteral("http://127.0.0.1:9/")));
#endif
}

void TestBrowserLauncher::browserGetsTheUsersEnvironment_data()
{
    // What the user had before the program set its own value; null: not set at all.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("userValue");
    QTest::addColumn<QByteArray>("ours");
    // Rows: never set, so the browser must not see the variable; a user value; a user value that
    // is empty, which must survive as empty rather than unset; and our value built on the user's,
    // where the browser still gets only the user's.
    QTest::newRow("not set by the user") << QByteArray("TOVALI_TEST_GL") << QByteArray() << QByteArray("none");
    QTest::newRow("the user's own value") << QByteArray("TOVALI_TEST_BACKEND") << QByteArray("opengl")
                                          << QByteArray("software");
    QTest::newRow("set empty by the user") << QByteArray("TOVALI_TEST_EMPTY") << QByteArray("")
                                           << QByteArray("x");
    QTest::newRow("flags added to the user's") << QByteArray("TOVALI_TEST_FLAGS") << QByteArray("--user-flag")
                                               << QByteArray("--user-flag --process-per-site");
}

void TestBrowserLauncher::browserGetsTheUsersEnvironment()
{
#ifndef Q_OS_LINUX
    QSKIP("the launcher is xdg-open on Linux only");
#else
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, userValue);
    QFETCH(QByteArray, ours);
    // A null array means unset and an empty one means set to empty, which is why the two cases are
    // kept apart here.
    if (userValue.isNull())
        qunsetenv(name.constData());
    else
        qputenv(name.constData(), userValue);
    SetProcessOnlyVariable(name.constData(), ours);
    QCOMPARE(qgetenv(name.constData()), ours);  // the process itself runs with ours
    // If the second call took the current value as the user's, the browser would get ours; the
    // check below expects the original.
    SetProcessOnlyVariable(name.constData(), ours + "2");  // set again: the user's value is still known

    // A stand-in xdg-open writes its environment, one variable a line.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("env.log"));
    QFile script(dir.filePath(QStringLiteral("xdg-open")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // Writing to .part and then renaming means the wait on the log's existence never sees a
    // half-written file.
    script.write("#!/bin/sh\nenv > '" + log.toUtf8() + ".part' && mv '" + log.toUtf8() + ".part' '" + log.toUtf8()
                 + "'\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("PATH", dir.path().toLocal8Bit() + ':' + m_savedPath);

    OpenInBrowser(QStringLiteral("http://127.0.0.1:9/"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log), 10000);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QList<QByteArray> seen;
    for (const QByteArray &line : lines)
        if (line.startsWith(name + '='))
            seen << line.mid(name.size() + 1);
    if (userValue.isNull())
        QCOMPARE(seen, QList<QByteArray>());
    else
        QCOMPARE(seen, QList<QByteArray>{userValue});
    // Everything else is passed on as it is.
    QVERIFY(lines.contains("PATH=" + qgetenv("PATH")));
#endif
}

QTEST_GUILESS_MAIN(TestBrowserLauncher)
#include "test_browserlauncher.moc"
