#!/usr/bin/env python3
"""Idle cost of a windowed program, per thread.

Starts the program under an X server of its own (Xvfb) in a scratch copy of
the run directory, its sound going to ALSA's file plugin (no card, no sound
server), waits until its window is up and the settle time has passed, then
reads each thread's time on a processor (/proc/PID/task/TID/schedstat, in ns)
and its context switches over the measured seconds. Repeats for the given
number of runs and prints the medians as a Markdown table: the share of one
core per thread, its wake-ups a second, the program's total, the X server's
share over the same seconds, and a bare loop of 1 ms sleeps measured alone
(the pace of the programs' main loops, with nothing else done).

Threads are named by their comm where they set one; the library's threads
carry the program's name and are told apart by the order in which they were
made: the background thread (X input on a 10 ms tick) is made in
allegro_init, before anything else; the timer thread when the first timer is
installed, after the window opens and the sound starts.

Figures only: nothing here fails on a time.
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def fail(message):
    print("idle bench: " + message, file=sys.stderr)
    sys.exit(1)


def wait_for(what, probe, timeout):
    deadline = time.monotonic() + timeout
    while not probe():
        if time.monotonic() > deadline:
            fail("timed out waiting for " + what)
        time.sleep(0.05)


def end(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start_x_server(scratch):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "640x480x24", "-nolisten", "tcp"],
                            pass_fds=[write_end], stderr=open(scratch / "xvfb.log", "w"))
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            fail("Xvfb did not start (see %s)" % (scratch / "xvfb.log"))
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def thread_times(pid):
    """For each thread: its comm, ns on a processor, context switches."""
    threads = {}
    for task in Path("/proc/%d/task" % pid).iterdir():
        try:
            comm = (task / "comm").read_text().strip()
            ns = int((task / "schedstat").read_text().split()[0])
            switches = 0
            for line in (task / "status").read_text().splitlines():
                if "ctxt_switches:" in line:
                    switches += int(line.split()[1])
        except (OSError, ValueError):
            continue
        threads[int(task.name)] = (comm, ns, switches)
    return threads


def process_ns(pid):
    return sum(ns for _, ns, _ in thread_times(pid).values())


def labels(pid, threads):
    """Names for the threads of the program: its own name for the main one,
    the comm where a thread set one, else the library's, by creation order."""
    own = threads[pid][0]
    unnamed = sorted(tid for tid, (comm, _, _) in threads.items() if tid != pid and comm == own)
    names = {pid: "main loop"}
    for tid, (comm, _, _) in threads.items():
        if tid != pid and comm != own:
            names[tid] = comm
    for place, tid in enumerate(unnamed):
        if place == 0:
            names[tid] = "library: background (X input)"
        elif place == len(unnamed) - 1:
            names[tid] = "library: timer"
        else:
            names[tid] = "unnamed %d" % place
    return names


def write_settings(directory, capture):
    (directory / "allegro.cfg").write_text(
        "[sound]\nmidi_card = 0\nsound_freq = 44100\nalsa_device = file:FILE=%s,FORMAT=raw\n" % capture)


def one_run(program, title, data, display, xvfb, seconds, settle, scratch):
    run = Path(tempfile.mkdtemp(dir=scratch))
    for entry in data.iterdir():
        (run / entry.name).symlink_to(entry.resolve())
    write_settings(run, run / "sound.raw")
    env = dict(os.environ, DISPLAY=display, ALLEGRO=str(run))
    log = open(run / "program.log", "w")
    process = subprocess.Popen([str(program)], cwd=run, env=env, stdout=log, stderr=log)
    try:
        def window_up():
            if process.poll() is not None:
                fail("%s ended at start-up (see %s)" % (program, run / "program.log"))
            return subprocess.run(["xdotool", "search", "--name", "^%s$" % title], env=env,
                                  capture_output=True).returncode == 0
        wait_for("the %s window" % title, window_up, 30)
        time.sleep(settle)
        before = thread_times(process.pid)
        x_before = process_ns(xvfb.pid)
        start = time.monotonic()
        time.sleep(seconds)
        after = thread_times(process.pid)
        x_after = process_ns(xvfb.pid)
        elapsed = time.monotonic() - start
        names = labels(process.pid, after)
        result = {}
        for tid, (comm, ns, switches) in after.items():
            _, ns0, switches0 = before.get(tid, (comm, 0, 0))
            share = (ns - ns0) / 1e9 / elapsed * 100
            wakeups = (switches - switches0) / elapsed
            name = names[tid]
            old = result.get(name, (0.0, 0.0))
            result[name] = (old[0] + share, old[1] + wakeups)
        result["X server (Xvfb)"] = ((x_after - x_before) / 1e9 / elapsed * 100, None)
        return result
    finally:
        end(process)


def cell(values, digits):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    median = statistics.median(values)
    if len(values) == 1:
        return "%.*f" % (digits, median)
    return "%.*f (%.*f-%.*f)" % (digits, median, digits, min(values), digits, max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, type=Path)
    parser.add_argument("--title", required=True, help="the window's title, to wait for")
    parser.add_argument("--data", required=True, type=Path, help="the run directory (cover, sounds, kits)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--settle", type=float, default=3, help="seconds after the window opens")
    parser.add_argument("--sleep-loop", type=Path, help="the bare 1 ms sleep loop, measured after the runs")
    args = parser.parse_args()
    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            fail(tool + " is missing")

    scratch = Path(tempfile.mkdtemp(prefix="idle-bench."))
    xvfb, display = start_x_server(scratch)
    try:
        runs = [one_run(args.program.resolve(), args.title, args.data, display, xvfb, args.seconds, args.settle,
                        scratch) for _ in range(args.runs)]
    finally:
        end(xvfb)
    floor = None
    if args.sleep_loop:
        floor = subprocess.run([str(args.sleep_loop), str(args.seconds)], capture_output=True, text=True,
                               check=True).stdout
    shutil.rmtree(scratch, ignore_errors=True)

    names = []
    for run in runs:
        for name in run:
            if name not in names and name != "X server (Xvfb)":
                names.append(name)
    print("%s idle, %d runs of %g s after %g s settled, %d cores; median (min-max)"
          % (args.program.name, args.runs, args.seconds, args.settle, os.cpu_count()))
    print()
    print("| thread | % of a core | wake-ups / s |")
    print("|---|---|---|")
    for name in names:
        print("| %s | %s | %s |" % (name, cell([r.get(name, (0, 0))[0] for r in runs], 2),
                                    cell([r.get(name, (0, 0))[1] for r in runs], 0)))
    totals = [sum(v[0] for k, v in r.items() if k != "X server (Xvfb)") for r in runs]
    print("| **program in all** | **%s** | |" % cell(totals, 2))
    print("| X server (Xvfb), same seconds | %s | |" % cell([r["X server (Xvfb)"][0] for r in runs], 2))
    if floor:
        f = json.loads(floor)
        print("| a bare loop of 1 ms sleeps, alone (%.0f passes/s) | %.2f | |" % (f["passes_per_second"], f["share"]))


if __name__ == "__main__":
    main()
