"""Reads the play button's face off the screen: the two bars of the pause icon or the
right-pointing triangle of the play icon, drawn in the page's accent colour inside one of the
control buttons' outlines."""

import numpy

import desktop

ACCENT = numpy.array([0x5C, 0xE8, 0xD8])


def _button_outlines(mask):
    """Bounding boxes (x0, y0, x1, y1) of the hollow, button-sized shapes in the mask."""
    height, width = mask.shape
    seen = numpy.zeros_like(mask)
    boxes = []
    for y, x in zip(*numpy.nonzero(mask)):
        if seen[y, x]:
            continue
        seen[y, x] = True
        stack, count = [(int(y), int(x))], 0
        x0, y0, x1, y1 = width, height, 0, 0
        while stack:
            py, px = stack.pop()
            count += 1
            x0, y0, x1, y1 = min(x0, px), min(y0, py), max(x1, px), max(y1, py)
            for qy, qx in ((py - 1, px), (py + 1, px), (py, px - 1), (py, px + 1)):
                if 0 <= qy < height and 0 <= qx < width and mask[qy, qx] and not seen[qy, qx]:
                    seen[qy, qx] = True
                    stack.append((qy, qx))
        w, h = x1 - x0 + 1, y1 - y0 + 1
        if 30 <= w <= 300 and 30 <= h <= 60 and count < w * h / 2:
            boxes.append((x0, y0, x1, y1))
    return boxes


def _column_runs(mask, box):
    """Runs of adjacent columns inside the outline that hold accent pixels, each as the list of
    its columns' pixel counts."""
    x0, y0, x1, y1 = box
    counts = mask[y0 + 3:y1 - 2, x0 + 3:x1 - 2].sum(axis=0)
    runs, last = [], None
    for i, count in enumerate(counts):
        if not count:
            continue
        if last != i - 1:
            runs.append([])
        runs[-1].append(int(count))
        last = i
    return runs


def _face(runs):
    # Two bars 5 px wide and 14 px high, or a triangle 12 px wide whose 16 px side is on the left.
    if len(runs) == 2 and all(4 <= len(r) <= 6 and all(12 <= c <= 16 for c in r) for r in runs):
        return "pause"
    if len(runs) == 1 and 9 <= len(runs[0]) <= 14 and runs[0][0] >= 12 and runs[0][-1] <= 5:
        return "play"
    return None


def faces(window_region, shot):
    """The faces that the controls row of the player window shows: ["pause"] or ["play"].
    The screenshot is kept at `shot`."""
    x, y, width, height = window_region
    # The controls stand in the lowest part of the window, below the record and its meters.
    top = height * 3 // 5
    pixels = desktop.screen_pixels((x, y + top, width, height - top), shot)
    # Edge pixels blend into the background; only the solid ones count.
    mask = numpy.abs(pixels.astype(int) - ACCENT).max(axis=2) < 40
    found = [_face(_column_runs(mask, box)) for box in _button_outlines(mask)]
    return [face for face in found if face]
