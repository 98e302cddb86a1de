"""The real zra-player under Xvfb with a session bus and a private audio server, started on the
demo track as scripts/run.sh starts it: the track is heard, and a few seconds in the record
turns and both spectrum meters are lit.

Usage: demo_test.py <zra-player> <demo.zra> <screenshot folder>
"""

import os
import sys

import numpy

import desktop
from desktop import check

TITLE = "ZRA Player"
ACCENT = numpy.array([0x5C, 0xE8, 0xD8])
# The record is drawn 340 CSS pixels wide, centred across the window.
RECORD_SIZE = 340
# The meters stand beside the record, 320 CSS pixels high, centred on it, 20 CSS pixels away.
METER_HEIGHT = 320
METER_GAP = 20
# Pixels of the accent colour that make a meter lit: about ten of its cells.
METER_LIT = 1000
# Half the side of the square around the record's centre that holds its turning label and
# nothing else (the tone arm stays outside it).
LABEL_HALF = 45
# Silence and hiss stay below this level; the demo plays well above it from its first beat.
HEARD_DB = -45.0


def heard_throughout(audio, seconds):
    """Every half second of the last `seconds` of the recording was loud enough to be heard."""
    samples = audio.recent(seconds)
    step = audio.RATE // 2
    if len(samples) < int(seconds * audio.RATE) - step:
        return False
    for at in range(0, len(samples) - step + 1, step):
        rms = float(numpy.sqrt(numpy.mean(samples[at:at + step] ** 2)))
        if rms == 0 or 20 * numpy.log10(rms) < HEARD_DB:
            return False
    return True


def accent_mask(pixels):
    """Which pixels are of the accent colour, or near it."""
    return numpy.abs(pixels.astype(int) - ACCENT).max(axis=2) < 40


def record_centre(window_region, shot):
    """The record's centre on the screen, from its outline: the first unbroken run of rows, from
    the top of the record's column, that hold pixels of the accent colour (every row of a circle
    does; the time display below it comes after a gap). Waits for the page to draw it whole: a
    busy machine may sound the track well before the web view has painted."""
    x, y, width, height = window_region
    column = (x + (width - RECORD_SIZE) // 2, y, RECORD_SIZE, height * 3 // 4)
    def outline():
        rows = numpy.nonzero(accent_mask(desktop.screen_pixels(column, shot)).any(axis=1))[0]
        if not len(rows):
            return None
        gaps = numpy.nonzero(numpy.diff(rows) > 1)[0]
        top, bottom = int(rows[0]), int(rows[gaps[0]] if len(gaps) else rows[-1])
        return (top, bottom) if RECORD_SIZE * 3 // 4 < bottom - top <= RECORD_SIZE else None
    top, bottom = desktop.wait_for("the record's outline, %d pixels across, in the window (see %s)"
                                   % (RECORD_SIZE, shot), outline, timeout=30, step=0.5)
    return x + width // 2, y + (top + bottom) // 2


def test(sandbox, programs):
    player_path, demo_path, shots = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(shots, exist_ok=True)
    audio = desktop.AudioServer(sandbox, programs)
    player = desktop.Program([player_path, demo_path], sandbox)
    programs.append(player)
    window = desktop.wait_for_window(player, TITLE)

    # Heard: the demo sounds, without a gap, for a few seconds.
    desktop.wait_for("three seconds of the demo track on the audio server",
                     lambda: heard_throughout(audio, 3.0), timeout=60, step=0.25)

    # The record turns: its label shows, and moves between two screenshots.
    region = desktop.window_geometry(window)
    cx, cy = record_centre(region, os.path.join(shots, "demo-window.png"))
    label = (cx - LABEL_HALF, cy - LABEL_HALF, 2 * LABEL_HALF, 2 * LABEL_HALF)
    first_shot = os.path.join(shots, "demo-playing.png")
    first = desktop.screen_pixels(label, first_shot).astype(int)
    lit = int((first.max(axis=2) > 0x30).sum())
    check(lit > 100, "the record's label shows %d lit pixels (see %s)" % (lit, first_shot))
    later_shot = os.path.join(shots, "demo-later.png")
    def label_moved():
        later = desktop.screen_pixels(label, later_shot).astype(int)
        return int((numpy.abs(later - first).max(axis=2) > 40).sum()) > lit // 4
    desktop.wait_for("the record's label to turn (see %s and %s)" % (first_shot, later_shot),
                     label_moved, timeout=30, step=0.2)

    # The meters show the sound: cells of the accent colour on both sides of the record.
    x, _, width, _ = region
    side = (width - RECORD_SIZE) // 2 - METER_GAP
    meters = [(x, cy - METER_HEIGHT // 2, side, METER_HEIGHT),
              (x + width - side, cy - METER_HEIGHT // 2, side, METER_HEIGHT)]
    meter_shot = os.path.join(shots, "demo-meters.png")
    def meters_lit():
        return all(accent_mask(desktop.screen_pixels(area, meter_shot)).sum() > METER_LIT
                   for area in meters)
    desktop.wait_for("both meters to light up (see %s)" % meter_shot, meters_lit, timeout=30, step=0.2)
    check(heard_throughout(audio, 1.0), "the demo track stopped sounding")


if __name__ == "__main__":
    sys.exit(desktop.main(test))
