"""Runs a program under test as a user would: in an X server of its own, in a
scratch directory of its own, with keys held as a person holds them, message
boxes read and closed, the close button pressed and the window's pixels read.

Every wait polls for a condition until a deadline and fails with a one-line
reason when the deadline passes; nothing waits a fixed time for something to
happen. Everything started here is ended by its process id.

Program paths come from the environment (set by CTest): BATTERLARK, SCANLARK,
and E2E_XWIN for the small Xlib helper. E2E_SCRATCH names the directory under
which each run gets its fresh scratch directory (kept when the case fails).
"""

import ctypes
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

import fixtures

HERE = Path(__file__).resolve().parent
E2E_XWIN = os.environ.get("E2E_XWIN", "xwin")

# A person's key press: down, held this long, up. The programs see a key only
# as held or not when they read it, so a press much shorter than this can fall
# between two reads.
KEY_HOLD = 0.06

# The drum program's window shows its cover unchanged in these rows, above
# the key map, whatever is played: below them the entries of the instruments
# that sound light up, and auto-play lines show whether they run.
TITLE_ROWS = 22
POLL = 0.02

# What the library puts into every message box's command line before the text.
XMESSAGE_OPTIONS = ["-buttons", "OK:101", "-default", "OK", "-center"]

# Sanitizer settings for instrumented builds; ignored by plain ones. Leaks are
# reported, except those listed (each with its reason) in lsan.supp; races
# too, except those inside the system's libraries listed in tests/tsan.supp.
SANITIZER_ENV = {
    "ASAN_OPTIONS": "detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0:fast_unwind_on_malloc=0",
    "LSAN_OPTIONS": f"suppressions={HERE / 'lsan.supp'}:print_suppressions=0",
    "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
    "TSAN_OPTIONS": f"suppressions={HERE.parent / 'tsan.supp'}:second_deadlock_stack=1",
}
SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "WARNING: ThreadSanitizer")


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(what, probe, timeout, interval=POLL):
    """Calls probe until it gives a true value, which is returned; fails when
    timeout seconds pass first."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


def tool(*command, timeout=10, check_status=True, env=None):
    """Runs one X tool to its end and gives its output."""
    try:
        done = subprocess.run(command, capture_output=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        raise Failure(f"{command[0]} {command[1]} did not finish within {timeout} s") from None
    if check_status and done.returncode != 0:
        raise Failure(f"{' '.join(map(str, command))} failed ({done.returncode}): {done.stderr.decode().strip()}")
    return done


def end_with_harness():
    """Run in a child before it starts: the child gets SIGTERM when the
    harness dies, so a harness killed by a test timeout leaves no X server or
    program behind (xmessage boxes end with their X server)."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def end_process(process, grace=3):
    """Ends a process we started: asks first, then insists."""
    if process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(grace)


