#!/usr/bin/env python3
"""Helpers of the latency bench (run.sh, rig.sh), one subcommand each.

bank DIR NAME...      writes DIR/NAME.WAV for each name: a 20 ms click that
                      starts at full level on its first frame, so that its
                      onset in a recording is one exact frame
tonewav FILE SECONDS  writes a WAV holding a constant level, which overlapping
                      repeats keep from ever reaching zero: any zero frame in
                      a recording of them is a gap
cpu SECONDS PID...    prints JSON: for each process (0: none), the share of
                      one core it used over SECONDS, per thread name and
                      scheduling policy
ended PID SECONDS     waits until the process has ended (or is a zombie);
                      prints CLOCK_MONOTONIC in ns then, or "hung"
appears FILE SECONDS  waits (polling every ms) until FILE exists; prints
                      CLOCK_MONOTONIC in ns then, or "never"
presses DIR           prints JSON: the figures of one run of key presses
first DIR             prints JSON: latency of presses after silence
tone DIR              prints JSON: gaps in a recorded continuous tone
loss DIR              prints JSON: the figures of a lost and returned device
restart DIR           prints JSON: the figures of a PipeWire daemon restarted
table CORES LOAD JSON...  prints the tables of the runs
"""

import json
import os
import struct
import sys
import time
import wave

import numpy as np

CLICK_RATE = 44100  # the rate of the bank's WAV files
MANUAL_PAN = 0  # the manual instrument sounds on the left channel only
AUTO_PAN = 255  # the auto-play instrument on the right channel only
SILENCE_BEFORE_ONSET_S = 0.010
LOUD = 1e-4
CLICK_MS = 20.0
POLICIES = {0: "other", 1: "FIFO", 2: "RR", 3: "batch", 5: "idle", 6: "deadline"}


def write_wav(path, values):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(CLICK_RATE)
        out.writeframes(struct.pack("<%dh" % len(values), *values))


