#!/usr/bin/python3
"""Draws the application icons: a record on a dark rounded square.

Writes 32x32.png, 128x128.png, 128x128@2x.png, 32x32.rgba (the window icon's raw
pixels) and icon.ico (joined with icotool) into the output folder, by default the
folder of this script. Standard library only, and deterministic, so the committed
files can be checked against a fresh run.

    draw_icons.py [--out DIR] [--no-ico]
"""

import argparse
import math
import os
import struct
import subprocess
import sys
import tempfile
import zlib

BACKGROUND = (0x0A, 0x0C, 0x12)  # the page's background
CYAN = (0x5C, 0xE8, 0xD8)  # the page's accent
BRIGHT_CYAN = (0x7A, 0xFF, 0xF0)  # the page's highlight cyan

# Sizes inside the .ico, in the order they are stored.
ICO_SIZES = (32, 16, 24, 48, 64, 256)
PNG_FILES = (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256))
RGBA_FILE = ("32x32.rgba", 32)


def _coverage(distance):
    """Pixel coverage from a signed distance in pixels (negative inside)."""
    return min(1.0, max(0.0, 0.5 - distance))


def _rounded_square_distance(x, y, size, radius):
    # Signed distance to a square of side `size` at the origin with rounded corners.
    half = size / 2.0
    qx = abs(x - half) - (half - radius)
    qy = abs(y - half) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def _ring_distance(r, mid, width):
    return abs(r - mid) - width / 2.0


def _over(dst, colour, alpha):
    """Source-over compositing of a straight colour onto a premultiplied pixel."""
    if alpha <= 0.0:
        return dst
    r, g, b, a = dst
    k = 1.0 - alpha
    return (colour[0] / 255.0 * alpha + r * k,
            colour[1] / 255.0 * alpha + g * k,
            colour[2] / 255.0 * alpha + b * k,
            alpha + a * k)


def render(size):
    """Returns the icon at `size` px as straight RGBA bytes, rows from the top."""
    s = float(size)
    corner = s * 0.1875
    centre = s / 2.0
    # Widths are kept at least about one pixel so the small sizes stay legible.
    rim_width = max(1.25, s * 0.025)
    rim_mid = s * 0.42 - rim_width / 2.0
    if size < 64:
        # Put the small sizes' rim on pixel centres along the axes, so it stays one sharp pixel.
        rim_mid = math.floor(s * 0.41 - rim_width / 2.0) + 0.5
    hole = max(1.2, s * 0.07)
    label_outer = max(hole + 2.0, s * 0.18)
    label_mid = (hole + label_outer) / 2.0
    label_width = label_outer - hole
    grooves = []
    if size >= 64:
        # Faint grooves between the label and the rim only where there is room for them.
        step = s * 0.035
        r = label_outer + step
        while r < rim_mid - rim_width - step / 2.0:
            grooves.append(r)
            r += step
    groove_width = max(1.0, s * 0.006)

    out = bytearray()
    for py in range(size):
        y = py + 0.5
        for px in range(size):
            x = px + 0.5
            # Paint the disc on an opaque square, then cut the square's outline:
            # nothing is drawn outside it, so the corners stay fully transparent.
            pixel = (BACKGROUND[0] / 255.0, BACKGROUND[1] / 255.0, BACKGROUND[2] / 255.0, 1.0)
            r = math.hypot(x - centre, y - centre)
            for g in grooves:
                pixel = _over(pixel, CYAN, 0.14 * _coverage(_ring_distance(r, g, groove_width)))
            pixel = _over(pixel, CYAN, _coverage(_ring_distance(r, rim_mid, rim_width)))
            pixel = _over(pixel, BRIGHT_CYAN, _coverage(_ring_distance(r, label_mid, label_width)))
            alpha = round(_coverage(_rounded_square_distance(x, y, s, corner)) * 255.0)
            if alpha == 0:
                out += b"\0\0\0\0"
                continue
            out += bytes((round(pixel[0] * 255.0), round(pixel[1] * 255.0),
                          round(pixel[2] * 255.0), alpha))
    return bytes(out)


def png_bytes(size, rgba):
    """An 8-bit RGBA PNG of straight pixels."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    stride = size * 4
    raw = b"".join(b"\0" + rgba[y * stride:(y + 1) * stride] for y in range(size))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def write_ico(path, images):
    """Joins PNG files into one .ico, in the given order, with icotool."""
    cmd = ["icotool", "-c", "-o", path] + ["--raw=" + p for p in images]
    subprocess.run(cmd, check=True)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--no-ico", action="store_true", help="skip icon.ico (no icotool)")
    args = parser.parse_args(argv)
    os.makedirs(args.out, exist_ok=True)

    cache = {}
    def pixels(size):
        if size not in cache:
            cache[size] = render(size)
        return cache[size]

    for name, size in PNG_FILES:
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(png_bytes(size, pixels(size)))
    name, size = RGBA_FILE
    with open(os.path.join(args.out, name), "wb") as f:
        f.write(pixels(size))

    if not args.no_ico:
        with tempfile.TemporaryDirectory() as tmp:
            parts = []
            for size in ICO_SIZES:
                part = os.path.join(tmp, "s%d.png" % size)
                with open(part, "wb") as f:
                    f.write(png_bytes(size, pixels(size)))
                parts.append(part)
            write_ico(os.path.join(args.out, "icon.ico"), parts)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
