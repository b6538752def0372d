"""How the programs start where a new user starts them: with no X display,
from outside their data directory (by the path of the binary, as built and
as installed), and on a machine with no sound device. A start that cannot
go on ends with one line saying why and a status that is not 0; one that
can goes on and says no more than it must."""

import os
import re
import shutil
import struct
import subprocess
import sys
import time
from pathlib import Path

import audio
import fixtures
from audio import Capture, add_signature_bank, frames, kit_text, press_until_heard
from harness import Failure, case, check, main, program, tool, wait_until

BUILD_RUN = Path(os.environ.get("E2E_BUILD_DIR", "build")) / "run"


def absent_display():
    """A display name no X server of this machine answers at."""
    number = 4000 + os.getpid() % 1000
    while Path(f"/tmp/.X11-unix/X{number}").exists():
        number += 1
    return f":{number}"


def expect_one_line(run, status, pattern, what):
    """The run ends by itself with status and exactly one line on stderr,
    matching pattern, and nothing on stdout; no box, no window."""
    ended = run.wait_exit()
    lines = run.stderr_text().splitlines()
    check(ended == status, f"{what}: ended with status {ended}, not {status} (stderr {lines})")
    check(len(lines) == 1 and re.fullmatch(pattern, lines[0]), f"{what}: told {lines}, not one line like {pattern!r}")
    check(run.stdout_text() == "", f"{what}: wrote {run.stdout_text()!r} on stdout")
    check(run.boxes_seen == [], f"{what}: showed boxes {run.boxes_seen}")
    if run.display:
        found = tool(os.environ["E2E_XWIN"], "find", "allegro", run.title, check_status=False, env=run.xenv)
        check(found.stdout.strip() == b"", f"{what}: left a window")


def window_rgb(cover):
    """The part of a cover picture that the 320 by 240 window shows."""
    data = Path(cover).read_bytes()
    width = struct.unpack("<H", data[12:14])[0]
    rgb = fixtures.read_tga(cover)
    return b"".join(rgb[y * width * 3 : (y * width + 320) * 3] for y in range(240))


def lone_copy(session, name):
    """A copy of the program in a folder of its own, with no data beside it
    as built or as installed."""
    folder = session.scratch / "lone" / "bin"
    folder.mkdir(parents=True, exist_ok=True)
    copy = folder / name
    shutil.copy2(program(name), copy)
    return str(copy)


def empty_directory(session, name="elsewhere"):
    directory = session.scratch / name
    directory.mkdir()
    return directory


# --- no X display ----------------------------------------------------------------


@case
def no_display_ends_with_one_line_and_leaves_no_take(session):
    session.add_cover()
    add_signature_bank(session)
    audio.write_kit(session, kit_text([dict(key="K", sound="CLAVES")]))
    takes = ["--record", "take.wav", "--midi", "take.mid"]
    unset = r"cannot open a window: no X display \(DISPLAY is not set\)"
    gone = lambda display: rf"cannot open a window: no X display answers at {display} \(DISPLAY\)"
    dead = absent_display()
    for name, args, env, said in [
        ("batterlark", takes, None, unset),
        ("batterlark", takes, {"DISPLAY": ""}, unset),
        ("batterlark", takes, {"DISPLAY": dead}, gone(dead)),
        ("scanlark", [], None, unset),
        ("scanlark", [], {"DISPLAY": dead}, gone(dead)),
    ]:
        run = session.start(program(name), name.capitalize(), display=False, args=args, env=env)
        expect_one_line(run, 1, f"{name}: {said}", f"{name} with DISPLAY {env}")
        for take in ("take.wav", "take.mid"):
            check(not (session.scratch / take).exists(), f"{name} with DISPLAY {env} left {take} behind")
    # So the next try, with a display, is not refused for a file of its own.
    run = session.start(program("batterlark"), "Batterlark", args=takes)
    run.window()
    run.close_and_expect_exit_zero()
    for take in ("take.wav", "take.mid"):
        check((session.scratch / take).stat().st_size > 0, f"the try with a display wrote no {take}")


# --- the data directory ------------------------------------------------------------


@case
def no_data_directory_ends_with_one_line_naming_where_it_looked(session):
    lone = lone_copy(session, "batterlark")
    elsewhere = empty_directory(session)
    run = session.start(lone, "Batterlark", cwd=elsewhere)
    places = [str(elsewhere), str(session.scratch / "lone" / "run"), str(session.scratch / "share" / "batterlark")]
    looked = ", ".join(map(re.escape, places[:-1])) + " or " + re.escape(places[-1])
    expect_one_line(run, 2, rf"batterlark: no data directory: looked for cover\.tga, sounds/ and kits/ in {looked}",
                    "no data directory")


@case
def scanlark_without_data_starts_all_the_same(session):
    # Its cover is all it reads, and it does without: no data is no reason
    # to stop it.
    run = session.start(lone_copy(session, "scanlark"), "Scanlark", cwd=empty_directory(session))
    run.window()
    run.close_and_expect_exit_zero()
    check(run.stderr_text() == "" and run.boxes_seen == [],
          f"scanlark without data told {run.stderr_text()!r}, boxes {run.boxes_seen}")


