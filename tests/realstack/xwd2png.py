#!/usr/bin/env python3
"""Converts the frame buffer that Xvfb -fbdir keeps (an XWD image) to PNG, so screenshots
need no image tools in the guest.   usage: xwd2png.py IN.xwd OUT.png"""
import struct
import sys
import zlib


def main(src, dst):
    data = open(src, "rb").read()
    for end in (">", "<"):  # the header is written in the server's byte order
        h = struct.unpack(end + "25I", data[:100])
        if h[1] == 7:  # XWD file version
            break
    else:
        sys.exit(f"{src}: not an XWD image")
    (header_size, _, _, depth, width, height, _, byte_order, _, _, _, bpp, bpl,
     _, red_mask, _, _, _, _, ncolors) = h[:20]
    if bpp != 32 or red_mask not in (0xFF0000, 0x0000FF):
        sys.exit(f"{src}: unsupported pixel layout (bpp={bpp}, depth={depth}, red={red_mask:#x})")
    pixels = data[header_size + 12 * ncolors:][: bpl * height]
    # A 32-bit pixel in LSB order is B,G,R,X when red is the high byte.
    order = [2, 1, 0] if (byte_order == 0) == (red_mask == 0xFF0000) else [1, 2, 3]
    rows = []
    for y in range(height):
        line = pixels[y * bpl: y * bpl + width * 4]
        rgb = bytearray(width * 3)
        for i, off in enumerate(order):
            rgb[i::3] = line[off::4]
        rows.append(b"\0" + bytes(rgb))
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))
    open(dst, "wb").write(png)


if __name__ == "__main__":
    main(*sys.argv[1:3])