def click():
    frames = int(CLICK_MS / 1000 * CLICK_RATE)
    return [int(20000 * (1 - i / frames)) * (1 if (i // 22) % 2 == 0 else -1) for i in range(frames)]


def bank(directory, names):
    os.makedirs(directory, exist_ok=True)
    values = click()
    for name in names:
        write_wav(os.path.join(directory, name + ".WAV"), values)


def tone_wav(path, seconds):
    write_wav(path, [8000] * int(seconds * CLICK_RATE))


def thread_ticks(pid):
    """Processor ticks of each thread, by thread id, with its name and its
    scheduling policy and real-time priority."""
    ticks = {}
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return ticks
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, task)) as stat:
                text = stat.read()
        except OSError:
            continue
        name = text[text.index("(") + 1 : text.rindex(")")]
        fields = text[text.rindex(")") + 2 :].split()
        policy = POLICIES.get(int(fields[38]), fields[38])
        if policy in ("FIFO", "RR"):
            policy += " %s" % fields[37]
        ticks[int(task)] = (name, policy, int(fields[11]) + int(fields[12]))
    return ticks


def cpu(seconds, pids):
    """Shares of one core for each process: in total, the main thread, and
    the other threads grouped by name and policy (threads inherit the name of
    the thread that made them)."""
    hertz = os.sysconf("SC_CLK_TCK")
    before = {pid: thread_ticks(pid) for pid in pids if pid}
    time.sleep(seconds)
    result = []
    for pid in pids:
        if not pid:
            result.append(None)
            continue
        after = thread_ticks(pid)
        threads = {}
        main = None
        for tid, (name, policy, ticks) in after.items():
            share = (ticks - before[pid].get(tid, (name, policy, 0))[2]) / hertz / seconds * 100
            entry = {"name": name, "policy": policy, "share": share}
            if tid == pid:
                main = entry
            else:
                key = name + "|" + policy
                threads.setdefault(key, {"name": name, "policy": policy, "share": 0.0, "count": 0})
                threads[key]["share"] += share
                threads[key]["count"] += 1
        total = (main["share"] if main else 0) + sum(t["share"] for t in threads.values())
        result.append({"total": total, "main": main, "threads": sorted(threads.values(), key=lambda t: -t["share"])})
    print(json.dumps(result))


def ended(pid, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/stat" % pid) as stat:
                state = stat.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            state = "gone"
        if state in ("Z", "X", "gone"):
            print(time.clock_gettime_ns(time.CLOCK_MONOTONIC))
            return
        time.sleep(0.002)
    print("hung")


def appears(path, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.path.exists(path):
            print(time.clock_gettime_ns(time.CLOCK_MONOTONIC))
            return
        time.sleep(0.001)
    print("never")


def read_json(directory, name, default=None):
    path = os.path.join(directory, name)
    return json.load(open(path)) if os.path.exists(path) else default


def read_text(directory, name, default=None):
    path = os.path.join(directory, name)
    return open(path).read().strip() if os.path.exists(path) else default


def read_periods(path, column):
    """The recorder's period stamps: a frame index and the period's time
    (column 1: the cycle's start as the server gives it, 2: when the recorder
    was woken for it, 3: its first frame on the JACK clock). A line that is
    not four numbers (a write torn by a killed recorder) is left out."""
    rows = []
    for line in open(path):
        fields = line.split()
        if len(fields) == 4 and all(f.isdigit() for f in fields):
            rows.append((int(fields[0]), int(fields[column])))
    return np.array(rows, dtype=np.int64).reshape(-1, 2)


def on_pipewire(path):
    """Whether the run's graph is PipeWire's (through its ALSA plugin, its
    JACK library or our own stream)."""
    return path in ("pipewire", "pw-jack", "pipewire-native")


class Recording:
    """What the recorder wrote: the audio, the rate, and for every period of
    the graph its first frame and the start of its cycle."""

    def __init__(self, directory):
        self.audio = np.fromfile(os.path.join(directory, "audio.raw"), dtype="<f4").reshape(-1, 2)
        # PipeWire's cycle times are its timer's exact deadlines; JACK's are
        # smoothed, and after the server missed cycles they run hundreds of
        # ms off, so there the wake-up times are taken.
        meta = read_json(directory, "meta.json", {}) or read_json(os.path.dirname(directory), "meta.json", {})
        self.periods = read_periods(os.path.join(directory, "periods.txt"), 1 if on_pipewire(meta.get("path")) else 2)
        self.rate = int(read_text(directory, "rate.txt", "44100"))
        self.xruns = int(read_text(directory, "xruns.txt", "0").split()[0])
        # The level a hit starts at. Our clicks start at full level on their
        # first frame; a peer's samples ring on above LOUD into the next hit,
        # so its run names a level of its own (the meta's onset_level).
        self.loud = LOUD

    def stalls_ms(self, idles):
        """How far the graph fell behind real time: its longest pause between
        two cycles beyond the period, and the time its cycles lost in all. A
        run whose server stalled (a machine too busy for it to keep its
        deadlines) has figures that tell about the rig, not the program. A
        graph that idles while nothing plays (idles: PipeWire's) pauses for a
        second or more on purpose; only shorter pauses count there."""
        if len(self.periods) < 2:
            return None
        starts_ms = self.periods[:, 1] / 1e6
        expected_ms = np.diff(self.periods[:, 0]) * 1000 / self.rate
        late = np.diff(starts_ms) - expected_ms
        if idles:
            late = late[late < 1000]
        if len(late) == 0:
            return None
        return {"longest": float(max(late.max(), 0)), "lost": float(max(late.sum(), 0))}

    def pauses(self):
        """How many times the graph stopped running the recorder for a
        second or more (a PipeWire graph with no active stream to run)."""
        if len(self.periods) < 2:
            return 0
        return int((np.diff(self.periods[:, 1]) > 1e9).sum())

    def times_ns(self, frames):
        """When each frame was played: its period's cycle start plus its place
        in the period."""
        if len(frames) == 0:
            return np.zeros(0)
        index = np.searchsorted(self.periods[:, 0], frames, side="right") - 1
        return self.periods[index, 1] + (frames - self.periods[index, 0]) * 1e9 / self.rate

    def quantum_at(self, frames):
        """The length of the period that holds each frame."""
        lengths = np.diff(np.append(self.periods[:, 0], len(self.audio)))
        index = np.searchsorted(self.periods[:, 0], frames, side="right") - 1
        return lengths[index]

    def onsets(self, channel):
        """Frames where sound starts after at least 10 ms of silence."""
        loud = np.flatnonzero(np.abs(self.audio[:, channel]) > self.loud)
        if len(loud) == 0:
            return loud
        quiet_before = np.diff(np.insert(loud, 0, -10**9)) > SILENCE_BEFORE_ONSET_S * self.rate
        return loud[quiet_before]

    def intact(self, channel, onsets):
        """Whether each click sounds as it was written: loud for its 20 ms
        (within 2 ms) and without a silent run of 0.5 ms or more inside."""
        good = 0
        window = int(0.060 * self.rate)
        shortest_gap = int(0.0005 * self.rate)
        for onset in onsets:
            loud = np.flatnonzero(np.abs(self.audio[onset : onset + window, channel]) > self.loud)
            length_ms = (loud[-1] + 1) / self.rate * 1000
            gaps = np.diff(loud) > shortest_gap
            if abs(length_ms - CLICK_MS) <= 2 and not gaps.any():
                good += 1
        return good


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
        "min": float(v.min()),
    }


def grid(times_ns, period_ms):
    """Distance of each onset from the nominal grid that fits them best (the
    grid's period is the instrument's, its origin the median offset), and the
    beats lost (grid slots with no onset) and doubled (a slot with two)."""
    if len(times_ns) < 3:
        return None
    t = (times_ns - times_ns[0]) / 1e6
    k = np.round(t / period_ms)
    residual = t - k * period_ms
    deviation = np.abs(residual - np.median(residual))
    k = np.round((t - np.median(residual)) / period_ms).astype(np.int64)
    slots = len(np.unique(k))
    result = percentiles(deviation)
    result.update({"beats": int(k[-1] - k[0] + 1), "lost": int(k[-1] - k[0] + 1 - slots),
                   "doubled": int(len(k) - slots)})
    return result


def load_stamps(directory):
    path = os.path.join(directory, "plays.txt")
    plays = np.loadtxt(path, ndmin=2) if os.path.getsize(path) else np.zeros((0, 3))
    return np.sort(plays[plays[:, 2] == MANUAL_PAN, 0]), np.sort(plays[plays[:, 2] == AUTO_PAN, 0])


def key_times(directory, name="keys.txt"):
    keys = np.loadtxt(os.path.join(directory, name), usecols=(1, 2), ndmin=2)
    return keys.mean(axis=1), (float(np.max(keys[:, 1] - keys[:, 0]) / 2e6) if len(keys) else None)


def scheduling_line(directory):
    """The program's own line on stderr about the mode its sound runs in
    (printed when it runs at plain priority)."""
    for line in (read_text(directory, "batterlark.log", "") or "").splitlines():
        if line.startswith("Sound runs"):
            return line.strip()
    return None


def device_lines(directory):
    """The program's lines on stderr about its sound device."""
    return [line.strip() for line in (read_text(directory, "batterlark.log", "") or "").splitlines()
            if line.startswith("Sound device")]


def close_figure(directory):
    asked, ended_at = read_text(directory, "close_asked"), read_text(directory, "close_ended")
    if not asked or not ended_at:
        return None
    return "hung" if ended_at == "hung" else (int(ended_at) - int(asked)) / 1e6


def common(directory):
    meta = json.load(open(os.path.join(directory, "meta.json")))
    idle = read_json(directory, "idle.json", [None, None])
    alone = read_json(directory, "server_alone.json", [None])
    meta.update({
        "program_cpu": idle[0],
        "server_cpu": idle[1] if len(idle) > 1 else None,
        "server_alone_cpu": alone[0],
        "scheduling": scheduling_line(directory),
        "close_ms": close_figure(directory),
    })
    return meta


def key_latencies(rec, key_ns, manual_plays):
    left_onsets = rec.onsets(0)
    left = rec.times_ns(left_onsets)
    to_sound, to_play, play_to_sound, heard = [], [], [], []
    # A hit's sound is the first onset after its key-down and before the next
    # key-down: a hit lost in the recording (a period the recorder missed in
    # an xrun) then counts as not heard, not as the next hit's latency.
    limits = np.append(np.diff(key_ns), 1e9)
    for t, limit in zip(key_ns, limits):
        sound = first_after(left, t, limit)
        if sound is None:
            continue
        heard.append(left_onsets[np.searchsorted(left, sound)])
        to_sound.append((sound - t) / 1e6)
        play = first_after(manual_plays, t)
        if play is not None and play <= sound:
            to_play.append((play - t) / 1e6)
            play_to_sound.append((sound - play) / 1e6)
    heard = np.array(heard, dtype=np.int64)
    quanta = sorted(set(int(q) for q in rec.quantum_at(heard))) if len(heard) else []
    return {
        "key_to_sound": percentiles(to_sound),
        "key_to_play": percentiles(to_play),
        "play_to_sound": percentiles(play_to_sound),
        "heard": int(len(heard)),
        "intact": rec.intact(0, heard),
        "quanta": quanta,
    }


def key_run(directory, kind):
    """The figures every run of key presses has, and the recording."""
    rec = Recording(directory)
    result = common(directory)
    rec.loud = result.get("onset_level", LOUD)
    key_ns, bracket = key_times(directory)
    manual_plays, auto_plays = load_stamps(directory)
    result.update(key_latencies(rec, key_ns, manual_plays))
    result.update({"kind": kind, "presses": int(len(key_ns)), "stamp_bracket_ms": bracket, "xruns": rec.xruns,
                   "stalls": rec.stalls_ms(on_pipewire(result["path"])), "rate": rec.rate})
    return rec, result, auto_plays


def presses(directory):
    rec, result, auto_plays = key_run(directory, "presses")
    right = rec.onsets(1)
    result.update({
        "auto_grid": grid(rec.times_ns(right), result["auto_period_ms"]),
        "auto_play_grid": grid(auto_plays, result["auto_period_ms"]),
        "auto_intact": rec.intact(1, right),
        "auto_onsets": int(len(right)),
    })
    print(json.dumps(result))


def first(directory):
    rec, result, _ = key_run(directory, "first")
    result["graph_pauses"] = rec.pauses()
    if on_pipewire(result["path"]):
        # The recorder takes no cycles while the paused stream leaves it
        # unlinked: its pauses here are by design.
        result["stalls"] = None
    print(json.dumps(result))


def tone(directory):
    rec = Recording(directory)
    result = common(directory)
    result["kind"] = "tone"
    channel = rec.audio[:, 1]
    loud = np.flatnonzero(np.abs(channel) > LOUD)
    if len(loud) == 0:
        result["error"] = "no tone recorded"
        print(json.dumps(result))
        return
    # The tone runs from its first frame until the program was asked to close.
    start, end = loud[0], loud[-1]
    quiet = np.abs(channel[start:end]) <= LOUD
    gaps, gap_frames = 0, int(quiet.sum())
    if gap_frames:
        edges = np.diff(quiet.astype(np.int8))
        gaps = int((edges == 1).sum() + (1 if quiet[0] else 0))
    # How late the main loop started the repeats: the tone lasts 10 s and
    # repeats every 5 s, so only a device that ran dry leaves a gap.
    _, plays = load_stamps(directory)
    result.update({
        "seconds": float((end - start) / rec.rate),
        "gaps": gaps,
        "gap_ms": float(gap_frames / rec.rate * 1000),
        "longest_beat_ms": float(np.max(np.diff(plays)) / 1e6) if len(plays) > 1 else None,
        "xruns": rec.xruns,
        "stalls": rec.stalls_ms(on_pipewire(result["path"])),
    })
    print(json.dumps(result))


def rig(directory):
    """The rig with no program, for as long as a tone run: its own late
    cycles, beside which a tone run's show what the program adds."""
    rec = Recording(directory)
    result = common(directory)
    result.update({
        "kind": "rig",
        "seconds": float(len(rec.audio) / rec.rate),
        "xruns": rec.xruns,
        "stalls": rec.stalls_ms(on_pipewire(result["path"])),
    })
    print(json.dumps(result))


def loss(directory):
    """The device lost while auto-play sounds and back 4 s later: whether the
    program kept answering keys (play_sample calls), its CPU meanwhile, how
    long after the device's return its sound came back, and how long it took
    to end on the close button with the device lost again."""
    result = common(directory)
    result["kind"] = "loss"
    lost_at = int(read_text(directory, "lost_at"))
    lost_keys, _ = key_times(directory, "lost_keys.txt")
    manual_plays, _ = load_stamps(directory)
    answered = sum(1 for t in lost_keys if first_after(manual_plays, t, 0.5e9) is not None)
    after = Recording(os.path.join(directory, "after"))
    back_ns = after.periods[0, 1] if len(after.periods) else None
    sounds = np.sort(np.concatenate([after.times_ns(after.onsets(0)), after.times_ns(after.onsets(1))]))
    result.update({
        "device_lines": device_lines(directory),
        "alive_while_lost": read_text(directory, "alive_while_lost") == "alive",
        "keys_answered_while_lost": "%d/%d" % (answered, len(lost_keys)),
        "lost_cpu": read_json(directory, "lost_cpu.json", [None])[0],
        "sound_back_ms": float((sounds[0] - back_ns) / 1e6) if back_ns is not None and len(sounds) else None,
        "lost_seconds": float((back_ns - lost_at) / 1e9) if back_ns is not None else None,
    })
    print(json.dumps(result))


def program_lines(directory):
    """The program's lines on stderr about its sound server going and
    coming back."""
    return [line.strip() for line in (read_text(directory, "batterlark.log", "") or "").splitlines()
            if "went away" in line or " again" in line]


def restart(directory):
    """The PipeWire daemon killed while auto-play sounds and started again
    2 s later: how long after its socket was back the first click was
    recorded, and what the program printed."""
    result = common(directory)
    result["kind"] = "restart"
    lost_at = int(read_text(directory, "lost_at"))
    back_text = read_text(directory, "back_at", "never")
    back_ns = None if back_text == "never" else int(back_text)
    after = Recording(os.path.join(directory, "after"))
    sounds = np.sort(np.concatenate([after.times_ns(after.onsets(0)), after.times_ns(after.onsets(1))]))
    later = sounds[sounds > back_ns] if back_ns is not None else sounds[:0]
    result.update({
        "program_lines": program_lines(directory),
        "alive_while_lost": read_text(directory, "alive_while_lost") == "alive",
        "sound_back_ms": float((later[0] - back_ns) / 1e6) if len(later) else None,
        "recorder_back_ms": float((after.periods[0, 1] - back_ns) / 1e6)
        if back_ns is not None and len(after.periods) else None,
        "lost_seconds": float((back_ns - lost_at) / 1e9) if back_ns is not None else None,
        "auto_onsets_after": int(len(after.onsets(1))),
    })
    print(json.dumps(result))


def fmt(value, digits=1):
    return "-" if value is None else "%.*f" % (digits, value)


def stats(r, key, fields=("p50", "p99", "max")):
    s = r.get(key)
    return "-" if not s else " / ".join(fmt(s[f]) for f in fields)


def stall_cell(r):
    s = r.get("stalls")
    return "-" if not s else "%s / %s ms" % (fmt(s["longest"]), fmt(s["lost"], 0))


def thread_cells(cpu_figures):
    if not cpu_figures:
        return "-"
    parts = []
    main = cpu_figures["main"]
    if main:
        parts.append("main %s %.2f" % (main["policy"], main["share"]))
    for t in cpu_figures["threads"]:
        if t["share"] >= 0.05 or t["name"] == "alsa-stream":
            parts.append("%s%s %s %.2f" % (t["name"], " x%d" % t["count"] if t["count"] > 1 else "", t["policy"],
                                           t["share"]))
    return "%.2f (%s)" % (cpu_figures["total"], ", ".join(parts))


def table(cores, load_cpus, paths):
    runs = [json.load(open(p)) for p in paths]
    print("Machine: %s cores; busy runs: stress-ng, three matrixprod workers per core on cores %s. "
          "Times in ms; key -> sound is key-down (XTest) to the first frame of the hit in the recording."
          % (cores, load_cpus))
    print()
    print("| run | key -> sound p50 / p99 / max | auto-play off grid p99 / max | beats lost / doubled "
          "| hits intact | quantum | xruns | server stalls: longest / lost | close button | graph pauses |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for r in runs:
        if r["kind"] not in ("presses", "first"):
            continue
        g = r.get("auto_grid")
        print("| %s | %s | %s | %s | %s | %s | %d | %s | %s | %s |" % (
            r["name"], stats(r, "key_to_sound"), stats(r, "auto_grid", ("p99", "max")),
            "-" if not g else "%d / %d of %d" % (g["lost"], g["doubled"], g["beats"]),
            "%d/%d" % (r["intact"], r["heard"]) + ("" if r["heard"] == r["presses"] else " (%d presses)" % r["presses"]),
            ", ".join(str(q) for q in r["quanta"]) or "-", r["xruns"], stall_cell(r),
            "hung" if r["close_ms"] == "hung" else fmt(r["close_ms"], 0) + " ms",
            r["graph_pauses"] if "graph_pauses" in r else "-"))
    print()
    print("| run | key -> play_sample p50 / p99 | play_sample -> sound p50 / p99 |")
    print("|---|---|---|")
    for r in runs:
        if r["kind"] in ("presses", "first"):
            print("| %s | %s | %s |" % (r["name"], stats(r, "key_to_play", ("p50", "p99")),
                                         stats(r, "play_to_sound", ("p50", "p99"))))
    tones = [r for r in runs if r["kind"] in ("tone", "rig")]
    if tones:
        print()
        print("| dropout check | seconds of tone | gaps | silent ms | longest gap between repeats (5000 expected) "
              "| xruns | server stalls: longest / lost |")
        print("|---|---|---|---|---|---|---|")
        for r in tones:
            if "error" in r:
                print("| %s | %s |  |  |  |  |  |" % (r["name"], r["error"]))
                continue
            if r["kind"] == "rig":
                print("| %s | %.0f | - | - | - | %d | %s |" % (r["name"], r["seconds"], r["xruns"], stall_cell(r)))
                continue
            print("| %s | %.0f | %d | %.1f | %s | %d | %s |" % (r["name"], r["seconds"], r["gaps"], r["gap_ms"],
                                                               fmt(r["longest_beat_ms"]), r["xruns"], stall_cell(r)))
    for r in runs:
        if r["kind"] == "loss":
            print()
            print("%s: still running while lost: %s; keys answered while lost: %s; sound back %s ms after the "
                  "device (lost %s s); close button with the device lost: %s; CPU while lost %s, idle before %s."
                  % (r["name"], "yes" if r["alive_while_lost"] else "NO", r["keys_answered_while_lost"],
                     fmt(r["sound_back_ms"]), fmt(r["lost_seconds"]),
                     "hung (killed after 5 s)" if r["close_ms"] == "hung" else fmt(r["close_ms"], 0) + " ms",
                     fmt(r["lost_cpu"] and r["lost_cpu"]["total"], 2), fmt(r["program_cpu"] and r["program_cpu"]["total"], 2)))
        if r["kind"] == "restart":
            print()
            print("%s: still running while lost: %s; first click recorded %s ms after the daemon's socket was back "
                  "(the recorder's first cycle at %s ms; lost %s s); auto-play clicks after: %d; the program printed: %s"
                  % (r["name"], "yes" if r["alive_while_lost"] else "NO", fmt(r["sound_back_ms"]),
                     fmt(r["recorder_back_ms"]), fmt(r["lost_seconds"]), r["auto_onsets_after"],
                     " / ".join('"%s"' % line for line in r["program_lines"]) or "nothing"))
    print()
    print("Idle CPU, % of one core, over the idle measurement (program started, nothing playing), and the mode "
          "the program reported:")
    print()
    print("| run | program (per thread: policy, share) | server with the program | server alone | program's line on stderr |")
    print("|---|---|---|---|---|")
    for r in runs:
        if r["kind"] in ("presses", "loss", "restart") or r.get("program_cpu"):
            print("| %s | %s | %s | %s | %s |" % (
                r["name"], thread_cells(r["program_cpu"]), fmt(r["server_cpu"] and r["server_cpu"]["total"], 2),
                fmt(r["server_alone_cpu"] and r["server_alone_cpu"]["total"], 2), r["scheduling"] or "-"))


def main(argv):
    command, args = argv[1], argv[2:]
    if command == "bank":
        bank(args[0], args[1:])
    elif command == "tonewav":
        tone_wav(args[0], float(args[1]))
    elif command == "cpu":
        cpu(float(args[0]), [int(a) for a in args[1:]])
    elif command == "ended":
        ended(int(args[0]), float(args[1]))
    elif command == "appears":
        appears(args[0], float(args[1]))
    elif command in ("presses", "first", "tone", "rig", "loss", "restart"):
        globals()[command](args[0])
    elif command == "table":
        table(args[0], args[1], args[2:])
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
