"""What the project's stand-ins for system and desktop services share: D-Bus errors, plain values
for the test's JSON, and a life that starts with READY and ends when the test closes stdin."""
import os
import sys

import dbus
import dbus.mainloop.glib
from gi.repository import GLib


def error(name, message=""):
    return dbus.exceptions.DBusException(message, name=name)


def plain(v):
    """dbus-python value -> JSON-able value."""
    if isinstance(v, dbus.Boolean):
        return bool(v)
    if isinstance(v, (dbus.Dictionary, dict)):
        return {str(k): plain(x) for k, x in v.items()}
    if isinstance(v, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(x) for x in v]
    if isinstance(v, (bytes, dbus.ByteArray)):
        return list(v)
    if isinstance(v, (int, float)):
        return v + 0
    return str(v)


def serve(bus_variable, start):
    """Runs start(address) on the bus the environment names, says READY and serves until stdin
    closes: the test closes it to end us, and so does a test that crashed."""
    address = os.environ.get(bus_variable)
    if not address:
        sys.exit(bus_variable + " is not set")
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    keep = start(address)
    print("READY", flush=True)
    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP,
                      lambda fd, cond: loop.quit() if not os.read(fd, 4096) else True)
    loop.run()
    return keep
