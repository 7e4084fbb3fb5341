/*
 * Opens web addresses and local folders through a launcher. The launcher is the one set by
 * SetLauncherForTesting when it is not empty, otherwise the platform's opener. Before anything
 * starts, OpenInBrowser requires an http or https address with no control characters, and
 * OpenFolder requires an existing absolute folder, which it turns into a file URL.
 * SetProcessOnlyVariable records, on its first call for a name, the value the user had.
 * StartedEnvironment rebuilds the system environment with those recorded values, so that started
 * programs do not inherit this process's overrides.
 */
#include "Module_web.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace Module_web {

namespace {

Launcher &testLauncher()
{
    // Empty by default; an empty std::function tests false in OpenInBrowser and OpenFolder, so the
    // desktop opener is used.
    static Launcher launcher;
    return launcher;
}

struct UserValue
{
    QString name;
    std::optional<QString> value;  // none: the user had not set it
};

QList<UserValue> &userValues()
{
    // Kept in first-set order with one entry per name, because SetProcessOnlyVariable adds a name
    // only when it is not yet known.
    static QList<UserValue> values;
    return values;
}

bool launchDefault(const QString &url)
{
#if defined(Q_OS_WIN)
    // On Windows the desktop services open the URL directly, so the restored environment from
    // StartedEnvironment is not applied there.
    return QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
#else
#if defined(Q_OS_MACOS)
    QProcess process;
    process.setProgram(QStringLiteral("open"));
#else
    QProcess process;
    process.setProgram(QStringLiteral("xdg-open"));
#endif
    // The address is one argument of its own; no shell sees it.
    process.setArguments({url});
    // The opener, and the browser it starts, get the user's values of process-only variables
    // rather than this process's overrides.
    process.setProcessEnvironment(StartedEnvironment());
    return process.startDetached();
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

void OpenFolder(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isAbsolute() || !info.isDir())
        throw BrowserLaunchError("not an existing folder: nothing was started");
    const QString url = QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded);
    const Launcher &launcher = testLauncher();
    const bool started = launcher ? launcher(url) : launchDefault(url);
    if (!started)
        throw BrowserLaunchError("the file manager could not be started");
}

void SetProcessOnlyVariable(const char *name, const QByteArray &value)
{
    const QString key = QString::fromLatin1(name);
    bool known = false;
    // Scans every entry; known stays true once any entry has the same name.
    for (const UserValue &user : std::as_const(userValues()))
        known = known || user.name == key;
    // Only the first time: a second setting must not take our own value for the user's.
    if (!known) {
        UserValue user{key, std::nullopt};
        // Unset and set-but-empty are kept apart: an unset variable is later removed from started
        // environments, while an empty one is passed on as empty.
        if (qEnvironmentVariableIsSet(name))
            user.value = qEnvironmentVariable(name);
        userValues().append(user);
    }
    // Always overwrites this process's value, including on later calls for an already known name.
    qputenv(name, value);
}

QProcessEnvironment StartedEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const UserValue &user : std::as_const(userValues())) {
        if (user.value)
            environment.insert(user.name, *user.value);
        else
            environment.remove(user.name);
    }
    return environment;
}

void SetLauncherForTesting(Launcher launcher)
{
    // Passing an empty Launcher brings back the desktop opener in both Open functions.
    testLauncher() = std::move(launcher);
}

}  // namespace Module_web
