#!/usr/bin/python3
"""A stand-in for bluetoothd on a private bus, written from BlueZ's documented D-Bus API
(adapter-api, gatt-api, advertising-api, device-api, agent-api, ObjectManager at "/").

usage: fake_bluez.py            (DBUS_SYSTEM_BUS_ADDRESS names the private bus)

It owns org.bluez on a connection of its own and is driven through a second connection that
owns test.FakeBluez (object "/", interface test.FakeBluez), so that bluetoothd can leave and
come back with a new unique name while the control stays. It prints READY once both are up.

Like bluetoothd it reads a registered application with GetManagedObjects and an advertisement
with Properties.GetAll before it answers, and it refuses trees bluetoothd would refuse. Writes
and reads go out as bluetoothd sends them: options "device", "link": "LE", "mtu": 517, and
"offset" only when it is not 0. Control calls never wait for the program under test; their
outcome is fetched later with Result(id).
"""
import collections
import json
import os
import re
import sys
import time

import dbus
import dbus.bus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

from dbusfake import error, plain, serve

BLUEZ = "org.bluez"
OM = "org.freedesktop.DBus.ObjectManager"
PROPS = "org.freedesktop.DBus.Properties"
ADAPTER = "org.bluez.Adapter1"
GATT_MANAGER = "org.bluez.GattManager1"
ADV_MANAGER = "org.bluez.LEAdvertisingManager1"
DEVICE = "org.bluez.Device1"
GATT_SERVICE = "org.bluez.GattService1"
GATT_CHRC = "org.bluez.GattCharacteristic1"
ADVERTISEMENT = "org.bluez.LEAdvertisement1"
AGENT_MANAGER = "org.bluez.AgentManager1"
AGENT = "org.bluez.Agent1"
AGENT_CAPABILITIES = {"DisplayOnly", "DisplayYesNo", "KeyboardOnly", "NoInputNoOutput", "KeyboardDisplay", ""}
CONTROL = "test.FakeBluez"
ADAPTER_PATH = "/org/bluez/hci0"

CHRC_FLAGS = {
    "broadcast", "read", "write-without-response", "write", "notify", "indicate",
    "authenticated-signed-writes", "extended-properties", "reliable-write", "writable-auxiliaries",
    "encrypt-read", "encrypt-write", "encrypt-notify", "encrypt-indicate",
    "encrypt-authenticated-read", "encrypt-authenticated-write", "encrypt-authenticated-notify",
    "encrypt-authenticated-indicate", "secure-read", "secure-write", "secure-notify",
    "secure-indicate", "authorize",
}
UUID_RE = re.compile(r"^([0-9a-fA-F]{4}|[0-9a-fA-F]{8}|"
                     r"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})$")






def from_json(v):
    """JSON -> call argument; {"$o": path} is an object path, other objects are a{sv}."""
    if isinstance(v, dict):
        if set(v) == {"$o"}:
            return dbus.ObjectPath(v["$o"])
        return dbus.Dictionary({k: from_json(x) for k, x in v.items()}, signature="sv")
    if isinstance(v, list):
        return [from_json(x) for x in v]
    return v


def valid_uuid(v):
    return isinstance(v, dbus.String) and UUID_RE.match(str(v)) is not None


def check_application(root, objects):
    """The services of an application as bluetoothd would accept them, or the reasons not to."""
    problems, services, chrcs = [], {}, []
    for path, interfaces in objects.items():
        path = str(path)
        if not path.startswith(root.rstrip("/") + "/"):
            problems.append("%s is not below %s" % (path, root))
            continue
        if GATT_SERVICE in interfaces:
            p = interfaces[GATT_SERVICE]
            if not valid_uuid(p.get("UUID")):
                problems.append("%s: UUID missing or malformed" % path)
            if not isinstance(p.get("Primary"), dbus.Boolean):
                problems.append("%s: Primary missing or not a boolean" % path)
            services[path] = {"path": path, "uuid": str(p.get("UUID")), "primary": bool(p.get("Primary")),
                              "characteristics": []}
        if GATT_CHRC in interfaces:
            chrcs.append((path, interfaces[GATT_CHRC]))
    for path, p in sorted(chrcs):
        flags, service = p.get("Flags"), p.get("Service")
        if not valid_uuid(p.get("UUID")):
            problems.append("%s: UUID missing or malformed" % path)
        if not isinstance(service, dbus.ObjectPath) or str(service) not in services:
            problems.append("%s: Service is not a service of this application" % path)
            continue
        if not isinstance(flags, dbus.Array) or flags.signature != "s" or not flags \
                or any(str(f) not in CHRC_FLAGS for f in flags):
            problems.append("%s: Flags missing or invalid" % path)
            continue
        services[str(service)]["characteristics"].append(
            {"path": path, "uuid": str(p["UUID"]), "flags": [str(f) for f in flags]})
    if not services:
        problems.append("no service")
    return list(services.values()), problems


