"""The drum program's kits as a player hears them, in the sound the program
really writes: one sound per press on the instrument's own side of the
stereo field, auto-play beats on their grid, its keys starting, stopping and
changing it, and every binding of the shipped kits playing its own sample."""

import io
import math
import sys
import tarfile
import time
import wave
from functools import reduce
from pathlib import Path

import audio
import fixtures
from audio import (Capture, add_signature_bank, frames, intervals, kit_text, press_firmly, press_until_heard,
                   seconds, write_kit)
from harness import TITLE_ROWS, Failure, case, case_named, check, instrumented, main, program, tool, wait_until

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
    "Backspace": "BackSpace", "Insert": "Insert",      "Delete": "Delete",
    "Home": "Home",        "End": "End",               "Page up": "Prior", "Page down": "Next",
    "Numpad /": "KP_Divide", "Numpad *": "KP_Multiply", "Numpad -": "KP_Subtract", "Numpad +": "KP_Add",
    "Numpad Delete": "KP_Delete",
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


# Kit key names of the modifier keys with the keysym their key carries:
# each sounds its own instrument, the right-hand keys too.
SIDED_MODIFIERS = [("Left Shift", "Shift_L", "KICK1"), ("Right Shift", "Shift_R", "SNARE1"),
                   ("Left Ctrl", "Control_L", "CLAVES"), ("Right Ctrl", "Control_R", "COWBELL")]