class Image:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    @classmethod
    def from_ppm(cls, data):
        magic, size, maxval, pixels = data.split(b"\n", 3)
        check(magic == b"P6" and maxval == b"255", "the window grab is not an 8-bit PPM")
        width, height = map(int, size.split())
        return cls(width, height, pixels)

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i : i + 3])

    def differences(self, expected_rgb):
        """How many pixels differ from expected_rgb, and the first of them."""
        count, first = 0, None
        for i in range(0, min(len(self.rgb), len(expected_rgb)), 3):
            if self.rgb[i : i + 3] != expected_rgb[i : i + 3]:
                count += 1
                if first is None:
                    first = (i // 3 % self.width, i // 3 // self.width)
        return count, first


class XTest:
    """Fake key events by key code, sent straight to the X server on a
    connection of its own; a context manager that closes it."""

    _x11 = _xtst = None

    def __init__(self, display_name):
        if XTest._x11 is None:
            x11, xtst = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXtst.so.6")
            x11.XOpenDisplay.restype = ctypes.c_void_p
            x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
            x11.XStringToKeysym.restype = ctypes.c_ulong
            x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
            x11.XKeysymToKeycode.restype = ctypes.c_ubyte
            x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
            x11.XFlush.argtypes = [ctypes.c_void_p]
            x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
            x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
            xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
            XTest._x11, XTest._xtst = x11, xtst
        self.display = self._x11.XOpenDisplay(display_name.encode())
        check(self.display, f"cannot open the display {display_name}")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self._x11.XCloseDisplay(self.display)

    def code_of(self, keysym):
        """The key code of the key that carries keysym in the server's map."""
        code = self._x11.XKeysymToKeycode(self.display, self._x11.XStringToKeysym(keysym.encode()))
        check(code, f"no key carries {keysym} in the X server's keyboard map")
        return code

    def key(self, code, down, wait=True):
        """One key event; with wait, returns once the server has it."""
        self._xtst.XTestFakeKeyEvent(self.display, code, 1 if down else 0, 0)
        if wait:
            self._x11.XSync(self.display, 0)
        else:
            self._x11.XFlush(self.display)


class Display:
    """An Xvfb server of our own; -displayfd makes it tell its display number
    once it accepts clients, so there is nothing to guess or sleep for.

    Key repeat is on and quick (after 100 ms, every 10 ms): the programs must
    report a key held through many repeats as one press."""

    def __init__(self, log_path):
        read_end, write_end = os.pipe()
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
             "-ardelay", "100", "-arinterval", "10"],
            pass_fds=(write_end,),
            preexec_fn=end_with_harness,
            stdin=subprocess.DEVNULL,
            stdout=self.log,
            stderr=self.log,
        )
        os.close(write_end)
        try:
            self.name = ":" + self._read_number(read_end, timeout=15)
        except Failure:
            self.stop()
            raise
        finally:
            os.close(read_end)

    def _read_number(self, fd, timeout):
        text = b""
        deadline = time.monotonic() + timeout
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            check(left > 0, f"Xvfb gave no display number within {timeout} s")
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 16)
                check(chunk, f"Xvfb ended before it was ready (status {self.process.poll()})")
                text += chunk
        return text.decode().strip()

    def stop(self):
        end_process(self.process)
        self.log.close()


class Box:
    def __init__(self, pid, text, window):
        self.pid, self.text, self.window = pid, text, window


def child_pids(parent):
    """The processes whose parent is parent, from the process table."""
    children = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        # The command name in parentheses may hold spaces; fields follow it.
        fields = stat[stat.rindex(")") + 2 :].split()
        if int(fields[1]) == parent and fields[0] != "Z":
            children.append(int(entry))
    return children


def command_line(pid):
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[:-1]
    except OSError:
        return None


