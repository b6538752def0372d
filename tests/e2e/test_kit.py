"""The drum program's kits as a player hears them, in the sound the program
really writes: one sound per press on the instrument's own side of the
stereo field, auto-play beats on their grid, its keys starting, stopping and
changing it, and every binding of the shipped kits playing its own sample."""

import math
import sys
import time
from functools import reduce

import audio
import fixtures
from audio import (Capture, add_signature_bank, frames, intervals, kit_text, press_firmly, press_until_heard,
                   seconds, write_kit)
from harness import TITLE_ROWS, Failure, case, case_named, check, main, program

# Beats land at the start of the next block the stream driver mixes (64
# frames, 1.5 ms) after the pass of the main loop (about 1 ms) that plays
# them: both far inside one 10 ms period of the library's own mixer, which is
# the bound allowed here.
BEAT_TOLERANCE_MS = 10

# The keys of the shipped kits as X names them: a kit key name, and the X
# key that gives it. Letters, digits and F1 to F12 are the same but for
# case; "Numpad 1" is KP_1, and so on.
# fmt: off
X_KEYS = {
    "Space": "space",      "Colon": "semicolon",       "Quote": "apostrophe",
    "Openbrace": "bracketleft", "Closebrace": "bracketright",
    "Tilde": "grave",      "Minus": "minus",           "Equals": "equal",
    "Enter": "Return",     ",": "comma",               ".": "period",
    "/": "slash",          "\\": "backslash",          "Tab": "Tab",
    "Up": "Up",            "Down": "Down",             "Left": "Left",  "Right": "Right",
}
# fmt: on


def x_key(name):
    if name in X_KEYS:
        return X_KEYS[name]
    if name.startswith("Numpad "):
        return "KP_" + name[len("Numpad ") :]
    if len(name) == 1 and name.isalnum():
        return name.lower()
    check(name.startswith("F") and name[1:].isdigit(), f"no X key known for the kit key {name!r}")
    return name


def start(session, kit=None, replace=None, continuous=True):
    """Starts the program on the kit (text; None leaves the one written) with
    the signature bank, and waits for the cover: the main loop is running.
    A continuous capture holds the silences too."""
    session.add_cover()
    add_signature_bank(session, replace=replace)
    if kit is not None:
        write_kit(session, kit)
    if continuous:
        audio.continuous_capture(session)
    run = session.start(program("batterlark"), "Batterlark")
    run.wait_picture(fixtures.cover_rgb(320, 240), rows=TITLE_ROWS)
    return run, Capture(session.capture)


def on_period(period):
    """Whether beats follow each other period ms apart."""
    return lambda onsets: all(abs(gap - period) <= BEAT_TOLERANCE_MS for gap in intervals(onsets))


def one_burst_each(capture, onsets):
    """Whether every sound starting at onsets is one burst, not a run of them."""
    return all(seconds(capture.ends[capture.onsets.index(o)] - o) <= audio.BURST_SECONDS + 0.005 for o in onsets)


# --- one manual instrument -----------------------------------------------------

KICK1 = audio.DATA / "sounds" / "KICK1.WAV"
# Held through many repeats: the test X server repeats a held key (a release
# and a press) after 100 ms, then every 10 ms.
HOLD = 1.0
MATCH_FRAMES = frames(0.100)
MAX_LAG = 20


@case
def kick_sounds_left_only_once_per_press(session):
    # The shipped kick itself, in a kit that puts it hard left. The sound
    # driver keeps its own settings: the capture leaves out long silences,
    # which only sounds are counted here.
    kit = kit_text([dict(key="K", sound="KICK1", pan=0)])
    run, capture = start(session, kit, replace={"KICK1": KICK1.read_bytes()}, continuous=False)

    down = time.monotonic()
    run.key_down("k")
    first = capture.wait_onsets(run, 1)[0]
    time.sleep(max(0.0, down + HOLD - time.monotonic()))
    run.key_up("k")
    capture.wait_frames(run, first + frames(HOLD))
    kick = audio.read_wav_mono(KICK1)
    sounded = seconds(capture.ends[0] - first)
    check(
        len(capture.onsets) == 1 and sounded <= seconds(len(kick)),
        f"a key held {HOLD} s sounded at {capture.onset_times()} s, the first sound lasting {sounded:.3f} s",
    )
    press_until_heard(run, capture, "k")
    onsets = capture.wait_onsets(run, 2)
    capture.wait_frames(run, onsets[1] + frames(0.5))
    check(len(capture.onsets) == 2, f"two presses, one held {HOLD} s, sounded at {capture.onset_times()} s")
    check(
        seconds(onsets[1] - onsets[0]) >= HOLD,
        f"the second kick came {seconds(onsets[1] - onsets[0]):.3f} s after the first, within the hold",
    )

    reference = kick[:MATCH_FRAMES]
    # The onset is the first loud frame: where the kick itself first gets loud.
    rise = next(i for i, v in enumerate(kick) if abs(v) > audio.LOUD)
    for onset in onsets:
        begin = onset - rise - MAX_LAG
        window = list(capture.left[begin : begin + MATCH_FRAMES + 2 * MAX_LAG])
        score, _ = audio.best_correlation(window, reference, MAX_LAG)
        check(score > 0.99, f"the sound at {seconds(onset):.3f} s is not KICK1.WAV (correlation {score:.3f})")
    left_peak = max(map(abs, capture.left))
    right_peak = max(map(abs, capture.right))
    kick_peak = max(map(abs, kick))
    check(right_peak <= left_peak / 100, f"pan 0 put a peak of {right_peak} on the right (left {left_peak})")
    check(
        abs(left_peak - kick_peak) <= kick_peak / 20,
        f"pan 0 and volume 255 gave a left peak of {left_peak}, the sample's is {kick_peak}",
    )
    run.close_and_expect_exit_zero()


