#!/usr/bin/python3
# Listens as a screen reader does to the accessibility (AT-SPI) bus and prints one line per event:
#   EVENT-TYPE|PATH|VALUE
# with the value the event carried, or for a name change (whose signal carries no name here) the
# name asked for at once, as a screen reader does. "ready" comes first, once the registry knows
# of the listener. Runs until it is ended.
#   a11y-events.py
import sys

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

EVENTS = ("object:property-change:accessible-name", "object:property-change:accessible-value",
          "object:text-changed", "object:state-changed:focused", "object:value-changed", "window:activate",
          "object:announcement")

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
session = dbus.SessionBus()
address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(dbus_interface="org.a11y.Bus")
bus = dbus.bus.BusConnection(address)


def plain(value):
    if isinstance(value, (dbus.String, str)):
        return str(value).replace("\n", " ")
    if isinstance(value, (dbus.Int32, dbus.UInt32, dbus.Double, int, float)):
        return str(value)
    return ""


def name_of(sender, path):
    try:
        return plain(bus.get_object(sender, path, introspect=False).Get(
            "org.a11y.atspi.Accessible", "Name", dbus_interface="org.freedesktop.DBus.Properties", timeout=2))
    except dbus.DBusException:
        return ""


def heard(kind, detail1, detail2, data, *rest, **where):
    interface = where.get("interface", "").rsplit(".", 1)[-1]  # Object, Window...
    member = where.get("member", "")
    event = "%s:%s%s" % (interface.lower(), member, (":" + kind) if kind else "")
    # A state turned off is not spoken.
    if member == "StateChanged" and not detail1:
        return
    value = plain(data)
    if kind == "accessible-name" and not value:
        value = name_of(where.get("sender"), where.get("path"))
    print("%s|%s|%s" % (event, where.get("path", ""), value), flush=True)


bus.add_signal_receiver(heard, dbus_interface="org.a11y.atspi.Event.Object", interface_keyword="interface",
                        member_keyword="member", path_keyword="path", sender_keyword="sender")
bus.add_signal_receiver(heard, dbus_interface="org.a11y.atspi.Event.Window", interface_keyword="interface",
                        member_keyword="member", path_keyword="path", sender_keyword="sender")
registry = bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/registry")
for name in EVENTS:
    registry.RegisterEvent(name, dbus.Array([], signature="s"), "", dbus_interface="org.a11y.atspi.Registry")
print("ready", flush=True)
GLib.MainLoop().run()