class Run:
    """One run of a program under test."""

    def __init__(self, session, program, title, display=True, args=(), cwd=None, extra_env=None):
        self.session, self.title = session, title
        self.display = session.display.name if display else None
        self.xenv = dict(os.environ, DISPLAY=session.display.name, **SANITIZER_ENV)
        self.boxes_seen = []  # every message box text, in the order they opened
        self._box_pids = set()  # boxes noted by open_boxes
        self._handled = set()  # boxes already returned by wait_box
        self._window = None
        check(Path(program).is_file(), f"no program at {program}")
        stray = Path(program).parent / "allegro.cfg"
        check(not stray.exists(), f"{stray} would override the run's own settings")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY")}
        env.update(SANITIZER_ENV, HOME=str(session.scratch), ALLEGRO=str(session.scratch), **(extra_env or {}))
        # A JACK server of the desktop's (or another test's) would win the
        # program's sound-driver detection and take the sound away from the
        # capture: unless a case names its own server, detection asks for one
        # that no one runs, and never starts one.
        env.setdefault("JACK_DEFAULT_SERVER", f"batterlark-e2e-none-{os.getpid()}")
        env.setdefault("JACK_NO_START_SERVER", "1")
        if self.display:
            env["DISPLAY"] = self.display
        self.stdout_path = session.scratch / f"{Path(program).name}.stdout"
        self.stderr_path = session.scratch / f"{Path(program).name}.stderr"
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(
                [program, *args],
                cwd=cwd or session.scratch,
                env=env,
                stdin=subprocess.DEVNULL,
                stdout=out,
                stderr=err,
                preexec_fn=end_with_harness,
            )

    # --- state of the process -------------------------------------------------

    def running(self):
        return self.process.poll() is None

    def _require_running(self, what):
        if not self.running():
            raise Failure(f"{self.title} ended (status {self.process.returncode}) while waiting for {what}")

    def open_boxes(self):
        """The message boxes open now, as (pid, text); notes each new one."""
        boxes = []
        for pid in child_pids(self.process.pid):
            if not self._is_box(pid):
                continue  # not yet exec'd, or not a box
            argv = command_line(pid)
            if not argv:
                continue  # ended meanwhile
            check(
                len(argv) == 7 and [a.decode() for a in argv[1:6]] == XMESSAGE_OPTIONS,
                f"a message box with an unexpected command line: {argv!r}",
            )
            # The library ends every text with a line break before it hands it
            # to xmessage (so that a text starting with "-" is no option); the
            # program's own text is what comes before it.
            text = argv[6].decode()
            if text.endswith("\n"):
                text = text[:-1]
            if pid not in self._box_pids:
                self._box_pids.add(pid)
                self.boxes_seen.append(text)
            boxes.append((pid, text))
        return boxes

    def stdout_text(self):
        return self.stdout_path.read_text(errors="replace")

    def stderr_text(self):
        return self.stderr_path.read_text(errors="replace")

    # --- window ---------------------------------------------------------------

    def window(self, timeout=15):
        """The program's window: class allegro, title exactly self.title."""
        if self._window is None:

            def probe():
                self.open_boxes()
                self._require_running(f"its window \"{self.title}\"")
                found = tool(E2E_XWIN, "find", "allegro", self.title, check_status=False, env=self.xenv)
                ids = found.stdout.split()
                check(len(ids) <= 1, f"{len(ids)} windows titled \"{self.title}\"")
                return int(ids[0]) if ids else None

            self._window = wait_until(f"the window titled \"{self.title}\"", probe, timeout)
        return self._window

    def window_size(self):
        info = tool("xwininfo", "-id", str(self.window()), env=self.xenv).stdout.decode()
        fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
        return int(fields["Width"]), int(fields["Height"])

    def screenshot(self):
        return Image.from_ppm(tool(E2E_XWIN, "grab", str(self.window()), env=self.xenv).stdout)

    def wait_picture(self, expected_rgb, timeout=15, rows=None):
        """Waits until the whole window shows exactly expected_rgb; rows,
        when given, limits the comparison to that many rows from the top."""
        last = [None]

        def probe():
            self.open_boxes()
            self._require_running("the picture")
            last[0] = self.screenshot()
            if rows is None:
                return last[0].rgb == expected_rgb
            size = rows * last[0].width * 3
            return last[0].rgb[:size] == expected_rgb[:size]

        try:
            wait_until("the window to show the expected picture", probe, timeout, interval=0.05)
        except Failure as failure:
            shot = last[0]
            if shot is None:
                raise
            count, first = shot.differences(expected_rgb)
            raise Failure(
                f"{failure}: {count} pixels differ, first at {first}: {shot.pixel(*first) if first else None}"
                f" (boxes seen: {self.boxes_seen})"
            ) from None

    # --- keys and the close button --------------------------------------------

    def focus(self):
        try:
            tool("xdotool", "windowfocus", "--sync", str(self.window()), env=self.xenv)
        except Failure:
            # Most often the window is gone because the program is ending.
            try:
                self.process.wait(3)
            except subprocess.TimeoutExpired:
                raise Failure(f"the window of {self.title} cannot take the focus") from None
            raise Failure(f"{self.title} ended (status {self.process.returncode}) before a key could reach it") from None

    def key_down(self, *keys):
        self.focus()
        tool("xdotool", "keydown", *keys, env=self.xenv)

    def key_up(self, *keys):
        tool("xdotool", "keyup", *keys, env=self.xenv)

    def press(self, key):
        self.key_down(key)
        time.sleep(KEY_HOLD)
        self.key_up(key)

    def key_code_of(self, keysym):
        """The X key code of the key that carries keysym in the server's
        keyboard map."""
        with XTest(self.display) as xtest:
            return xtest.code_of(keysym)

    def key_by_code(self, code, down):
        """One key event for exactly the key code, through XTest, as a
        keyboard sends it. xdotool, given a modifier's keysym (Shift_R),
        also presses the first key of that modifier (Shift_L) with it."""
        with XTest(self.display) as xtest:
            xtest.key(code, down)

    def press_for_box(self, key, timeout=15):
        """A press of a key that must open a message box; gives the box. The
        key is held as long as press holds it, and on until the box is up: a
        loaded machine can leave the program unscheduled for longer than a
        press lasts, and it reads keys as held or not, never as pressed."""
        self.key_down(key)
        time.sleep(KEY_HOLD)
        try:
            return self.wait_box(timeout)
        finally:
            self.key_up(key)

    def press_close_button(self):
        tool(E2E_XWIN, "close", str(self.window()), env=self.xenv)

    # --- message boxes --------------------------------------------------------

    def wait_box(self, timeout=15):
        """The next message box that opens (one not returned before), once its
        window is on the screen and can take the key that closes it."""

        def probe():
            fresh = [(pid, text) for pid, text in self.open_boxes() if pid not in self._handled]
            if not fresh:
                self._require_running("a message box")
                return None
            check(len(fresh) == 1, f"{len(fresh)} message boxes open at once")
            found = tool(E2E_XWIN, "find", "Xmessage", "xmessage", check_status=False, env=self.xenv)
            ids = found.stdout.split()
            return Box(fresh[0][0], fresh[0][1], int(ids[0])) if len(ids) == 1 else None

        box = wait_until(f"a message box after {self.boxes_seen}", probe, timeout)
        self._handled.add(box.pid)
        return box

    def close_box(self, box, timeout=15):
        """Closes box with Return, as a person does, and waits until it is gone.
        Return goes again each second in case the first came too early."""
        deadline = time.monotonic() + timeout
        while True:
            # Only the press: the box is gone before a release could reach it.
            tool("xdotool", "keydown", "--window", str(box.window), "Return", check_status=False, env=self.xenv)
            resend = time.monotonic() + 1
            while time.monotonic() < resend:
                if box.pid not in child_pids(self.process.pid):
                    return
                time.sleep(POLL)
            check(time.monotonic() < deadline, f"the box \"{box.text}\" did not close within {timeout} s")

    def next_box_text(self, timeout=15):
        """Waits for the next box, closes it and gives its text."""
        box = self.wait_box(timeout)
        self.close_box(box)
        return box.text

    # --- ending ---------------------------------------------------------------

    def wait_exit(self, timeout=15):
        """Waits for the program to end by itself and gives its status. Fails
        when a sanitizer reported a fault, whatever the status."""

        def probe():
            self.open_boxes()
            return self.process.poll() is not None

        try:
            wait_until(f"{self.title} to end", probe, timeout)
        except Failure as failure:
            open_now = [text for _, text in self.open_boxes()]
            raise Failure(f"{failure} (boxes open: {open_now})") from None
        reports = [line for line in self.stderr_text().splitlines() if any(r in line for r in SANITIZER_REPORTS)]
        check(not reports, f"sanitizer report: {reports[:3]} (see {self.stderr_path})")
        return self.process.returncode

    def expect_exit_zero(self, how, timeout=15):
        status = self.wait_exit(timeout)
        check(status == 0, f"{how} ended {self.title} with status {status}, not 0")

    def close_and_expect_exit_zero(self):
        self.press_close_button()
        self.expect_exit_zero("the close button")

    def stop(self):
        boxes = set(self._box_pids)
        if self.running():
            boxes |= {pid for pid in child_pids(self.process.pid) if self._is_box(pid)}
        end_process(self.process)
        # A box whose program was ended lives on as an orphan: end it too.
        for pid in boxes:
            if self._is_box(pid):
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass

    @staticmethod
    def _is_box(pid):
        argv = command_line(pid)
        return bool(argv) and Path(argv[0].decode()).name == "xmessage"


