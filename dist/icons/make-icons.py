#!/usr/bin/env python3
"""Draws tovali-wenku.svg's shapes as PNG files of the usual sizes, with no library but zlib:
a circle with a gradient from top left to bottom right, a yellow ring, a yellow "T"."""
import struct
import sys
import zlib
from pathlib import Path

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
TOP, BOTTOM, YELLOW = (0x58, 0xC4, 0x48), (0x14, 0x6E, 0x10), (0xFF, 0xEC, 0x40)
# The SVG's shapes on its 256 grid.
CENTRE, RADIUS, RING = 128.0, 120.0, 10.0
BARS = ((62, 58, 194, 92), (110, 92, 146, 204))
SAMPLES = 4


def colour_at(x, y):
    """RGBA of one point of the 256 grid."""
    d = ((x - CENTRE) ** 2 + (y - CENTRE) ** 2) ** 0.5
    if d > RADIUS + RING / 2:
        return None
    if any(l <= x < r and t <= y < b for l, t, r, b in BARS) or d > RADIUS - RING / 2:
        return YELLOW
    f = min(1.0, max(0.0, (x + y) / 512.0))
    return tuple(round(a + (b - a) * f) for a, b in zip(TOP, BOTTOM))


def render(size):
    rows = []
    step = 256.0 / size
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((px + (sx + 0.5) / SAMPLES) * step, (py + (sy + 0.5) / SAMPLES) * step)
                    if c:
                        acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 1
            n = acc[3]
            if n:
                row += bytes((acc[0] // n, acc[1] // n, acc[2] // n, 255 * n // (SAMPLES * SAMPLES)))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
            + chunk(b"IEND", b""))


if __name__ == "__main__":
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent)
    for size in SIZES:
        (out / f"tovali-wenku-{size}.png").write_bytes(render(size))
