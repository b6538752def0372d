#!/usr/bin/env python3
"""What loading a kit costs the drum program, kit by kit.

For each kit (a Hydrogen kit's folder or a kit file) it prints one Markdown
row: the instruments (Hydrogen's own count; among them the muted ones and
those that name no sample file, which stay off the keyboard; a muted one
may name none), the
instruments that got a key, their velocity layers and distinct sample files,
and two start-up times, each the median of several runs:

  check   batterlark --check KIT: reading the kit and decoding and converting
          every sample, with no window and no sound (loading alone);
  window  from starting batterlark KIT under an X server of its own (Xvfb,
          sound into ALSA's file plugin) until the window shows the kit's
          cover, which is drawn once every sample is loaded (the first pixel
          becomes the cover's ground).

Memory is the peak resident set of the windowed run (VmHWM) above that of a
run with a kit of no instruments (the program, the library, the 64 slots of
the bank), beside the kit's sample files decoded as 16-bit PCM at their own
rate (channels beyond two folded, as the program does). Figures only:
nothing here fails on a time.
"""

import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "idle"))
from measure import end, start_x_server, write_settings  # noqa: E402

COVER_GROUND = "1e1e28"
HYDROGEN_INSTRUMENT = re.compile(r"<instrument>(.*?)</instrument>", re.S)


def fail(message):
    print("kit bench: " + message, file=sys.stderr)
    sys.exit(1)


def read_kit_file(path):
    """The kit file's global entries and its [instrumentN] sections."""
    sections, current = {"": {}}, ""
    for line in path.read_text(errors="replace").splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1]
            sections.setdefault(current, {})
        elif "=" in line and not line.startswith(("#", ";")):
            name, value = line.split("=", 1)
            sections[current].setdefault(name.strip(), value.strip())
    count = int(sections[""].get("instruments", "0"))
    return [sections.get("instrument%d" % n, {}) for n in range(1, count + 1)]


def hydrogen_counts(folder):
    """Instruments in drumkit.xml, how many of them are muted, and how many
    name no sample file (the empty places of a kit of 32)."""
    xml = (folder / "drumkit.xml").read_text(errors="replace")
    instruments = HYDROGEN_INSTRUMENT.findall(xml)
    muted = sum(1 for i in instruments if re.search(r"<isMuted>\s*true", i))
    empty = sum(1 for i in instruments if "<filename>" not in i)
    return len(instruments), muted, empty


def sample_files(entry, kit_dir):
    layers = [layer for layer in entry.get("sample", "").split(",") if layer.strip()]
    files = [f.strip() for layer in layers for f in layer.split("|") if f.strip()]
    return len(layers), [Path(f) if f.startswith("/") else kit_dir / f for f in files]


def decoded_bytes(path):
    """Bytes of the file as 16-bit PCM at its own rate, at most two channels."""
    info = subprocess.run(["soxi", str(path)], capture_output=True, text=True).stdout
    channels = re.search(r"Channels\s*:\s*(\d+)", info)
    frames = re.search(r"=\s*(\d+)\s+samples", info)
    if not channels or not frames:
        return 0
    return int(frames.group(1)) * min(int(channels.group(1)), 2) * 2


def wait4_run(command, env, cwd, cpus):
    """Seconds and peak resident kB of one run to its end."""
    if cpus:
        command = ["taskset", "-c", cpus, *command]
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return time.monotonic() - started, usage.ru_maxrss, process.returncode


def peak_kb(pid):
    for line in Path("/proc/%d/status" % pid).read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


class Runner:
    def __init__(self, program, data, xwin, cpus, timeout):
        self.program, self.data, self.xwin, self.cpus, self.timeout = program, data, xwin, cpus, timeout
        self.scratch = Path(tempfile.mkdtemp(prefix="kit-bench."))
        self.xvfb, self.display = start_x_server(self.scratch)

    def close(self):
        end(self.xvfb)
        subprocess.run(["rm", "-rf", str(self.scratch)])

    def fresh_run_directory(self):
        run = Path(tempfile.mkdtemp(dir=self.scratch))
        for entry in self.data.iterdir():
            (run / entry.name).symlink_to(entry.resolve())
        write_settings(run, run / "sound.raw")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY")}
        env.update(HOME=str(run), ALLEGRO=str(run), JACK_NO_START_SERVER="1",
                   JACK_DEFAULT_SERVER="kit-bench-none-%d" % os.getpid())
        return run, env

    def check(self, kit):
        """One --check run: seconds, peak kB, status, and the run directory."""
        run, env = self.fresh_run_directory()
        seconds, kb, status = wait4_run([str(self.program), "--check", str(kit)], env, run, self.cpus)
        return seconds, kb, status, run

    def window(self, kit):
        """One windowed run: seconds to the cover, and peak kB then."""
        run, env = self.fresh_run_directory()
        env["DISPLAY"] = self.display
        command = [str(self.program), str(kit)]
        if self.cpus:
            command = ["taskset", "-c", self.cpus, *command]
        log = open(run / "program.log", "w")
        started = time.monotonic()
        process = subprocess.Popen(command, env=env, cwd=run, stdout=log, stderr=log)
        try:
            window = None
            deadline = started + self.timeout
            while not window:
                if process.poll() is not None or time.monotonic() > deadline:
                    fail("%s: no window (see %s)" % (kit, run / "program.log"))
                found = subprocess.run([self.xwin, "find", "allegro", "Batterlark"], env=env,
                                       capture_output=True, text=True).stdout.split()
                window = found[0] if found else None
                if not window:
                    time.sleep(0.002)
            left_ms = max(1, int((deadline - time.monotonic()) * 1000))
            waited = subprocess.run([self.xwin, "wait-pixel", window, "0", "0", COVER_GROUND, str(left_ms)], env=env)
            seconds = time.monotonic() - started
            if waited.returncode != 0:
                fail("%s: the cover did not appear (see %s)" % (kit, run / "program.log"))
            return seconds, peak_kb(process.pid)
        finally:
            end(process)