class Session:
    """A fresh scratch directory holding the program's data and settings, and
    an X server; both go when the case ends (the directory stays on failure).

    By default the library's settings send all sound into scratch/out.raw
    (fixtures.write_allegro_cfg): runs are silent, need no sound card, behave
    alike on every machine, and still choose their sound driver as a real run
    does."""

    def __init__(self, case):
        base = Path(os.environ.get("E2E_SCRATCH", tempfile.gettempdir()))
        base.mkdir(parents=True, exist_ok=True)
        self.scratch = Path(tempfile.mkdtemp(prefix=f"{case}-", dir=base))
        self.capture = self.scratch / "out.raw"
        fixtures.write_allegro_cfg(self.scratch, self.capture)
        self.runs = []
        self.display = Display(self.scratch / "xvfb.log")

    def add_cover(self, width=400, height=300):
        fixtures.write_cover(self.scratch / "cover.tga", width, height)

    def add_bank(self, contents=None, leave_out=()):
        return fixtures.write_bank(self.scratch, contents, leave_out)

    def start(self, program, title, display=True, args=(), cwd=None, env=None):
        """Starts program with args in cwd (the scratch directory unless
        given); env adds to the run's environment."""
        run = Run(self, program, title, display, args, cwd, env)
        self.runs.append(run)
        return run

    def close(self, passed):
        for run in self.runs:
            run.stop()
        self.display.stop()
        if passed:
            shutil.rmtree(self.scratch, ignore_errors=True)



