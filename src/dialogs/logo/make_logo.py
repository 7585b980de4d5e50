#!/usr/bin/python3
"""Draws the About box logo (150 x 150 RGBA PNG) with the standard library alone.

Run from anywhere:  python3 make_logo.py [output.png]   (default: vek_logo.png beside this script)
The picture: a rounded blue tile with a yellow lightning bolt over a toggle switch and the
letters VEK drawn as block strokes. Edges are smoothed by 4 x 4 supersampling.
"""
import os
import struct
import sys
import zlib

SIZE = 150
SS = 4  # subsamples per pixel edge


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def polygon(points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            (xa, ya), (xb, yb) = points[i], points[(i + 1) % n]
            if (ya > y) != (yb > y) and x < xa + (y - ya) * (xb - xa) / (yb - ya):
                hit = not hit
        return hit
    return inside


def strokes(segments, half_width):
    """Union of thick line segments with square ends (block letters)."""
    def inside(x, y):
        for (xa, ya), (xb, yb) in segments:
            dx, dy = xb - xa, yb - ya
            length2 = dx * dx + dy * dy
            t = max(0.0, min(1.0, ((x - xa) * dx + (y - ya) * dy) / length2))
            px, py = xa + t * dx, ya + t * dy
            if (x - px) ** 2 + (y - py) ** 2 <= half_width ** 2:
                return True
        return False
    return inside


# Layers from bottom to top: (shape, RGBA colour).
LAYERS = [
    (rounded_rect(3, 3, 147, 147, 22), (22, 58, 112, 255)),
    (rounded_rect(9, 9, 141, 141, 17), (34, 88, 160, 255)),
    # toggle switch: track and knob
    (rounded_rect(28, 86, 122, 122, 18), (14, 36, 72, 255)),
    (circle(104, 104, 14), (236, 240, 246, 255)),
    (circle(104, 104, 6), (90, 200, 110, 255)),
    # lightning bolt
    (polygon([(80, 14), (44, 64), (70, 64), (58, 100), (100, 46), (74, 46), (88, 14)]),
     (255, 204, 40, 255)),
    # letters V, E, K in the track's left part
    (strokes([((34, 96), (39, 112)), ((39, 112), (44, 96))], 2.2), (236, 240, 246, 255)),
    (strokes([((50, 96), (50, 112)), ((50, 96), (58, 96)), ((50, 104), (56, 104)),
              ((50, 112), (58, 112))], 2.2), (236, 240, 246, 255)),
    (strokes([((64, 96), (64, 112)), ((65, 104), (72, 96)), ((66, 103), (72, 112))], 2.2),
     (236, 240, 246, 255)),
]


def render():
    rows = []
    samples = [(i + 0.5) / SS for i in range(SS)]
    for py in range(SIZE):
        row = bytearray([0])  # filter type 0
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied
            for sy in samples:
                for sx in samples:
                    x, y = px + sx, py + sy
                    r = g = b = a = 0.0
                    for shape, (cr, cg, cb, ca) in LAYERS:
                        if shape(x, y):
                            r, g, b, a = cr / 255, cg / 255, cb / 255, ca / 255
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SS * SS
            alpha = acc[3] / n
            if alpha > 0:
                rgb = [round(255 * c / n / alpha) for c in acc[:3]]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [round(255 * alpha)])
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, pixels):
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(pixels, 9)))
        f.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                               "vek_logo.png")
    write_png(out, render())
