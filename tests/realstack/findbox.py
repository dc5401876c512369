#!/usr/bin/env python3
"""Finds the check boxes in a window of Xvfb's frame buffer (an XWD image), as a person finds
them by looking: the small squares at the left edge of the window's content, top to bottom.
Prints "X Y" of the Nth one's centre relative to the window, or nothing when there is none.
   usage: findbox.py FRAMEBUFFER.xwd WIN_X WIN_Y WIN_W WIN_H N"""
import struct
import sys


def load(path):
    data = open(path, "rb").read()
    for end in (">", "<"):  # the header is written in the server's byte order
        h = struct.unpack(end + "25I", data[:100])
        if h[1] == 7:
            break
    else:
        sys.exit(f"{path}: not an XWD image")
    header_size, width, height, byte_order, bpp, bpl, red_mask, ncolors = h[0], h[4], h[5], h[7], h[11], h[12], h[14], h[19]
    if bpp != 32:
        sys.exit(f"{path}: unsupported pixel layout (bpp={bpp})")
    pixels = data[header_size + 12 * ncolors:][: bpl * height]
    order = [2, 1, 0] if (byte_order == 0) == (red_mask == 0xFF0000) else [1, 2, 3]

    def luma(x, y):
        o = y * bpl + x * 4
        r, g, b = pixels[o + order[0]], pixels[o + order[1]], pixels[o + order[2]]
        return (299 * r + 587 * g + 114 * b) // 1000
    return width, height, luma


def main(path, wx, wy, ww, wh, n):
    width, height, luma = load(path)
    x0, x1 = wx + 6, wx + 40   # a box sits in the content's left margin, never wider than ~16 px
    dark = lambda x, y: luma(x, y) < 190
    edges = []  # rows holding a short dark run that starts and ends inside the margin
    for y in range(wy, min(wy + wh, height)):
        x = x0
        while x < x1:
            if dark(x, y):
                start = x
                while x < x1 + 20 and dark(x, y):
                    x += 1
                if 10 <= x - start <= 18 and x < x1:
                    edges.append((y, start, x))
                    break
            x += 1
    boxes = []  # a top edge, and a bottom edge of the same span 10-18 rows lower
    used = set()
    for i, (y, a, b) in enumerate(edges):
        if i in used:
            continue
        for j in range(i + 1, len(edges)):
            y2, a2, b2 = edges[j]
            if y2 - y > 18:
                break
            side = lambda c: sum(dark(c, k) for k in range(y + 1, y2)) >= (y2 - y - 1) * 4 // 5
            if y2 - y >= 10 and abs(a2 - a) <= 1 and abs(b2 - b) <= 1 and (side(a - 1) or side(a)):
                boxes.append(((a + b) // 2 - wx, (y + y2) // 2 - wy))
                used.add(j)
                break
    if len(boxes) >= n:
        print(*boxes[n - 1])


if __name__ == "__main__":
    main(sys.argv[1], *map(int, sys.argv[2:7]))
