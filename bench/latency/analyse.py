#!/usr/bin/env python3
"""Helpers of the latency bench (run.sh), one subcommand each.

bank DIR NAME...      writes DIR/NAME.WAV for each name: a 20 ms click that
                      starts at full level on its first frame, so that its
                      onset in a recording is one exact frame
tone FILE SECONDS     writes a WAV holding a constant level, which overlapping
                      repeats keep from ever reaching zero: any zero frame in
                      a recording of them is a gap
cpu PID SECONDS       prints JSON: the share of one core that the process
                      used over SECONDS, in total and per named thread
presses DIR           prints JSON: the figures of one recorded run
load DIR              prints JSON: gaps in a recorded continuous tone
table CORES JSON...   prints the side-by-side table of the runs
"""

import json
import os
import struct
import sys
import time
import wave

import numpy as np

RATE = 44100
MANUAL_PAN = 0  # the manual instrument sounds on the left channel only
AUTO_PAN = 255  # the auto-play instrument on the right channel only
SILENCE_BEFORE_ONSET = int(0.010 * RATE)


def write_wav(path, values):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(struct.pack("<%dh" % len(values), *values))


def click():
    frames = int(0.020 * RATE)
    return [int(20000 * (1 - i / frames)) * (1 if (i // 22) % 2 == 0 else -1) for i in range(frames)]


def bank(directory, names):
    os.makedirs(directory, exist_ok=True)
    values = click()
    for name in names:
        write_wav(os.path.join(directory, name + ".WAV"), values)


def tone(path, seconds):
    write_wav(path, [8000] * int(seconds * RATE))


def thread_ticks(pid):
    """Processor ticks of each thread, by thread id, with its name."""
    ticks = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, task)) as stat:
                text = stat.read()
        except OSError:
            continue
        name = text[text.index("(") + 1 : text.rindex(")")]
        fields = text[text.rindex(")") + 2 :].split()
        # Threads that JACK's client library starts (the ALSA jack plugin's)
        # run with a real-time policy; the library's own do not.
        if name != "alsa-stream" and int(fields[38]) != 0:
            name += " (real-time)"
        ticks[int(task)] = (name, int(fields[11]) + int(fields[12]))
    return ticks


def cpu(pid, seconds):
    """Shares of one core: the main thread, and the other threads grouped by
    name (threads inherit the name of the thread that made them)."""
    hertz = os.sysconf("SC_CLK_TCK")
    before = thread_ticks(pid)
    time.sleep(seconds)
    after = thread_ticks(pid)
    threads = {}
    main_share = 0.0
    for tid, (name, ticks) in after.items():
        share = (ticks - before.get(tid, (name, 0))[1]) / hertz / seconds * 100
        if tid == pid:
            main_share = share
        else:
            threads[name] = threads.get(name, 0) + share
    print(json.dumps({"total": main_share + sum(threads.values()), "main": main_share, "threads": threads}))


def load_recording(directory):
    audio = np.fromfile(os.path.join(directory, "audio.raw"), dtype="<f4").reshape(-1, 2)
    periods = np.loadtxt(os.path.join(directory, "periods.txt"), dtype=np.int64, ndmin=2)
    return audio, periods


def frame_times_ns(frames, periods):
    """When each frame was played: its period's cycle start plus its place in
    the period."""
    index = np.searchsorted(periods[:, 0], frames, side="right") - 1
    return periods[index, 1] + (frames - periods[index, 0]) * 1e9 / RATE


def onsets(channel):
    """Frames where sound starts after at least 10 ms of silence."""
    loud = np.abs(channel) > 1e-4
    found = []
    last_loud = -SILENCE_BEFORE_ONSET - 1
    for frame in np.flatnonzero(loud):
        if frame - last_loud > SILENCE_BEFORE_ONSET:
            found.append(frame)
        last_loud = frame
    return np.array(found, dtype=np.int64)


def first_after(times, t, limit_ns=1e9):
    i = np.searchsorted(times, t)
    if i < len(times) and times[i] - t < limit_ns:
        return times[i]
    return None


def percentiles(values_ms):
    if len(values_ms) == 0:
        return None
    v = np.array(values_ms)
    return {
        "n": int(len(v)),
        "p50": float(np.percentile(v, 50)),
        "p90": float(np.percentile(v, 90)),
        "p99": float(np.percentile(v, 99)),
        "max": float(v.max()),
    }


def grid_deviation_ms(times_ns, period_ms):
    """Distance of each onset from the nominal grid that fits them best: the
    grid's period is the instrument's, its origin the median offset."""
    if len(times_ns) < 3:
        return None
    t = (times_ns - times_ns[0]) / 1e6
    k = np.round(t / period_ms)
    residual = t - k * period_ms
    deviation = np.abs(residual - np.median(residual))
    return percentiles(deviation)


def presses(directory):
    audio, periods = load_recording(directory)
    meta = json.load(open(os.path.join(directory, "meta.json")))
    keys = np.loadtxt(os.path.join(directory, "keys.txt"), usecols=(1, 2), ndmin=2)
    key_ns = keys.mean(axis=1)
    plays = np.loadtxt(os.path.join(directory, "plays.txt"), ndmin=2) if os.path.getsize(
        os.path.join(directory, "plays.txt")) else np.zeros((0, 3))
    manual_plays = np.sort(plays[plays[:, 2] == MANUAL_PAN, 0]) if len(plays) else np.zeros(0)
    auto_plays = np.sort(plays[plays[:, 2] == AUTO_PAN, 0]) if len(plays) else np.zeros(0)

    left = frame_times_ns(onsets(audio[:, 0]), periods)
    right = frame_times_ns(onsets(audio[:, 1]), periods)

    key_to_sound, key_to_play, play_to_sound = [], [], []
    missed = 0
    for t in key_ns:
        sound = first_after(left, t)
        play = first_after(manual_plays, t)
        if sound is None:
            missed += 1
            continue
        key_to_sound.append((sound - t) / 1e6)
        if play is not None and play <= sound:
            key_to_play.append((play - t) / 1e6)
            play_to_sound.append((sound - play) / 1e6)

    result = {
        "name": meta["name"],
        "presses": int(len(key_ns)),
        "missed": missed,
        "stamp_bracket_ms": float(np.max(keys[:, 1] - keys[:, 0]) / 2e6) if len(keys) else None,
        "key_to_sound": percentiles(key_to_sound),
        "key_to_play": percentiles(key_to_play),
        "play_to_sound": percentiles(play_to_sound),
        "auto_onsets": int(len(right)),
        "auto_grid": grid_deviation_ms(right, meta["auto_period_ms"]),
        "auto_play_grid": grid_deviation_ms(auto_plays, meta["auto_period_ms"]),
        "xruns": int(open(os.path.join(directory, "xruns.txt")).read().split()[0]),
        "idle_cpu": json.load(open(os.path.join(directory, "idle.json"))),
        "our_driver": meta["our_driver"],
    }
    print(json.dumps(result))


def load(directory):
    audio, periods = load_recording(directory)
    meta = json.load(open(os.path.join(directory, "meta.json")))
    channel = audio[:, 1]
    loud = np.flatnonzero(np.abs(channel) > 1e-4)
    if len(loud) == 0:
        print(json.dumps({"name": meta["name"], "error": "no tone recorded"}))
        return
    # The tone runs from its first frame until the program was asked to close.
    start, end = loud[0], loud[-1]
    quiet = np.abs(channel[start:end]) <= 1e-4
    gaps, gap_frames = 0, int(quiet.sum())
    if gap_frames:
        edges = np.diff(quiet.astype(np.int8))
        gaps = int((edges == 1).sum() + (1 if quiet[0] else 0))
    # How late the main loop started the repeats: the tone lasts 10 s and
    # repeats every 5 s, so only a device that ran dry leaves a gap.
    plays = np.sort(np.loadtxt(os.path.join(directory, "plays.txt"), ndmin=2)[:, 0])
    longest_beat_ms = float(np.max(np.diff(plays)) / 1e6) if len(plays) > 1 else None
    print(json.dumps({
        "name": meta["name"],
        "seconds": float((end - start) / RATE),
        "gaps": gaps,
        "gap_ms": float(gap_frames / RATE * 1000),
        "longest_beat_ms": longest_beat_ms,
        "xruns": int(open(os.path.join(directory, "xruns.txt")).read().split()[0]),
        "our_driver": meta["our_driver"],
    }))


def cell(stats, key="p50"):
    return "-" if not stats else "%.1f" % stats[key]


def table(cores, paths):
    runs = [json.load(open(p)) for p in paths]
    latency = [r for r in runs if "key_to_sound" in r]
    loads = [r for r in runs if "gaps" in r]
    print("Machine: %s cores. Times in ms; key -> sound is key-down (XTest) to the first frame of the hit." % cores)
    print()
    rows = [
        ("key -> sound p50", lambda r: cell(r["key_to_sound"], "p50")),
        ("key -> sound p90", lambda r: cell(r["key_to_sound"], "p90")),
        ("key -> sound p99", lambda r: cell(r["key_to_sound"], "p99")),
        ("key -> sound max", lambda r: cell(r["key_to_sound"], "max")),
        ("key -> play_sample p50", lambda r: cell(r["key_to_play"], "p50")),
        ("key -> play_sample p99", lambda r: cell(r["key_to_play"], "p99")),
        ("play_sample -> sound p50", lambda r: cell(r["play_to_sound"], "p50")),
        ("play_sample -> sound p99", lambda r: cell(r["play_to_sound"], "p99")),
        ("auto-play onset off grid p99", lambda r: cell(r["auto_grid"], "p99")),
        ("auto-play onset off grid max", lambda r: cell(r["auto_grid"], "max")),
        ("auto-play play_sample off grid p99", lambda r: cell(r["auto_play_grid"], "p99")),
        ("presses heard / made", lambda r: "%d/%d" % (r["presses"] - r["missed"], r["presses"])),
        ("JACK xruns", lambda r: str(r["xruns"])),
        ("idle CPU, % of a core", lambda r: "%.2f" % r["idle_cpu"]["total"]),
        ("  main thread", lambda r: "%.2f" % r["idle_cpu"]["main"]),
        ("  our mixing thread", lambda r: "%.2f" % r["idle_cpu"]["threads"].get("alsa-stream", 0)),
        ("  the library's background thread", lambda r: "%.2f" % r["idle_cpu"]["threads"].get("batterlark", 0)),
        ("  ALSA jack plugin (the rig's)", lambda r: "%.2f" % r["idle_cpu"]["threads"].get("batterlark (real-time)", 0)),
    ]
    width = max(len(label) for label, _ in rows) + 2
    columns = [max(len(r["name"]), 8) + 2 for r in latency]
    print("".ljust(width) + "".join(r["name"].rjust(c) for r, c in zip(latency, columns)))
    for label, value in rows:
        print(label.ljust(width) + "".join(value(r).rjust(c) for r, c in zip(latency, columns)))
    for r in loads:
        print()
        print("Under load (every core busy), %s: %.0f s of continuous tone, %d gaps (%.1f ms silent), %d JACK xruns;"
              % (r["name"], r["seconds"], r["gaps"], r["gap_ms"], r["xruns"]))
        print("  longest time between two play_sample calls of the tone: %.1f ms (5000 expected)" % r["longest_beat_ms"])


def main(argv):
    command, args = argv[1], argv[2:]
    if command == "bank":
        bank(args[0], args[1:])
    elif command == "tone":
        tone(args[0], float(args[1]))
    elif command == "cpu":
        cpu(int(args[0]), float(args[1]))
    elif command == "presses":
        presses(args[0])
    elif command == "load":
        load(args[0])
    elif command == "table":
        table(args[0], args[1:])
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
