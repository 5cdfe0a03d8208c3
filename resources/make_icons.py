#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws ZEP's 32 x 32 Windows icon, zep.ico: 4 bits per pixel, the standard
16-colour palette, no transparent pixel. Standard library only. The desktop's
icons come from zep.svg (render_icons.sh).

Usage: make_icons.py [output directory]   (default: this script's folder)
"""

import os
import struct
import sys

# The standard 16-colour palette, in its usual index order.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00),
    (0x80, 0x80, 0x00), (0x00, 0x00, 0x80), (0x80, 0x00, 0x80),
    (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0), (0x80, 0x80, 0x80),
    (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF),
    (0xFF, 0xFF, 0xFF),
]
BLACK, MAROON, NAVY, TEAL, SILVER = 0, 1, 4, 6, 7
RED, BLUE, WHITE = 9, 12, 15

# The artwork, on a 32-unit square: a sheet of paper with a folded corner
# carrying a small Huffman code tree, on a teal tile that fills the square
# (the icon has no transparency, so the tile is the background).
ROOT, LEFT, RIGHT = (14.0, 10.0), (10.0, 16.5), (18.5, 16.5)
RIGHT_LEAVES = [(15.0, 23.0), (22.0, 23.0)]


def in_rect(x, y, x0, y0, x1, y1):
    return x0 <= x < x1 and y0 <= y < y1


def near_segment(x, y, a, b, half_width):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx - x, ay + t * dy - y
    return px * px + py * py <= half_width * half_width


def in_disc(x, y, centre, radius):
    return (x - centre[0]) ** 2 + (y - centre[1]) ** 2 <= radius * radius


def colour_at(x, y):
    """Palette index of the artwork at (x, y), in 32-unit coordinates."""
    if not in_rect(x, y, 1, 1, 31, 31):
        return NAVY
    # The sheet spans (6, 3)-(26, 29); its corner beyond the fold line
    # x - 20 = y - 3 is cut away.
    beyond_fold = (x - 20) - (y - 3)
    if not in_rect(x, y, 6, 3, 26, 29) or beyond_fold > 0:
        return TEAL
    if x >= 20 and y < 9:  # the flap folded down onto the sheet
        return BLACK if x < 21 or y >= 8 or beyond_fold > -1.2 else SILVER
    if not in_rect(x, y, 7, 4, 25, 28) or beyond_fold > -1.2:
        return BLACK
    nodes = [(ROOT, MAROON, 2.3), (LEFT, RED, 2.1), (RIGHT, NAVY, 2.1)]
    nodes += [(leaf, BLUE, 2.0) for leaf in RIGHT_LEAVES]
    for centre, colour, radius in nodes:
        if in_disc(x, y, centre, radius):
            return colour
    edges = [(ROOT, LEFT), (ROOT, RIGHT)] + [(RIGHT, leaf) for leaf in RIGHT_LEAVES]
    for a, b in edges:
        if near_segment(x, y, a, b, 0.55):
            return BLACK
    return WHITE


def render(size, samples=4):
    """Rows of per-pixel sample lists (palette indices)."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            hits = []
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * 32.0 / size
                    y = (py + (sy + 0.5) / samples) * 32.0 / size
                    hits.append(colour_at(x, y))
            row.append(hits)
        rows.append(row)
    return rows


def write_ico(path):
    # One palette colour per pixel: the one most samples fall in.
    pixels = [[max(set(h), key=h.count) for h in row] for row in render(32)]
    xor = bytearray()
    for row in reversed(pixels):  # bottom-up, as bitmaps are stored
        for i in range(0, 32, 2):
            xor.append(row[i] << 4 | row[i + 1])
    and_mask = bytes(32 * 4)  # all zero: every pixel opaque
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    # The height counts the colour bitmap and the mask.
    header = struct.pack("<IiiHHIIiiII", 40, 32, 64, 1, 4, 0,
                         len(xor) + len(and_mask), 0, 0, 16, 0)
    image = header + palette + bytes(xor) + and_mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack(
        "<BBBBHHII", 32, 32, 16, 0, 1, 4, len(image), 6 + 16)
    with open(path, "wb") as out:
        out.write(directory + image)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    write_ico(os.path.join(folder, "zep.ico"))


if __name__ == "__main__":
    main()
