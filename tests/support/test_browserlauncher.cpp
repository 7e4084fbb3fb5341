#include "Module_web.h"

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

private:
    QByteArray m_savedPath = qgetenv("PATH");
};

void TestBrowserLauncher::cleanup()
{
    SetLauncherForTesting({});
    qputenv("PATH", m_savedPath);
}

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
    OpenInBrowser(url);
    OpenInBrowser(url);
    QCOMPARE(seen, QStringList({url, url}));
}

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
    QVERIFY(!called);
}

void TestBrowserLauncher::launcherFailureRaises()
{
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
    script.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" + log.toUtf8() + "'\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("PATH", dir.path().toLocal8Bit() + ':' + m_savedPath);

    const QString first = QStringLiteral("http://127.0.0.1:9/a?b=1&c=2; touch %1 #").arg(marker);
    const QString second = QStringLiteral("https://127.0.0.1:9/$(touch %1)").arg(marker);
    OpenInBrowser(first);
    OpenInBrowser(second);
    const auto recorded = [&log] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(recorded().count('\n') >= 4, 10000);
    // Each call started its own process with the address as its only argument.
    const QStringList got = QString::fromUtf8(recorded()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(got.size(), 4);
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
    qputenv("PATH", empty.path().toLocal8Bit());
    QVERIFY_THROWS_EXCEPTION(BrowserLaunchError, OpenInBrowser(QStringLiteral("http://127.0.0.1:9/")));
#endif
}

QTEST_GUILESS_MAIN(TestBrowserLauncher)
#include "test_browserlauncher.moc"
