#!/usr/bin/env bash
# The icons in icons/ are exactly what scripts/make-icons.py draws: regenerates
# them twice into a scratch folder and compares every file byte for byte, then
# checks what the checked-in files hold.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

python3 "$root/scripts/make-icons.py" "$scratch/first"
python3 "$root/scripts/make-icons.py" "$scratch/second"
diff -r "$scratch/first" "$scratch/second"
diff -r "$scratch/first" "$root/icons"

# What the files hold: sizes, transparent corners, the background fill, the
# accent-coloured chain, and the desktop entry's keys.
python3 - "$root/icons" <<'PY'
import struct, sys, zlib

def pixels(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert (depth, colour, interlace) == (8, 6, 0), f"{path}: not 8-bit RGBA"
    raw = zlib.decompress(idat)
    stride = width * 4 + 1
    rows = [raw[r * stride:(r + 1) * stride] for r in range(height)]
    assert all(row[0] == 0 for row in rows), f"{path}: unexpected row filter"
    return width, height, [[tuple(row[1 + 4 * x:5 + 4 * x]) for x in range(width)] for row in rows]

for name, side in [("tray-icon.png", 32), ("32x32.png", 32), ("128x128.png", 128),
                   ("256x256.png", 256), ("128x128@2x.png", 256)]:
    width, height, px = pixels(f"{sys.argv[1]}/{name}")
    assert (width, height) == (side, side), f"{name}: {width}x{height}"
    for x, y in [(0, 0), (side - 1, 0), (0, side - 1), (side - 1, side - 1)]:
        assert px[y][x][3] == 0, f"{name}: corner {x},{y} is not transparent"
    edge = side // 2
    assert px[0][edge] == (0x0D, 0x11, 0x17, 255), f"{name}: no background fill at the top edge"
    ink = sum(1 for row in px for p in row if p[:3] == (0x58, 0xA6, 0xFF))
    assert 0.08 < ink / side ** 2 < 0.35, f"{name}: the chain covers {ink / side ** 2:.0%}"

entry = open(f"{sys.argv[1]}/corvane.desktop").read().splitlines()
assert entry[0] == "[Desktop Entry]", entry
for line in ["Name=Corvane", "Comment=Corvane Desktop App", "Exec=corvane-app", "Icon=corvane",
             "Type=Application", "Categories=Utility;", "StartupNotify=false"]:
    assert line in entry, f"corvane.desktop lacks {line}"
PY
echo "icons/ matches scripts/make-icons.py ($(ls "$scratch/first" | wc -l) files)"
