#!/usr/bin/env python3
"""Plays the user of the web remote in a running Chromium, over the DevTools protocol.

  cdp.py PORT open URL              open URL in a new tab and wait until the page is ready
  cdp.py PORT connect NAME          click 连接电脑, pick NAME in the browser's device chooser,
                                    wait until the page says it is connected
  cdp.py PORT click LABEL           click the button named LABEL and wait for the page's
                                    round-trip figure for it
  cdp.py PORT drag LABEL DX DY      press on the button named LABEL, move DX, DY CSS pixels
                                    in small steps, release; wait for the page's round trip
  cdp.py PORT shot FILE W H         PNG of the page at W x H CSS pixels (phone-like, 2x)
  cdp.py PORT state                 the page's connection state, name, round trip, message;
                                    fails unless it is connected

Buttons are found by their accessible name, as a screen reader would, and clicked with real
mouse events, so the page gets the user gesture Web Bluetooth insists on. Each command opens
its own DevTools session on the tab; lines go to stdout, the exit code says whether it worked.
"""
import base64
import json
import sys
import time
import urllib.request

import websocket

T0 = time.monotonic()


def say(*words):
    print("[cdp %6.2fs]" % (time.monotonic() - T0), *words, flush=True)


class Session:
    def __init__(self, url):
        # Generous: under emulation, with a page loading, the browser may take many seconds, and
        # on a host busy with other work (seen: over 30 s to open a tab) longer still.
        self.timeout = 90
        self.ws = websocket.create_connection(url, suppress_origin=True, timeout=self.timeout)
        self.next_id = 0
        self.events = []

    def call(self, method, **params):
        self.next_id += 1
        mine = self.next_id
        self.ws.send(json.dumps({"id": mine, "method": method, "params": params}))
        while True:
            msg = json.loads(self.ws.recv())
            if msg.get("id") == mine:
                if "error" in msg:
                    raise RuntimeError("%s: %s" % (method, msg["error"].get("message")))
                return msg.get("result", {})
            self.events.append(msg)

    def pump(self, seconds):
        """Collects the events that arrive within `seconds`."""
        self.ws.settimeout(seconds)
        try:
            self.events.append(json.loads(self.ws.recv()))
        except websocket.WebSocketTimeoutException:
            pass
        finally:
            self.ws.settimeout(self.timeout)

    def take(self, method):
        found = [e["params"] for e in self.events if e.get("method") == method]
        self.events = [e for e in self.events if e.get("method") != method]
        return found

    def js(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in r:
            raise RuntimeError("page script: %s" % r["exceptionDetails"].get("text"))
        return r.get("result", {}).get("value")

    def report_console(self):
        for p in self.take("Runtime.consoleAPICalled"):
            say("page console:", " ".join(str(a.get("value", a.get("description"))) for a in p.get("args", [])))
        for p in self.take("Runtime.exceptionThrown"):
            d = p.get("exceptionDetails", {})
            say("page exception:", d.get("text"), d.get("exception", {}).get("description"))

    def button(self, name):
        """Centre of the one button whose accessible name is `name`."""
        root = self.call("DOM.getDocument", depth=0)["root"]["nodeId"]
        nodes = self.call("Accessibility.queryAXTree", nodeId=root, accessibleName=name, role="button")["nodes"]
        nodes = [n for n in nodes if "backendDOMNodeId" in n]
        if len(nodes) != 1:
            raise RuntimeError("%d buttons named %s" % (len(nodes), name))
        node = nodes[0]["backendDOMNodeId"]
        self.call("DOM.scrollIntoViewIfNeeded", backendNodeId=node)
        q = self.call("DOM.getBoxModel", backendNodeId=node)["model"]["border"]
        return (q[0] + q[2] + q[4] + q[6]) / 4, (q[1] + q[3] + q[5] + q[7]) / 4

    def click(self, name):
        """Clicks the button; returns where, and the wall-clock time of the release."""
        x, y = self.button(name)
        for kind in ("mouseMoved", "mousePressed", "mouseReleased"):
            released = time.time()  # the page's click handler runs on the release
            self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left",
                      buttons=1 if kind == "mousePressed" else 0, clickCount=1)
        return x, y, released

    def state(self):
        return self.js("""({
            state: document.body.dataset.state,
            status: document.getElementById('state').textContent,
            computer: document.getElementById('computer').textContent,
            rtt: document.getElementById('rtt').textContent,
            message: document.getElementById('message').hidden ? '' : document.getElementById('message').textContent,
        })""")


def devtools(port, path, method="GET"):
    req = urllib.request.Request("http://127.0.0.1:%s%s" % (port, path), method=method)
    return json.load(urllib.request.urlopen(req, timeout=90))


def session_on(target):
    s = Session(target["webSocketDebuggerUrl"])
    for domain in ("Runtime", "Page", "DOM", "Accessibility"):
        s.call(domain + ".enable")
    return s


def page_session(port):
    pages = [t for t in devtools(port, "/json/list") if t.get("type") == "page" and t["url"].startswith("http")]
    if not pages:
        raise RuntimeError("no page open")
    return session_on(pages[0])


def until(what, seconds, check, session=None):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        if session:
            session.pump(0.2)
            session.report_console()
        else:
            time.sleep(0.2)
    raise RuntimeError("no %s within %g s" % (what, seconds))


