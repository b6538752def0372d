#!/usr/bin/env python3
"""Helpers of the MIDI bench (run.sh), one subcommand each. Recordings are
read with the latency bench's Recording (bench/latency/analyse.py).

samples DIR RATE         writes the bench's samples into DIR at RATE: a 20 ms
                         click (click.wav) that starts at its full level on its
                         first frame, and the hi-hat's four, told apart by
                         their lengths (closed 5 ms, half 15 ms, pedal 30 ms,
                         open 150 ms)
kit KIND DIR             prints the kit of a run (latency, velocity, pedal),
                         whose samples are in DIR
plan KIND RATE NOTE [N]  prints the sender's plan (midiSender.c) of a run:
                         latency: N note-ons of NOTE at random pauses of
                         150-250 ms; velocity: velocities 1..127 on each of the
                         velocity kit's notes; pedal: the pedal cases
latency DIR              prints JSON: MIDI -> sound latency of every note
velocity DIR             prints JSON: the captured peak of every velocity
pedal DIR                prints JSON: which sample each pedal case sounded
table JSON...            prints the tables of the runs
"""

import json
import math
import os
import random
import struct
import sys
import wave

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "latency"))
import analyse as latency  # noqa: E402  (the latency bench's recording reader)

NOTE_ON = 0x99  # channel 10, where General MIDI keeps its drums
CONTROL_CHANGE = 0xB9
PEDAL_CONTROLLER = 4
FULL_VELOCITY = 127
LEVEL = 0.25  # the samples' level: full volume on one channel stays far from clipping
WRAP = 1 << 32  # the JACK clock counts frames in 32 bits

# The velocity kit: one instrument a note, the same click, its own curve.
# (note, velocitycurve, velocityfloor or None for the default)
CURVES = [
    (60, 1.0, None),
    (61, 1.0, 0),
    (62, 2.0, 0),
    (63, 0.5, 0),
    (64, 1.0, 40),
    (65, 0.5, 40),
]
VELOCITY_VOLUME = 200

# The hi-hat kit: three instruments on one pad note told apart by the pedal,
# and the pedal's own sound when it closes, panned right so that it can be
# heard apart from the pad's (left) when both sound at once.
HAT_NOTE = 42
PEDAL_NOTE = 44
HATS = [
    # name, length ms, note, pedal range, pan, pedalnote
    ("closed", 5, HAT_NOTE, (90, 127), 0, False),
    ("half", 15, HAT_NOTE, (41, 89), 0, False),
    ("open", 150, HAT_NOTE, (0, 40), 0, False),
    ("pedal", 30, PEDAL_NOTE, (90, 127), 255, True),
]
# The pedal positions set, in this order, each followed by the pad note: the
# edges of each range, and closings from the half and the open range.
PEDAL_STEPS = [0, 40, 41, 64, 89, 90, 127, 64, 127, 0, 100, 20]
CHOKE_AFTER_MS = 50  # the last case: the pedal closes this long after an open hit


