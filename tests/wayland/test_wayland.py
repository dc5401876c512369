#!/usr/bin/python3
"""The program as a Wayland desktop's user meets it (see rig.py): the tray item and its menu
as a StatusNotifier host reads them, the panel as sway places it, a stranger's question
announced without taking the keyboard from the slideshow, and the desktop's faults.

usage: test_wayland.py PROGRAM FAKE_BLUEZ ARTIFACTS     (LANGUAGE=en for the English run)
"""
import os
import re
import sys
import time
import unittest

import rig as rigmodule
from rig import Rig, wait_for

ENGLISH = os.environ.get("LANGUAGE", "").startswith("en")
T = {
    "title": "Flipmote" if ENGLISH else "页灵",
    "allow": "Allow" if ENGLISH else "允许",
    "deny": "Deny" if ENGLISH else "拒绝",
    "open": "Open panel" if ENGLISH else "打开面板",
    "login": "Start at login" if ENGLISH else "登录时启动",
    "quit": "Quit" if ENGLISH else "退出",
}
SUFFIX = "-en" if ENGLISH else "-zh"
# A name a notification server could take for markup, and its plain-text spelling.
MARKUP_NAME = "<b>Pixel</b> & Co"
rig = None


def action_keys(actions):
    """The notification's actions by what they do: a key is "allow" or "allow:<question>", so
    that a click on a replaced question's button can be told from one on the question shown."""
    return {key.split(":")[0]: (key, label) for key, label in zip(actions[::2], actions[1::2])}


def label_of(text):
    """The short label the program shows after a device's name: "name（ABCD）" or "name (ABCD)"."""
    found = re.findall(r"[（(]([0-9A-Fa-f]{4})[）)]", text)
    return found[-1].upper() if found else None


def short(trusted):
    return [t.replace("-", "")[:4].upper() for t in trusted]


