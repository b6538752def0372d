"""The drum program given kit files and data that are broken, huge or
malicious: it starts within a bounded time, shows no message for anything
wrong with the kit and one per sample that does not load, plays exactly what
the readable part of the kit binds, and ends with 0 on the close button."""

import random
import sys
from pathlib import Path

import audio
import fixtures
from audio import Capture, add_signature_bank, frames, intervals, kit_text, press_firmly, press_until_heard
from harness import TITLE_ROWS, case, case_named, check, main, program

FIXTURES = Path(__file__).resolve().parent / "kits"

# Start-up, kit reading included, is over long before then on any kit, even
# on a loaded machine: a guard against a hang, not a measure of speed.
START_TIMEOUT = 20
INT_MAX = 2**31 - 1
INT_MIN = -(2**31)
MEGABYTE = 1 << 20
# After the last press, how long the capture is watched for a late sound.
LISTEN = 0.3



def plain(count=None):
    """K plays CLAVES; count, when given, is the kit's claimed number of
    instruments."""
    return kit_text([dict(key="K", sound="CLAVES")], count).encode()


def auto_on_tab(**entries):
    return kit_text([dict(key="Tab", sound="CLAVES", fasterkey="Up", slowerkey="Down", **entries)])


def noise(size):
    return random.Random(20240611).randbytes(size)


def many_categories(count):
    """count categories; the kit claims them all, and the program takes
    the first 1024. Only four bind keys: the first, the last two on each
    side of the cut, and the very last."""
    keyed = {1: ("K", "CLAVES"), 1024: ("H", "COWBELL"), 1025: ("J", "GUIRO1"), count: ("L", "AGOGOHI")}
    lines = [f"instruments={count}"]
    for number in range(1, count + 1):
        lines.append(f"[instrument{number}]")
        key, sound = keyed.get(number, ("F12", "TRIANGL1"))
        lines += [f"key={key}", f"sound={sound}"]
    return ("\n".join(lines) + "\n").encode()


def fixture(name):
    return (FIXTURES / name).read_bytes()


# What kits/default.ini holds (None: no kits directory at all), the keys
# pressed once the program runs, and the slots that must sound in the whole
# run, in order. Every key of a case is pressed whatever the kit binds.
# fmt: off
KITS = [
    ("empty_file",              b"",                             ["k"],             []),
    ("binary_noise",            noise(64 * 1024),                ["k", "Tab"],      []),
    # NUL is white space: before a token it is skipped, inside a value kept.
    ("nul_bytes",               fixture("nul-bytes.ini"),        ["k", "l"],        ["CLAVES"]),
    # A lone CR ends no line: the whole file is the one entry instruments=1.
    ("cr_only_line_ends",       fixture("cr-only.ini"),          ["k"],             []),
    ("crlf_line_ends",          fixture("crlf.ini"),             ["k"],             ["CLAVES"]),
    ("megabyte_lines",          b"; " + b"x" * MEGABYTE + b"\nname=" + b"y" * MEGABYTE + b"\n" + plain(),
                                                                 ["k"],             ["CLAVES"]),
    ("ten_thousand_categories", many_categories(10000),          ["k", "h", "j", "l"], ["CLAVES", "COWBELL"]),
    ("count_int_max",           plain(INT_MAX),                  ["k"],             ["CLAVES"]),
    ("count_negative",          plain(-5),                       ["k"],             []),
    ("count_beyond_int",        plain(99999999999),              ["k"],             []),
    # The first beat is due at once; the next one is 2^31 - 1 ms (24.8 days)
    # away, and no key can move the period out of the int range.
    ("period_int_max",          auto_on_tab(auto=INT_MAX, stepsize=INT_MAX).encode(),
                                                                 ["Up", "Down", "Tab", "Tab"], ["CLAVES"]),
    ("period_int_min",          auto_on_tab(auto=INT_MIN, stepsize=INT_MAX).encode(),
                                                                 ["Down", "Up", "Tab", "Tab"], []),
    ("start_int_max",           auto_on_tab(auto=250, startauto=INT_MAX).encode(),
                                                                 ["Tab", "Tab"],    []),
    ("no_kits_directory",       None,                            ["k"],             []),
]
# fmt: on


