"""The Wayland rig: sway on its headless back end, a private session bus with a tray and a
notification server of the tests' own, a private system bus with the fake bluetoothd, a
focused client standing for the slideshow, and the program, all run as an unprivileged user
(sway refuses root) in a temporary folder that user owns.

Run as root, as_rig_user() makes that user, lets it read the program and re-runs the tests as
that user; screenshots come back to the build tree's artifacts/ folder afterwards.
"""
import json
import os
import pwd
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time

import dbus
import dbus.bus

RIG_USER = "flipmote-rig"
PYTHON = "/usr/bin/python3"        # Debian's python3-dbus is only in the system Python
HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 1280, 800
COMMAND = "6e1c0002-3a42-4e8b-9f27-1c0a5b7d2e10"
ITEM_PATH = "/StatusNotifierItem"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"


def wait_for(condition, timeout=20.0, what="the condition"):
    """Polls until condition() is truthy and returns its value; generous deadlines, as the
    machine may be busy. Fails with what it waited for."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("waited %.0f s for %s" % (timeout, what))
        time.sleep(0.1)


# ---- the root side: the user, the permissions, the artifacts ----

def readable_by_others(path):
    """Lets other users reach path: o+x on every folder above it, o+r on it. CI may clone into
    root's home, which others cannot enter."""
    path = os.path.abspath(path)
    parts = path.split(os.sep)
    for i in range(2, len(parts) + 1):
        p = os.sep.join(parts[:i])
        mode = os.stat(p).st_mode
        want = stat.S_IXOTH | (stat.S_IROTH if p == path or not stat.S_ISDIR(mode) else 0)
        if p == path and stat.S_ISDIR(mode):
            want |= stat.S_IROTH
        if mode & want != want:
            os.chmod(p, mode | want)


def as_rig_user(paths, artifacts):
    """Run as root: re-runs this test as the rig's user and returns its exit code."""
    try:
        pwd.getpwnam(RIG_USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--create-home", "--shell", "/usr/sbin/nologin", RIG_USER],
                       check=False)
    user = pwd.getpwnam(RIG_USER)      # fails here if useradd did, with the reason above
    for p in paths:
        readable_by_others(p)
    top = tempfile.mkdtemp(prefix="flipmote-wayland-")
    try:
        os.chown(top, user.pw_uid, user.pw_gid)
        os.chmod(top, 0o700)
        env = dict(os.environ, HOME=user.pw_dir, USER=RIG_USER, LOGNAME=RIG_USER, FLIPMOTE_RIG_DIR=top)
        code = subprocess.run([PYTHON] + sys.argv, env=env, cwd=top, user=user.pw_uid, group=user.pw_gid,
                              extra_groups=[]).returncode
        collect_screenshots(top, artifacts)
        return code
    finally:
        shutil.rmtree(top, ignore_errors=True)


def collect_screenshots(top, artifacts):
    shots = os.path.join(top, "shots")
    if not os.path.isdir(shots):
        return
    os.makedirs(artifacts, exist_ok=True)
    for name in sorted(os.listdir(shots)):
        shutil.copyfile(os.path.join(shots, name), os.path.join(artifacts, name))
        print("screenshot:", os.path.join(artifacts, name), flush=True)


# ---- processes ----

