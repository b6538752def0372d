"""Prints how long the drum program takes from its start to its first drawn
frame (the cover in the window) with all 64 samples, as the median of several
runs. The samples are the repository's data/sounds when it holds all 64, and
otherwise generated ones of one second, 16-bit stereo at 44.1 kHz; the kit is
the repository's default kit, as in a real run.

usage: bench_first_frame.py [--runs N] [--sounds DIR | --generated]
(BATTERLARK and E2E_XWIN as for the tests)"""

import argparse
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

import fixtures
import harness
from fixtures import SLOT_NAMES

REPOSITORY_DATA = Path(__file__).resolve().parents[2] / "data"
REPOSITORY_SOUNDS = REPOSITORY_DATA / "sounds"
REPOSITORY_KIT = REPOSITORY_DATA / "kits" / "default.ini"
FIND_INTERVAL = 0.002


def full_bank_in(directory):
    return directory.is_dir() and all((directory / f"{name}.WAV").is_file() for name in SLOT_NAMES)


def fill_bank(session, sounds):
    if sounds:
        shutil.copytree(sounds, session.scratch / "sounds")
    else:
        session.add_bank({name: fixtures.good_wav(1.0, 44100, 2) for name in SLOT_NAMES})


def first_frame_seconds(sounds):
    """One run: seconds from starting the program to its window, and to the
    cover's last pixel on the screen (the cover is copied in one piece)."""
    session = harness.Session("bench")
    passed = False
    try:
        session.add_cover()
        fill_bank(session, sounds)
        if REPOSITORY_KIT.is_file():
            (session.scratch / "kits").mkdir()
            shutil.copy(REPOSITORY_KIT, session.scratch / "kits")
        x, y = 319, 239
        colour = "%02x%02x%02x" % fixtures.cover_colour(x, y)
        started = time.monotonic()
        run = session.start(harness.program("batterlark"), "Batterlark")
        env = dict(run.xenv)
        window = harness.wait_until(
            "the window",
            lambda: harness.tool(harness.E2E_XWIN, "find", "allegro", "Batterlark", check_status=False, env=env)
            .stdout.split()[:1],
            timeout=30,
            interval=FIND_INTERVAL,
        )[0]
        window_seconds = time.monotonic() - started
        waited = subprocess.run([harness.E2E_XWIN, "wait-pixel", window, str(x), str(y), colour, "30000"], env=env)
        seconds = time.monotonic() - started
        harness.check(waited.returncode == 0, f"the cover did not appear (boxes: {run.open_boxes()})")
        run.wait_picture(fixtures.cover_rgb(320, 240))
        run.press_close_button()
        harness.check(run.wait_exit() == 0, "the program did not end with status 0")
        passed = True
        return window_seconds, seconds
    finally:
        session.close(passed)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--sounds", type=Path, help="a directory with all 64 sample files")
    parser.add_argument("--generated", action="store_true", help="generated samples even when data/sounds is full")
    options = parser.parse_args()
    sounds = options.sounds or (REPOSITORY_SOUNDS if full_bank_in(REPOSITORY_SOUNDS) else None)
    if options.generated:
        sounds = None
    if sounds and not full_bank_in(sounds):
        print(f"{sounds} does not hold all 64 sample files", file=sys.stderr)
        return 2
    if sounds:
        size = sum((sounds / f"{name}.WAV").stat().st_size for name in SLOT_NAMES)
        print(f"samples: {sounds} ({size / 1e6:.1f} MB)")
    else:
        print("samples: generated, 64 x 1 s 16-bit stereo 44.1 kHz (11.3 MB)")
    times, windows = [], []
    for i in range(options.runs):
        window, frame = first_frame_seconds(sounds)
        windows.append(window)
        times.append(frame)
        print(f"run {i + 1}: window after {window * 1000:.0f} ms, first frame after {frame * 1000:.0f} ms")
    print(
        f"first frame after start: median {statistics.median(times) * 1000:.0f} ms over {len(times)} runs"
        f" (fastest {min(times) * 1000:.0f} ms, slowest {max(times) * 1000:.0f} ms);"
        f" window after {statistics.median(windows) * 1000:.0f} ms"
    )
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except harness.Failure as failure:
        print(f"benchmark failed: {failure}", file=sys.stderr)
        sys.exit(1)
