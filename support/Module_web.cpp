#include "Module_web.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace Module_web {

namespace {

Launcher &testLauncher()
{
    static Launcher launcher;
    return launcher;
}

bool launchDefault(const QString &url)
{
#if defined(Q_OS_WIN)
    return QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
#elif defined(Q_OS_MACOS)
    return QProcess::startDetached(QStringLiteral("open"), {url});
#else
    // The address is one argument of its own; no shell sees it.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url});
#endif
}

// Only web addresses go to the browser: nothing that a launcher could take for an
// option ("-...") or a local program or file.
bool isWebAddress(const QString &url)
{
    const bool web = url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    if (!web)
        return false;
    for (const QChar c : url) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

}  // namespace

void OpenInBrowser(const QString &url)
{
    if (!isWebAddress(url))
        throw BrowserLaunchError("not a web address (http or https): the browser was not started");
    const Launcher &launcher = testLauncher();
    const bool started = launcher ? launcher(url) : launchDefault(url);
    if (!started)
        throw BrowserLaunchError("the default browser could not be started");
}

void SetLauncherForTesting(Launcher launcher)
{
    testLauncher() = std::move(launcher);
}

}  // namespace Module_web