class Process:
    """A child with its output read line by line on a thread of its own."""

    def __init__(self, args, env, log=None, stdin=True):
        self.args = args
        self.lines = []
        self.changed = threading.Condition()
        self.log = open(log, "ab") if log else None
        self.popen = subprocess.Popen(args, env=env, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=self.log or None)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.popen.stdout:
            if self.log:
                self.log.write(raw)
                self.log.flush()
            with self.changed:
                self.lines.append(raw.decode(errors="replace").rstrip("\n"))
                self.changed.notify_all()

    def wait_line(self, pattern, timeout=20.0, start=0):
        """The first line from index start matching pattern, waiting for it."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for line in self.lines[start:]:
                    if re.search(pattern, line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self.popen.poll() is not None and not self.reader.is_alive():
                    raise AssertionError("%s printed no line like %r" % (self.args[0], pattern))
                self.changed.wait(min(left, 0.5))

    def send(self, line):
        self.popen.stdin.write((line + "\n").encode())
        self.popen.stdin.flush()

    def running(self):
        return self.popen.poll() is None

    def stop(self, timeout=5.0):
        """Closes stdin (our stand-ins end on that), then SIGTERM, then SIGKILL."""
        if self.popen.stdin:
            try:
                self.popen.stdin.close()
            except OSError:
                pass
        for signal_it in (lambda: None, self.popen.terminate, self.popen.kill):
            if self.popen.poll() is not None:
                break
            signal_it()
            try:
                self.popen.wait(timeout)
            except subprocess.TimeoutExpired:
                pass
        self.reader.join(2)
        if self.log:
            self.log.close()
            self.log = None
        return self.popen.returncode


# ---- the rig ----

class Rig:
    def __init__(self, top, program, fake_bluez, english):
        self.top = top
        self.program_path = program
        self.fake_bluez = fake_bluez
        self.english = english
        self.runtime = os.path.join(top, "runtime")
        self.shots = os.path.join(top, "shots")
        self.processes = []
        self.runs = 0
        self.keys = []                  # (keysym, pressed) the slideshow received
        self.window_events = []         # sway's window events, in order

    def path(self, *parts):
        return os.path.join(self.top, *parts)

    def base_env(self):
        env = {k: v for k, v in os.environ.items()
               if k in ("PATH", "USER", "LOGNAME", "HOME", "LD_LIBRARY_PATH")}
        env.update(XDG_RUNTIME_DIR=self.runtime, LANG="C.UTF-8")
        return env

    def spawn(self, args, env=None, log=None, stdin=True):
        p = Process(args, env or self.desktop_env(), log=log and self.path(log), stdin=stdin)
        self.processes.append(p)
        return p

    def desktop_env(self):
        env = self.base_env()
        env.update(WAYLAND_DISPLAY=self.wayland_display, SWAYSOCK=self.swaysock,
                   DBUS_SESSION_BUS_ADDRESS=self.session_address, DBUS_SYSTEM_BUS_ADDRESS=self.system_address,
                   XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="sway")
        return env

    # -- start and stop --

    def start(self):
        os.makedirs(self.runtime, mode=0o700)
        os.chmod(self.runtime, 0o700)
        os.makedirs(self.shots)
        self.wayland_display, self.swaysock = "", ""
        self.session_address = self.start_bus("session")
        self.system_address = self.start_bus("system")
        self.start_sway()

        self.standins = self.spawn([PYTHON, os.path.join(HERE, "standins.py")], log="standins.log")
        self.standins.wait_line("^READY$")
        self.session = dbus.bus.BusConnection(self.session_address)
        self.desktop = self.session.get_object("test.Desktop", "/")

        env = self.desktop_env()
        self.bluez_process = self.spawn([PYTHON, self.fake_bluez], env=env, log="fake_bluez.log")
        self.bluez_process.wait_line("^READY$")
        self.system = dbus.bus.BusConnection(self.system_address)
        self.bluez = self.system.get_object("test.FakeBluez", "/")

        # The accessibility bus, so that the tests can find a button's place in a window.
        self.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], log="a11y.log", stdin=False)
        wait_for(lambda: self.session.name_has_owner("org.a11y.Bus"), what="the accessibility bus")

        # The seat gets its keyboard from a virtual keyboard that stays: one that came and went
        # with each wtype would lose its first key to a client still binding its wl_keyboard.
        self.spawn(["wtype", "-s", "3600000"], log="wtype.log", stdin=False)
        wait_for(lambda: self.seat()["capabilities"] & 2, what="a keyboard on the seat")
        self.pointer = self.spawn([PYTHON, os.path.join(HERE, "pointer.py"), str(WIDTH), str(HEIGHT)],
                                  log="pointer.log")
        self.pointer.wait_line("^READY$")

        self.events = self.spawn(["swaymsg", "-r", "-m", "-t", "subscribe", '["window"]'], stdin=False)
        threading.Thread(target=self._window_events, daemon=True).start()

        # The slideshow: wev prints each key it gets.
        self.slideshow = self.spawn(["stdbuf", "-oL", "wev"], log="wev.log", stdin=False)
        threading.Thread(target=self._slideshow_keys, daemon=True).start()
        self.slideshow_id = wait_for(lambda: next((w["id"] for w in self.views() if w["app_id"] == "wev"), None),
                                     what="the slideshow's window")
        wait_for(lambda: self.focused() and self.focused()["id"] == self.slideshow_id, what="the slideshow's focus")

    def start_bus(self, kind):
        socket = self.path(kind + "_bus")
        config = self.path(kind + "_bus.conf")
        with open(config, "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    '<busconfig><type>%s</type><listen>unix:path=%s</listen><auth>EXTERNAL</auth>\n'
                    '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                    '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n' % (kind, socket))
        bus = self.spawn(["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                          "--print-address=1"], env=self.base_env(), log=kind + "_bus.log", stdin=False)
        return re.sub(r",guid=[0-9a-f]*", "", bus.wait_line("^unix:"))

    def start_sway(self):
        config = self.path("sway.conf")
        with open(config, "w") as f:
            f.write("output HEADLESS-1 resolution %dx%d position 0 0\n"
                    "xwayland disable\n"
                    "focus_follows_mouse no\n"
                    "default_border normal\n" % (WIDTH, HEIGHT))
        env = self.base_env()
        env.update(WLR_BACKENDS="headless", WLR_RENDERER="pixman", WLR_LIBINPUT_NO_DEVICES="1",
                   DBUS_SESSION_BUS_ADDRESS=self.session_address)
        self.sway = self.spawn(["sway", "-c", config], env=env, log="sway.log", stdin=False)

        def sockets():
            names = os.listdir(self.runtime)
            ipc = [n for n in names if n.startswith("sway-ipc.") and n.endswith(".sock")]
            display = [n for n in names if re.fullmatch(r"wayland-\d+", n)]
            return ipc and display and (ipc[0], display[0])
        ipc, display = wait_for(sockets, what="sway's sockets")
        self.swaysock, self.wayland_display = os.path.join(self.runtime, ipc), display
        wait_for(lambda: self.swaymsg("-t", "get_outputs", check=False), what="sway's answer")

    def dump_logs(self):
        """The last words of everything the rig ran, for a failure's report."""
        logs = [os.path.join(self.top, n) for n in sorted(os.listdir(self.top)) if n.endswith(".log")]
        for i in range(1, self.runs + 1):
            logs += [self.path("run%d" % i, "output.log"), self.path("run%d" % i, "data", "Flipmote", "diag.log")]
        for log in logs:
            if os.path.exists(log):
                with open(log, errors="replace") as f:
                    text = f.read()[-3000:]
                if text.strip():
                    sys.stderr.write("---- %s ----\n%s\n" % (os.path.relpath(log, self.top), text))

    def stop(self):
        self.stop_program()
        for p in reversed(self.processes):
            p.stop()

    # -- the program --

    def start_program(self, tray=True, notifications="actions"):
        """A fresh user's first start: own settings, log and state."""
        self.runs += 1
        self.profile = self.path("run%d" % self.runs)
        for d in ("home", "config", "data", "cache", "state"):
            os.makedirs(os.path.join(self.profile, d))
        self.desktop.SetNotifications(notifications, dbus_interface="test.Desktop")
        if tray:
            self.desktop.StartTray(dbus_interface="test.Desktop")
        else:
            self.desktop.StopTray(dbus_interface="test.Desktop")
        env = self.desktop_env()
        env.update(HOME=os.path.join(self.profile, "home"), XDG_CONFIG_HOME=os.path.join(self.profile, "config"),
                   XDG_DATA_HOME=os.path.join(self.profile, "data"), XDG_CACHE_HOME=os.path.join(self.profile, "cache"),
                   XDG_STATE_HOME=os.path.join(self.profile, "state"),
                   LANGUAGE="en" if self.english else "zh_CN", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        self.program = Process([self.program_path], env, log=os.path.join(self.profile, "output.log"), stdin=False)
        self.started = time.monotonic()
        # Ready once bluetoothd has its GATT application.
        wait_for(lambda: any(a["owner"] == self.bluez_client() for a in self.registrations()["apps"])
                 and self.bluez_client(), what="the program's GATT application")

    def stop_program(self):
        program = getattr(self, "program", None)
        if program and program.running():
            program.stop()

    def program_output(self):
        with open(os.path.join(self.profile, "output.log"), errors="replace") as f:
            return f.read()

    def trusted(self):
        """The trusted list as the program saved it."""
        conf = os.path.join(self.profile, "config", "Flipmote", "Flipmote.conf")
        if not os.path.exists(conf):
            return []
        with open(conf) as f:
            for line in f:
                key, _, value = line.partition("=")
                if key.strip().endswith("trustedCentrals"):
                    return [v.strip() for v in value.split(",") if v.strip()]
        return []

    # -- bluetoothd --

    def registrations(self):
        return json.loads(self.bluez.Registrations(dbus_interface="test.FakeBluez"))

    def bluez_client(self):
        program_names = set(self.system.list_names())
        apps = self.registrations()["apps"]
        return next((a["owner"] for a in apps if a["owner"] in program_names), None)

    def device(self, address, name):
        path = self.bluez.AddDevice(address, "random", dbus_interface="test.FakeBluez")
        self.bluez.SetDeviceProperties(path, {"Name": name, "Alias": name}, dbus.Array([], signature="s"),
                                       dbus_interface="test.FakeBluez")
        return path

    def write(self, device, value=b"\x01"):
        """A write to the command characteristic; returns the call's id."""
        return int(self.bluez.Write(COMMAND, device, dbus.ByteArray(value), dbus_interface="test.FakeBluez"))

    def write_result(self, call_id, timeout=20.0):
        return wait_for(lambda: json.loads(self.bluez.Result(dbus.UInt32(call_id), dbus_interface="test.FakeBluez")
                                           or "null"), timeout, "the program's answer to a write")

    # -- sway --

    def swaymsg(self, *args, check=True):
        r = subprocess.run(["swaymsg", "-r"] + list(args), env=self.desktop_env(), capture_output=True, timeout=30)
        if r.returncode != 0:
            if check:
                raise AssertionError("swaymsg %s: %s %s" % (" ".join(args), r.stdout, r.stderr))
            return None
        return json.loads(r.stdout)

    def seat(self):
        return self.swaymsg("-t", "get_seats")[0]

    def views(self):
        """Every window, with where it sits: "floating" for one that floats, the rest tiled."""
        out = []

        def walk(node, floating, workspace):
            if node["type"] == "workspace":
                workspace = node["name"]
            if node.get("pid") is not None:
                out.append(dict(node, floating=floating, workspace=workspace))
            for child in node.get("nodes", []):
                walk(child, floating, workspace)
            for child in node.get("floating_nodes", []):
                walk(child, True, workspace)
        walk(self.swaymsg("-t", "get_tree"), False, None)
        return out

    def focused(self):
        return next((v for v in self.views() if v["focused"]), None)

    def program_windows(self):
        return [v for v in self.views() if v["pid"] == self.program.popen.pid]

    def _window_events(self):
        decoder, buffer, seen = json.JSONDecoder(), "", 0
        while self.events.running() or seen < len(self.events.lines):
            with self.events.changed:
                self.events.changed.wait(0.5)
                new, seen = self.events.lines[seen:], len(self.events.lines)
            buffer += "\n".join(new)
            while buffer.strip():
                try:
                    event, end = decoder.raw_decode(buffer.lstrip())
                except ValueError:
                    break
                buffer = buffer.lstrip()[end:]
                c = event.get("container", {})
                self.window_events.append({"change": event.get("change"), "id": c.get("id"), "pid": c.get("pid"),
                                           "app_id": c.get("app_id"), "name": c.get("name"), "t": time.monotonic()})

    def _slideshow_keys(self):
        seen, pressed = 0, None
        while self.slideshow.running() or seen < len(self.slideshow.lines):
            with self.slideshow.changed:
                self.slideshow.changed.wait(0.5)
                new, seen = self.slideshow.lines[seen:], len(self.slideshow.lines)
            for line in new:
                m = re.search(r"wl_keyboard\] key: .*state: (\d)", line)
                if m:
                    pressed = m.group(1) == "1"
                    continue
                m = re.match(r"\s+sym: (\S+)", line)
                if m and pressed is not None:
                    self.keys.append((m.group(1), pressed))
                    pressed = None

    def type_keys(self, *keys):
        """Keys through a virtual keyboard into whatever has the focus."""
        args = ["wtype"]
        for k in keys:
            args += ["-k", k]
        subprocess.run(args, env=self.desktop_env(), check=True, timeout=30)

    def click(self, x, y):
        self.pointer.send("click %d %d" % (x, y))
        n = len(self.pointer.lines)
        self.pointer.wait_line("^ok$", start=n - 1 if n else 0)
        self.pointer.lines.clear()

    def screenshot(self, name):
        data = subprocess.run(["grim", "-"], env=self.desktop_env(), capture_output=True, timeout=60, check=True).stdout
        assert data[:8] == b"\x89PNG\r\n\x1a\n", "grim gave no PNG"
        with open(os.path.join(self.shots, name), "wb") as f:
            f.write(data)

    # -- the tray item, as a host reads it --

    def tray(self):
        return json.loads(self.desktop.Tray(dbus_interface="test.Desktop"))

    def program_items(self):
        """The items registered now whose owner is the program."""
        owners = self.session_owners()
        return [i for i, o in self.tray()["items"].items() if o in owners]

    def session_owners(self):
        """The program's unique names on the session bus: it may hold more than one connection."""
        pid, names = self.program.popen.pid, set()
        bus = self.session.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        for name in self.session.list_names():
            if name.startswith(":"):
                try:
                    if int(bus.GetConnectionUnixProcessID(name, dbus_interface="org.freedesktop.DBus")) == pid:
                        names.add(str(name))
                except dbus.DBusException:
                    pass
        return names

    def item(self):
        items = wait_for(self.program_items, what="the program's tray item")
        assert len(items) == 1, items
        return items[0]

    def item_object(self):
        item = self.item()
        name, _, path = item.partition("/")
        return self.session.get_object(name, "/" + path if path else ITEM_PATH)

    def item_properties(self):
        return self.item_object().GetAll(ITEM, dbus_interface=PROPS, timeout=10)

    def menu_object(self):
        item = self.item_object()
        return self.session.get_object(item.bus_name, self.item_properties()["Menu"])

    def menu(self):
        """The menu's root children: [{"id", "label", "enabled", "visible", "type", "toggle-type",
        "toggle-state", "children"}], labels without their mnemonic marker."""
        menu = self.menu_object()
        menu.AboutToShow(0, dbus_interface=MENU, timeout=10)
        _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU, timeout=10)

        def node(n):
            nid, props, children = n
            p = {str(k): v for k, v in props.items()}
            return {"id": int(nid), "label": str(p.get("label", "")).replace("_", ""),
                    "enabled": bool(p.get("enabled", True)), "visible": bool(p.get("visible", True)),
                    "type": str(p.get("type", "standard")), "toggle-type": str(p.get("toggle-type", "")),
                    "toggle-state": int(p.get("toggle-state", -1)), "children": [node(c) for c in children]}
        return [c for c in node(layout)["children"] if c["visible"]]

    def menu_entry(self, label):
        return next((e for e in self.menu() if e["label"] == label), None)

    def menu_click(self, label):
        entry = wait_for(lambda: self.menu_entry(label), what="the menu entry %r" % label)
        self.menu_object().Event(entry["id"], "clicked", dbus.String("", variant_level=1),
                                 dbus.UInt32(int(time.time())), dbus_interface=MENU, timeout=10)

    # -- notifications --

    def notifications(self):
        return json.loads(self.desktop.Notifications(dbus_interface="test.Desktop"))

    def invoke(self, nid, key):
        self.desktop.InvokeAction(dbus.UInt32(nid), key, dbus_interface="test.Desktop")

    # -- accessibility: where a widget is --

    def accessible(self, name, role_names=("push button", "button"), press=False):
        """The extents, relative to its window, of the showing widget of the program called name;
        with press, the widget is pressed through its accessible action (what a screen reader
        or a click does to a button) and True is returned. A pointer click by coordinates would
        need the window's place on the screen, which sway reports only up to its decorations."""
        address = self.session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(dbus_interface="org.a11y.Bus")
        a11y = dbus.bus.BusConnection(str(address))
        try:
            root = a11y.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
            pending = list(root.GetChildren(dbus_interface="org.a11y.atspi.Accessible", timeout=10))
            while pending:
                service, path = pending.pop()
                node = a11y.get_object(service, path)
                try:
                    if (str(node.Get("org.a11y.atspi.Accessible", "Name", dbus_interface=PROPS)) == name
                            and str(node.GetRoleName(dbus_interface="org.a11y.atspi.Accessible")) in role_names):
                        states = node.GetState(dbus_interface="org.a11y.atspi.Accessible")
                        showing = bool(states[0] & (1 << 25))    # ATSPI_STATE_SHOWING
                        if showing and press:
                            node.DoAction(0, dbus_interface="org.a11y.atspi.Action", timeout=10)
                            return True
                        if showing:
                            return tuple(int(v) for v in node.GetExtents(
                                dbus.UInt32(1), dbus_interface="org.a11y.atspi.Component"))
                    pending += list(node.GetChildren(dbus_interface="org.a11y.atspi.Accessible", timeout=10))
                except dbus.DBusException:
                    continue
            return None
        finally:
            a11y.close()