@case
def started_elsewhere_the_built_programs_find_build_run(session):
    # Typed by its absolute path from a directory that holds none of the
    # data: the binary in the build tree finds build/run beside it. A take
    # and a kit named on the command line are where the user is.
    elsewhere = empty_directory(session)
    (elsewhere / "mine.ini").write_text(kit_text([dict(key="K", sound="KICK1", volume=255)]))
    run = session.start(program("batterlark"), "Batterlark", args=["--record", "take.wav"], cwd=elsewhere)
    capture = Capture(session.capture)
    run.wait_picture(window_rgb(BUILD_RUN / "cover.tga"))
    check(run.boxes_seen == [], f"the start showed boxes {run.boxes_seen}")
    # Space is the shipped kit's kick.
    press_until_heard(run, capture, "space")
    run.close_and_expect_exit_zero()
    check((elsewhere / "take.wav").stat().st_size > 44, "the take is not where the program was started")
    check(not (BUILD_RUN / "take.wav").exists(), "the take went into the data directory")

    session.capture.unlink()
    run = session.start(program("batterlark"), "Batterlark", args=["mine.ini"], cwd=elsewhere)
    run.window()
    capture = Capture(session.capture)
    onset = press_until_heard(run, capture, "k")
    capture.wait_frames(run, onset + frames(0.05))
    check(run.boxes_seen == [], f"the kit named from elsewhere showed boxes {run.boxes_seen}")
    run.close_and_expect_exit_zero()

    run = session.start(program("scanlark"), "Scanlark", cwd=elsewhere)
    run.wait_picture(window_rgb(BUILD_RUN / "cover.tga"))
    run.close_and_expect_exit_zero()


@case
def started_elsewhere_the_installed_program_finds_its_share_directory(session):
    # The binary itself, not its launcher: it finds <prefix>/share/batterlark.
    prefix = session.scratch / "prefix"
    done = subprocess.run(["cmake", "--install", os.environ["E2E_BUILD_DIR"], "--prefix", str(prefix)],
                          capture_output=True, text=True)
    check(done.returncode == 0, f"cmake --install failed: {done.stderr.strip()[-300:]}")
    binaries = sorted(prefix.glob("*/batterlark/batterlark"))
    check(len(binaries) == 1, f"the install holds the program at {binaries}")
    run = session.start(str(binaries[0]), "Batterlark", cwd=empty_directory(session))
    run.wait_picture(window_rgb(prefix / "share" / "batterlark" / "cover.tga"))
    check(run.boxes_seen == [], f"the start showed boxes {run.boxes_seen}")
    run.close_and_expect_exit_zero()


# --- no sound device ---------------------------------------------------------------


def without_sound_device(session, card=None):
    """The library's settings name no device, and ALSA's default device is
    a card that is not there; no JACK server runs (the harness's default)."""
    lines = ["[sound]"] + ([f"digi_card = {card}"] if card else []) + [f"sound_freq = {fixtures.CAPTURE_RATE}"]
    (session.scratch / "allegro.cfg").write_text("\n".join(lines) + "\n")
    conf = session.scratch / "no-card.conf"
    conf.write_text('pcm.!default "hw:99"\nctl.!default "hw:99"\n')
    return {"ALSA_CONFIG_PATH": f"/usr/share/alsa/alsa.conf:{conf}"}


NO_DEVICE = (r"batterlark: no sound device \(JACK: (no server|not installed); PipeWire: (no daemon|not installed); ALSA default: no card\);"
             r" playing silently")


def recorded(path):
    """The onsets in a take being written: its frames after the header."""
    raw = path.with_suffix(".raw")
    raw.write_bytes(path.read_bytes()[44:] if path.exists() else b"")
    capture = Capture(raw)
    capture.update()
    return capture


@case
def no_sound_device_says_so_once_and_records_the_hits(session):
    session.add_cover()
    add_signature_bank(session)
    audio.write_kit(session, kit_text([dict(key="K", sound="CLAVES")]))
    env = without_sound_device(session)
    run = session.start(program("batterlark"), "Batterlark", args=["--record", "take.wav"], env=env)
    run.wait_picture(fixtures.cover_rgb(320, 240))
    # Two presses a known time apart: the take, mixed by the clock, holds
    # them as far apart.
    gap = 0.6
    first = time.monotonic()
    run.press("k")
    while time.monotonic() < first + gap:
        time.sleep(0.005)
    run.press("k")
    take = session.scratch / "take.wav"

    def both_in():
        run._require_running("the hits in the take")
        found = recorded(take)
        return len(found.onsets) >= 2 and found.frames() >= found.onsets[1] + frames(0.05)

    wait_until("both hits in the take", both_in, 10)
    # The close button: a message box would add the lines of its own.
    run.close_and_expect_exit_zero()
    lines = run.stderr_text().splitlines()
    check(len(lines) == 1 and re.fullmatch(NO_DEVICE, lines[0]), f"without a sound device the program told {lines}")

    onsets = recorded(take).onsets
    apart = audio.intervals(onsets)
    check(len(onsets) == 2 and abs(apart[0] - 1000 * gap) <= 60,
          f"presses {1000 * gap:.0f} ms apart are {apart} ms apart in the take (onsets {onsets})")


@case
def no_sound_device_for_a_forced_driver_ends_the_start(session):
    # A driver the settings name must be there: the start ends, and says why.
    for card, said in [("ASTR", "ALSA default: no card"), ("JSTR", "JACK: (no server|not installed)")]:
        env = without_sound_device(session, card)
        run = session.start(program("batterlark"), "Batterlark", args=["--record", "take.wav"], env=env)
        expect_one_line(run, 1, f"batterlark: cannot start the sound: {said}", f"digi_card = {card}")
        check(not (session.scratch / "take.wav").exists(), f"digi_card = {card} left the take behind")


if __name__ == "__main__":
    sys.exit(main())
