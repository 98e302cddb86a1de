"""Reads the play button's face off a screenshot of the player page: the two bars of the pause
icon or the right-pointing triangle of the play icon, drawn in the page's accent colour inside
one of the control buttons' outlines."""

import subprocess

ACCENT = (0x5C, 0xE8, 0xD8)


def _accent_mask(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True,
                          check=True).stdout.split()
    width, height = int(size[0]), int(size[1])
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                         check=True).stdout
    # Edge pixels blend into the background; only the solid ones count.
    mask = bytearray(width * height)
    for i in range(width * height):
        r, g, b = raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]
        if abs(r - ACCENT[0]) + abs(g - ACCENT[1]) + abs(b - ACCENT[2]) < 90:
            mask[i] = 1
    return width, height, mask


def _button_outlines(width, height, mask):
    """Bounding boxes of the hollow, button-sized shapes in the mask."""
    seen = bytearray(width * height)
    boxes = []
    for start in range(width * height):
        if not mask[start] or seen[start]:
            continue
        stack, count = [start], 0
        seen[start] = 1
        x0, y0, x1, y1 = width, height, 0, 0
        while stack:
            p = stack.pop()
            count += 1
            x, y = p % width, p // width
            x0, y0, x1, y1 = min(x0, x), min(y0, y), max(x1, x), max(y1, y)
            neighbours = [p - width, p + width]
            if x > 0:
                neighbours.append(p - 1)
            if x < width - 1:
                neighbours.append(p + 1)
            for q in neighbours:
                if 0 <= q < width * height and mask[q] and not seen[q]:
                    seen[q] = 1
                    stack.append(q)
        w, h = x1 - x0 + 1, y1 - y0 + 1
        if 30 <= w <= 300 and 30 <= h <= 60 and count < w * h / 2:
            boxes.append((x0, y0, x1, y1))
    return boxes


def _column_runs(width, mask, box):
    """Runs of adjacent columns inside the outline that hold accent pixels, each as the list of
    its columns' pixel counts."""
    x0, y0, x1, y1 = box
    runs, last = [], None
    for x in range(x0 + 3, x1 - 2):
        count = sum(mask[y * width + x] for y in range(y0 + 3, y1 - 2))
        if not count:
            continue
        if last != x - 1:
            runs.append([])
        runs[-1].append(count)
        last = x
    return runs


def _face(runs):
    if len(runs) == 2 and all(4 <= len(r) <= 6 and all(12 <= c <= 16 for c in r) for r in runs):
        return "pause"
    if len(runs) == 1 and 9 <= len(runs[0]) <= 14 and runs[0][0] >= 12 and runs[0][-1] <= 5:
        return "play"
    return None


def faces(path):
    """The faces found in the screenshot at `path`: ["pause"] or ["play"] when the page shows
    its play button, whatever else it shows."""
    width, height, mask = _accent_mask(path)
    found = [_face(_column_runs(width, mask, box)) for box in _button_outlines(width, height, mask)]
    return [face for face in found if face]