def check_advertisement(props):
    problems = []
    if props.get("Type") not in ("broadcast", "peripheral") or not isinstance(props.get("Type"), dbus.String):
        problems.append("Type missing or invalid")
    if "ServiceUUIDs" in props:
        u = props["ServiceUUIDs"]
        if not isinstance(u, dbus.Array) or u.signature != "s" or not all(valid_uuid(x) for x in u):
            problems.append("ServiceUUIDs invalid")
    if "LocalName" in props and not isinstance(props["LocalName"], dbus.String):
        problems.append("LocalName not a string")
    for key in ("Discoverable", "IncludeTxPower"):
        if key in props and not isinstance(props[key], dbus.Boolean):
            problems.append("%s not a boolean" % key)
    return problems


class Model:
    """What survives a bluetoothd restart: the hardware and the test's settings."""

    def __init__(self):
        self.address = os.environ.get("FAKE_BLUEZ_ADAPTER_ADDRESS", "00:1A:7D:DA:71:13")
        self.adapter_present = True
        self.low_energy = True                      # GattManager1 and LEAdvertisingManager1 offered
        self.powered = True
        self.devices = collections.OrderedDict()   # path -> RemoteDevice
        # How the central's side answers a pairing: "accept", "decline", "cancel" (the link
        # drops or SMP times out) or "hold" (no answer until CancelPairing or a disconnect),
        # after pair_delay_ms.
        self.pair_outcome = "accept"
        self.pair_delay_ms = 0
        self.pairs = []                             # device paths Pair was called on, in order
        self.removed = []                           # device paths removed with RemoveDevice
        self.lookup_delay_ms = 0                    # Device1 property reads answered this late
        self.lookups_pending = 0
        self.deny = False
        self.fail_next = {}                         # method -> (error name, message)
        self.hold = False
        self.held = []
        self.calls = collections.Counter()
        self.client = None                          # unique name of the last registering program
        self.results = {}
        self.next_id = 1


class RemoteDevice:
    """A remote as the controller knows it; survives a bluetoothd restart only when bonded."""

    def __init__(self, address, kind):
        self.address, self.kind = address.upper(), kind
        self.connected, self.paired, self.bonded = True, False, False
        self.identity = None                        # (address, type) it hands over when it bonds
        self.overrides, self.hidden = {}, set()     # Device1 properties set or withheld by the test

    def properties(self):
        props = {"Address": self.address, "AddressType": self.kind, "Adapter": dbus.ObjectPath(ADAPTER_PATH),
                 "Alias": self.address.replace(":", "-"), "Connected": dbus.Boolean(self.connected),
                 "Paired": dbus.Boolean(self.paired), "Bonded": dbus.Boolean(self.bonded),
                 "Trusted": dbus.Boolean(False)}
        props.update(self.overrides)
        return {k: v for k, v in props.items() if k not in self.hidden}


