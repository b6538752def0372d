"""Ctrl-C, SIGTERM and SIGHUP end both programs as the close button does, in
every state a user can send them in: the main loop running, the drum
program's Esc box open, the key-name tool's box open. The drum program writes
a WAV and a MIDI take meanwhile: both must be whole when it has ended, the
WAV with the ring of the last hit, the MIDI take with the note-offs."""

import os
import signal
import time

import audio
import fixtures
from audio import Capture, add_signature_bank, frames, kit_text, read_recording
from harness import case_named, check, child_pids, instrumented, main, program, wait_until

LOSE = "You LOSE.\nGood Day, Sir!"

# How soon after the signal the program must be gone, and what a loaded
# machine (or the sanitizer) may add to it.
END_WITHIN = 0.5
SLACK = 0.25
SANITIZED_SLACK = 1.5

# The last hit rings this long: longer than the program can take to end, so
# a take cut at the end of the program loses most of it.
RING_SECONDS = 1.5
RING_SLOT = "KICK1"

LIBRARY_LINES = ("Shutting down Allegro", "Aborted", "Segmentation fault")


def bound(path):
    return END_WITHIN + (SANITIZED_SLACK if instrumented(path) else SLACK)


def send_and_time(run, number):
    """Sends the signal and gives the seconds until the program was gone,
    with its status."""
    sent = time.monotonic()
    os.kill(run.process.pid, number)
    status = run.wait_exit(10)
    return time.monotonic() - sent, status


def check_ended(run, number, took, status, path, state):
    name = signal.Signals(number).name
    check(status == 128 + number, f"{name} in {state} ended {run.title} with status {status}, not {128 + number}")
    check(took <= bound(path), f"{name} in {state}: {run.title} took {took:.3f} s to end, more than {bound(path)} s")
    told = [line for line in run.stderr_text().splitlines() if any(lib in line for lib in LIBRARY_LINES)]
    check(not told, f"{name} in {state}: the library told {told}")
    check(not [p for p in child_pids(run.process.pid)], f"{name} in {state}: a message box outlived the program")
    check(run.stdout_text() == "", f"{name} in {state}: stdout holds {run.stdout_text()!r}")
    print(f"{run.title}, {name} in {state}: status {status}, ended {1000 * took:.0f} ms after the signal")


def midi_events(path):
    """Note-ons and note-offs of the take, as (kind, note) in order."""
    import mido

    song = mido.MidiFile(str(path))
    events = []
    for message in song.tracks[0]:
        if message.type == "note_on" and message.velocity > 0:
            events.append(("on", message.note))
        elif message.type == "note_off" or (message.type == "note_on" and message.velocity == 0):
            events.append(("off", message.note))
    return events


def check_takes(session, state):
    left, right = read_recording(session.scratch / "take.wav")
    loud = [i for i, (l, r) in enumerate(zip(left, right)) if abs(l) > audio.LOUD or abs(r) > audio.LOUD]
    check(loud, f"{state}: the recording holds no sound")
    # The last hit: the last run of loud frames with no quiet stretch in it.
    start = loud[-1]
    for earlier in reversed(loud):
        if start - earlier > audio.ONSET_GAP:
            break
        start = earlier
    rung = loud[-1] - start
    print(f"{state}: the last hit rings {audio.seconds(rung):.3f} s of {RING_SECONDS} s in the recording"
          f" of {audio.seconds(len(left)):.3f} s")
    check(rung >= frames(RING_SECONDS - 0.02),
          f"{state}: the recording keeps {audio.seconds(rung):.3f} s of the last hit's {RING_SECONDS} s ring")
    check(len(left) - loud[-1] <= frames(0.1), f"{state}: the recording goes on long after the ring")

    events = midi_events(session.scratch / "take.mid")
    ons = [note for kind, note in events if kind == "on"]
    check(ons, f"{state}: the MIDI take holds no note")
    check(events[-1] == ("off", ons[-1]), f"{state}: the MIDI take ends with {events[-3:]}, not the last note's off")
    check(len(ons) == len(events) - len(ons), f"{state}: the MIDI take holds {len(ons)} note-ons and"
          f" {len(events) - len(ons)} note-offs")


def drum_session(session):
    session.add_cover()
    add_signature_bank(session, replace={RING_SLOT: audio.burst(audio.SLOT_FREQUENCY[RING_SLOT], RING_SECONDS)})
    audio.write_kit(session, kit_text([dict(key="K", sound=RING_SLOT, volume=255)]))
    path = program("batterlark")
    run = session.start(path, "Batterlark", args=["--record", "take.wav", "--midi", "take.mid"])
    run.wait_picture(fixtures.cover_rgb(320, 240))
    return path, run


def hit_until_heard(session, run):
    """A hit of the ringing instrument, held until it is heard: nearly all
    its ring is still to come when the test goes on."""
    capture = Capture(session.capture)
    run.key_down("k")
    try:
        capture.wait_onsets(run, 1)
    finally:
        run.key_up("k")


def drum_program_in_the_loop(session, number):
    path, run = drum_session(session)
    hit_until_heard(session, run)
    took, status = send_and_time(run, number)
    check_ended(run, number, took, status, path, "the main loop")
    check_takes(session, "the main loop")


def drum_program_with_its_box_open(session, number):
    path, run = drum_session(session)
    hit_until_heard(session, run)
    box = run.press_for_box("Escape")
    check(box.text == LOSE, f"Esc showed {box.text!r}")
    took, status = send_and_time(run, number)
    check_ended(run, number, took, status, path, "the Esc box")
    check_takes(session, "the Esc box")


def key_name_tool(session, number, with_box):
    session.add_cover()
    path = program("scanlark")
    run = session.start(path, "Scanlark")
    run.wait_picture(fixtures.cover_rgb(320, 240))
    state = "the main loop"
    if with_box:
        box = run.press_for_box("a")
        check(box.text == "The name of the key is:\nA", f"the box says {box.text!r}")
        state = "the key-name box"
    took, status = send_and_time(run, number)
    check_ended(run, number, took, status, path, state)


SIGNALS = {"sigint": signal.SIGINT, "sigterm": signal.SIGTERM, "sighup": signal.SIGHUP}
STATES = {
    "drum_program_in_the_loop": drum_program_in_the_loop,
    "drum_program_with_its_box_open": drum_program_with_its_box_open,
    "key_name_tool_in_the_loop": lambda session, number: key_name_tool(session, number, False),
    "key_name_tool_with_its_box_open": lambda session, number: key_name_tool(session, number, True),
}
for state, run_state in STATES.items():
    for name, number in SIGNALS.items():
        # SIGHUP goes the same way as the other two: once per program is enough.
        if name == "sighup" and "box" in state:
            continue
        case_named(f"{name}_ends_{state}", lambda session, run_state=run_state, number=number: run_state(session, number))


if __name__ == "__main__":
    raise SystemExit(main())
