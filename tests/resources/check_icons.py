#!/usr/bin/env python3
"""Checks the committed icons against a fresh run of the drawing script.

Pixels are compared, not compressed bytes, so another zlib may compress differently.

    check_icons.py ICON_DIR [--icotool PATH]
"""

import argparse
import importlib.util
import os
import struct
import subprocess
import sys
import zlib

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from checklib import check, failures, report  # noqa: E402

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def decode_png(data):
    """(width, height, straight RGBA bytes) of an 8-bit RGBA, non-interlaced PNG."""
    if data[:8] != PNG_SIGNATURE:
        raise ValueError("not a PNG")
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc, = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            raise ValueError("bad CRC in %r" % kind)
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = ihdr
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError("want 8-bit RGBA non-interlaced, got depth %d colour type %d interlace %d"
                         % (depth, colour, interlace))
    raw = zlib.decompress(idat)
    stride = width * 4
    out = bytearray()
    prev = bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if f == 1:
                line[i] = (line[i] + a) & 0xFF
            elif f == 2:
                line[i] = (line[i] + b) & 0xFF
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        out += line
        prev = line
    return width, height, bytes(out)


def read_ico(data):
    """[(width, height, bit count, image bytes)] of an .ico, in directory order."""
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    if (reserved, kind) != (0, 1):
        raise ValueError("not an icon file")
    images = []
    for i in range(count):
        w, h, _, _, planes, bits, size, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        images.append((w or 256, h or 256, bits, data[offset:offset + size]))
    return images


def looks_like_record(size, rgba):
    """The middle row, from the centre out: dark hole, bright label ring, dark disc, cyan rim,
    dark edge; and the four corners fully transparent."""
    def px(x, y):
        i = (y * size + x) * 4
        return tuple(rgba[i:i + 4])
    problems = []
    last = size - 1
    for x, y in ((0, 0), (last, 0), (0, last), (last, last)):
        if px(x, y)[3] != 0:
            problems.append("corner (%d,%d) not transparent: %r" % (x, y, px(x, y)))
    runs = []
    y = size // 2
    for x in range(size // 2, -1, -1):
        r, g, b, a = px(x, y)
        if a != 255:
            problems.append("pixel (%d,%d) on the middle row not opaque" % (x, y))
        if max(abs(r - 0x0A), abs(g - 0x0C), abs(b - 0x12)) <= 40:
            kind = "dark"
        elif g >= 0xC0 and b >= 0xB0 and r < g:
            kind = "cyan"
        else:
            continue  # an edge between the two
        if not runs or runs[-1] != kind:
            runs.append(kind)
    if runs != ["dark", "cyan", "dark", "cyan", "dark"]:
        problems.append("middle row reads %s" % "/".join(runs))
    if px(0, size // 2)[:3] != (0x0A, 0x0C, 0x12):
        problems.append("edge of the square is not #0a0c12: %r" % (px(0, size // 2),))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("icons")
    parser.add_argument("--icotool")
    args = parser.parse_args()

    spec = importlib.util.spec_from_file_location("draw_icons", os.path.join(args.icons, "draw_icons.py"))
    draw = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(draw)
    fresh = {}
    def render(size):
        if size not in fresh:
            fresh[size] = draw.render(size)
        return fresh[size]

    def read(name):
        with open(os.path.join(args.icons, name), "rb") as f:
            return f.read()

    # The three PNGs the build names, and the window icon's raw pixels.
    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
        w, h, pixels = decode_png(read(name))
        check((w, h) == (size, size), "%s is %dx%d, want %dx%d" % (name, w, h, size, size))
        check(pixels == render(size), "%s differs from what draw_icons.py draws" % name)
    raw = read("32x32.rgba")
    check(len(raw) == 4096, "32x32.rgba is %d bytes, want 4096" % len(raw))
    check(raw == render(32), "32x32.rgba differs from what draw_icons.py draws")
    check(raw == decode_png(read("32x32.png"))[2], "32x32.rgba and 32x32.png show different pixels")

    # The .ico: six PNG-compressed 32-bit images in the order Windows expects.
    ico = read("icon.ico")
    images = read_ico(ico)
    sizes = [w for w, _, _, _ in images]
    check(sizes == [32, 16, 24, 48, 64, 256], "icon.ico holds sizes %r" % sizes)
    for w, h, bits, data in images:
        check(bits == 32, "icon.ico %dpx entry says %d bits" % (w, bits))
        if not check(data[:8] == PNG_SIGNATURE, "icon.ico %dpx image is not PNG" % w):
            continue
        pw, ph, pixels = decode_png(data)
        check((pw, ph) == (w, h), "icon.ico %dpx entry holds a %dx%d PNG" % (w, pw, ph))
        check(pixels == render(w), "icon.ico %dpx image differs from what draw_icons.py draws" % w)

    if args.icotool:
        listing = subprocess.run([args.icotool, "-l", os.path.join(args.icons, "icon.ico")],
                                 check=True, capture_output=True, text=True).stdout.split("\n")
        listed = [line for line in listing if line.startswith("--icon")]
        want = ["--icon --index=%d --width=%d --height=%d --bit-depth=32 --palette-size=0" % (i + 1, s, s)
                for i, s in enumerate((32, 16, 24, 48, 64, 256))]
        check(listed == want, "icotool -l lists:\n  " + "\n  ".join(listed))

    # What the pictures show, at every size drawn.
    for size in (16, 24, 32, 48, 64, 128, 256):
        for problem in looks_like_record(size, render(size)):
            failures.append("%dpx: %s" % (size, problem))

    return report("icons OK")


if __name__ == "__main__":
    sys.exit(main())