class PropertyObject(dbus.service.Object):
    """org.freedesktop.DBus.Properties read access over what interfaces() returns."""

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def changed(self, interface, props):
        self.PropertiesChanged(interface, props, dbus.Array([], signature="s"))

    def read(self, interface, name=None):
        self.daemon.guard()
        if interface not in self.interfaces():
            raise error("org.freedesktop.DBus.Error.InvalidArgs", interface)
        props = self.interfaces()[interface]
        if name is None:
            return props
        if name not in props:
            raise error("org.freedesktop.DBus.Error.InvalidArgs", name)
        return props[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.read(interface)

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.read(interface, name)


class Adapter(PropertyObject):
    def __init__(self, daemon):
        self.daemon, self.model = daemon, daemon.model
        self.low_energy = self.model.low_energy
        super().__init__(daemon.conn, ADAPTER_PATH)

    def interfaces(self):
        m = self.model
        interfaces = {
            ADAPTER: {"Address": m.address, "AddressType": "public", "Name": "fake", "Alias": "fake",
                      "Powered": dbus.Boolean(m.powered), "Discoverable": dbus.Boolean(False),
                      "Discovering": dbus.Boolean(False)},
        }
        if self.low_energy:
            interfaces[GATT_MANAGER] = {}
            interfaces[ADV_MANAGER] = {"ActiveInstances": dbus.Byte(len(self.daemon.ads)),
                                       "SupportedInstances": dbus.Byte(5),
                                       "SupportedIncludes": dbus.Array(["tx-power", "local-name"], signature="s")}
        return interfaces

    @dbus.service.method(PROPS, in_signature="ssv")
    def Set(self, interface, name, value):
        self.daemon.guard()
        if interface != ADAPTER or name != "Powered":
            raise error("org.freedesktop.DBus.Error.PropertyReadOnly", name)
        self.daemon.fake.SetPowered(value)

    @dbus.service.method(ADAPTER, in_signature="o")
    def RemoveDevice(self, path):
        self.daemon.guard()
        self.model.calls["RemoveDevice"] += 1
        if str(path) not in self.daemon.devices:
            raise error("org.bluez.Error.DoesNotExist", "Does Not Exist")
        self.model.removed.append(str(path))
        device = self.daemon.devices[str(path)]
        if device.pending:
            device.settle("org.bluez.Error.AuthenticationCanceled", "Authentication Canceled")
        self.model.devices.pop(str(path), None)
        self.daemon.drop_device(str(path))

    @dbus.service.method(GATT_MANAGER, in_signature="oa{sv}", sender_keyword="sender",
                         async_callbacks=("ok", "err"))
    def RegisterApplication(self, path, options, sender=None, ok=None, err=None):
        self.daemon.register(self.daemon.apps, "RegisterApplication", sender, path, ok, err,
                             self.daemon.read_application)

    @dbus.service.method(GATT_MANAGER, in_signature="o", sender_keyword="sender")
    def UnregisterApplication(self, path, sender=None):
        self.daemon.unregister(self.daemon.apps, "UnregisterApplication", sender, path)

    @dbus.service.method(ADV_MANAGER, in_signature="oa{sv}", sender_keyword="sender",
                         async_callbacks=("ok", "err"))
    def RegisterAdvertisement(self, path, options, sender=None, ok=None, err=None):
        self.daemon.register(self.daemon.ads, "RegisterAdvertisement", sender, path, ok, err,
                             self.daemon.read_advertisement)

    @dbus.service.method(ADV_MANAGER, in_signature="o", sender_keyword="sender")
    def UnregisterAdvertisement(self, path, sender=None):
        self.daemon.unregister(self.daemon.ads, "UnregisterAdvertisement", sender, path)


class Device(PropertyObject):
    def __init__(self, daemon, path):
        self.daemon, self.path = daemon, path
        self.pending = None                         # (ok, err) of a Pair under way
        super().__init__(daemon.conn, path)

    def remote(self):
        return self.daemon.model.devices[self.path]

    def interfaces(self):
        return {DEVICE: self.remote().properties()}

    @dbus.service.method(DEVICE, sender_keyword="sender", async_callbacks=("ok", "err"))
    def Pair(self, sender=None, ok=None, err=None):
        m, d, remote = self.daemon.model, self.daemon, self.remote()
        m.calls["Pair"] += 1
        m.pairs.append(self.path)
        try:
            self.daemon.guard()
        except dbus.exceptions.DBusException as e:
            return err(e)
        if self.pending:
            return err(error("org.bluez.Error.InProgress", "In Progress"))
        if remote.paired or remote.bonded:
            # LE: the kernel refuses, and bluetoothd marks the device temporary, so the bond
            # would go at the next disconnect.
            m.calls["PairOnBonded"] += 1
            return err(error("org.bluez.Error.AuthenticationFailed", "Authentication Failed"))
        if not remote.connected:
            return err(error("org.bluez.Error.ConnectionAttemptFailed", "Page Timeout"))
        if not d.agents:
            # No agent anywhere: the adapter is not bondable.
            return err(error("org.bluez.Error.AuthenticationFailed", "Authentication Failed"))
        self.pending = (ok, err)
        outcome = m.pair_outcome
        if outcome == "hold":
            return

        def answer():
            if not self.pending:
                return False
            if outcome == "accept":
                self.bond()
            elif outcome == "decline":
                self.settle("org.bluez.Error.AuthenticationFailed", "Authentication Failed")
            else:
                self.settle("org.bluez.Error.AuthenticationCanceled", "Authentication Canceled")
            return False
        if m.pair_delay_ms:
            GLib.timeout_add(m.pair_delay_ms, answer)
        else:
            answer()

    @dbus.service.method(DEVICE)
    def CancelPairing(self):
        self.daemon.model.calls["CancelPairing"] += 1
        if not self.pending:
            raise error("org.bluez.Error.DoesNotExist", "Does Not Exist")
        self.settle("org.bluez.Error.AuthenticationCanceled", "Authentication Canceled")

    def bond(self):
        """The central handed over its identity: one PropertiesChanged on the same object, just
        before Pair returns; another object already under that identity is merged into this one."""
        remote, d = self.remote(), self.daemon
        if remote.identity:
            remote.address, remote.kind = remote.identity
            for path, other in list(d.model.devices.items()):
                if path != self.path and other.address == remote.address:
                    d.model.devices.pop(path)
                    if path in d.devices:
                        d.drop_device(path)
        remote.paired = remote.bonded = True
        self.changed(DEVICE, {"Address": remote.address, "AddressType": remote.kind,
                              "Paired": dbus.Boolean(True), "Bonded": dbus.Boolean(True)})
        ok, _ = self.pending
        self.pending = None
        ok()

    def settle(self, name, text):
        """A failed pairing: the answer, and the link is dropped."""
        _, err = self.pending
        self.pending = None
        err(error(name, text))
        self.disconnect()

    def disconnect(self):
        remote = self.remote()
        if remote.connected:
            remote.connected = False
            self.changed(DEVICE, {"Connected": dbus.Boolean(False)})
        if self.pending:
            self.settle("org.bluez.Error.AuthenticationCanceled", "Authentication Canceled")

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v", async_callbacks=("ok", "err"))
    def Get(self, interface, name, ok=None, err=None):
        self.read_late(interface, name, ok, err)

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}", async_callbacks=("ok", "err"))
    def GetAll(self, interface, ok=None, err=None):
        self.read_late(interface, None, ok, err)

    def read_late(self, interface, name, ok, err):
        """Device property reads, answered after the lookup delay."""
        try:
            value = self.read(interface, name)
        except dbus.exceptions.DBusException as e:
            err(e)
            return
        m = self.daemon.model
        if not m.lookup_delay_ms:
            ok(value)
            return
        m.lookups_pending += 1

        def later():
            m.lookups_pending -= 1
            try:
                ok(value)
            except Exception:   # this bluetoothd has stopped meanwhile
                pass
            return False
        GLib.timeout_add(m.lookup_delay_ms, later)


