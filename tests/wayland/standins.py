#!/usr/bin/python3
"""The desktop's side of the session bus, as a Wayland desktop offers it, written from the
StatusNotifierItem and Desktop Notifications specifications:

- a StatusNotifier watcher and host (org.kde.StatusNotifierWatcher at /StatusNotifierWatcher),
  which a panel brings up at login, maybe late, and takes down when it restarts;
- a notification server (org.freedesktop.Notifications at /org/freedesktop/Notifications) that
  records every call with its arguments.

usage: standins.py    (DBUS_SESSION_BUS_ADDRESS names the private bus)

Each lives on a connection of its own, so that it can leave the bus and come back under a new
unique name; a third connection owns test.Desktop (object "/") for the test to drive them and
read what they saw. It prints READY once all are up and ends when its stdin closes.

The notification server's modes: "actions" (capabilities actions and body), "plain" (body only),
"error" (Notify answers with an error) and "absent" (the name is not on the bus).
"""
import json
import os
import sys
import time

import dbus
import dbus.bus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes"))
from dbusfake import error, plain, serve  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
NOTIFICATIONS = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
PROPS = "org.freedesktop.DBus.Properties"
CONTROL = "test.Desktop"








class Watcher(dbus.service.Object):
    """One run of the tray: the watcher and its host on one connection, as a panel has them."""

    def __init__(self, address, journal):
        self.conn = dbus.bus.BusConnection(address)
        super().__init__(self.conn, WATCHER_PATH)
        self.journal = journal
        self.items = {}                 # item as registered -> owner's unique name
        self.watches = {}
        self.host = "org.kde.StatusNotifierHost-%d-%d" % (os.getpid(), journal["runs"])
        self.conn.request_name(self.host, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
        self.conn.request_name(WATCHER, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)

    def stop(self):
        for watch in self.watches.values():
            watch.cancel()
        self.remove_from_connection()
        self.conn.close()

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # The argument is a bus name, or an object path on the caller's own connection.
        item = sender + str(service) if str(service).startswith("/") else str(service)
        owner = sender if str(service).startswith("/") else \
            item if item.startswith(":") else self.conn.get_name_owner(item)
        self.journal["registrations"].append({"item": item, "owner": owner, "sender": sender,
                                              "run": self.journal["runs"], "t": time.monotonic()})
        if item in self.items:
            return
        self.items[item] = owner

        def gone(new_owner, item=item):
            if not new_owner and item in self.items:
                del self.items[item]
                self.watches.pop(item).cancel()
                self.StatusNotifierItemUnregistered(item)
        self.watches[item] = self.conn.watch_name_owner(owner, gone)
        self.StatusNotifierItemRegistered(item)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostUnregistered(self):
        pass

    def properties(self):
        return {"RegisteredStatusNotifierItems": dbus.Array(sorted(self.items), signature="s"),
                "IsStatusNotifierHostRegistered": dbus.Boolean(True),
                "ProtocolVersion": dbus.Int32(0)}

    # Written out, properties included: dbus-python's own would leave the properties out, and a
    # client that reads them through introspection (QDBusInterface) would find none.
    @dbus.service.method("org.freedesktop.DBus.Introspectable", out_signature="s")
    def Introspect(self):
        return """<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
 </interface>
 <interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
 </interface>
 <interface name="org.freedesktop.DBus.Introspectable">
  <method name="Introspect"><arg type="s" direction="out"/></method>
 </interface>
</node>"""

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != WATCHER or name not in self.properties():
            raise error("org.freedesktop.DBus.Error.InvalidArgs", name)
        return self.properties()[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != WATCHER:
            raise error("org.freedesktop.DBus.Error.InvalidArgs", interface)
        return self.properties()


class Notifications(dbus.service.Object):
    def __init__(self, address, record, mode):
        self.conn = dbus.bus.BusConnection(address)
        super().__init__(self.conn, NOTIFICATIONS_PATH)
        self.record = record
        self.mode = mode
        self.conn.request_name(NOTIFICATIONS, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)

    def stop(self):
        self.remove_from_connection()
        self.conn.close()

    def note(self, method, args, sender):
        self.record["calls"].append({"method": method, "args": plain(list(args)), "sender": sender,
                                     "t": time.monotonic()})

    @dbus.service.method(NOTIFICATIONS, out_signature="as", sender_keyword="sender")
    def GetCapabilities(self, sender=None):
        self.note("GetCapabilities", [], sender)
        return dbus.Array(["body", "body-markup", "actions"] if self.mode in ("actions", "error") else ["body"],
                          signature="s")

    @dbus.service.method(NOTIFICATIONS, out_signature="ssss", sender_keyword="sender")
    def GetServerInformation(self, sender=None):
        self.note("GetServerInformation", [], sender)
        return ("stand-in", "test", "1", "1.2")

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u", sender_keyword="sender")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout, sender=None):
        args = [app_name, replaces_id, app_icon, summary, body, actions,
                {k: v for k, v in hints.items() if k not in ("image-data", "icon_data")}, expire_timeout]
        self.note("Notify", args, sender)
        if self.mode == "error":
            raise error("org.freedesktop.DBus.Error.Failed", "the notification server is out of order")
        live = self.record["live"]
        if replaces_id and str(replaces_id) in live:
            nid = int(replaces_id)
        else:
            nid = self.record["next_id"]
            self.record["next_id"] += 1
        live[str(nid)] = {"id": nid, "app_name": str(app_name), "summary": str(summary), "body": str(body),
                          "actions": [str(a) for a in actions], "sender": sender,
                          "resident": bool(hints.get("resident", False))}
        self.record["most_live"] = max(self.record["most_live"], len(live))
        # Notifications of one kind (one summary) live at once: the program's other notices
        # (the input permission's) are no question stacked on a question.
        alike = sum(1 for n in live.values() if n["summary"] == str(summary) and n["sender"] == sender)
        self.record["most_live_alike"] = max(self.record["most_live_alike"], alike)
        self.record["calls"][-1]["id"] = nid
        return dbus.UInt32(nid)

    @dbus.service.method(NOTIFICATIONS, in_signature="u", sender_keyword="sender")
    def CloseNotification(self, nid, sender=None):
        self.note("CloseNotification", [nid], sender)
        self.close(int(nid), 3)

    def close(self, nid, reason):
        if self.record["live"].pop(str(nid), None) is not None:
            self.NotificationClosed(dbus.UInt32(nid), dbus.UInt32(reason))

    @dbus.service.signal(NOTIFICATIONS, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActionInvoked(self, nid, key):
        pass


class Desktop(dbus.service.Object):
    def __init__(self, address):
        self.address = address
        self.control = dbus.bus.BusConnection(address)
        super().__init__(self.control, "/")
        self.journal = {"runs": 0, "registrations": []}
        self.record = {"calls": [], "live": {}, "next_id": 1, "most_live": 0, "most_live_alike": 0}
        self.watcher = None
        self.notifications = None
        self.mode = "actions"
        self.control.request_name(CONTROL, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)

    # ---- the tray ----

    @dbus.service.method(CONTROL)
    def StartTray(self):
        if not self.watcher:
            self.journal["runs"] += 1
            self.watcher = Watcher(self.address, self.journal)
            self.watcher.StatusNotifierHostRegistered()

    @dbus.service.method(CONTROL)
    def StopTray(self):
        if self.watcher:
            self.watcher.stop()
            self.watcher = None

    @dbus.service.method(CONTROL, out_signature="s")
    def Tray(self):
        """{"up": bool, "run": n, "items": {item: owner}, "registrations": [...]}"""
        return json.dumps({"up": self.watcher is not None, "run": self.journal["runs"],
                           "items": dict(self.watcher.items) if self.watcher else {},
                           "registrations": self.journal["registrations"]})

    # ---- notifications ----

    @dbus.service.method(CONTROL, in_signature="s")
    def SetNotifications(self, mode):
        if mode not in ("actions", "plain", "error", "absent"):
            raise error("test.Error", "unknown mode " + mode)
        self.mode = str(mode)
        if self.notifications and mode == "absent":
            self.notifications.stop()
            self.notifications = None
        elif self.notifications:
            self.notifications.mode = self.mode
        elif mode != "absent":
            self.notifications = Notifications(self.address, self.record, self.mode)

    @dbus.service.method(CONTROL, out_signature="s")
    def Notifications(self):
        """{"calls": [...], "live": {id: notification}, "most_live": n}"""
        return json.dumps({k: self.record[k] for k in ("calls", "live", "most_live", "most_live_alike")})

    @dbus.service.method(CONTROL)
    def ResetNotifications(self):
        """Forgets what was recorded; live notifications stay live."""
        self.record["calls"] = []
        self.record["most_live"] = len(self.record["live"])
        self.record["most_live_alike"] = min(1, len(self.record["live"]))

    @dbus.service.method(CONTROL, in_signature="us")
    def InvokeAction(self, nid, key):
        """A click on the notification's action, as a server tells it: the action, then the
        notification closes (unless resident). Also sent for an id no longer live, as a server
        racing the program's CloseNotification would."""
        if not self.notifications:
            raise error("test.Error", "no notification server")
        self.notifications.ActionInvoked(dbus.UInt32(nid), str(key))
        live = self.record["live"].get(str(int(nid)))
        if live and not live["resident"]:
            self.notifications.close(int(nid), 2)


def main():
    def start(address):
        desktop = Desktop(address)
        desktop.SetNotifications("actions")
        return desktop

    serve("DBUS_SESSION_BUS_ADDRESS", start)


if __name__ == "__main__":
    main()
