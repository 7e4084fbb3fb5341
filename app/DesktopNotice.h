#pragma once
// A desktop notification (the freedesktop Notifications service on the session bus) for an
// upload that ended while the volunteer was looking elsewhere. Nothing is started for it: where
// no notification service runs (or no session bus), nothing is shown and nothing waits.

#include <QString>

namespace DesktopNotice {

// Whether a notification service answers on the session bus now (or can be started by it).
bool Available();
// Sends the notice without waiting for an answer; false when there is no service to send it to.
bool Show(const QString &summary, const QString &body);

}  // namespace DesktopNotice