class Root(dbus.service.Object):
    def __init__(self, daemon):
        self.daemon = daemon
        super().__init__(daemon.conn, "/")

    @dbus.service.method(OM, out_signature="a{oa{sa{sv}}}")
    def GetManagedObjects(self):
        self.daemon.guard()
        d = self.daemon
        objects = {}
        if d.adapter:
            objects[ADAPTER_PATH] = d.adapter.interfaces()
            for path, device in d.devices.items():
                objects[path] = device.interfaces()
        return objects

    @dbus.service.signal(OM, signature="oa{sa{sv}}")
    def InterfacesAdded(self, path, interfaces):
        pass

    @dbus.service.signal(OM, signature="oas")
    def InterfacesRemoved(self, path, interfaces):
        pass


class AgentManager(dbus.service.Object):
    def __init__(self, daemon):
        self.daemon = daemon
        super().__init__(daemon.conn, "/org/bluez")

    @dbus.service.method(AGENT_MANAGER, in_signature="os", sender_keyword="sender")
    def RegisterAgent(self, path, capability, sender=None):
        d = self.daemon
        d.model.calls["RegisterAgent"] += 1
        d.guard()
        if str(capability) not in AGENT_CAPABILITIES:
            raise error("org.bluez.Error.InvalidArguments", "Invalid Arguments")
        if sender in d.agents:
            raise error("org.bluez.Error.AlreadyExists", "Already Exists")
        d.agents[sender] = {"owner": sender, "path": str(path), "capability": str(capability)}

    @dbus.service.method(AGENT_MANAGER, in_signature="o", sender_keyword="sender")
    def UnregisterAgent(self, path, sender=None):
        d = self.daemon
        d.model.calls["UnregisterAgent"] += 1
        agent = d.agents.get(sender)
        if not agent or agent["path"] != str(path):
            raise error("org.bluez.Error.DoesNotExist", "Does Not Exist")
        del d.agents[sender]

    @dbus.service.method(AGENT_MANAGER, in_signature="o", sender_keyword="sender")
    def RequestDefaultAgent(self, path, sender=None):
        d = self.daemon
        d.model.calls["RequestDefaultAgent"] += 1
        agent = d.agents.get(sender)
        if not agent or agent["path"] != str(path):
            raise error("org.bluez.Error.DoesNotExist", "Does Not Exist")


