#!/usr/bin/python3
"""A pointer for a compositor without input devices: a virtual pointer
(zwlr_virtual_pointer_v1) spoken on the Wayland socket directly, so the rig needs no client
library. While it runs the seat has a pointer; each line on stdin is a command, answered with
one line once the compositor has handled it:

  click X Y     press and release the left button at X,Y of the layout (whole pixels)
  move X Y      move there only

usage: pointer.py WIDTH HEIGHT   (the layout's size; WAYLAND_DISPLAY, XDG_RUNTIME_DIR set)
"""
import os
import socket
import struct
import sys

BTN_LEFT = 0x110


class Wayland:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.next_id = 2            # 1 is wl_display
        self.buffer = b""

    def new_id(self):
        i, self.next_id = self.next_id, self.next_id + 1
        return i

    def send(self, obj, opcode, payload=b""):
        self.sock.sendall(struct.pack("<II", obj, ((8 + len(payload)) << 16) | opcode) + payload)

    @staticmethod
    def string(s):
        data = s.encode() + b"\0"
        return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)

    def event(self):
        while True:
            if len(self.buffer) >= 8:
                obj, word = struct.unpack_from("<II", self.buffer)
                size = word >> 16
                if len(self.buffer) >= size:
                    body, self.buffer = self.buffer[8:size], self.buffer[size:]
                    return obj, word & 0xFFFF, body
            chunk = self.sock.recv(65536)
            if not chunk:
                raise SystemExit("the compositor closed the connection")
            self.buffer += chunk

    def roundtrip(self, on_event=None):
        callback = self.new_id()
        self.send(1, 0, struct.pack("<I", callback))        # wl_display.sync
        while True:
            obj, opcode, body = self.event()
            if obj == callback:
                return
            if obj == 1 and opcode == 0:                     # wl_display.error
                raise SystemExit("wayland error: %r" % body)
            if on_event:
                on_event(obj, opcode, body)


def main():
    width, height = int(sys.argv[1]), int(sys.argv[2])
    wl = Wayland(os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ["WAYLAND_DISPLAY"]))
    registry = wl.new_id()
    wl.send(1, 1, struct.pack("<I", registry))               # wl_display.get_registry
    globals_ = {}

    def on_global(obj, opcode, body):
        if obj == registry and opcode == 0:
            name, length = struct.unpack_from("<II", body)
            interface = body[8:8 + length - 1].decode()
            version, = struct.unpack_from("<I", body, 8 + length + (-length % 4))
            globals_[interface] = (name, version)
    wl.roundtrip(on_global)
    if "zwlr_virtual_pointer_manager_v1" not in globals_ or "wl_seat" not in globals_:
        raise SystemExit("no virtual pointer manager or seat: %s" % sorted(globals_))

    def bind(interface, version):
        name, offered = globals_[interface]
        i = wl.new_id()
        wl.send(registry, 0, struct.pack("<I", name) + wl.string(interface)
                + struct.pack("<II", min(version, offered), i))
        return i
    seat = bind("wl_seat", 1)
    manager = bind("zwlr_virtual_pointer_manager_v1", 1)
    pointer = wl.new_id()
    wl.send(manager, 0, struct.pack("<II", seat, pointer))   # create_virtual_pointer
    wl.roundtrip()
    print("READY", flush=True)

    time = 0
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        time += 10
        x, y = int(words[1]), int(words[2])
        wl.send(pointer, 1, struct.pack("<IIIII", time, x, y, width, height))   # motion_absolute
        wl.send(pointer, 4, struct.pack("<I", time))                           # frame
        if words[0] == "click":
            for state in (1, 0):
                time += 10
                wl.send(pointer, 2, struct.pack("<III", time, BTN_LEFT, state))  # button
                wl.send(pointer, 4, struct.pack("<I", time))
        wl.roundtrip()
        print("ok", flush=True)


if __name__ == "__main__":
    main()