@case
def instrument_without_key_never_plays(session):
    # The first instrument has no key entry, so it is bound to Esc; the quit
    # test takes every press of Esc before the instruments see it.
    kit = kit_text([dict(sound="CLAVES"), dict(key="K", sound="COWBELL")])
    run, capture = start(session, kit)
    press_until_heard(run, capture, "k")
    press_firmly(run, "a", "space", "Tab")
    box = run.press_for_box("Escape")
    # The main thread waits in the box while the sound goes on: a play in the
    # pass that saw Esc would be in the capture by now.
    capture.wait_frames(run, capture.update() + frames(0.3))
    run.close_box(box)
    run.expect_exit_zero("Esc")
    capture.update()
    heard = [capture.slot_at(onset)[0] for onset in capture.onsets]
    check(heard == ["COWBELL"], f"keys K, A, Space, Tab and Esc sounded {heard}, not only COWBELL")


# --- auto-play -----------------------------------------------------------------

PERIOD = 250
STEP = 50


def auto_kit(**extra):
    return kit_text([dict(key="Tab", sound="CLAVES", auto=PERIOD, fasterkey="Up", slowerkey="Down", **extra)])


@case
def auto_play_beats_at_its_period(session):
    run, capture = start(session, auto_kit(stepsize=STEP))
    # The first reading takes in at once all that the start-up wrote; the
    # beats after it are read as the file grows.
    start_up = capture.update()
    steady = on_period(PERIOD)
    onsets = capture.wait_steady(
        run, 9, lambda o: steady(o) and one_burst_each(capture, o), f"auto={PERIOD}, one burst a beat", since=start_up
    )
    # The capture keeps time with the clock: the file grows as the beats in
    # it sound. A beat is read from the file at the earliest when it is in,
    # later when the reader was held up: the earliest such delay in the
    # first and in the last beats must be the same.
    delays = [capture.arrivals[capture.onsets.index(o)] - seconds(o) for o in onsets]
    drift = min(delays[-4:]) - min(delays[:4])
    span = seconds(onsets[-1] - onsets[0])
    check(abs(drift) < 0.02, f"the capture drifted {1000 * drift:.1f} ms from the clock in {span:.2f} s")
    run.close_and_expect_exit_zero()


@case
def start_stop_key_stops_and_restarts(session):
    run, capture = start(session, auto_kit())
    first = capture.wait_steady(run, 4, on_period(PERIOD), "as loaded")

    press_firmly(run, "Tab")
    stopped = capture.update()
    capture.wait_frames(run, stopped + frames(1.0))
    # A beat due while the press was on its way may still sound.
    late = capture.onsets_from(stopped + frames(0.05))
    check(not late, f"beats at {capture.onset_times(late)} s after Tab stopped the auto-play at {seconds(stopped):.3f}")

    restarted = capture.update()
    press_firmly(run, "Tab")
    again = capture.wait_steady(run, 4, on_period(PERIOD), "after the restart", since=restarted)
    resumed = capture.onsets_from(restarted)[0]
    check(
        seconds(resumed - restarted) <= (PERIOD + 60) / 1000,
        f"the first beat after Tab restarted it came {seconds(resumed - restarted):.3f} s later",
    )
    # The restarted beats keep the grid the kit started: the beats missed
    # while stopped are dropped, not shifted.
    phase = 1000 * seconds(again[0] - first[0]) % PERIOD
    off_grid = min(phase, PERIOD - phase)
    check(off_grid <= BEAT_TOLERANCE_MS, f"the restarted beats are {off_grid:.1f} ms off the kit's grid")
    run.close_and_expect_exit_zero()


@case
def faster_and_slower_keys_change_period_by_step(session):
    run, capture = start(session, auto_kit(stepsize=STEP))
    capture.wait_steady(run, 4, on_period(PERIOD), "as loaded")
    for keys, period in (["Up"], PERIOD - STEP), (["Down", "Down"], PERIOD + STEP):
        press_firmly(run, *keys)
        # The beat already due keeps its time; the new period counts from it.
        capture.wait_steady(run, 4, on_period(period), f"after {' '.join(keys)}", since=capture.update())
    run.close_and_expect_exit_zero()


# --- the shipped kits ------------------------------------------------------------