class Daemon:
    """One run of bluetoothd: its own connection, objects and registrations."""

    def __init__(self, fake, address):
        self.fake, self.model = fake, fake.model
        self.conn = dbus.bus.BusConnection(address)
        self.apps, self.ads = {}, {}    # (owner, path) -> registration
        self.agents = {}                # owner -> agent registration
        self.root = Root(self)
        self.agent_manager = AgentManager(self)
        self.adapter, self.devices = None, {}
        if self.model.adapter_present:
            self.export_adapter(announce=False)
        self.conn.request_name(BLUEZ, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)

    def guard(self):
        if self.model.deny:
            raise error("org.freedesktop.DBus.Error.AccessDenied",
                        "Rejected send message: the policy does not allow this")

    def export_adapter(self, announce=True):
        self.adapter = Adapter(self)
        if announce:
            self.root.InterfacesAdded(dbus.ObjectPath(ADAPTER_PATH), self.adapter.interfaces())
        for path in self.model.devices:
            self.export_device(path, announce)

    def export_device(self, path, announce=True):
        self.devices[path] = Device(self, path)
        if announce:
            self.root.InterfacesAdded(dbus.ObjectPath(path), self.devices[path].interfaces())

    def drop_adapter(self):
        for path in list(self.devices):
            self.drop_device(path)
        self.root.InterfacesRemoved(dbus.ObjectPath(ADAPTER_PATH), list(self.adapter.interfaces()))
        self.adapter.remove_from_connection()
        self.adapter = None
        self.forget_registrations("Adapter removed")

    def drop_device(self, path):
        device = self.devices.pop(path)
        if device.pending:
            device.settle("org.bluez.Error.AuthenticationCanceled", "Authentication Canceled")
        self.root.InterfacesRemoved(dbus.ObjectPath(path), [DEVICE])
        device.remove_from_connection()

    def forget_registrations(self, why):
        # Registered advertisements are told with Release; pending registrations fail.
        for table in (self.apps, self.ads):
            for reg in list(table.values()):
                if reg["state"] == "pending":
                    reg["err"](error("org.bluez.Error.Failed", why))
                elif table is self.ads:
                    self.conn.call_async(reg["owner"], reg["path"], ADVERTISEMENT, "Release", "", (),
                                         reply_handler=lambda *a: None, error_handler=lambda e: None)
            table.clear()

    def stop(self):
        self.forget_registrations("bluetoothd is stopping")
        self.conn.flush()
        self.conn.release_name(BLUEZ)
        for obj in [self.root, self.adapter, self.agent_manager] + list(self.devices.values()):
            if obj:
                obj.remove_from_connection()
        self.conn.close()

    def register(self, table, method, sender, path, ok, err, read):
        m = self.model
        m.calls[method] += 1
        m.client = sender
        try:
            self.guard()
        except dbus.exceptions.DBusException as e:
            return err(e)
        if method in m.fail_next:
            name, text = m.fail_next.pop(method)
            return err(error(name, text))
        key = (sender, str(path))
        if key in table:
            return err(error("org.bluez.Error.AlreadyExists", "Already Exists"))
        reg = {"owner": sender, "path": str(path), "state": "pending", "ok": ok, "err": err}
        table[key] = reg
        # As bluetoothd does, a client that leaves the bus takes its registrations with it.
        def gone(owner, table=table, key=key, reg=reg):
            if not owner and table.get(key) is reg:
                del table[key]
        reg["watch"] = self.conn.watch_name_owner(sender, gone)
        if m.hold:
            m.held.append(lambda: read(table, key, reg))
        else:
            read(table, key, reg)

    def unregister(self, table, method, sender, path):
        self.model.calls[method] += 1
        self.guard()
        reg = table.pop((sender, str(path)), None)
        if reg is None:
            raise error("org.bluez.Error.DoesNotExist", "Does Not Exist")
        if reg["state"] == "pending":
            reg["err"](error("org.bluez.Error.Failed", "Failed to register"))

    def settle(self, table, key, reg, problems, what):
        if table.get(key) is not reg:
            return                      # withdrawn or forgotten meanwhile; already answered
        if problems:
            del table[key]
            print("rejected", what, reg["path"], problems, file=sys.stderr, flush=True)
            reg["err"](error("org.bluez.Error.Failed", "No valid external GATT objects found"
                             if table is self.apps else "Failed to parse advertisement"))
            return
        reg["state"] = "registered"
        reg["ok"]()

    def read_application(self, table, key, reg):
        def done(objects):
            reg["services"], problems = check_application(reg["path"], objects)
            self.settle(table, key, reg, problems, "application")

        self.conn.call_async(reg["owner"], reg["path"], OM, "GetManagedObjects", "", (),
                             reply_handler=done,
                             error_handler=lambda e: self.settle(table, key, reg, [str(e)], "application"))

    def read_advertisement(self, table, key, reg):
        def done(props):
            reg["properties"] = plain(props)
            self.settle(table, key, reg, check_advertisement(props), "advertisement")

        # bluetoothd's client first asks for an object tree there and does without one.
        self.conn.call_async(reg["owner"], reg["path"], OM, "GetManagedObjects", "", (),
                             reply_handler=lambda *a: None, error_handler=lambda e: None)
        self.conn.call_async(reg["owner"], reg["path"], PROPS, "GetAll", "s", (ADVERTISEMENT,),
                             reply_handler=done,
                             error_handler=lambda e: self.settle(table, key, reg, [str(e)], "advertisement"))


