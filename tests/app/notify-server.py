#!/usr/bin/python3
# A desktop's notification service, as small as will do: owns org.freedesktop.Notifications on the
# session bus and prints one line per notice asked for:  Notify|APP|SUMMARY|BODY
# "ready" first, once the name is owned. Runs until it is ended.
import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.last = 0

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, expiry):
        self.last += 1
        print("Notify|%s|%s|%s" % (app, summary, body.replace("\n", " ")), flush=True)
        return dbus.UInt32(self.last)

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("test", "tovali", "1", "1.2")


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
owned = dbus.service.BusName(NAME, bus, do_not_queue=True)
service = Notifications(bus)
print("ready", flush=True)
GLib.MainLoop().run()