def cmd_open(port, url):
    def endpoint():
        try:
            return devtools(port, "/json/version")
        except OSError:
            return None
    version = until("DevTools endpoint", 90, endpoint)
    say("browser", version.get("Browser"))
    # A blank tab first, so that the load event cannot pass before anyone listens for it.
    s = session_on(devtools(port, "/json/new?about:blank", method="PUT"))
    s.call("Page.navigate", url=url)
    until("load of %s" % url, 90, lambda: s.take("Page.loadEventFired"), s)
    say("page %s: %r" % (s.js("location.href"), s.js("document.title")))
    s.button("连接电脑")
    st = s.state()
    say("page ready: language %s, secure context %s, Web Bluetooth %s, state %s (%s), message %r" % (
        s.js("navigator.languages.join(',')"), s.js("isSecureContext"), s.js("typeof navigator.bluetooth"),
        st["state"], st["status"], st["message"]))
    return True


def cmd_connect(port, want):
    s = page_session(port)
    s.call("DeviceAccess.enable")
    t0 = time.monotonic()
    s.click("连接电脑")
    say("clicked 连接电脑")
    chosen = {}
    shown = []

    def answer():
        for p in s.take("DeviceAccess.deviceRequestPrompted"):
            devices = p["devices"]
            listing = ", ".join("%s %r" % (d["id"], d.get("name")) for d in devices) or "no devices yet"
            # The chooser is re-sent on every change, signal strength included.
            if listing not in shown:
                shown.append(listing)
                say("chooser prompt %s after %.1f s: %s" % (p["id"], time.monotonic() - t0, listing))
            for d in devices:
                if d.get("name") == want and not chosen:
                    s.call("DeviceAccess.selectPrompt", id=p["id"], deviceId=d["id"])
                    chosen.update(d)
                    say("CHOOSER picked %s %r %.1f s after the click" % (d["id"], d.get("name"), time.monotonic() - t0))
        return chosen
    # Under emulation the first advertisement may take a whole scan cycle to be seen.
    until("device named %s in the chooser" % want, 90, answer, s)
    t1 = time.monotonic()
    seen = []

    def connected():
        st = s.state()
        if st["status"] not in seen:
            seen.append(st["status"])
            say("page status:", st["status"], ("message: " + st["message"]) if st["message"] else "")
        return st if st["state"] == "connected" else None
    # The page retries a dropped connection by itself, as it would for a user.
    st = until("connected page", 120, connected, s)
    say("CONNECTED %.1f s after the choice; page shows computer %r" % (time.monotonic() - t1, st["computer"]))
    print("COMPUTER=" + st["computer"])
    return True


def cmd_click(port, label):
    s = page_session(port)
    # Every figure the page shows from now on: the idle probe's may follow the click's at once.
    s.js("""window.__rtts = [];
        new MutationObserver(() => window.__rtts.push(document.getElementById('rtt').textContent))
          .observe(document.getElementById('rtt'), {childList: true, characterData: true, subtree: true}); true""")
    x, y, released = s.click(label)
    t0 = time.monotonic()
    print("CLICKED_AT=%.6f" % released, flush=True)

    def shown():
        for text in s.js("window.__rtts") or []:
            if text.startswith(label + " "):
                return text
        return None
    text = until("round trip for %s" % label, 20, shown, s)
    st = s.state()
    say("CLICK %s at (%.0f, %.0f): page shows \"%s\" after %.2f s%s" % (
        label, x, y, text, time.monotonic() - t0, ("; message: " + st["message"]) if st["message"] else ""))
    return st["state"] == "connected"


def cmd_drag(port, label, dx, dy):
    s = page_session(port)
    s.js("""window.__rtts = [];
        new MutationObserver(() => window.__rtts.push(document.getElementById('rtt').textContent))
          .observe(document.getElementById('rtt'), {childList: true, characterData: true, subtree: true}); true""")
    x, y = s.button(label)
    dx, dy = float(dx), float(dy)
    steps = 12
    s.call("Input.dispatchMouseEvent", type="mouseMoved", x=x, y=y, button="none", buttons=0)
    s.call("Input.dispatchMouseEvent", type="mousePressed", x=x, y=y, button="left", buttons=1, clickCount=1)
    for i in range(1, steps + 1):
        time.sleep(0.04)
        s.call("Input.dispatchMouseEvent", type="mouseMoved", x=x + dx * i / steps, y=y + dy * i / steps,
               button="left", buttons=1)
    # Held a moment, as a hand does, so the last move leaves before the release.
    s.pump(0.3)
    s.call("Input.dispatchMouseEvent", type="mouseReleased", x=x + dx, y=y + dy, button="left", buttons=0,
           clickCount=1)

    def shown():
        for text in s.js("window.__rtts") or []:
            if text.startswith(label + " "):
                return text
        return None
    text = until("round trip for %s" % label, 20, shown, s)
    st = s.state()
    say("DRAG %s by (%.0f, %.0f): page shows \"%s\"%s" % (
        label, dx, dy, text, ("; message: " + st["message"]) if st["message"] else ""))
    return st["state"] == "connected"


def cmd_shot(port, path, width, height):
    s = page_session(port)
    s.call("Emulation.setDeviceMetricsOverride", width=int(width), height=int(height), deviceScaleFactor=2, mobile=True)
    s.pump(1)
    png = base64.b64decode(s.call("Page.captureScreenshot", format="png")["data"])
    with open(path, "wb") as f:
        f.write(png)
    s.call("Emulation.clearDeviceMetricsOverride")
    say("screenshot %s: %d bytes" % (path, len(png)))
    return True


def cmd_state(port):
    st = page_session(port).state()
    say("page:", json.dumps(st, ensure_ascii=False))
    return st["state"] == "connected"


def main():
    port, command, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    commands = {"open": cmd_open, "connect": cmd_connect, "click": cmd_click, "drag": cmd_drag, "shot": cmd_shot,
                "state": cmd_state}
    try:
        ok = commands[command](port, *args)
    except (RuntimeError, OSError, websocket.WebSocketException) as e:
        say("FAILED %s: %s" % (command, e))
        ok = False
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