@case
def each_modifier_key_plays_only_its_own_instrument(session):
    run, capture = start(session, kit_text([dict(key=name, sound=sound) for name, _, sound in SIDED_MODIFIERS]))
    for name, keysym, sound in SIDED_MODIFIERS:
        # The key alone, by its key code, as the keyboard sends it.
        code = run.key_code_of(keysym)
        before = capture.update()
        run.focus()
        run.key_by_code(code, True)
        try:
            capture.wait_onsets(run, 1, since=before)
        finally:
            run.key_by_code(code, False)
        capture.wait_quiet(run)
        heard = [capture.slot_at(onset)[0] for onset in capture.onsets_from(before)]
        check(heard == [sound], f"{name} (key code {code}) sounded {heard}, not only {sound}")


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
    # The next point of the grid, plus the press on its way; the sanitizer
    # build takes its key presses in several times slower on a busy machine.
    on_its_way = 150 if instrumented(program("batterlark")) else 60
    check(
        seconds(resumed - restarted) <= (PERIOD + on_its_way) / 1000,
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


# --- playing expressively ------------------------------------------------------

RING_SECONDS = 1.0
CHOKE_MS = 10


def first_loud(samples, since, threshold=audio.LOUD):
    return next((i for i in range(since, len(samples)) if abs(samples[i]) > threshold), None)


def wait_loud(run, capture, channel, since, what):
    """The first frame from since on which one channel (capture.left or
    capture.right) is loud, waiting for it to come in."""
    found = []

    def probe():
        found[:] = [first_loud(getattr(capture, channel), since)]
        return found[0] is not None

    capture.wait(run, what, probe, 10)
    return found[0]


def peak(samples, start, count):
    return max(abs(v) for v in samples[start : start + count])


def hats_ring_and_close(session, group):
    """Opens the hat (a ring of RING_SECONDS, hard left), then closes it
    (hard right) while it rings; gives the ring's level and the frames of
    the closed hat's onset and of the capture."""
    extra = {"choke": "hats"} if group else {}
    kit = kit_text([dict(key="S", sound="HIHATOP", pan=0, **extra), dict(key="A", sound="HIHATCL", pan=255, **extra)])
    run, capture = start(session, kit, replace={"HIHATOP": audio.burst(3000, RING_SECONDS)})
    since = capture.update()
    run.key_down("s")
    opened = wait_loud(run, capture, "left", since, "the open hat")
    run.key_up("s")
    capture.wait_frames(run, opened + frames(0.3))
    since = capture.update()
    run.key_down("a")
    closed = wait_loud(run, capture, "right", since, "the closed hat")
    run.key_up("a")
    check(seconds(closed - opened) < RING_SECONDS - 0.2, "the closed hat came after the open one had ended")
    capture.wait_frames(run, closed + frames(0.3))
    ring = peak(capture.left, opened + frames(0.05), frames(0.05))
    run.close_and_expect_exit_zero()
    return ring, closed, capture


@case
def closed_hat_chokes_the_open_hats_ring(session):
    ring, closed, capture = hats_ring_and_close(session, group=True)
    left = capture.left
    # Silent: under a hundredth of the ring's level (-40 dB).
    tail = [i for i in range(closed - frames(0.05), closed + frames(0.3)) if abs(left[i]) > ring / 100]
    silent = (tail[-1] + 1) if tail else closed - frames(0.05)
    fade_ms = 1000 * seconds(silent - closed)
    print(f"choke: the open hat's ring fell silent {fade_ms:.2f} ms after the closed hat's onset")
    check(0 < fade_ms <= CHOKE_MS, f"the ring fell silent {fade_ms:.2f} ms after the closed hat, not within {CHOKE_MS}")
    # A ramp, not a cut: the mixer lowers the level once per block it mixes
    # (1.45 ms), so the ring passes through softer levels before silence.
    steps = [peak(left, i, frames(0.0005)) / ring for i in range(closed, silent, frames(0.0005))]
    softer = [level for level in steps if 0.1 < level < 0.9]
    print(f"choke: the ring's level every 0.5 ms from the closed hat on: {[round(v, 2) for v in steps]}")
    check(len(softer) >= 2, f"the ring went from its level to silence without a fade: {steps}")


@case
def open_hat_rings_on_without_a_choke_group(session):
    ring, closed, capture = hats_ring_and_close(session, group=False)
    after = peak(capture.left, closed + frames(0.05), frames(0.1))
    print(f"no choke group: 50 to 150 ms after the closed hat the ring is at {after / ring:.2f} of its level")
    check(after > ring / 2, f"without a choke group the ring fell to {after / ring:.2f} of its level")


ACCENT_KIT = "accentkey=Left Shift\nghostkey=Left Ctrl\n" + kit_text(
    [dict(key="K", sound="CLAVES", volume=120, accentvolume=240, ghostvolume=40, pan=128)]
)


def hit_level(run, capture, *modifiers):
    """The peak of a press of K (both channels summed) with the modifiers held."""
    if modifiers:
        run.key_down(*modifiers)
        time.sleep(0.1)
    try:
        onset = press_until_heard(run, capture, "k")
    finally:
        if modifiers:
            run.key_up(*modifiers)
    return peak(capture.mono(onset, frames(audio.BURST_SECONDS)), 0, frames(audio.BURST_SECONDS))


def decibels(ratio):
    return 20 * math.log10(ratio)


@case
def accents_and_ghost_notes_play_at_their_volumes(session):
    run, capture = start(session, ACCENT_KIT)
    since = capture.update()
    # The modifiers alone play nothing.
    press_firmly(run, "Shift_L", "Control_L")
    plain = hit_level(run, capture)
    levels = {
        "accent": (hit_level(run, capture, "Shift_L"), 240),
        "ghost": (hit_level(run, capture, "Control_L"), 40),
        "both": (hit_level(run, capture, "Control_L", "Shift_L"), 240),
    }
    heard = capture.onsets_from(since)
    check(len(heard) == 4, f"the modifiers and four presses of K sounded {len(heard)} times")
    for what, (level, volume) in levels.items():
        measured, expected = decibels(level / plain), decibels(volume / 120)
        print(f"{what}: {measured:+.2f} dB against a plain hit, volumes {volume}/120 give {expected:+.2f} dB")
        check(abs(measured - expected) <= 1, f"{what}: {measured:+.2f} dB against a plain hit, not {expected:+.2f}")
    check(levels["ghost"][0] < plain, "the ghost note is not softer than a plain hit")
    run.close_and_expect_exit_zero()


HUMANIZE = 50
TONE_HZ = 2000


def tone_of(capture, onset):
    """The level (peak of both channels summed) and the pitch in Hz of the
    steady tone that starts at onset, from its rising zero crossings."""
    start, end = onset + frames(0.01), onset + frames(0.18)
    values = capture.mono(start, end - start)
    crossings = [i + v / (v - w) for i, (v, w) in enumerate(zip(values, values[1:])) if v < 0 <= w]
    hz = (len(crossings) - 1) / seconds(crossings[-1] - crossings[0])
    return max(map(abs, values)), hz


@case
def humanized_hits_all_differ_within_their_range(session):
    # J plays the same tone as it stands, the level and pitch K varies about.
    kit = kit_text(
        [
            dict(key="K", sound="CLAVES", volume=150, humanize=HUMANIZE, pan=128),
            dict(key="J", sound="CLAVES", volume=150, pan=128),
        ]
    )
    run, capture = start(session, kit, replace={"CLAVES": audio.burst(TONE_HZ, 0.2)})
    plain_level, plain_hz = tone_of(capture, press_until_heard(run, capture, "j"))
    check(abs(plain_hz - TONE_HZ) < 1, f"the plain tone sounded at {plain_hz:.2f} Hz, not {TONE_HZ}")
    hits = [tone_of(capture, press_until_heard(run, capture, "k")) for _ in range(20)]
    run.close_and_expect_exit_zero()
    levels = [level / plain_level for level, _ in hits]
    cents = [1200 * math.log2(hz / plain_hz) for _, hz in hits]
    print(f"humanize {HUMANIZE}: levels {min(levels):.3f} to {max(levels):.3f} of a plain hit, "
          f"pitches {min(cents):+.1f} to {max(cents):+.1f} cents")
    # The mixer keeps volume in steps of 2 of 255, and plays the pitch in
    # steps of 1/256 of the sample's rate (6.8 cents), rounded down: the
    # slack allows for both.
    for level, cent in zip(levels, cents):
        spread = HUMANIZE / 100 + 0.02
        check(1 - spread <= level <= 1 + spread, f"a hit at {level:.3f} of the plain level")
        check(-HUMANIZE - 7 <= cent <= HUMANIZE + 0.5, f"a hit {cent:+.1f} cents off, beyond {HUMANIZE}")
    # Two hits sound alike when neither their level nor their pitch tells
    # them apart: levels a mixer step (2 of 255) apart differ by over 1 %.
    alike = [
        (i, j)
        for i in range(len(hits))
        for j in range(i)
        if abs(levels[i] - levels[j]) < 0.005 and abs(cents[i] - cents[j]) < 1
    ]
    check(not alike, f"hits {alike} sounded alike: levels {levels}, cents {cents}")
    check(max(cents) - min(cents) > HUMANIZE, f"the pitches spread over only {max(cents) - min(cents):.1f} cents")
    check(max(levels) - min(levels) > HUMANIZE / 100, f"the levels spread over only {max(levels) - min(levels):.3f}")


# --- the user's own sample files ------------------------------------------------

# Each file a 1 kHz tone in a format of its own, made by sox (an independent
# writer): key, file name, sox's output options.
# fmt: off
SAMPLE_FORMATS = [
    ("a", "plain-16-bit-48k.wav", ["-t", "wavpcm", "-r", "48000", "-b", "16"]),
    ("s", "extensible-24-bit-48k.wav", ["-r", "48000", "-b", "24"]),
    ("d", "float-96k.wav", ["-r", "96000", "-e", "floating-point", "-b", "32"]),
    ("f", "stereo-16-bit-22k.aiff", ["-r", "22050", "-b", "16", "-c", "2"]),
    ("g", "24-bit-96k.flac", ["-r", "96000", "-b", "24"]),
    ("h", "vorbis-44k.ogg", ["-r", "44100", "-c", "2"]),
]
# fmt: on
OWN_TONE_HZ = 1000


@case
def own_sample_files_of_every_format_play_at_their_own_pitch(session):
    kits = session.scratch / "kits"
    (kits / "mine").mkdir(parents=True)
    instruments = []
    for key, name, options in SAMPLE_FORMATS:
        tool("sox", "-n", *options, str(kits / "mine" / name), "synth", "0.3", "sine", str(OWN_TONE_HZ),
             "gain", "-6", "fade", "0.002", "0.3", "0.01")
        instruments.append(dict(key=key.upper(), sample=f"mine/{name}", pan=128))
    run, capture = start(session, kit_text(instruments))
    told = [line for line in run.stderr_text().splitlines() if "kits/default.ini" in line]
    check(told == [], f"the kit of sample files warned {told}")
    for key, name, _ in SAMPLE_FORMATS:
        level, hz = tone_of(capture, press_until_heard(run, capture, key))
        print(f"{name:28} {hz:8.2f} Hz  level {level}")
        check(abs(hz - OWN_TONE_HZ) < 1, f"{name} sounded at {hz:.2f} Hz, not {OWN_TONE_HZ}")
        check(level > 4000, f"{name} sounded at a level of only {level}")
    run.close_and_expect_exit_zero()


# --- kits that say what is wrong ------------------------------------------------

BROKEN_KIT = """name=Broken
instruments=3
[instrument1]
key=Spcae
sound=KICK1
[instrument2]
key=K
sound=KIKC1
[instrument3]
key=J
sound=SNARE1
"""
BROKEN_WARNINGS = [
    "broken.ini:4: key \"Spcae\" is no key name (nearest: Space); it has no key (scanlark names the keys)",
    "broken.ini:8: sound \"KIKC1\" is no sound name (nearest: KICK1, KICK2, KICK3); it plays nothing "
    "(batterlark --list-sounds lists them)",
]


@case
def check_tells_the_faults_and_the_keys_with_its_status(session):
    (session.scratch / "broken.ini").write_text(BROKEN_KIT)
    (session.scratch / "clean.ini").write_text(kit_text([dict(key="K", sound="CLAVES")]))
    for kit, status, warnings in [("clean.ini", 0, []), ("broken.ini", 1, BROKEN_WARNINGS),
                                  ("missing.ini", 2, ["batterlark: cannot read kit missing.ini: No such file or directory"])]:
        run = session.start(program("batterlark"), "Batterlark", display=False, args=["--check", kit])
        ended = run.wait_exit()
        told = run.stderr_text().splitlines()
        check(ended == status and told == warnings, f"--check {kit} ended {ended} telling {told}")
        keys = run.stdout_text().split()
        if kit == "broken.ini":
            check(keys[:3] == ["NULL", "instrument1", "KICK1"] and "J" in keys and "SNARE1" in keys,
                  f"--check {kit} showed the keys {run.stdout_text()!r}")


WARNING_BAND = (160, 0, 0)
COVER_GROUND = (30, 30, 40)


def drawn_top_left(run):
    """The window once its top-left pixel is the cover's ground or the
    warning band; None before."""
    shot = run.screenshot()
    return shot if shot.pixel(0, 0) in (WARNING_BAND, COVER_GROUND) else None


@case
def a_kit_with_faults_tells_them_on_stderr_or_in_the_window(session):
    session.add_cover()
    add_signature_bank(session)
    (session.scratch / "broken.ini").write_text(BROKEN_KIT)
    (session.scratch / "clean.ini").write_text(kit_text([dict(key="J", sound="SNARE1")]))
    # With stderr in a file the lines are there to read, and the window is
    # the kit's cover alone.
    run = session.start(program("batterlark"), "Batterlark", args=["broken.ini"])
    capture = Capture(session.capture)
    check(capture.slot_at(press_until_heard(run, capture, "j"))[0] == "SNARE1",
          "J did not play the broken kit's one good instrument")
    told = run.stderr_text().splitlines()
    warnings = [line[line.index("broken.ini"):] for line in told if "broken.ini:" in line]
    check(warnings == BROKEN_WARNINGS, f"stderr told {told}")
    check(run.screenshot().pixel(0, 0) != WARNING_BAND, "the window shows the warning band beside a stderr file")
    run.close_and_expect_exit_zero()
    # Started from a menu, stderr goes nowhere a user looks: the window's top
    # line tells of the warnings, and of none for a clean kit.
    for kit, banded in (("broken.ini", True), ("clean.ini", False)):
        run = session.start("/bin/sh", "Batterlark", args=["-c", f'exec "$0" {kit} 2>/dev/null', program("batterlark")])
        shot = wait_until("the kit's cover", lambda: drawn_top_left(run), 15)
        check((shot.pixel(0, 0) == WARNING_BAND and shot.pixel(319, 9) == WARNING_BAND) == banded,
              f"{kit}: the window's top line is {shot.pixel(0, 0)} with stderr unread")
        run.close_and_expect_exit_zero()


# --- Hydrogen's kits ------------------------------------------------------------

GM_ROCK_KIT = Path("/usr/share/hydrogen/data/drumkits/GMRockKit")


def check_lines(session, *args):
    """The key map batterlark --check prints for the kit named, and its
    status and stderr lines."""
    run = session.start(program("batterlark"), "Batterlark", display=False, args=["--check", *args])
    status = run.wait_exit()
    return status, run.stdout_text().splitlines(), run.stderr_text().splitlines()


def layer_file(instrument):
    """The file a first plain hit of a converted instrument plays: the last
    layer its volume reaches, its first alternate."""
    layers = [layer.split("|")[0].strip() for layer in instrument["sample"].split(",")]
    lowest = [0] + [int(v) for v in instrument.get("layers", "").split(",") if v.strip()]
    volume = int(instrument["volume"])
    return [f for f, low in zip(layers, lowest) if low <= volume][-1]


@case
def hydrogen_kit_from_debian_plays_every_instrument_its_own_sample(session):
    check(GM_ROCK_KIT.is_dir(), f"no {GM_ROCK_KIT}: the test packages install hydrogen-data")
    status, keys, told = check_lines(session, str(GM_ROCK_KIT))
    check(status == 0 and len(keys) == 18, f"--check of GMRockKit ended {status} with {len(keys)} keys, telling {told}")
    session.add_cover()
    add_signature_bank(session)
    run = session.start(program("batterlark"), "Batterlark", args=[str(GM_ROCK_KIT)])
    run.window()
    capture = Capture(session.capture)
    converted = audio.read_kit(session.scratch / ".cache" / "batterlark" / "kits" / "GMRockKit.ini")
    match = frames(0.03)
    # A sample's first loud frame lies up to twice this far into it: a soft
    # hi-hat's 20 ms.
    lag = frames(0.01)
    for instrument in converted:
        sample = Path(layer_file(instrument))
        reference = audio.read_wav_mono(sample)[: frames(0.3)]
        with wave.open(str(sample), "rb") as wav:
            stereo = wav.getnchannels() == 2
        # A stereo file's left channel plays on the left alone.
        heard = (lambda at, count: list(capture.left[at : at + count])) if stereo else capture.mono
        onset = press_until_heard(run, capture, x_key(instrument["key"]))
        # The sample starts before its first loud frame, the onset.
        start = onset - lag
        score, _ = audio.best_correlation(heard(start - lag, match + 2 * lag), reference[:match], lag)
        print(f"{instrument['key']:10} {sample.name:24} correlation {score:.3f}")
        check(score > 0.9, f"{instrument['key']} did not sound {sample.name} (correlation {score:.3f})")
    run.close_and_expect_exit_zero()


@case
def converted_hydrogen_kit_loads_again_with_the_same_keys(session):
    check(GM_ROCK_KIT.is_dir(), f"no {GM_ROCK_KIT}: the test packages install hydrogen-data")
    (session.scratch / "mine").mkdir()
    convert = ["--convert-kit", str(GM_ROCK_KIT), "mine/gm.ini"]
    run = session.start(program("batterlark"), "Batterlark", display=False, args=convert)
    check(run.wait_exit() == 0, f"--convert-kit told {run.stderr_text()!r}")
    text = (session.scratch / "mine" / "gm.ini").read_text()
    check("GMRockKit/Kick-Softest.wav" in text and "sample=/" not in text,
          "the converted kit does not name its samples from its own folder")
    run = session.start(program("batterlark"), "Batterlark", display=False, args=convert)
    check(run.wait_exit() == 2 and "--force" in run.stderr_text(), "--convert-kit replaced a kit without --force")
    direct = check_lines(session, str(GM_ROCK_KIT))
    again = check_lines(session, "mine/gm.ini")
    check(direct[0] == again[0] == 0 and direct[1] == again[1],
          f"the converted kit plays otherwise: {direct} against {again}")
    run = session.start(program("batterlark"), "Batterlark", display=False, args=["--list-kits"])
    check(run.wait_exit() == 0 and any(line.startswith("GMRockKit") and " 18 instruments " in line
                                       for line in run.stdout_text().splitlines()),
          f"--list-kits showed {run.stdout_text()!r}")


# Debian's hydrogen-drumkits, too large for every run's machine: each kit is a
# case of its own, skipped (status 77) where the package is not installed.
DEBIAN_DRUMKITS = Path("/usr/share/hydrogen/data/drumkits")
HYDROGEN_DRUMKITS = ["Audiophob", "BJA_Pacific", "ColomboAcousticDrumkit", "ElectricEmpireKit", "ForzeeStereo",
                     "Gimme A Hand 1.0", "HardElectro1", "Millo-Drums_v.1", "Millo_MultiLayered2",
                     "Millo_MultiLayered3", "TR808EmulationKit", "The Black Pearl 1.0", "VariBreaks",
                     "circAfrique v4", "rumpf_kit_z01_h2"]
SKIPPED = 77
# The key of the silent instrument that chokes the others between two hits,
# so that each hit starts after a quiet of its own: the first of these that
# the kit leaves free.
HUSH_KEYS = ["F12", "F11", "F10", "F9", "E", "O", "Numpad 0"]


def independently_decoded(sample, into):
    """The file's first channel at the capture's rate, decoded and converted
    by sox."""
    out = into / (sample.stem + ".ref.wav")
    tool("sox", str(sample), "-b", "16", "-r", str(audio.CAPTURE_RATE), str(out), "remix", "1")
    return audio.read_wav_mono(out)


def first_loud(values, scale):
    """Where values, scaled, first reach the capture's onset level."""
    return next((i for i, v in enumerate(values) if abs(v) * scale > audio.LOUD), None)


def plays_each_instrument_of(kit_name):
    def debian_kit_plays_each_instrument_its_own_sample(session):
        kit = DEBIAN_DRUMKITS / kit_name
        status, keys, told = check_lines(session, str(kit))
        made = next((session.scratch / ".cache" / "batterlark" / "kits").glob("*.ini"))
        converted = audio.read_kit(made)
        check(len(keys) == len(converted) and status in (0, 1), f"--check of {kit_name} ended {status}: {told}")
        # Every instrument at full volume (the loudest layer, the quietest
        # samples heard) in one choke group, with a silent one to hush them.
        tool("sox", "-n", "-r", str(audio.CAPTURE_RATE), "-b", "16", "-c", "1", str(session.scratch / "hush.wav"),
             "trim", "0", "0.2")
        hush = next(k for k in HUSH_KEYS if k not in {i["key"] for i in converted})
        lines = [line for line in made.read_text().splitlines() if not line.startswith(("choke=", "volume="))]
        text = "\n".join(lines).replace(f"instruments={len(converted)}", f"instruments={len(converted) + 1}")
        text = text.replace("\n[instrument", "\nchoke=all\nvolume=255\n[instrument") + "\nchoke=all\nvolume=255\n"
        text += f"[instrument{len(converted) + 1}]\nkey={hush}\nsample={session.scratch / 'hush.wav'}\nchoke=all\n"
        run, capture = start(session, text)
        match, lag, span = frames(0.03), frames(0.01), frames(0.4)
        for instrument in converted:
            sample = Path(layer_file(dict(instrument, volume="255")))
            if not sample.is_file():
                check(any(sample.name in line for line in told), f"{sample} is missing, and --check did not say")
                print(f"{instrument['key']:10} {sample.name:32} missing from the package; warned of")
                continue
            reference = independently_decoded(sample, session.scratch)
            before = capture.update()
            run.key_down(x_key(instrument["key"]))
            try:
                onset = capture.wait_onsets(run, 1, since=before)[0]
            finally:
                run.key_up(x_key(instrument["key"]))
            capture.wait(run, "the hit", lambda: capture.frames() > before + span, 10)
            # The file's own onset, at the level the capture found it: the
            # first loud frame may lie well into a soft sample.
            heard = capture.left[before : before + span]
            scale = max(map(abs, heard)) / max(1, max(map(abs, reference[:span])))
            own = first_loud(reference, scale) or 0
            start_at = max(0, own - lag)
            score, _ = audio.best_correlation(list(capture.left[onset - 2 * lag : onset + match + lag]),
                                              reference[start_at : start_at + match], 2 * lag)
            print(f"{instrument['key']:10} {sample.name:32} correlation {score:.3f}")
            check(score > 0.9, f"{instrument['key']} did not sound {sample.name} (correlation {score:.3f})")
            run.press(x_key(hush))
            capture.wait_quiet(run)
        run.close_and_expect_exit_zero()

    return debian_kit_plays_each_instrument_its_own_sample


DEBIAN_KIT_CASES = {}
for name in HYDROGEN_DRUMKITS:
    case_name = "debian_kit_" + "".join(c if c.isalnum() else "_" for c in name) + "_plays_each_instrument"
    DEBIAN_KIT_CASES[case_name] = name
    case_named(case_name, plays_each_instrument_of(name))


@case
def hostile_h2drumkit_archives_are_refused(session):
    def archive(name, *members):
        path = session.scratch / f"{name}.h2drumkit"
        with tarfile.open(path, "w:gz") as tar:
            for member, target in members:
                info = tarfile.TarInfo(member)
                if target is None:
                    data = b"<drumkit_info><instrumentList/></drumkit_info>"
                    info.size = len(data)
                    tar.addfile(info, io.BytesIO(data))
                else:
                    info.type, info.linkname = tarfile.SYMTYPE, target
                    tar.addfile(info)
        return path

    cases = [
        (archive("up", ("Kit/drumkit.xml", None), ("Kit/../../escaped.xml", None)), "would lie outside"),
        (archive("absolute", ("/tmp/escaped-batterlark.xml", None)), "would lie outside"),
        (archive("link", ("Kit/drumkit.xml", None), ("Kit/evil.wav", "/etc/passwd")), "is a link"),
    ]
    (session.scratch / "noise.h2drumkit").write_bytes(b"\x1f\x8b" + bytes(range(256)) * 4)
    cases.append((session.scratch / "noise.h2drumkit", "noise.h2drumkit"))
    for path, told in cases:
        status, keys, lines = check_lines(session, str(path))
        check(status == 2 and len(lines) == 1 and told in lines[0], f"{path.name} ended {status} telling {lines}")
    check(not (session.scratch / "escaped.xml").exists() and not Path("/tmp/escaped-batterlark.xml").exists(),
          "an archive wrote outside its folder")


for kit_name in ("default", "rock", "latin"):
    case_named(f"{kit_name}_kit_plays_every_binding", lambda session, k=kit_name: play_every_binding(session, k))


if __name__ == "__main__":
    wanted = DEBIAN_KIT_CASES.get(sys.argv[1] if len(sys.argv) == 2 else "")
    if wanted and not (DEBIAN_DRUMKITS / wanted / "drumkit.xml").is_file():
        print(f"SKIP: no {DEBIAN_DRUMKITS / wanted}: hydrogen-drumkits is not installed")
        sys.exit(SKIPPED)
    sys.exit(main())
