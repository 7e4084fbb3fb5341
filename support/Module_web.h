#pragma once
// Hands addresses to the desktop's default browser.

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
void OpenInBrowser(const QString &url);

// Test seam: replaces the launcher (returns false to simulate a failure);
// an empty launcher restores the desktop's own.
using Launcher = std::function<bool(const QString &url)>;
void SetLauncherForTesting(Launcher launcher);

}  // namespace Module_web
