/*
 * Checks for the freedesktop notification service on the session bus, and sends it messages, with
 * raw D-Bus calls. Available asks whether the service is registered now, then whether the bus
 * could start it, waiting at most two seconds for that answer. Show checks Available first, then
 * sends Notify without waiting for a reply.
 */
#include "DesktopNotice.h"

#include "WindowLook.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

namespace DesktopNotice {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

bool Available()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    if (bus.interface()->isServiceRegistered(Service).value())
        return true;
    // ListActivatableNames finds a service the bus would start on demand; the 2000 ms limit keeps
    // a stalled bus from blocking the caller for long.
    const QDBusMessage activatable = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("ListActivatableNames")), QDBus::Block, 2000);
    return activatable.type() == QDBusMessage::ReplyMessage && !activatable.arguments().isEmpty()
           && activatable.arguments().first().toStringList().contains(Service);
}

bool Show(const QString &summary, const QString &body)
{
    if (!Available())
        return false;
    QDBusMessage notify = QDBusMessage::createMethodCall(Service, Path, Service, QStringLiteral("Notify"));
    // app name, id to replace (none), icon, summary, body, actions, hints, expiry (the server's).
    notify << WindowLook::AppTitle() << uint(0) << QStringLiteral("tovali-wenku") << summary << body << QStringList()
           << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("tovali-wenku")}} << int(-1);
    // send only queues the message, so true means the bus took it, not that a notice appeared.
    return QDBusConnection::sessionBus().send(notify);
}

}  // namespace DesktopNotice