def describe(kit, run):
    """Counts for the kit as the program played it: the kit file it made of
    a Hydrogen kit (in the run's cache), or the kit file itself."""
    if kit.is_dir():
        made = list((run / ".cache" / "batterlark" / "kits").glob("*.ini"))
        if len(made) != 1:
            fail("%s: no kit file made of it" % kit)
        total, muted, empty = hydrogen_counts(kit)
        entries, kit_dir = read_kit_file(made[0]), made[0].parent
    else:
        entries, kit_dir = read_kit_file(kit), kit.parent
        total, muted, empty = len(entries), 0, sum(1 for e in entries if not e.get("sample"))
    keyed = sum(1 for e in entries if e.get("key"))
    layers, files = 0, []
    for entry in entries:
        count, named = sample_files(entry, kit_dir)
        layers += count
        files += named
    unique = sorted(set(files))
    return {"instruments": total, "muted": muted, "empty": empty, "played": len(entries), "keyed": keyed,
            "layers": layers, "files": len(unique), "pcm": sum(decoded_bytes(f) for f in unique)}


def mb(kb):
    return kb / 1024.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, type=Path)
    parser.add_argument("--data", required=True, type=Path, help="the run directory (cover, sounds, kits)")
    parser.add_argument("--xwin", required=True, help="the e2e tests' X window tool")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cpus", default="", help="a taskset CPU list for every run (default: all)")
    parser.add_argument("--timeout", type=float, default=300, help="seconds a start may take")
    parser.add_argument("--header", action="store_true", help="print the table's header first")
    parser.add_argument("kits", nargs="+", type=Path)
    args = parser.parse_args()

    # Stopped, it still ends its X server.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    runner = Runner(args.program.resolve(), args.data, args.xwin, args.cpus, args.timeout)
    try:
        empty = runner.scratch / "empty.ini"
        empty.write_text("instruments=0\n")
        base_check = statistics.median(runner.check(empty)[1] for _ in range(args.runs))
        base_window = statistics.median(runner.window(empty)[1] for _ in range(args.runs))
        cores = args.cpus or "all %d" % os.cpu_count()
        if args.header:
            print("Baseline (a kit of no instruments): --check %.1f MB, window %.1f MB peak resident; cores: %s"
                  % (mb(base_check), mb(base_window), cores))
            print()
            print("| kit | instruments (muted, no sample) | keys given | layers | files | check s | window s "
                  "| memory MB above baseline (check / window) | 16-bit PCM MB | window memory / PCM |")
            print("|---|---|---|---|---|---|---|---|---|---|")
        for kit in args.kits:
            checks = [runner.check(kit) for _ in range(args.runs)]
            statuses = sorted({c[2] for c in checks})
            counts = describe(kit, checks[0][3])
            windows = [runner.window(kit) for _ in range(args.runs)]
            check_s = statistics.median(c[0] for c in checks)
            check_kb = statistics.median(c[1] for c in checks) - base_check
            window_s = statistics.median(w[0] for w in windows)
            window_kb = statistics.median(w[1] for w in windows) - base_window
            pcm = counts["pcm"] / 1048576.0
            name = kit.name if kit.is_dir() else kit.parent.name + "/" + kit.name
            if statuses != [0]:
                name += " (--check status %s)" % ",".join(map(str, statuses))
            print("| %s | %d (%d, %d) | %d | %d | %d | %.2f | %.2f | %.1f / %.1f | %.1f | %.2f |"
                  % (name, counts["instruments"], counts["muted"], counts["empty"], counts["keyed"], counts["layers"],
                     counts["files"], check_s, window_s, mb(check_kb), mb(window_kb), pcm,
                     mb(window_kb) / pcm if pcm else 0))
            sys.stdout.flush()
    finally:
        runner.close()


if __name__ == "__main__":
    main()
