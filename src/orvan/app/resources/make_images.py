#!/usr/bin/env python3
"""Writes the splash picture and the window icon (standard library only).

Run from this folder: python3 make_images.py. The outputs are committed; rerun only to
change the artwork.
"""
import math
import struct
import zlib

NAVY_TOP = (24, 30, 52)
NAVY_BOTTOM = (10, 12, 24)
ACCENT = (90, 140, 200)


def spiral_weight(x, y, cx, cy, a, turns, width):
    """Intensity 0..1 of an Archimedean spiral r = a * theta around (cx, cy)."""
    dx, dy = x - cx, y - cy
    r = math.hypot(dx, dy)
    if r > a * 2 * math.pi * turns:
        return 0.0
    theta = math.atan2(dy, dx) % (2 * math.pi)
    # Distance (in px) to the nearest winding through this direction.
    k = round((r / a - theta) / (2 * math.pi))
    best = min(abs(r - a * (theta + 2 * math.pi * j)) for j in (k - 1, k, k + 1) if j >= 0)
    return max(0.0, 1.0 - best / width)


def mix(c1, c2, t):
    return tuple(round(c1[i] + (c2[i] - c1[i]) * t) for i in range(3))


def splash(w, h):
    rows = []
    cx, cy = w * 0.72, h * 0.48
    for y in range(h):
        base = mix(NAVY_TOP, NAVY_BOTTOM, y / (h - 1))
        row = bytearray([0])  # PNG filter type: none
        for x in range(w):
            s = spiral_weight(x, y, cx, cy, 9.0, 3.2, 2.2) * 0.35
            row += bytes(mix(base, ACCENT, s))
        rows.append(bytes(row))
    return rows


def png(path, w, h, rows):
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def icon_bitmap(size):
    """BGRA rows bottom-up plus an all-zero AND mask, as an ICO entry wants."""
    pixels = bytearray()
    c = (size - 1) / 2
    for y in reversed(range(size)):
        for x in range(size):
            d = math.hypot(x - c, y - c)
            if d > size / 2:
                pixels += bytes((0, 0, 0, 0))
                continue
            s = spiral_weight(x, y, c, c, size / 18.0, 2.6, 1.1)
            r, g, b = mix(NAVY_TOP, (255, 255, 255), s)
            pixels += bytes((b, g, r, 255))
    mask_row = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(pixels) + mask_row * size, 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask_row * size)


def ico(path, sizes):
    images = [icon_bitmap(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, img in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    png("splashscreen.png", 600, 400, splash(600, 400))
    ico("icon.ico", [16, 32, 48])