# A slot that sounds in a mixed onset is at least this share of the
# strongest one's power there: the quietest groove part (volume 130) against
# the loudest (210) is 0.38; a slot that does not sound leaks under 0.01.
PRESENT_SHARE = 0.05
GROOVE_SECONDS = 2.0


def slots_in(capture, onset, candidates):
    """The slots among candidates that sound together at onset; fails when
    the strongest sound there is none of them."""
    powers = capture.powers(onset)
    strongest = max(powers, key=powers.get)
    check(strongest in candidates, f"the strongest sound at {seconds(onset):.3f} s is {strongest}, not of {candidates}")
    return {name for name in candidates if powers[name] >= PRESENT_SHARE * powers[strongest]}


class Groove:
    """The auto-play instruments that share a start and stop key: which
    slots sound at each time after the kit was loaded, on the grid they all
    share."""

    def __init__(self, parts):
        self.parts = [(p["sound"], int(p["auto"]), int(p.get("startauto", 0))) for p in parts]
        self.step = reduce(math.gcd, [v for _, period, start in self.parts for v in (period, start)])
        self.cycle = reduce(lambda a, b: a * b // math.gcd(a, b), [period for _, period, _ in self.parts])

    def sounding(self, ms):
        return {slot for slot, period, start in self.parts if (ms - start) % period == 0}

    def matches(self, heard, gaps):
        """Whether some place in the cycle gives the slots heard at each onset,
        and nothing between them."""
        positions = [0]
        for gap in gaps:
            steps = round(gap / self.step)
            if steps < 1 or abs(gap - steps * self.step) > BEAT_TOLERANCE_MS:
                return False
            positions.append(positions[-1] + steps)
        for phase in range(0, self.cycle, self.step):
            at = [self.sounding(phase + p * self.step) for p in range(positions[-1] + 1)]
            if all(at[p] == heard[i] for i, p in enumerate(positions)) and all(
                not at[p] for p in range(positions[-1] + 1) if p not in positions
            ):
                return True
        return False


def play_every_binding(session, kit_name):
    """Every manual key of a shipped kit sounds its own slot once per press;
    every auto-play key starts its groove and stops it again."""
    instruments = audio.use_shipped_kit(session, kit_name)
    run, capture = start(session)

    manual = [i for i in instruments if int(i.get("auto", 0)) == 0]
    grooves = {}
    for instrument in instruments:
        if int(instrument.get("auto", 0)) != 0:
            grooves.setdefault(instrument["key"], []).append(instrument)
    check(not {i["key"] for i in manual} & set(grooves), f"{kit_name}: a key is both manual and auto-play")

    def play(instrument, state=""):
        onset = press_until_heard(run, capture, x_key(instrument["key"]))
        slot, margin = capture.slot_at(onset, instrument["sound"], int(instrument.get("humanize", 0)))
        what = f"{kit_name}: key {instrument['key']}{state}"
        check(slot == instrument["sound"], f"{what} sounded {slot}, not {instrument['sound']}")
        check(margin > 10, f"{what} sounded {slot} mixed with more (only {margin:.1f} times the next slot's power)")

    first = capture.update()
    for instrument in manual:
        play(instrument)
    # The keypad keys give their own key codes whatever the Num Lock state.
    keypad = [i for i in manual if i["key"].startswith("Numpad ")]
    if keypad:
        press_firmly(run, "Num_Lock")
        for instrument in keypad:
            play(instrument, " with Num Lock on")
        press_firmly(run, "Num_Lock")
    presses = len(manual) + len(keypad)
    heard = capture.onsets_from(first)
    check(len(heard) == presses, f"{kit_name}: {presses} presses sounded {len(heard)} times")

    for key, parts in grooves.items():
        groove = Groove(parts)
        count = max(4, int(GROOVE_SECONDS * 1000 // groove.step) + 1)
        slots = {p["sound"] for p in parts}
        heard_at = {}

        def on_grid(onsets):
            for onset in onsets:
                if onset not in heard_at:
                    heard_at[onset] = slots_in(capture, onset, slots)
            return groove.matches([heard_at[onset] for onset in onsets], intervals(onsets))

        before = capture.update()
        press_firmly(run, x_key(key))
        try:
            capture.wait_steady(run, count, on_grid, f"{kit_name}: {key}'s groove on the kit's grid", since=before)
        except Failure as failure:
            raise Failure(f"{failure}; slots heard: {[heard_at[o] for o in sorted(heard_at)]}") from None

        press_firmly(run, x_key(key))
        stopped = capture.update()
        capture.wait_frames(run, stopped + frames(groove.step / 1000 + 0.2))
        late = capture.onsets_from(stopped + frames(0.05))
        check(not late, f"{kit_name}: beats at {capture.onset_times(late)} s after {key} stopped its groove")
    run.close_and_expect_exit_zero()
    check(run.boxes_seen == [], f"{kit_name}: boxes {run.boxes_seen}")


for kit_name in ("default", "rock", "latin"):
    case_named(f"{kit_name}_kit_plays_every_binding", lambda session, k=kit_name: play_every_binding(session, k))


if __name__ == "__main__":
    sys.exit(main())