def write_samples(directory, rate):
    os.makedirs(directory, exist_ok=True)
    sign_every = rate // 2000  # a 1 kHz square wave: never near zero for long
    def burst(name, ms):
        frames = int(ms * rate / 1000)
        values = [int(LEVEL * 32767) * (1 if (i // sign_every) % 2 == 0 else -1) for i in range(frames)]
        with wave.open(os.path.join(directory, name + ".wav"), "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(rate)
            out.writeframes(struct.pack("<%dh" % len(values), *values))
    burst("click", 20)
    for name, ms, *_ in HATS:
        burst(name, ms)


def instrument(index, lines):
    return "[instrument%d]\nkey=F%d\n%s\n" % (index, index, "\n".join(lines))


def kit(kind, samples):
    if kind == "latency":
        parts = [instrument(1, ["sample=%s/click.wav" % samples, "note=38", "volume=255", "pan=0"])]
    elif kind == "velocity":
        parts = []
        for i, (note, curve, floor) in enumerate(CURVES, 1):
            lines = ["sample=%s/click.wav" % samples, "note=%d" % note, "volume=%d" % VELOCITY_VOLUME, "pan=0",
                     "velocitycurve=%g" % curve]
            if floor is not None:
                lines.append("velocityfloor=%d" % floor)
            parts.append(instrument(i, lines))
    else:
        parts = []
        for i, (name, _, note, (low, high), pan, pedal_note) in enumerate(HATS, 1):
            lines = ["sample=%s/%s.wav" % (samples, name), "note=%d" % note, "volume=255", "pan=%d" % pan,
                     "pedal=%d-%d" % (low, high), "choke=hat"]
            if pedal_note:
                lines.append("pedalnote=true")
            parts.append(instrument(i, lines))
    print("name=MIDI bench, %s\ninstruments=%d\n\n%s" % (kind, len(parts), "\n".join(parts)))


def plan(kind, rate, note, count):
    """Lines of the sender's plan: frames to wait, then the bytes."""
    ms = lambda t: int(t * rate / 1000)
    rng = random.Random(24)
    lines = []
    if kind == "latency":
        for _ in range(count):
            lines.append((rng.randint(ms(150), ms(250)), NOTE_ON, note, 100))
    elif kind == "velocity":
        for curve_note, _, _ in CURVES:
            for velocity in range(1, FULL_VELOCITY + 1):
                lines.append((rng.randint(ms(40), ms(45)), NOTE_ON, curve_note, velocity))
    else:
        for position in PEDAL_STEPS:
            lines.append((ms(300), CONTROL_CHANGE, PEDAL_CONTROLLER, position))
            lines.append((ms(80), NOTE_ON, HAT_NOTE, 100))
        lines.append((ms(300), CONTROL_CHANGE, PEDAL_CONTROLLER, 0))
        lines.append((ms(80), NOTE_ON, HAT_NOTE, 100))
        lines.append((ms(CHOKE_AFTER_MS), CONTROL_CHANGE, PEDAL_CONTROLLER, 127))
    for line in lines:
        print(" ".join(str(v) for v in line))


class Capture:
    """A recording and the sender's log on one clock: every frame of both as
    a count of JACK frames from the first note sent."""

    def __init__(self, directory):
        self.rec = latency.Recording(directory)
        meta = latency.read_json(directory, "meta.json", {})
        self.rec.loud = meta.get("onset_level", latency.LOUD)
        self.jack = latency.read_periods(os.path.join(directory, "periods.txt"), 3)
        sent = np.loadtxt(os.path.join(directory, "sender", "sent.txt"), dtype=np.int64, ndmin=2)
        self.base = int(sent[0, 0]) if len(sent) else 0
        self.sent = sent
        self.sent_at = self.since_base(sent[:, 0])

    def since_base(self, frames):
        return (np.asarray(frames, dtype=np.int64) - self.base) % WRAP

    def jack_frames(self, file_frames):
        """The JACK clock's frame of each frame of the recording."""
        index = np.searchsorted(self.jack[:, 0], file_frames, side="right") - 1
        return self.since_base(self.jack[index, 1] + (file_frames - self.jack[index, 0]))

    def missed_cycles(self, first, last):
        """The cycles the server skipped (its clock moved on by more than a
        period from one of the recorder's cycles to the next) between two
        frames of the JACK clock: an xrun while the notes were sent."""
        clock = self.since_base(self.jack[:, 1])
        inside = (clock >= first) & (clock <= last)
        steps = np.diff(clock[inside])
        period = np.median(steps) if len(steps) else 0
        return int(np.sum(steps[steps > period] // period - 1)) if len(steps) else 0

    def sounds(self, channel, at, limit_frames):
        """For each sending frame, the recording's first onset (a file frame)
        at or after it and before the limit (or before the next sending
        frame), or -1 where none came."""
        onsets = self.rec.onsets(channel)
        clock = self.jack_frames(onsets) if len(onsets) else onsets
        limits = np.append(np.diff(at), limit_frames)
        found = []
        for t, limit in zip(at, np.minimum(limits, limit_frames)):
            i = np.searchsorted(clock, t)
            found.append(int(onsets[i]) if i < len(clock) and clock[i] - t < limit else -1)
        return np.array(found, dtype=np.int64), clock


def latency_run(directory):
    cap = Capture(directory)
    result = json.load(open(os.path.join(directory, "meta.json")))
    notes = cap.sent_at[cap.sent[:, 1] & 0xF0 == 0x90]
    heard, _ = cap.sounds(0, notes, cap.rec.rate)
    ok = heard >= 0
    frames = cap.jack_frames(heard[ok]) - notes[ok]
    ms = frames * 1000.0 / cap.rec.rate
    result.update({
        "kind": "latency", "sent": int(len(notes)), "heard": int(ok.sum()), "rate": cap.rec.rate,
        "xruns": cap.rec.xruns, "missed_cycles": cap.missed_cycles(notes[0], notes[-1] + cap.rec.rate),
    })
    if len(ms):
        result.update({
            "p1": float(np.percentile(ms, 1)), "p50": float(np.percentile(ms, 50)),
            "p99": float(np.percentile(ms, 99)), "max": float(ms.max()), "sd": float(ms.std()),
            "frames_p50": float(np.percentile(frames, 50)),
            "off_period": int((np.abs(frames - result["period"]) > 16).sum()),
        })
    print(json.dumps(result))


def peak_db(audio, start, frames):
    peak = float(np.abs(audio[start:start + frames]).max())
    return 20 * math.log10(peak) if peak > 0 else None


def expected_volume(volume, velocity, curve, floor):
    """The curve's volume, as the kit's entries define it."""
    low = volume / FULL_VELOCITY if floor is None else floor
    return low + (volume - low) * ((velocity - 1) / (FULL_VELOCITY - 1)) ** curve


def volume_db(volume):
    return 20 * math.log10(volume / VELOCITY_VOLUME) if volume > 0 else None


def velocity_run(directory):
    cap = Capture(directory)
    result = json.load(open(os.path.join(directory, "meta.json")))
    rate = cap.rec.rate
    notes = cap.sent[:, 1:]
    heard, _ = cap.sounds(0, cap.sent_at, rate // 20)
    curves = []
    for note, curve, floor in CURVES:
        rows = []
        for i in np.flatnonzero(notes[:, 1] == note):
            velocity = int(notes[i, 2])
            expected = expected_volume(VELOCITY_VOLUME, velocity, curve, floor)
            db = peak_db(cap.rec.audio[:, 0], heard[i], rate // 50) if heard[i] >= 0 else None
            # The library's volumes are whole steps of 0..255: the curve
            # rounded to them is what a hit can sound at.
            rows.append({"velocity": velocity, "db": db, "expected_db": volume_db(expected),
                         "stepped_db": volume_db(math.floor(expected + 0.5))})
        top = next((r["db"] for r in rows if r["velocity"] == FULL_VELOCITY), None)
        for r in rows:
            r["relative_db"] = None if r["db"] is None or top is None else r["db"] - top
        curves.append({"note": note, "curve": curve, "floor": floor, "full_db": top, "rows": rows})
    result.update({"kind": "velocity", "curves": curves, "xruns": cap.rec.xruns})
    print(json.dumps(result))


def sounding_ms(audio, start, limit, rate):
    """How long a sound starting at a frame lasted: to its last loud frame
    within the limit."""
    loud = np.flatnonzero(np.abs(audio[start:start + limit]) > latency.LOUD)
    return float((loud[-1] + 1) * 1000 / rate) if len(loud) else 0.0


def nearest_sample(ms):
    return min(HATS, key=lambda h: abs(h[1] - ms))[0]


def pedal_run(directory):
    cap = Capture(directory)
    result = json.load(open(os.path.join(directory, "meta.json")))
    rate = cap.rec.rate
    window = int(0.29 * rate)
    left, _ = cap.sounds(0, cap.sent_at, window)
    right, _ = cap.sounds(1, cap.sent_at, window)
    cases, position = [], 0
    for i, (status, data1, data2) in enumerate(cap.sent[:, 1:4]):
        if status == CONTROL_CHANGE:
            before, position = position, int(data2)
            # The pedal's own sound comes on the right at the moment it moves;
            # the next line is the pad note that follows.
            cases.append({"before": before, "position": position,
                          "pedal_sounded": bool(right[i] >= 0),
                          "pedal_ms": sounding_ms(cap.rec.audio[:, 1], right[i], window, rate) if right[i] >= 0 else None})
            continue
        case = cases[-1]
        case["pad_ms"] = sounding_ms(cap.rec.audio[:, 0], left[i], window, rate) if left[i] >= 0 else None
        case["pad"] = nearest_sample(case["pad_ms"]) if case["pad_ms"] else "none"
        low_high = {name: rng for name, _, note, rng, _, _ in HATS if note == HAT_NOTE}
        case["expected"] = next(name for name, (low, high) in low_high.items() if low <= position <= high)
    # The last pedal move closes on a ringing open hat: how long that hat
    # sounded shows whether the closing choked it.
    choke = cases.pop()
    open_hit = cases.pop()
    result.update({"kind": "pedal", "cases": cases, "xruns": cap.rec.xruns,
                   "choke": {"open_ms": open_hit.get("pad_ms"), "after_ms": CHOKE_AFTER_MS,
                             "pedal_sounded": choke["pedal_sounded"]}})
    print(json.dumps(result))


def fmt(value, digits=2):
    return "-" if value is None else "%.*f" % (digits, value)


def latency_table(runs):
    print("MIDI note sent (the frame of the JACK clock the sender wrote it at) -> the first frame of its sound in "
          "the recording, on the same clock. Jitter is p99 - p1; sd is the standard deviation. Times in ms.")
    print()
    print("| run | period | load (1 min) | p50 | p99 | jitter (p99 - p1) | sd | max | heard | off one period by "
          "> 16 frames | cycles missed while sending (xruns in the run) |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for r in runs:
        print("| %s | %d (%.2f ms) | %s | %s | %s | %s | %s | %s | %d/%d | %s | %s |" % (
            r["name"], r["period"], r["period"] * 1000.0 / r["rate"], r["load"], fmt(r.get("p50")),
            fmt(r.get("p99")), fmt(r.get("p99") - r.get("p1")) if "p1" in r else "-", fmt(r.get("sd")),
            fmt(r.get("max")), r["heard"], r["sent"],
            r.get("off_period", "-") if r["program"] == "batterlark" else "-",
            "%d (%d)" % (r["missed_cycles"], r["xruns"])))
    # Ratios of the peer to ours, side by side in the same run and setting.
    pairs = {(r["period"], r["busy"]): r for r in runs if r["program"] == "hydrogen" and "p50" in r}
    lines = []
    for r in runs:
        peer = pairs.get((r["period"], r["busy"]))
        if r["program"] == "batterlark" and r["privilege"] == "root" and peer and r.get("p50"):
            lines.append("| %d | %s | %.1f | %.1f |" % (r["period"], "busy" if r["busy"] else "idle",
                                                       peer["p50"] / r["p50"],
                                                       (peer["p99"] - peer["p1"]) / max(r["p99"] - r["p1"], 1e-9)))
    if lines:
        print()
        print("| period | machine | Hydrogen / ours: p50 | jitter |")
        print("|---|---|---|---|")
        print("\n".join(lines))


def velocity_table(r):
    print()
    print("Velocity -> captured peak (dB relative to velocity 127) against the curve's expected dB, kit volume %d; "
          "load %s. Velocities shown: a subset; the largest difference is over all 127." % (VELOCITY_VOLUME, r["load"]))
    shown = [1, 2, 4, 8, 16, 32, 48, 64, 80, 96, 112, 127]
    print()
    print("| velocity | " + " | ".join("curve %g, floor %s" % (c["curve"], "default" if c["floor"] is None else c["floor"])
                                       for c in r["curves"]) + " |")
    print("|---|" + "---|" * len(r["curves"]))
    for v in shown:
        cells = []
        for c in r["curves"]:
            row = next((x for x in c["rows"] if x["velocity"] == v), None)
            if row is None:
                cells.append("-")
            elif row["db"] is None:
                cells.append("silent (expected %s)" % ("silent" if row["expected_db"] is None else fmt(row["expected_db"], 1)))
            else:
                cells.append("%s (%s)" % (fmt(row["relative_db"], 1), fmt(row["expected_db"], 1)))
        print("| %d | %s |" % (v, " | ".join(cells)))
    print()
    print("| curve, floor | heard | silent where the curve is not | monotonic | largest difference from the curve "
          "(dB), at velocity | the same where the curve's volume is 8 or more | from the curve in whole volume steps |")
    print("|---|---|---|---|---|---|---|")
    for c in r["curves"]:
        rows = c["rows"]
        heard = [x for x in rows if x["db"] is not None]
        silent = [x["velocity"] for x in rows if x["db"] is None and x["expected_db"] is not None]
        levels = [x["relative_db"] for x in sorted(heard, key=lambda x: x["velocity"])]
        monotonic = all(b >= a - 0.05 for a, b in zip(levels, levels[1:]))
        loud_enough = volume_db(8)
        print("| %g, %s | %d/%d | %s | %s | %s | %s | %s |" % (
            c["curve"], "default" if c["floor"] is None else c["floor"], len(heard), len(rows),
            ", ".join(str(v) for v in silent) or "none", "yes" if monotonic else "NO",
            worst_difference(heard, "expected_db"),
            worst_difference([x for x in heard if x["expected_db"] is not None and x["expected_db"] >= loud_enough],
                             "expected_db"),
            worst_difference(heard, "stepped_db")))


def worst_difference(rows, against):
    diffs = [(abs(x["relative_db"] - x[against]), x["velocity"]) for x in rows
             if x[against] is not None and x["relative_db"] is not None]
    if not diffs:
        return "-"
    worst = max(diffs)
    return "%.2f at %d" % worst


def pedal_table(r):
    print()
    print("The hi-hat from one pad note (%d): pedal (CC 4) set, then the note 80 ms later; the sample told by its "
          "length in the capture (closed 5 ms, half 15 ms, open 150 ms; the pedal's own 30 ms on the right). "
          "Ranges: closed 90-127, half 41-89, open 0-40; the pedal sound on closing into 90-127. Load %s."
          % (HAT_NOTE, r["load"]))
    print()
    print("| CC 4 from -> to | pad sounded | expected | length ms | pedal sound on the move | expected |")
    print("|---|---|---|---|---|---|")
    for c in r["cases"]:
        closing = c["position"] >= 90 and c["before"] < 90
        print("| %d -> %d | %s | %s | %s | %s | %s |" % (
            c["before"], c["position"], c["pad"], c["expected"], fmt(c.get("pad_ms"), 1),
            "yes (%s ms)" % fmt(c["pedal_ms"], 1) if c["pedal_sounded"] else "no", "yes" if closing else "no"))
    ch = r["choke"]
    print()
    print("The pedal closing %d ms after an open hit: the open hat sounded %s ms (150 ms unchoked); pedal sound: %s."
          % (ch["after_ms"], fmt(ch["open_ms"], 1), "yes" if ch["pedal_sounded"] else "no"))


def table(paths):
    runs = [json.load(open(p)) for p in paths]
    latency_runs = [r for r in runs if r["kind"] == "latency"]
    if latency_runs:
        latency_table(latency_runs)
    for r in runs:
        if r["kind"] == "velocity":
            velocity_table(r)
        if r["kind"] == "pedal":
            pedal_table(r)


def main(argv):
    command, args = argv[1], argv[2:]
    if command == "samples":
        write_samples(args[0], int(args[1]))
    elif command == "kit":
        kit(args[0], args[1])
    elif command == "plan":
        plan(args[0], int(args[1]), int(args[2]), int(args[3]) if len(args) > 3 else 200)
    elif command == "latency":
        latency_run(args[0])
    elif command == "velocity":
        velocity_run(args[0])
    elif command == "pedal":
        pedal_run(args[0])
    elif command == "table":
        table(args)
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
