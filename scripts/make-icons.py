#!/usr/bin/env python3
"""Draws the Veltrano mark (a green V on a dark rounded square) and writes
packaging/assets/Veltrano.png (256 px) and Veltrano.ico (16 to 256 px, PNG
entries). Standard library only; the outputs are committed, so this runs
only when the mark changes: python3 scripts/make-icons.py"""

import math
import pathlib
import struct
import zlib

BACKGROUND = (8, 12, 18)      # the page's #080C12
ACCENT = (34, 197, 140)       # the mark
SAMPLES = 4                   # per pixel and axis, for smooth edges


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def inside_rounded_square(x, y, radius=0.2):
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return math.hypot(x - cx, y - cy) <= radius


def in_mark(x, y, width=0.13):
    return (segment_distance(x, y, 0.27, 0.28, 0.5, 0.74) <= width / 2
            or segment_distance(x, y, 0.73, 0.28, 0.5, 0.74) <= width / 2)


def draw(size):
    rows = []
    for j in range(size):
        row = bytearray([0])  # PNG filter: none
        for i in range(size):
            square = mark = 0
            for sj in range(SAMPLES):
                for si in range(SAMPLES):
                    x = (i + (si + 0.5) / SAMPLES) / size
                    y = (j + (sj + 0.5) / SAMPLES) / size
                    if inside_rounded_square(x, y):
                        square += 1
                        mark += in_mark(x, y)
            n = SAMPLES * SAMPLES
            alpha = square / n
            share = mark / square if square else 0.0
            colour = [round(b + (a - b) * share) for a, b in zip(ACCENT, BACKGROUND)]
            row += bytes(colour + [round(alpha * 255)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(draw(size), 9))
            + chunk(b"IEND", b""))


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size  # 0 stands for 256
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    folder = pathlib.Path(__file__).resolve().parent.parent / "packaging" / "assets"
    folder.mkdir(parents=True, exist_ok=True)
    images = [(size, png(size)) for size in (16, 24, 32, 48, 64, 128, 256)]
    (folder / "Veltrano.png").write_bytes(images[-1][1])
    (folder / "Veltrano.ico").write_bytes(ico(images))


if __name__ == "__main__":
    main()