def instrumented(path):
    """Whether the program at path is built with the address or the thread
    sanitizer, either of which slows it down several times."""
    code = Path(path).read_bytes()
    return b"__asan_init" in code or b"__tsan_init" in code


def program(name):
    path = os.environ.get(name.upper())
    check(path, f"{name.upper()} is not set to the program's path")
    return path


CASES = {}


def case_named(name, function):
    """Makes function(session) a case of the script: one CTest test each."""
    CASES[name] = function
    return function


def case(function):
    """Marks a function of a test script as a case named after it."""
    return case_named(function.__name__, function)


# Cases that judge the program's timing to a few ms: the other cases' X
# servers and programs, run side by side, would hold it up by as much. Each of
# them runs alone (--list-alone names them for CTest).
ALONE = set()


def timed_case(function):
    """A case that runs with nothing else beside it."""
    ALONE.add(function.__name__)
    return case(function)


def main():
    """Runs the case named on the command line; --list names them all."""
    cases = CASES
    if sys.argv[1:] == ["--list"]:
        print("\n".join(cases))
        return 0
    if sys.argv[1:] == ["--list-alone"]:
        print("\n".join(name for name in cases if name in ALONE))
        return 0
    if len(sys.argv) != 2 or sys.argv[1] not in cases:
        print(f"usage: {sys.argv[0]} --list | CASE, CASE one of: {', '.join(cases)}", file=sys.stderr)
        return 2
    name = sys.argv[1]
    session, passed = None, False
    try:
        session = Session(name)
        cases[name](session)
        passed = True
        print(f"PASS {name}")
    except Failure as failure:
        print(f"FAIL {name}: {failure}")
    except Exception:
        traceback.print_exc()
        print(f"FAIL {name}: unexpected error")
    finally:
        if session:
            session.close(passed)
            if not passed:
                print(f"scratch directory kept: {session.scratch}")
    return 0 if passed else 1
