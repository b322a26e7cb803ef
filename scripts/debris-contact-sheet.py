#!/usr/bin/env python3
"""Renders the demo performer once per debris material with kivfx and lays a
few frames of each side by side, one row per material, over a dark floor so
that glows and sparks show. Standard library only (the PNGs are read and
written here).

    scripts/debris-contact-sheet.py [--kivfx build/kivfx] [--plugin build/KivFlow.so]
                                    [--output docs/debris-materials.png]
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import zlib

MATERIALS = ["Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light",
             "Sparks", "Sand Dust", "Digital"]
SIZE = (640, 360)           # rendered
FRAMES = 44                 # enough motion for pieces to break off and fly
SHOWN = [20, 28, 36, 43]    # the frames laid out per row
SCALE = 2                   # thumbnails are the render halved
FLOOR = (24, 24, 28)        # the colour under the straight-alpha frames


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat = 8, b""
    while pos < len(data):
        length = struct.unpack(">I", data[pos:pos + 4])[0]
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), path
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    bpp = 4 if colour == 6 else 3
    stride = width * bpp
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(height):
        kind = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, bpp, rows


def write_png(path, width, height, rows):
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def thumbnail(path):
    """The frame over the floor colour, box-filtered down by SCALE, as RGB rows."""
    width, height, bpp, rows = read_png(path)
    out = []
    for ty in range(height // SCALE):
        line = bytearray()
        for tx in range(width // SCALE):
            acc = [0, 0, 0]
            for dy in range(SCALE):
                row = rows[ty * SCALE + dy]
                for dx in range(SCALE):
                    px = (tx * SCALE + dx) * bpp
                    alpha = row[px + 3] / 255.0 if bpp == 4 else 1.0
                    for ch in range(3):
                        acc[ch] += row[px + ch] * alpha + FLOOR[ch] * (1.0 - alpha)
            line.extend(min(255, round(v / (SCALE * SCALE))) for v in acc)
        out.append(line)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kivfx", default="build/kivfx")
    parser.add_argument("--plugin", default="build/KivFlow.so")
    parser.add_argument("--output", default="docs/debris-materials.png")
    args = parser.parse_args()

    gap = 4
    tw, th = SIZE[0] // SCALE, SIZE[1] // SCALE
    width = len(SHOWN) * tw + (len(SHOWN) + 1) * gap
    height = len(MATERIALS) * th + (len(MATERIALS) + 1) * gap
    sheet = [bytearray(b"\x0c\x0c\x0e" * width) for _ in range(height)]
    with tempfile.TemporaryDirectory() as work:
        for row, material in enumerate(MATERIALS):
            folder = os.path.join(work, str(row))
            command = [args.kivfx, "render", args.plugin, "--demo", "--quiet",
                       "--size", f"{SIZE[0]}x{SIZE[1]}", "--frames", str(FRAMES),
                       "--set", f"Material={material}", "--output", folder]
            print(" ".join(command), file=sys.stderr)
            subprocess.run(command, check=True)
            for column, frame in enumerate(SHOWN):
                # kivfx numbers the frames it writes from 1, as ffmpeg does.
                thumb = thumbnail(os.path.join(folder, f"frame_{frame + 1:04d}.png"))
                x0 = gap + column * (tw + gap)
                y0 = gap + row * (th + gap)
                for y, line in enumerate(thumb):
                    sheet[y0 + y][x0 * 3:(x0 + tw) * 3] = line
    os.makedirs(os.path.dirname(args.output) or ".", exist_ok=True)
    write_png(args.output, width, height, sheet)
    print(f"wrote {args.output}: rows {', '.join(MATERIALS)}; frames {SHOWN}", file=sys.stderr)


if __name__ == "__main__":
    main()
