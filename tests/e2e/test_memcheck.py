"""Both programs end to end under valgrind's memcheck: started, played or
asked for a key name, and closed as a user does, with no invalid read or
write, no use of an uninitialised value and no block of ours definitely
lost. What the libraries themselves leave behind is listed, each entry with
its reason, in valgrind.supp.

Only a plain build can run under memcheck: a build with the address
sanitizer is skipped (exit status SKIP, which CTest shows as skipped)."""

import re
import shlex
import shutil
import sys
from pathlib import Path

import audio
import fixtures
from audio import Capture, add_signature_bank, kit_text, press_firmly, press_until_heard
from harness import case, check, instrumented, main, program

SKIP = 77
HERE = Path(__file__).resolve().parent

# Everything runs some ten times slower under memcheck.
SLOW = 120

MEMCHECK = [
    "valgrind",
    "--tool=memcheck",
    "--leak-check=full",
    "--show-leak-kinds=definite",
    "--errors-for-leak-kinds=definite",
    "--error-exitcode=99",
    "--num-callers=40",
    f"--suppressions={HERE / 'valgrind.supp'}",
    # A message box is a forked child that execs xmessage: not our code.
    "--child-silent-after-fork=yes",
]

FINDING = r"Invalid (read|write|free)|uninitialised|definitely lost|Mismatched|overlap"

KIT = kit_text(
    [
        dict(key="K", sound="CLAVES"),
        dict(key="Tab", sound="COWBELL", auto=250, autoactive="false", fasterkey="Up", stepsize=10),
    ]
)


def under_memcheck(session, name):
    """A program path that runs the named program under memcheck, and the
    file its report goes to."""
    check(shutil.which("valgrind"), "valgrind is not installed (tools/install-deps.sh test installs it)")
    report = session.scratch / f"{name}.memcheck"
    # In a directory of its own: the harness refuses a program that has an
    # allegro.cfg beside it, and the scratch directory has the run's one.
    folder = session.scratch / "memcheck"
    folder.mkdir(exist_ok=True)
    wrapper = folder / name
    wrapper.write_text(f"#!/bin/sh\nexec {shlex.join(MEMCHECK + [f'--log-file={report}', program(name)])}\n")
    wrapper.chmod(0o755)
    return str(wrapper), report


def check_report(run, report, how):
    """Waits for the end, then fails on memcheck's findings before the
    status, which memcheck sets to 99 when it found any."""
    status = run.wait_exit(SLOW)
    text = report.read_text(errors="replace")
    summary = re.search(r"ERROR SUMMARY: (\d+) errors", text)
    check(summary, f"memcheck wrote no summary (see {report})")
    if summary.group(1) != "0":
        # The findings are blocks of lines, each after an empty report line.
        blocks = [block.strip() for block in re.split(r"==\d+== \n", text)]
        findings = [block for block in blocks if re.search(FINDING, block)]
        first = findings[0] if findings else text[-2000:]
        check(False, f"memcheck found {summary.group(1)} errors; the first:\n{first}")
    check(status == 0, f"{how} ended {run.title} under memcheck with status {status}, not 0")


def start_drum_program(session, leave_out=()):
    session.add_cover()
    add_signature_bank(session, leave_out=leave_out)
    audio.write_kit(session, KIT)
    path, report = under_memcheck(session, "batterlark")
    return session.start(path, "Batterlark"), Capture(session.capture), report


@case
def drum_program_plays_and_closes(session):
    run, capture, report = start_drum_program(session)
    run.window(timeout=SLOW)
    run.wait_picture(fixtures.cover_rgb(320, 240), timeout=SLOW)
    # Keys are held until they are heard, or for long: under memcheck a pass
    # of the main loop takes longer than a person's short press.
    press_until_heard(run, capture, "k", SLOW)
    press_until_heard(run, capture, "Tab", SLOW)
    press_firmly(run, "Up", "Tab")
    run.press_close_button()
    check_report(run, report, "the close button")
    check(run.boxes_seen == [], f"boxes: {run.boxes_seen}")


@case
def drum_program_shows_boxes_and_ends_on_esc(session):
    run, capture, report = start_drum_program(session, leave_out={"KICK1"})
    box = run.wait_box(SLOW)
    run.close_box(box, SLOW)
    check(box.text == fixtures.failure_text("KICK1"), f"the first box says {box.text!r}")
    run.window(timeout=SLOW)
    press_until_heard(run, capture, "k", SLOW)
    run.close_box(run.press_for_box("Escape", SLOW), SLOW)
    check_report(run, report, "Esc")


@case
def key_name_tool_names_a_key_and_closes(session):
    session.add_cover()
    path, report = under_memcheck(session, "scanlark")
    run = session.start(path, "Scanlark")
    run.window(timeout=SLOW)
    run.wait_picture(fixtures.cover_rgb(320, 240), timeout=SLOW)
    box = run.press_for_box("a", SLOW)
    run.close_box(box, SLOW)
    check(box.text == "The name of the key is:\nA", f"the box says {box.text!r}")
    run.press_close_button()
    check_report(run, report, "the close button")


if __name__ == "__main__":
    if sys.argv[1:] not in (["--list"], ["--list-alone"]):
        built = [program(name) for name in ("batterlark", "scanlark")]
        if any(instrumented(path) for path in built):
            print("SKIP: the programs are built with a sanitizer, which cannot run under memcheck")
            sys.exit(SKIP)
    sys.exit(main())