def start(session, cover=True, bank=None):
    if cover:
        session.add_cover()
    add_signature_bank(session, **(bank or {}))
    # Silence is written too, so that waiting for frames is waiting for time.
    audio.continuous_capture(session)
    return session.start(program("batterlark"), "Batterlark"), Capture(session.capture)


def steady_beats(capture, period=250):
    """Whether beats come period ms apart, each one burst: a beat is played
    once, not once per pass of the main loop."""

    def steady(onsets):
        longest = audio.BURST_SECONDS + 0.005
        lengths = [audio.seconds(capture.ends[capture.onsets.index(o)] - o) for o in onsets]
        return all(abs(gap - period) <= 10 for gap in intervals(onsets)) and max(lengths) <= longest

    return steady


def press_and_listen(run, capture, keys):
    press_firmly(run, *keys)
    capture.wait_frames(run, capture.update() + frames(LISTEN))


def heard(capture):
    return [capture.slot_at(onset)[0] for onset in capture.onsets]


def check_run(run, capture, expected, what, boxes=()):
    run.close_and_expect_exit_zero()
    capture.update()
    check(run.boxes_seen == list(boxes), f"{what}: boxes {run.boxes_seen}, expected {list(boxes)}")
    sounded = heard(capture)
    check(sounded == expected, f"{what}: sounded {sounded} at {capture.onset_times()} s, not {expected}")


def run_kit(session, content, keys, expected):
    if content is not None:
        audio.write_kit(session, content)
    run, capture = start(session)
    run.wait_picture(fixtures.cover_rgb(320, 240), timeout=START_TIMEOUT, rows=TITLE_ROWS)
    press_and_listen(run, capture, keys)
    check_run(run, capture, expected, "the kit")


for name, content, keys, expected in KITS:
    case_named(name, lambda session, c=content, k=keys, e=expected: run_kit(session, c, k, e))


@case
def kit_path_is_a_directory(session):
    (session.scratch / "kits" / "default.ini").mkdir(parents=True)
    run_kit(session, None, ["k"], [])


@case
def start_far_in_the_past_plays_no_burst(session):
    # Every beat since the start delay would be overdue at once: the first
    # beat comes on the grid from the load on, one burst, then the period.
    audio.write_kit(session, auto_on_tab(auto=250, startauto=INT_MIN))
    run, capture = start(session)
    first = capture.wait_onsets(run, 1, timeout=START_TIMEOUT)[0]
    capture.wait_steady(run, 5, steady_beats(capture), "from a start in the past")
    length = audio.seconds(capture.ends[0] - first)
    check(length <= audio.BURST_SECONDS + 0.005, f"the first beat sounded for {length:.3f} s, one burst is shorter")
    run.close_and_expect_exit_zero()


@case
def step_int_min_changes_no_period(session):
    # Up would make the period 250 + 2^31, Down 250 - 2^31: neither is one.
    audio.write_kit(session, auto_on_tab(auto=250, stepsize=INT_MIN))
    run, capture = start(session)
    capture.wait_steady(run, 3, steady_beats(capture), "as loaded", timeout=START_TIMEOUT)
    press_firmly(run, "Up", "Down", "Down")
    capture.wait_steady(run, 6, steady_beats(capture), "after Up and Down", since=capture.update())
    run.close_and_expect_exit_zero()


@case
def broken_data_costs_only_its_slots(session):
    # No cover, one sample missing and one that is no WAV; the kit binds
    # both and one good slot.
    audio.write_kit(session, kit_text([dict(key="K", sound="KICK1"), dict(key="S", sound="SNARE1"),
                                       dict(key="C", sound="CLAVES")]))
    bank = dict(leave_out={"KICK1"}, replace={"SNARE1": b"RIFF\x10\0\0\0WAVEjunk" + noise(512)})
    run, capture = start(session, cover=False, bank=bank)
    boxes = [fixtures.failure_text("KICK1"), fixtures.failure_text("SNARE1")]
    for text in boxes:
        shown = run.next_box_text(timeout=START_TIMEOUT)
        check(shown == text, f"the box says {shown!r}, not {text!r}")
    # The good slot sounding shows the main loop running; there is no cover
    # to show it.
    press_until_heard(run, capture, "c")
    press_and_listen(run, capture, ["k", "s"])
    check_run(run, capture, ["CLAVES"], "C, K and S", boxes)


if __name__ == "__main__":
    sys.exit(main())
