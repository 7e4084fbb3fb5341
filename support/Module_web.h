#pragma once
// Hands addresses to the desktop's default browser.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <functional>
#include <stdexcept>

namespace Module_web {

class BrowserLaunchError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Returns at once; throws BrowserLaunchError when no browser could be started.
// No shell is involved: nothing in the address can run a command. Only http and
// https addresses are handed on; anything else (an address starting with "-", a
// file, a control character) throws BrowserLaunchError without starting anything.
// The browser gets the environment this process was started with: variables set
// through SetProcessOnlyVariable are back at what the user had (or gone).
void OpenInBrowser(const QString &url);
// Shows a local folder in the desktop's file manager (its file:// address through the same
// launcher); throws BrowserLaunchError when the path is no existing folder or nothing started.
void OpenFolder(const QString &path);

// Sets an environment variable meant for this process alone (how it draws, how its
// web engine runs). The user's own value from before is remembered, so that the
// programs we start (the browser) do not inherit ours.
void SetProcessOnlyVariable(const char *name, const QByteArray &value);
// The current environment with every process-only variable as the user had it.
QProcessEnvironment StartedEnvironment();

// Test seam: replaces the launcher (returns false to simulate a failure);
// an empty launcher restores the desktop's own.
using Launcher = std::function<bool(const QString &url)>;
void SetLauncherForTesting(Launcher launcher);

}  // namespace Module_web
