#!/usr/bin/python3
"""A stand-in for systemd-logind on a private bus, written from logind's documented D-Bus API
(org.freedesktop.login1: Manager, Session, Seat): one seat, seat0, with two graphical sessions,
"2" (the program's, for any process and for XDG_SESSION_ID=2) and "5" (another user's).

usage: fake_logind.py            (DBUS_SYSTEM_BUS_ADDRESS names the private bus)

It owns org.freedesktop.login1 on a connection of its own and is driven through a second one
that owns test.FakeLogind (object "/", interface test.FakeLogind), so that logind can leave and
come back while the control stays. It prints READY once both are up.

As logind does, a switch changes the seat's ActiveSession and both sessions' Active, each
announced with PropertiesChanged (values in "changed"), and a locked session stays active.
"""
import os
import sys

import dbus
import dbus.bus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

from dbusfake import error, serve

LOGIN1 = "org.freedesktop.login1"
MANAGER = "org.freedesktop.login1.Manager"
SESSION = "org.freedesktop.login1.Session"
SEAT = "org.freedesktop.login1.Seat"
PROPS = "org.freedesktop.DBus.Properties"
CONTROL = "test.FakeLogind"
SEAT_PATH = "/org/freedesktop/login1/seat/seat0"
OURS = "2"
OTHER = "5"





def session_path(sid):
    return "/org/freedesktop/login1/session/_3" + sid


class Properties(dbus.service.Object):
    interface = ""

    def values(self):
        return {}

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != self.interface:
            return {}
        return self.values()

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        values = self.values()
        if interface != self.interface or name not in values:
            raise error("org.freedesktop.DBus.Error.UnknownProperty", name)
        return values[name]


class Session(Properties):
    interface = SESSION

    def __init__(self, logind, sid):
        super().__init__(logind.conn, session_path(sid))
        self.logind = logind
        self.sid = sid
        self.locked = False

    def values(self):
        return {
            "Id": dbus.String(self.sid),
            "Active": dbus.Boolean(self.logind.active == self.sid),
            "LockedHint": dbus.Boolean(self.locked),
            "Seat": dbus.Struct(("seat0", dbus.ObjectPath(SEAT_PATH)), signature="so"),
            "Type": dbus.String("x11"),
        }


class Seat(Properties):
    interface = SEAT

    def __init__(self, logind):
        super().__init__(logind.conn, SEAT_PATH)
        self.logind = logind

    def values(self):
        sid = self.logind.active
        return {
            "Id": dbus.String("seat0"),
            "ActiveSession": dbus.Struct((sid, dbus.ObjectPath(session_path(sid))), signature="so"),
        }


class Manager(dbus.service.Object):
    def __init__(self, logind):
        super().__init__(logind.conn, "/org/freedesktop/login1")
        self.logind = logind

    @dbus.service.method(MANAGER, in_signature="s", out_signature="o")
    def GetSession(self, sid):
        if sid not in self.logind.sessions:
            raise error("org.freedesktop.login1.NoSuchSession", "No session '%s' known" % sid)
        return dbus.ObjectPath(session_path(sid))

    @dbus.service.method(MANAGER, in_signature="u", out_signature="o")
    def GetSessionByPID(self, pid):
        self.logind.by_pid.append(int(pid))
        return dbus.ObjectPath(session_path(OURS))


class Logind:
    def __init__(self, address):
        self.conn = dbus.bus.BusConnection(address)
        self.active = OURS
        self.by_pid = []
        self.sessions = {sid: Session(self, sid) for sid in (OURS, OTHER)}
        self.seat = Seat(self)
        self.manager = Manager(self)
        self.conn.request_name(LOGIN1, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)

    def switch(self, sid):
        if sid == self.active:
            return
        before = self.active
        self.active = sid
        # logind's order: the seat first, then the session that left and the one that came.
        self.seat.PropertiesChanged(SEAT, {"ActiveSession": self.seat.values()["ActiveSession"]}, [])
        for s in (before, sid):
            self.sessions[s].PropertiesChanged(SESSION, {"Active": dbus.Boolean(s == sid)}, [])

    def close(self):
        for obj in list(self.sessions.values()) + [self.seat, self.manager]:
            obj.remove_from_connection()
        self.conn.close()


class Control(dbus.service.Object):
    def __init__(self, address):
        self.address = address
        self.bus = dbus.bus.BusConnection(address)
        super().__init__(self.bus, "/")
        self.bus.request_name(CONTROL, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
        self.logind = Logind(address)
        self.left = 0

    def need(self):
        if self.logind is None:
            raise error("test.Error", "logind is gone")
        return self.logind

    # The seat switches to session "2" (ours) or "5".
    @dbus.service.method(CONTROL, in_signature="s")
    def Switch(self, sid):
        if sid not in self.need().sessions:
            raise error("test.Error", "no session " + sid)
        self.need().switch(sid)

    # count switches to and fro, one every interval_ms, beginning with the other session; Left
    # tells how many are still to come.
    @dbus.service.method(CONTROL, in_signature="uu")
    def Flap(self, count, interval_ms):
        logind = self.need()
        self.left = int(count)

        def step():
            if self.logind is not logind or self.left <= 0:
                return False
            logind.switch(OTHER if logind.active == OURS else OURS)
            self.left -= 1
            return self.left > 0

        GLib.timeout_add(int(interval_ms), step)

    @dbus.service.method(CONTROL, out_signature="u")
    def Left(self):
        return self.left

    @dbus.service.method(CONTROL, in_signature="b")
    def Lock(self, locked):
        session = self.need().sessions[OURS]
        session.locked = bool(locked)
        session.PropertiesChanged(SESSION, {"LockedHint": dbus.Boolean(session.locked)}, [])

    # logind stops (its name leaves the bus) or starts again with session "2" in front.
    @dbus.service.method(CONTROL, in_signature="b")
    def Run(self, running):
        if running and self.logind is None:
            self.logind = Logind(self.address)
        elif not running and self.logind is not None:
            self.logind.close()
            self.logind = None

    @dbus.service.method(CONTROL, out_signature="s")
    def Active(self):
        return self.need().active


def main():
    serve("DBUS_SYSTEM_BUS_ADDRESS", Control)


if __name__ == "__main__":
    main()