class Program(unittest.TestCase):
    """One start of the program for the class's tests, which run in order and build on each
    other, as a person's session does."""
    tray = True
    notifications = "actions"

    @classmethod
    def setUpClass(cls):
        rig.start_program(tray=cls.tray, notifications=cls.notifications)
        cls.addresses = iter("C0:%02X:00:00:00:%02X" % (rig.runs, i) for i in range(1, 250))

    @classmethod
    def tearDownClass(cls):
        rig.stop_program()

    # -- what a stranger does, and what the program shows for it --

    def stranger(self, name="Stranger"):
        """A new device that writes a slide command; returns (path, name)."""
        path = rig.device(next(self.addresses), name)
        result = rig.write_result(rig.write(path))
        self.assertIn("ok", result)
        return path, name

    def live_requests(self):
        return [n for n in rig.notifications()["live"].values() if n["sender"] in rig.session_owners()
                and n["summary"] and (set(action_keys(n["actions"])) & {"allow", "deny"} or "Stranger" in n["body"]
                                      or "Pixel" in n["body"])]

    def live_request_for(self, name):
        return wait_for(lambda: next((n for n in self.live_requests() if name in n["body"]), None),
                        what="a live notification naming %s" % name)

    def status(self):
        return str(rig.item_properties()["Status"])

    def assert_focus_stayed(self, since):
        """Nothing but the slideshow got the focus since then, and no window of the program
        appeared."""
        focus = [e for e in rig.window_events if e["t"] >= since and e["change"] == "focus"]
        self.assertEqual([e for e in focus if e["id"] != rig.slideshow_id], [], "the focus moved")
        opened = [e for e in rig.window_events
                  if e["t"] >= since and e["change"] == "new" and e["pid"] == rig.program.popen.pid]
        self.assertEqual(opened, [], "a window appeared unasked")
        self.assertEqual(rig.focused()["id"], rig.slideshow_id)

    def settle(self):
        """Time for a window the program might open to reach sway, once the program has shown
        by other means that it handled the request."""
        time.sleep(1.5)
        rig.swaymsg("-t", "get_tree")

    def panel(self):
        return next((v for v in rig.program_windows() if v["name"] == T["title"]
                     and v["rect"]["width"] < rigmodule.WIDTH // 2), None)

    def refocus_slideshow(self):
        rig.swaymsg('[con_id=%d] focus' % rig.slideshow_id)
        wait_for(lambda: rig.focused() and rig.focused()["id"] == rig.slideshow_id, what="the slideshow's focus")


class HostFirst(Program):
    """The tray is up before the program; notifications offer actions."""

    def test_1_item_registers_with_its_properties(self):
        item = rig.item()
        self.assertRegex(item, r"^org\.kde\.StatusNotifierItem-%d-\d+$" % rig.program.popen.pid)
        p = rig.item_properties()
        self.assertEqual(str(p["Id"]), "flipmote")
        self.assertEqual(str(p["Status"]), "Active")
        self.assertEqual(str(p["Menu"]), "/MenuBar")
        self.assertFalse(bool(p["ItemIsMenu"]))
        self.assertTrue(any(int(w) >= 16 and len(data) == 4 * int(w) * int(h) for w, h, data in p["IconPixmap"]),
                        "no usable icon picture")
        _, _, title, _ = p["ToolTip"]
        self.assertTrue(str(title).startswith(T["title"]), title)

    def test_2_menu_has_its_items_and_start_at_login_toggles(self):
        labels = [e["label"] for e in rig.menu() if e["type"] != "separator"]
        self.assertEqual(labels[-3:], [T["open"], T["login"], T["quit"]])
        self.assertFalse(rig.menu()[0]["enabled"], "the state line is not a command")
        self.assertNotIn(T["allow"], labels, "nothing waits yet")
        entry = rig.menu_entry(T["login"])
        self.assertEqual(entry["toggle-type"], "checkmark")
        autostart = os.path.join(rig.profile, "config", "autostart", "flipmote.desktop")
        for state in (1, 0):
            rig.menu_click(T["login"])
            wait_for(lambda: rig.menu_entry(T["login"])["toggle-state"] == state, what="the check mark")
            self.assertEqual(os.path.exists(autostart), bool(state))

    def test_3_open_panel_floats_at_its_own_size(self):
        since = time.monotonic()
        rig.menu_click(T["open"])
        panel = wait_for(self.panel, what="the panel's window")
        self.assertTrue(panel["floating"], "the panel is tiled")
        w, h = panel["window_rect"]["width"], panel["window_rect"]["height"]
        self.assertTrue(200 <= w <= 520 and 150 <= h < rigmodule.HEIGHT, (w, h))
        rig.screenshot("wayland-panel%s.png" % SUFFIX)
        # Activate on an open panel brings it to the front: still one panel, at the same size.
        # (A Wayland client cannot take the focus by itself; sway may mark it urgent instead.)
        self.refocus_slideshow()
        rig.item_object().Activate(0, 0, dbus_interface=rigmodule.ITEM, timeout=10)
        raised = wait_for(lambda: next((v for v in rig.program_windows() if v["name"] == T["title"]
                                        and (v["focused"] or v["urgent"])), None), what="the panel raised")
        self.assertEqual([v["id"] for v in rig.program_windows()], [raised["id"]])
        self.assertEqual(self.panel()["window_rect"]["width"], panel["window_rect"]["width"])
        self.assertEqual(self.panel()["window_rect"]["height"], panel["window_rect"]["height"])
        self.assertTrue(self.panel()["floating"])
        rig.swaymsg('[con_id=%d] kill' % raised["id"])
        wait_for(lambda: not self.panel(), what="the panel closed")
        self.refocus_slideshow()

    def test_4_one_stranger_windowed_keeps_the_focus_and_slide_keys_approve_nobody(self):
        since = time.monotonic()
        _, name = self.stranger(MARKUP_NAME)
        note = self.live_request_for("Pixel")
        wait_for(lambda: self.status() == "NeedsAttention", what="NeedsAttention")
        self.settle()
        self.assert_focus_stayed(since)
        # The notification: the program's, plain text, the answers as actions, no timeout.
        self.assertEqual(note["app_name"], T["title"])
        self.assertNotIn("<b>", note["body"])
        self.assertIn("&lt;b&gt;Pixel&lt;/b&gt; &amp; Co", note["body"])
        notify = [c for c in rig.notifications()["calls"] if c["method"] == "Notify" and c.get("id") == note["id"]]
        self.assertEqual(notify[-1]["args"][7], 0)
        actions = note["actions"]
        self.assertEqual(action_keys(actions)["allow"][1], T["allow"])
        self.assertEqual(action_keys(actions)["deny"][1], T["deny"])
        # The notification's own click opens the question; it allows nothing.
        self.assertIn("default", action_keys(actions))
        # The item and its menu say who waits.
        _, _, _, description = rig.item_properties()["ToolTip"]
        self.assertIn("Pixel", str(description))
        labels = [e["label"] for e in rig.menu()]
        self.assertTrue(any("Pixel" in lbl for lbl in labels), labels)
        self.assertIn(T["allow"], labels)
        self.assertIn(T["deny"], labels)
        # Slide keys pressed meanwhile reach the slideshow, and approve nobody.
        for keys in (["space"], ["Left", "Up", "space"], ["Tab", "space"], ["Right", "Down", "Return"]):
            before = len(rig.keys)
            rig.type_keys(*keys)
            wait_for(lambda: [k for k, down in rig.keys[before:] if down] == keys,
                     what="the slideshow receiving %s" % keys)
        self.settle()
        self.assertEqual(rig.trusted(), [])
        self.assertEqual(self.status(), "NeedsAttention")
        self.assert_focus_stayed(since)
        rig.screenshot("wayland-stranger-asks%s.png" % SUFFIX)

    def test_5_twenty_strangers_in_20s_fullscreen(self):
        rig.swaymsg('[con_id=%d] fullscreen enable' % rig.slideshow_id)
        wait_for(lambda: rig.focused()["fullscreen_mode"] == 1, what="the slideshow fullscreen")
        rig.desktop.ResetNotifications(dbus_interface="test.Desktop")
        since = time.monotonic()
        for i in range(20):
            started = time.monotonic()
            self.stranger("Stranger %02d" % i)
            self.assertEqual(rig.focused()["id"], rig.slideshow_id)
            time.sleep(max(0.0, 1.0 - (time.monotonic() - started)))
        self.settle()
        self.assert_focus_stayed(since)
        record = rig.notifications()
        self.assertLessEqual(record["most_live_alike"], 1, "notifications stacked up")
        self.assertLessEqual(len(self.live_requests()), 1)
        self.assertEqual(self.status(), "NeedsAttention")
        self.assertEqual(rig.trusted(), [])
        before = len(rig.keys)
        rig.type_keys("Left", "space")
        wait_for(lambda: [k for k, down in rig.keys[before:] if down] == ["Left", "space"],
                 what="the slideshow receiving its keys")
        rig.swaymsg('[con_id=%d] fullscreen disable' % rig.slideshow_id)

    def test_6_allow_in_the_notification_approves_that_device(self):
        note = self.live_request_for("")
        label = label_of(note["body"])
        self.assertIsNotNone(label, note["body"])
        time.sleep(1.2)             # past the moment in which Allow is not armed
        rig.invoke(note["id"], action_keys(note["actions"])["allow"][0])
        wait_for(lambda: rig.trusted(), what="a trusted device")
        self.assertEqual(short(rig.trusted()), [label])
        # A stale action for the same notification approves nobody else.
        rig.invoke(note["id"], action_keys(note["actions"])["allow"][0])
        self.settle()
        self.assertEqual(len(rig.trusted()), 1)

    def waiting_line(self):
        """The menu's line naming the device whose question is up, and its short label."""
        line = next((e["label"] for e in rig.menu() if not e["enabled"] and re.search("Stranger|Pixel", e["label"])),
                    None)
        return line and (line, label_of(line))

    def test_7_deny_and_allow_in_the_menu(self):
        # The flood left questions waiting; the one up is answered from the menu.
        _, denied = wait_for(self.waiting_line, what="a waiting device in the menu")
        rig.menu_click(T["deny"])
        _, allowed = wait_for(lambda: self.waiting_line() and self.waiting_line()[1] != denied and self.waiting_line(),
                              what="the next waiting device after a refusal")
        self.assertEqual(len(rig.trusted()), 1)
        wait_for(lambda: rig.menu_entry(T["allow"])["enabled"], what="Allow armed")
        rig.menu_click(T["allow"])
        wait_for(lambda: len(rig.trusted()) == 2, what="the second trusted device")
        self.assertIn(allowed, short(rig.trusted()))
        self.assertNotIn(denied, short(rig.trusted()))

    def test_8_allow_in_the_panel(self):
        if not self.waiting_line():
            self.stranger("Panel Stranger")
        _, label = wait_for(self.waiting_line, what="a waiting device in the menu")
        rig.item_object().Activate(0, 0, dbus_interface=rigmodule.ITEM, timeout=10)
        panel = wait_for(self.panel, what="the panel's window")
        time.sleep(1.2)             # past the moment in which Allow is not armed
        rig.screenshot("wayland-panel-request%s.png" % SUFFIX)
        wait_for(lambda: rig.accessible(T["allow"], press=True), what="the panel's Allow button pressed")
        wait_for(lambda: len(rig.trusted()) == 3, what="the third trusted device")
        self.assertIn(label, short(rig.trusted()))
        rig.swaymsg('[con_id=%d] kill' % panel["id"])
        self.refocus_slideshow()

    def test_9_quit_from_the_menu_withdraws_everything(self):
        trusted = rig.trusted()
        self.stranger("Last Stranger")
        note = self.live_request_for("")
        rig.menu_click(T["quit"])
        wait_for(lambda: not rig.program.running(), 20, what="the program's exit")
        self.assertEqual(rig.program.popen.returncode, 0)
        self.assertNotIn(str(note["id"]), rig.notifications()["live"], "the question outlived the program")
        # An action on the withdrawn notification finds nobody to approve.
        rig.invoke(note["id"], action_keys(note["actions"])["allow"][0])
        self.assertEqual(rig.trusted(), trusted)


class HostLate(Program):
    """The tray comes 5 s after the program, then restarts twenty times."""
    tray = False

    def test_1_icon_appears_when_the_host_comes_late(self):
        time.sleep(max(0.0, 5.0 - (time.monotonic() - rig.started)))
        rig.desktop.StartTray(dbus_interface="test.Desktop")
        wait_for(rig.program_items, 20, what="the item registered with a late tray")
        wait_for(lambda: not rig.program_windows(), 20, what="the no-tray window closed")

    def test_2_host_restarted_twenty_times_gives_one_item(self):
        pid = rig.program.popen.pid
        fds = len(os.listdir("/proc/%d/fd" % pid))
        for i in range(20):
            rig.desktop.StopTray(dbus_interface="test.Desktop")
            rig.desktop.StartTray(dbus_interface="test.Desktop")
            wait_for(rig.program_items, 20, what="the item back after restart %d" % (i + 1))
        registered = [r for r in rig.tray()["registrations"] if r["owner"] in rig.session_owners()
                      and r["run"] == rig.tray()["run"]]
        self.assertEqual(len(rig.program_items()), 1)
        self.assertEqual(len({r["item"] for r in registered}), 1)
        names = [n for n in rig.session.list_names() if n.startswith("org.kde.StatusNotifierItem-%d-" % pid)]
        self.assertEqual(len(names), 1, names)
        self.assertLessEqual(len(os.listdir("/proc/%d/fd" % pid)), fds + 4, "descriptors leak")
        self.assertEqual(str(rig.item_properties()["Id"]), "flipmote")


class NotificationFaults(unittest.TestCase):
    """A notification server that is absent, plain, or failing: nothing approved by mistake,
    nothing hangs, the item still says a request waits."""

    def test_faults(self):
        for mode in ("absent", "plain", "error"):
            with self.subTest(mode=mode):
                rig.start_program(notifications=mode)
                try:
                    case = Program()
                    Program.addresses = iter("D0:%02X:00:00:00:%02X" % (rig.runs, i) for i in range(1, 9))
                    since = time.monotonic()
                    for name in ("Stranger A", "Stranger B"):
                        case.stranger(name)
                    wait_for(lambda: case.status() == "NeedsAttention", what="NeedsAttention")
                    case.settle()
                    case.assert_focus_stayed(since)
                    started = time.monotonic()
                    rig.menu()
                    self.assertLess(time.monotonic() - started, 5, "the menu answered late")
                    if mode == "plain":
                        live = case.live_requests()
                        self.assertEqual(len(live), 1)
                        self.assertFalse({"allow", "deny"} & set(action_keys(live[0]["actions"])))
                    self.assertEqual(rig.trusted(), [])
                    rig.menu_click(T["quit"])
                    wait_for(lambda: not rig.program.running(), 20, what="the program's exit")
                    self.assertEqual(rig.trusted(), [])
                finally:
                    rig.stop_program()


def main():
    program, fake_bluez, artifacts = sys.argv[1:4]
    if os.geteuid() == 0:
        sys.exit(rigmodule.as_rig_user([program, fake_bluez, rigmodule.HERE], artifacts))
    global rig
    top = os.environ.get("FLIPMOTE_RIG_DIR")
    own = top is None
    if own:
        import tempfile
        top = tempfile.mkdtemp(prefix="flipmote-wayland-")
    rig = Rig(top, program, fake_bluez, ENGLISH)
    suite = unittest.TestSuite()
    loader = unittest.TestLoader()
    # Names after the artifacts folder choose cases by hand (e.g. NotificationFaults).
    chosen = sys.argv[4:]
    for case in (HostFirst, HostLate, NotificationFaults):
        if not chosen or case.__name__ in chosen:
            suite.addTests(loader.loadTestsFromTestCase(case))
    result = None
    try:
        rig.start()
        result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    finally:
        if not (result and result.wasSuccessful()):
            rig.dump_logs()
        rig.stop()
        if own:
            rigmodule.collect_screenshots(top, artifacts)
    sys.exit(0 if result and result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
