#!/usr/bin/env python3
"""Draws Corvane's icons from geometry and writes them as PNG files.

The picture is a square with rounded, transparent corners, filled with the
page's background colour (#0d1117), bearing a chain link in the page's accent
colour (#58a6ff). Every edge is antialiased from its signed distance, so each
size is drawn from the same shapes rather than scaled from another picture.

Usage: make-icons.py [OUTPUT_DIR]   (default: the repository's icons/ folder)

Only the standard library is used (zlib and struct for the PNG container),
and the output is the same bytes on every run: no time stamps, no randomness,
and no arithmetic beyond +, -, *, / and sqrt, which IEEE 754 rounds exactly.
"""

import math
import os
import struct
import sys
import zlib

BACKGROUND = (0x0D, 0x11, 0x17)
ACCENT = (0x58, 0xA6, 0xFF)

# The shapes, in units of the icon's side (0..1, origin top left).
CORNER_RADIUS = 0.1875          # 6 px at 32 px
LINK_HALF_LENGTH = 0.075        # half the straight part of one link
LINK_OFFSET = 0.14              # distance of each link's centre from the icon's centre
LINK_RADIUS = 0.125             # from a link's spine to the middle of its stroke
LINK_STROKE = 0.085             # stroke width
LINK_GAP = 0.03                 # background left around a link where it passes over the other
HALF_SQRT2 = math.sqrt(0.5)

# (file name, side in pixels)
PICTURES = [
    ("tray-icon.png", 32),
    ("32x32.png", 32),
    ("128x128.png", 128),
    ("256x256.png", 256),
    ("128x128@2x.png", 256),
]

DESKTOP_ENTRY = """[Desktop Entry]
Type=Application
Name=Corvane
Comment=Corvane Desktop App
Exec=corvane-app
Icon=corvane
Categories=Utility;
StartupNotify=false
"""


def rounded_square_distance(x, y):
    """Signed distance to the icon's outline (negative inside)."""
    qx = abs(x - 0.5) - (0.5 - CORNER_RADIUS)
    qy = abs(y - 0.5) - (0.5 - CORNER_RADIUS)
    outside = math.sqrt(max(qx, 0.0) ** 2 + max(qy, 0.0) ** 2)
    return outside + min(max(qx, qy), 0.0) - CORNER_RADIUS


def link_distance(u, v, centre):
    """Signed distance to the stroke of one link: a stadium outline along u."""
    du = abs(u - centre) - LINK_HALF_LENGTH
    to_spine = math.sqrt(max(du, 0.0) ** 2 + v * v)
    return abs(to_spine - LINK_RADIUS) - LINK_STROKE / 2


def glyph_ink(x, y, pixel):
    """Coverage of the chain: two links on the rising diagonal, each passing over
    the other at one of their two crossings, so that they read as interlocked."""
    px, py = x - 0.5, y - 0.5
    u = (px - py) * HALF_SQRT2   # along the diagonal, towards the top right
    v = (px + py) * HALF_SQRT2   # across it
    lower = link_distance(u, v, -LINK_OFFSET)
    upper = link_distance(u, v, LINK_OFFSET)
    over, under = (lower, upper) if v < 0 else (upper, lower)
    top = coverage(over, pixel)
    cut = coverage(over - LINK_GAP, pixel)
    return max(top, coverage(under, pixel) * (1.0 - cut))


def coverage(distance, pixel):
    """Share of a pixel covered by a shape, from the signed distance at its centre."""
    return min(max(0.5 - distance / pixel, 0.0), 1.0)


def render(side):
    """RGBA rows, straight (not premultiplied) alpha."""
    pixel = 1.0 / side
    rows = []
    for j in range(side):
        row = bytearray()
        y = (j + 0.5) * pixel
        for i in range(side):
            x = (i + 0.5) * pixel
            alpha = coverage(rounded_square_distance(x, y), pixel)
            ink = glyph_ink(x, y, pixel)
            for bg, fg in zip(BACKGROUND, ACCENT):
                row.append(int(round(bg + (fg - bg) * ink)))
            row.append(int(round(255 * alpha)))
        rows.append(bytes(row))
    return rows


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def encode_png(side, rows):
    header = struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    raw = b"".join(b"\x00" + row for row in rows)                 # filter type None
    return (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(raw, 9))
            + png_chunk(b"IEND", b""))


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    if len(argv) > 2:
        sys.stderr.write("usage: make-icons.py [OUTPUT_DIR]\n")
        return 2
    here = os.path.dirname(os.path.abspath(__file__))
    out = argv[1] if len(argv) == 2 else os.path.join(here, os.pardir, "icons")
    os.makedirs(out, exist_ok=True)
    drawn = {}
    for name, side in PICTURES:
        if side not in drawn:
            drawn[side] = encode_png(side, render(side))
        write_file(os.path.join(out, name), drawn[side])
    write_file(os.path.join(out, "corvane.desktop"), DESKTOP_ENTRY.encode("ascii"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