class Fake(dbus.service.Object):
    def __init__(self, address):
        self.address = address
        self.model = Model()
        self.control = dbus.bus.BusConnection(address)
        super().__init__(self.control, "/")
        self.control.request_name(CONTROL, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
        self.daemon = Daemon(self, address)

    # ---- outcomes of calls into the program ----

    def track(self, conn, destination, path, interface, method, signature, args):
        call_id = self.model.next_id
        self.model.next_id += 1
        self.model.results[call_id] = None

        # CLOCK_MONOTONIC in ns, so a benchmark in another process can time from the call.
        sent = time.monotonic_ns()

        def ok(*reply):
            self.model.results[call_id] = {"ok": True, "reply": plain(list(reply)), "sent_ns": sent,
                                           "answered_ns": time.monotonic_ns()}

        def failed(e):
            self.model.results[call_id] = {"ok": False, "error": e.get_dbus_name(), "message": e.get_dbus_message(),
                                           "sent_ns": sent, "answered_ns": time.monotonic_ns()}

        conn.call_async(destination, path, interface, method, signature, args,
                        reply_handler=ok, error_handler=failed, byte_arrays=True)
        return dbus.UInt32(call_id)

    def characteristic(self, uuid, flags):
        for reg in self.daemon.apps.values():
            if reg["state"] != "registered":
                continue
            for service in reg["services"]:
                for c in service["characteristics"]:
                    if c["uuid"].lower() == uuid.lower():
                        if not set(flags) & set(c["flags"]):
                            raise error("test.Error", "bluetoothd would not %s %s" % ("/".join(flags), uuid))
                        return reg["owner"], c["path"]
        raise error("test.Error", "no registered characteristic " + uuid)

    @staticmethod
    def options(device, offset=0):
        o = {"device": dbus.ObjectPath(device), "link": "LE", "mtu": dbus.UInt16(517)}
        if offset:
            o["offset"] = dbus.UInt16(offset)
        return dbus.Dictionary(o, signature="sv")

    # ---- the control interface ----

    @dbus.service.method(CONTROL, in_signature="soay", out_signature="u", byte_arrays=True)
    def Write(self, uuid, device, value):
        owner, path = self.characteristic(uuid, ["write", "write-without-response"])
        return self.track(self.daemon.conn, owner, path, GATT_CHRC, "WriteValue", "aya{sv}",
                          (dbus.ByteArray(value), self.options(device)))

    @dbus.service.method(CONTROL, in_signature="ss", out_signature="au")
    def WriteMany(self, uuid, writes_json):
        """Back-to-back writes, given as JSON [[device path, [byte, ...]], ...]."""
        return dbus.Array([self.Write(uuid, dbus.ObjectPath(device), bytes(value))
                           for device, value in json.loads(writes_json)], signature="u")

    @dbus.service.method(CONTROL, in_signature="soq", out_signature="u")
    def Read(self, uuid, device, offset):
        owner, path = self.characteristic(uuid, ["read"])
        return self.track(self.daemon.conn, owner, path, GATT_CHRC, "ReadValue", "a{sv}",
                          (self.options(device, offset),))

    @dbus.service.method(CONTROL, in_signature="sssssb", out_signature="u")
    def Call(self, path, interface, method, signature, args_json, foreign):
        """Any call to the program, as bluetoothd or (foreign) from an unrelated connection."""
        if not self.model.client:
            raise error("test.Error", "no program has registered yet")
        conn = self.control if foreign else self.daemon.conn
        return self.track(conn, self.model.client, path, interface, method, signature,
                          tuple(from_json(a) for a in json.loads(args_json)))

    @dbus.service.method(CONTROL, in_signature="u", out_signature="s")
    def Result(self, call_id):
        r = self.model.results.get(int(call_id))
        return "" if r is None else json.dumps(r)

    @dbus.service.method(CONTROL, out_signature="s")
    def Registrations(self):
        d = self.daemon or collections.namedtuple("Gone", "apps ads")({}, {})
        return json.dumps({
            "apps": [{"owner": r["owner"], "path": r["path"], "services": r["services"]}
                     for r in d.apps.values() if r["state"] == "registered"],
            "ads": [{"owner": r["owner"], "path": r["path"], "properties": r["properties"]}
                    for r in d.ads.values() if r["state"] == "registered"],
            "pending": sum(r["state"] == "pending" for t in (d.apps, d.ads) for r in t.values()),
            "calls": dict(self.model.calls),
            "lookups": self.model.lookups_pending,
            "agents": list(d.agents.values()) if self.daemon else [],
            "pairs": self.model.pairs,
            "removed": self.model.removed,
            "devices": {path: {"address": r.address, "type": r.kind, "connected": r.connected,
                               "paired": r.paired, "bonded": r.bonded}
                        for path, r in self.model.devices.items()},
        })

    @dbus.service.method(CONTROL, in_signature="ss", out_signature="o")
    def AddDevice(self, address, address_type):
        """A remote connects: a new object, or the one already there under that address."""
        path = "%s/dev_%s" % (ADAPTER_PATH, address.upper().replace(":", "_"))
        if path in self.model.devices:
            self.Reconnect(path)
            return dbus.ObjectPath(path)
        self.model.devices[path] = RemoteDevice(address, address_type)
        if self.daemon.adapter:
            self.daemon.export_device(path)
        return dbus.ObjectPath(path)

    @dbus.service.method(CONTROL, in_signature="oss")
    def SetIdentity(self, path, address, address_type):
        """The identity address the remote hands over when it bonds."""
        self.model.devices[str(path)].identity = (str(address).upper(), str(address_type))

    @dbus.service.method(CONTROL, in_signature="su")
    def SetPairOutcome(self, outcome, delay_ms):
        if outcome not in ("accept", "decline", "cancel", "hold"):
            raise error("test.Error", "unknown outcome " + outcome)
        self.model.pair_outcome, self.model.pair_delay_ms = str(outcome), int(delay_ms)

    @dbus.service.method(CONTROL, in_signature="o")
    def Disconnect(self, path):
        """The link drops; a pairing under way fails."""
        self.daemon.devices[str(path)].disconnect()

    @dbus.service.method(CONTROL, in_signature="o")
    def Reconnect(self, path):
        """The remote connects again. A bonded one may come from any new private address: the
        kernel resolves it with the remote's key, so it is the same object under its identity."""
        remote = self.model.devices[str(path)]
        if not remote.connected:
            remote.connected = True
            self.daemon.devices[str(path)].changed(DEVICE, {"Connected": dbus.Boolean(True)})

    @dbus.service.method(CONTROL, in_signature="aou")
    def Flap(self, paths, rounds):
        """Each remote's link drops and comes back, rounds times over, in one call: a storm of
        the kind a crowd of devices in range can make, faster than a call per change."""
        for _ in range(int(rounds)):
            for path in paths:
                self.Disconnect(path)
                self.Reconnect(path)

    @dbus.service.method(CONTROL, in_signature="ss", out_signature="o")
    def AddUnannouncedDevice(self, address, address_type):
        """A device object that the program can only learn of by asking, as if its signal was missed."""
        path = "%s/dev_%s" % (ADAPTER_PATH, address.upper().replace(":", "_"))
        self.model.devices[path] = RemoteDevice(address, address_type)
        if self.daemon.adapter:
            self.daemon.export_device(path, announce=False)
        return dbus.ObjectPath(path)

    @dbus.service.method(CONTROL, in_signature="oa{sv}as", byte_arrays=True)
    def SetDeviceProperties(self, path, props, withheld):
        """Device1 properties as the test wants them, of any type (a name as bytes, say); withheld
        ones are left out. Announced as PropertiesChanged, with the withheld ones invalidated."""
        remote = self.model.devices[str(path)]
        remote.overrides.update({str(k): v for k, v in props.items()})
        remote.hidden.difference_update(str(k) for k in props)
        remote.hidden.update(str(k) for k in withheld)
        if str(path) in self.daemon.devices:
            self.daemon.devices[str(path)].PropertiesChanged(DEVICE, props, dbus.Array(withheld, signature="s"))

    @dbus.service.method(CONTROL, in_signature="b")
    def SetLowEnergy(self, supported):
        """Whether the adapter offers the LE peripheral role (GattManager1, LEAdvertisingManager1)."""
        self.model.low_energy = bool(supported)
        adapter = self.daemon.adapter
        if not adapter or adapter.low_energy == self.model.low_energy:
            return
        adapter.low_energy = self.model.low_energy
        path = dbus.ObjectPath(ADAPTER_PATH)
        if adapter.low_energy:
            interfaces = adapter.interfaces()
            self.daemon.root.InterfacesAdded(path, {k: interfaces[k] for k in (GATT_MANAGER, ADV_MANAGER)})
        else:
            self.daemon.forget_registrations("LE role gone")
            self.daemon.root.InterfacesRemoved(path, [GATT_MANAGER, ADV_MANAGER])

    @dbus.service.method(CONTROL, in_signature="u")
    def SetLookupDelay(self, ms):
        self.model.lookup_delay_ms = int(ms)

    @dbus.service.method(CONTROL, in_signature="o")
    def RemoveDevice(self, path):
        self.model.devices.pop(str(path), None)
        if str(path) in self.daemon.devices:
            self.daemon.drop_device(str(path))

    @dbus.service.method(CONTROL, in_signature="b")
    def SetPowered(self, powered):
        self.model.powered = bool(powered)
        if self.daemon.adapter:
            self.daemon.adapter.PropertiesChanged(ADAPTER, {"Powered": dbus.Boolean(self.model.powered)},
                                                  dbus.Array([], signature="s"))

    @dbus.service.method(CONTROL)
    def RemoveAdapter(self):
        self.model.adapter_present = False
        if self.daemon.adapter:
            self.daemon.drop_adapter()

    @dbus.service.method(CONTROL)
    def AddAdapter(self):
        self.model.adapter_present = True
        if not self.daemon.adapter:
            self.daemon.export_adapter()

    @dbus.service.method(CONTROL)
    def Stop(self):
        """bluetoothd exits: org.bluez goes away with everything registered."""
        if self.daemon:
            self.daemon.stop()
            self.daemon = None

    @dbus.service.method(CONTROL)
    def Start(self):
        """bluetoothd starts afresh, under a new unique name."""
        if not self.daemon:
            self.daemon = Daemon(self, self.address)

    @dbus.service.method(CONTROL)
    def Restart(self):
        self.Stop()
        self.Start()

    @dbus.service.method(CONTROL, in_signature="sss")
    def FailNext(self, method, name, message):
        self.model.fail_next[str(method)] = (str(name), str(message))

    @dbus.service.method(CONTROL, in_signature="b")
    def SetDenyAccess(self, deny):
        self.model.deny = bool(deny)

    @dbus.service.method(CONTROL, in_signature="b")
    def HoldRegistrations(self, hold):
        """While held, registrations stay pending before bluetoothd reads the program's objects."""
        self.model.hold = bool(hold)
        if not hold:
            held, self.model.held = self.model.held, []
            for go in held:
                go()


def main():
    serve("DBUS_SYSTEM_BUS_ADDRESS", Fake)


if __name__ == "__main__":
    main()
