"""The drum program's command line as a user types it: a kit named by a path
relative to where they are, directly and through the installed launcher; a
kit that cannot be read; take files that exist already; and the MIDI take of
what was played, read back by an independent reader."""

import array
import os
import shutil
import statistics
import struct
import subprocess
import sys
import time
import wave
from pathlib import Path

import audio
import fixtures
from audio import Capture, add_signature_bank, check_takes_line_up, frames, kit_text, midi_notes, press_until_heard, read_recording
from harness import SANITIZER_ENV, TITLE_ROWS, Failure, XTest, case, check, timed_case, instrumented, main, program, tool, wait_until

LOSE = "You LOSE.\nGood Day, Sir!"
DATA = audio.DATA


def drawn_cover(session, kit):
    """The cover makecover draws from the kit file, as RGB bytes."""
    out = session.scratch / "expected-cover.tga"
    subprocess.run([program("makecover"), str(kit), str(out)], check=True, capture_output=True,
                   env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    return fixtures.read_tga(out)


def quit_with_esc(run):
    box = run.press_for_box("Escape")
    check(box.text == LOSE, f"Esc showed {box.text!r}")
    run.close_box(box)
    run.expect_exit_zero("Esc")


def heard_slot(run, capture, key):
    onset = press_until_heard(run, capture, key)
    slot, margin = capture.slot_at(onset)
    check(margin > 10, f"{key} sounded no one slot clearly (best {slot}, {margin:.1f} times the next)")
    return slot


# --- what the programs tell without a window ----------------------------------------


@case
def help_version_and_sound_list_need_no_window(session):
    slots = fixtures.SLOT_NAMES
    for name, args, expect in [
        ("batterlark", ["--version"], lambda out: out.startswith("batterlark ") and len(out.splitlines()) == 1),
        ("batterlark", ["--help"], lambda out: out.startswith("Usage: batterlark") and "--midi" in out),
        ("batterlark", ["--list-sounds"],
         lambda out: [line.split()[0] for line in out.splitlines()] == slots and "36  Bass Drum 1" in out),
        ("scanlark", ["--version"], lambda out: out.startswith("scanlark ") and len(out.splitlines()) == 1),
        ("scanlark", ["--help"], lambda out: out.startswith("Usage: scanlark")),
    ]:
        run = session.start(program(name), name.capitalize(), display=False, args=args)
        status = run.wait_exit()
        out = run.stdout_text()
        check(status == 0 and expect(out) and run.stderr_text() == "",
              f"{name} {args[0]} ended {status} telling {out[:200]!r} {run.stderr_text()!r}")
    for name in ("batterlark", "scanlark"):
        run = session.start(program(name), name.capitalize(), display=False, args=["--frobnicate"])
        status = run.wait_exit()
        lines = run.stderr_text().splitlines()
        check(status == 2 and len(lines) == 1 and "--frobnicate" in lines[0],
              f"{name} --frobnicate ended {status} telling {lines}")


# --- the kit -------------------------------------------------------------------


@case
def named_kit_plays_and_shows_its_cover(session):
    # The data directory's own kit binds K to CLAVES; the kit named, in a
    # directory below, binds it to COWBELL.
    session.add_cover()
    add_signature_bank(session)
    audio.write_kit(session, kit_text([dict(key="K", sound="CLAVES")]))
    mine = session.scratch / "mine"
    mine.mkdir()
    (mine / "cowbell.ini").write_text("name=Mine\n" + kit_text([dict(key="K", sound="COWBELL")]))
    run = session.start(program("batterlark"), "Batterlark", args=["mine/cowbell.ini"])
    run.wait_picture(drawn_cover(session, mine / "cowbell.ini"))
    capture = Capture(session.capture)
    check(heard_slot(run, capture, "k") == "COWBELL", "K did not play the named kit's COWBELL")
    quit_with_esc(run)


@case
def named_copy_of_the_shipped_kit_shows_the_shipped_cover(session):
    session.add_cover()
    add_signature_bank(session)
    kit = kit_text([dict(key="K", sound="CLAVES")])
    audio.write_kit(session, kit)
    (session.scratch / "copy.ini").write_text(kit)
    run = session.start(program("batterlark"), "Batterlark", args=[str(session.scratch / "copy.ini")])
    run.wait_picture(fixtures.cover_rgb(320, 240))
    run.close_and_expect_exit_zero()


def install(session):
    """Installs the build into a prefix of the scratch directory, as make
    install does into /usr/local; gives the prefix."""
    prefix = session.scratch / "prefix"
    done = subprocess.run(["cmake", "--install", os.environ["E2E_BUILD_DIR"], "--prefix", str(prefix)],
                          capture_output=True, text=True)
    check(done.returncode == 0, f"cmake --install failed: {done.stderr.strip()[-300:]}")
    return prefix


@case
def rock_kit_from_another_directory_through_the_installed_launcher(session):
    prefix = install(session)
    elsewhere = session.scratch / "home" / "songs"
    elsewhere.mkdir(parents=True)
    shutil.copyfile(DATA / "kits" / "rock.ini", elsewhere / "rock.ini")
    run = session.start(str(prefix / "bin" / "batterlark"), "Batterlark", args=["rock.ini"], cwd=elsewhere)
    run.wait_picture(drawn_cover(session, DATA / "kits" / "rock.ini"))
    # Space is the rock kit's kick: the shipped KICK1.WAV.
    capture = Capture(session.capture)
    onset = press_until_heard(run, capture, "space")
    capture.wait_frames(run, onset + frames(0.2))
    kick = audio.read_wav_mono(DATA / "sounds" / "KICK1.WAV")
    rise = next(i for i, v in enumerate(kick) if abs(v) > audio.LOUD)
    reference = kick[: frames(0.1)]
    lag = 20
    window = capture.mono(onset - rise - lag, len(reference) + 2 * lag)
    score, _ = audio.best_correlation(window, reference, lag)
    check(score > 0.99, f"Space through the launcher is not KICK1.WAV (correlation {score:.3f})")
    quit_with_esc(run)


def expect_refused(session, args, line_has, display=True):
    """The program ends with status 2 and one line on stderr holding each of
    line_has, showing no window and no message box."""
    run = session.start(program("batterlark"), "Batterlark", display=display, args=args)
    status = run.wait_exit()
    lines = run.stderr_text().splitlines()
    check(status == 2, f"{args} ended with status {status}, not 2 (stderr {lines})")
    check(len(lines) == 1 and all(part in lines[0] for part in line_has),
          f"{args} told {lines}, not one line with {line_has}")
    check(run.boxes_seen == [], f"{args} showed boxes {run.boxes_seen}")
    found = tool(os.environ["E2E_XWIN"], "find", "allegro", "Batterlark", check_status=False, env=run.xenv)
    check(found.stdout.strip() == b"", f"{args} left a window")


@case
def kit_that_cannot_be_read_ends_the_start(session):
    session.add_cover()
    add_signature_bank(session)
    (session.scratch / "plain.ini").write_text(kit_text([dict(key="K", sound="CLAVES")]))
    (session.scratch / "folder.ini").mkdir()
    cases = [
        ("missing.ini", "No such file or directory"),
        ("folder.ini", "Is a directory"),
        ("plain.ini/inside.ini", "Not a directory"),
    ]
    for kit, reason in cases:
        expect_refused(session, [kit], [kit, reason])
    # Without a display a window could not open at all: the status shows the
    # kit was refused before the program tried.
    expect_refused(session, ["missing.ini"], ["missing.ini", "No such file or directory"], display=False)


@case
def existing_take_files_are_left_as_they_are(session):
    session.add_cover()
    add_signature_bank(session)
    audio.write_kit(session, kit_text([dict(key="K", sound="CLAVES")]))
    for name, option in (("take.mid", "--midi"), ("take.wav", "--record")):
        path = session.scratch / name
        content = os.urandom(3000)
        path.write_bytes(content)
        expect_refused(session, [option, name], [name, "exists"])
        check(path.read_bytes() == content, f"{option} {name} changed the existing file")


# --- the MIDI take ---------------------------------------------------------------

# The presses of the take: X key, time it goes down (s from the first).
PRESSES = [("k", 0.0), ("s", 0.35), ("k", 0.6), ("k", 0.85), ("s", 1.3)]
PRESS_HOLD = 0.1
NOTES = {"k": (36, 127), "s": (38, 64)}  # KICK1 at volume 255, SNARE1 at 128
MIDI_TOLERANCE_MS = 2
# The sanitizer build runs the program several times slower, and its presses
# reach the main loop with more jitter: its notes are held to a looser bound.
SANITIZED_MIDI_TOLERANCE_MS = 5
TRIES = 4
REPEAT_SECONDS = 2.0


def press_sequence(run, presses):
    """Plays the presses at their times, each sent to the X server as a test
    event the moment it is due (read off the monotonic clock, not a sleep
    after the one before), so that the times are the ones written."""
    # A key the kit does not bind goes first: the first key event a window
    # gets costs the library more than the ones after it.
    presses = [("x", -0.4)] + list(presses)
    events = sorted([(down, key, 1) for key, down in presses] + [(down + PRESS_HOLD, key, 0) for key, down in presses])
    run.focus()
    with XTest(run.display) as xtest:
        start = time.monotonic() + 0.5
        for at, key, is_press in events:
            while time.monotonic() < start + at - 0.002:
                time.sleep(0.0005)
            while time.monotonic() < start + at:
                pass
            xtest.key(xtest.code_of(key), is_press, wait=False)


@timed_case
def midi_take_holds_the_notes_at_their_times(session):
    session.add_cover()
    add_signature_bank(session)
    audio.write_kit(session, kit_text([
        dict(key="K", sound="KICK1", volume=255),
        dict(key="S", sound="SNARE1", volume=128),
    ]))
    run = session.start(program("batterlark"), "Batterlark", args=["--midi", "take.mid"])
    run.wait_picture(fixtures.cover_rgb(320, 240))
    # A loaded machine now and then holds the program up for a few ms: the
    # sequence is played TRIES times, and one of them must keep its times.
    presses = [(key, rep * REPEAT_SECONDS + down) for rep in range(TRIES) for key, down in PRESSES]
    press_sequence(run, presses)
    capture = Capture(session.capture)
    capture.wait_onsets(run, len(presses))
    quit_with_esc(run)

    notes = midi_notes(session.scratch / "take.mid")
    played = [(9, *NOTES[key]) for key, _ in presses]
    check([n[1:] for n in notes] == played, f"the take holds {notes}, not {played}")
    tolerance = SANITIZED_MIDI_TOLERANCE_MS if instrumented(program("batterlark")) else MIDI_TOLERANCE_MS
    errors = []
    for rep in range(TRIES):
        take = notes[rep * len(PRESSES) : (rep + 1) * len(PRESSES)]
        # The take's clock and the test's start apart: the median of the
        # offsets lines them up, so that no one press's delay shifts the rest.
        offsets = [ms - 1000 * down for (_, down), (ms, _, _, _) in zip(PRESSES, take)]
        shift = statistics.median(offsets)
        errors.append([round(offset - shift, 1) for offset in offsets])
        if all(abs(error) <= tolerance for error in errors[-1]):
            return
    raise Failure(f"in no one of {TRIES} sequences were all notes within {tolerance} ms of their presses"
                  f" (ms off: {errors})")


@timed_case
def midi_take_holds_auto_play_beats(session):
    session.add_cover()
    add_signature_bank(session)
    audio.write_kit(session, kit_text([dict(key="A", sound="HIHATCL", auto=200, autoactive="false", volume=200)]))
    run = session.start(program("batterlark"), "Batterlark", args=["--midi", "beats.mid"])
    run.wait_picture(fixtures.cover_rgb(320, 240))
    capture = Capture(session.capture)
    audio.press_firmly(run, "a")
    capture.wait_onsets(run, 12)
    audio.press_firmly(run, "a")
    capture.wait_quiet(run)
    heard = len(capture.onsets)
    quit_with_esc(run)

    notes = midi_notes(session.scratch / "beats.mid")
    check(notes and all(n[1:] == (9, 42, 100) for n in notes), f"the take holds {notes}")
    # A beat is taken when it is played, and sounds then: a pass of the main
    # loop held up by a loaded machine puts both off the grid alike, and
    # beats that fell due meanwhile follow at once, heard as one sound.
    times = [n[0] for n in notes]
    heard_together = audio.seconds(audio.ONSET_GAP) * 1000 + audio.BURST_SECONDS * 1000
    sounds = [t for i, t in enumerate(times) if i == 0 or t - times[i - 1] > heard_together]
    check(len(sounds) == heard, f"{heard} beats heard, the take holds {len(sounds)} sounds: {times}")
    # Beats the program was not held up for follow each other by the period
    # on its clock, to the ms.
    gaps = [round(b - a, 1) for a, b in zip(times, times[1:])]
    steady = any(all(abs(g - 200) <= MIDI_TOLERANCE_MS for g in gaps[i : i + 3]) for i in range(len(gaps) - 2))
    check(steady, f"no three gaps in a row of 200 ms among the take's {gaps}")


# The kit of the takes that must line up: a beat every 250 ms on Tab,
# running from the start, and a kick on K.
TAKES_KIT = [dict(key="Tab", sound="HIHATCL", auto=250, autoactive="true"), dict(key="K", sound="KICK1")]
TAKES_BEATS = 5
TAKES_PRESSES = 4


def play_for_takes(run, until_heard):
    """Beats, then a silence the driver pauses the device for, then key
    presses; gives the number of hits played. until_heard(count) returns
    once that many sounds were heard since the run began."""
    until_heard(TAKES_BEATS)
    audio.press_firmly(run, "Tab")
    # The beats stop (one more may be on its way), and the device pauses.
    time.sleep(1.5)
    beats = until_heard(0)
    for press in range(TAKES_PRESSES):
        run.key_down("k")
        try:
            until_heard(beats + press + 1)
        finally:
            run.key_up("k")
        time.sleep(0.15)
    return beats + TAKES_PRESSES


@timed_case
def midi_take_and_recording_line_up(session):
    session.add_cover()
    add_signature_bank(session)
    audio.write_kit(session, kit_text(TAKES_KIT))
    run = session.start(program("batterlark"), "Batterlark", args=["--midi", "take.mid", "--record", "take.wav"])
    run.wait_picture(fixtures.cover_rgb(320, 240), rows=TITLE_ROWS)
    capture = Capture(session.capture)

    def until_heard(count):
        capture.wait_onsets(run, count)
        capture.wait_quiet(run)
        return len(capture.onsets)

    hits = play_for_takes(run, until_heard)
    quit_with_esc(run)
    check_takes_line_up(session.scratch / "take.mid", session.scratch / "take.wav", hits)


# --- the recording ------------------------------------------------------------------


def aligned(recording, capture):
    """Where the recording starts in the capture: the capture's first sound
    is the recording's first sound."""
    first = lambda left, right: next((i for i, (l, r) in enumerate(zip(left, right)) if l or r), None)
    in_recording, in_capture = first(*recording), first(capture.left, capture.right)
    check(in_recording is not None and in_capture is not None, "no sound in the recording or the capture")
    offset = in_capture - in_recording
    check(offset >= 0, f"the recording holds {-offset} frames before the device got any")
    return offset


PAUSED_GAP = 2.5
PAUSE_WAKE_MS = 100
RECORDED = [("k", 0.0), ("s", 0.02), ("k", 0.25), ("d", 0.26), ("s", 0.5), ("d", 0.7)]


@case
def recording_is_the_sound_the_device_got(session):
    session.add_cover()
    add_signature_bank(session)
    audio.continuous_capture(session)
    # Sounds that overlap, at several volumes and pans, so that the mix is
    # a mix.
    audio.write_kit(session, kit_text([
        dict(key="K", sound="KICK1", volume=255, pan=40),
        dict(key="S", sound="SNARE1", volume=170, pan=200),
        dict(key="D", sound="CLAVES", volume=90, pan=128),
    ]))
    run = session.start(program("batterlark"), "Batterlark", args=["--record", "take.wav"])
    run.wait_picture(fixtures.cover_rgb(320, 240))
    press_sequence(run, RECORDED)
    capture = Capture(session.capture)
    capture.wait_onsets(run, 4)
    capture.wait_frames(run, capture.onsets[-1] + frames(0.3))
    quit_with_esc(run)
    capture.update()

    left, right = read_recording(session.scratch / "take.wav")
    offset = aligned((left, right), capture)
    # Past the sound the device got, the recording holds only the ring of the
    # last hits, mixed at the end: the device was silent by then.
    beyond = offset + len(left) - len(capture.left)
    check(beyond <= frames(2.0) + frames(0.01), f"the recording goes on {audio.seconds(beyond):.3f} s past the sound"
          " the device got")
    left, right = left[: len(capture.left) - offset], right[: len(capture.left) - offset]
    for channel, recorded, sent in (("left", left, capture.left), ("right", right, capture.right)):
        sent = list(sent[offset : offset + len(recorded)])
        if recorded != sent:
            at = next(i for i, (a, b) in enumerate(zip(recorded, sent)) if a != b)
            raise Failure(f"the recording's {channel} channel differs from the device's at frame {at}:"
                          f" {recorded[at:at + 4]} against {sent[at:at + 4]}")
    loud = sum(1 for l, r in zip(left, right) if abs(l) > audio.LOUD or abs(r) > audio.LOUD)
    check(loud > frames(0.05), f"the recording holds only {loud} loud frames")


@case
def recording_keeps_the_silences_the_device_is_paused_for(session):
    # The driver's own settings: after a second of silence it stops the
    # device, which then gets no frames; the recording keeps the time.
    session.add_cover()
    add_signature_bank(session)
    audio.write_kit(session, kit_text([dict(key="K", sound="CLAVES")]))
    run = session.start(program("batterlark"), "Batterlark", args=["--record", "take.wav"])
    run.wait_picture(fixtures.cover_rgb(320, 240))
    presses = [("k", 0.0), ("k", PAUSED_GAP)]
    press_sequence(run, presses)
    capture = Capture(session.capture)
    capture.wait_onsets(run, 2)
    quit_with_esc(run)

    # The recording's frames, read as a capture is, for its onsets.
    left, right = read_recording(session.scratch / "take.wav")
    raw = session.scratch / "take.raw"
    raw.write_bytes(array.array("h", [v for frame in zip(left, right) for v in frame]).tobytes())
    recorded = Capture(raw)
    recorded.update()
    # A voice that ends the pause is mixed at once, in the next block: the
    # silent blocks the clock owed since the paused driver last mixed (it
    # mixes every 10 ms, later on a loaded machine) are not mixed, and the
    # recording comes out that much short (tens of ms on a loaded machine).
    # Without the paused stretch it would be more than a second short.
    gaps = audio.intervals(recorded.onsets)
    print(f"presses {1000 * PAUSED_GAP:.0f} ms apart, across a pause, are {gaps} ms apart in the recording")
    check(len(gaps) == 1 and abs(gaps[0] - 1000 * PAUSED_GAP) <= PAUSE_WAKE_MS,
          f"presses {1000 * PAUSED_GAP:.0f} ms apart are {gaps} ms apart in the recording")


@case
def killed_recording_keeps_all_but_the_last_second(session):
    session.add_cover()
    add_signature_bank(session)
    audio.continuous_capture(session)
    audio.write_kit(session, kit_text([dict(key="K", sound="COWBELL", auto=100, autoactive="true")]))
    run = session.start(program("batterlark"), "Batterlark", args=["--record", "take.wav"])
    # The window shows the running beat over the cover: the window is enough.
    run.window()
    capture = Capture(session.capture)
    capture.wait_onsets(run, 25, timeout=20)
    run.process.kill()
    run.process.wait(10)
    capture.update()

    left, right = read_recording(session.scratch / "take.wav")
    offset = aligned((left, right), capture)
    lost = len(capture.left) - offset - len(left)
    print(f"killed after {audio.seconds(len(capture.left) - offset):.3f} s of recording:"
          f" {1000 * audio.seconds(lost):.1f} ms lost")
    check(lost <= frames(1.0), f"the killed recording lost {audio.seconds(lost):.3f} s")
    sent = list(capture.left[offset : offset + len(left)])
    check(left == sent, "the killed recording is not the sound the device got")


@case
def full_disk_stops_the_take_and_the_playing_goes_on(session):
    session.add_cover()
    add_signature_bank(session)
    audio.write_kit(session, kit_text([dict(key="K", sound="CLAVES")]))
    for option, told in (("--record", "batterlark: recording /dev/full stopped: No space left on device"),
                         ("--midi", "batterlark: MIDI take /dev/full stopped: No space left on device")):
        run = session.start(program("batterlark"), "Batterlark", args=["--force", option, "/dev/full"])
        run.wait_picture(fixtures.cover_rgb(320, 240))
        capture = Capture(session.capture)
        # The MIDI take writes the first time its quarter second is up.
        first = press_until_heard(run, capture, "k")
        wait_until("the line on stderr", lambda: run.stderr_text().strip(), 5)
        press_until_heard(run, capture, "k")
        check(len(capture.onsets_from(first)) == 2, f"{option}: presses after the failure went unheard")
        quit_with_esc(run)
        # The message box shares the program's stderr; its warnings are not ours.
        ours = [line for line in run.stderr_text().splitlines() if line.startswith("batterlark")]
        check(ours == [told], f"{option} told {ours}")
        session.capture.unlink()


# A case that cannot run here (it needs to mount a file system) exits so.
SKIPPED = 77


def mount_small_disk(path, size):
    """Mounts a tmpfs of size bytes at path: a disk that fills. False where
    this user may not mount one."""
    path.mkdir()
    return subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(path)],
                          capture_output=True).returncode == 0


@case
def disk_that_fills_mid_take_ends_the_recording_whole(session):
    # /dev/full fails the recording's first header; a disk with room for a
    # second of sound fails a write of the take while it runs.
    disk = session.scratch / "small"
    if not mount_small_disk(disk, 256 * 1024):
        print("SKIP: cannot mount a tmpfs (needs root)")
        sys.exit(SKIPPED)
    try:
        session.add_cover()
        add_signature_bank(session)
        audio.write_kit(session, kit_text([dict(key="K", sound="CLAVES")]))
        take = disk / "take.wav"
        run = session.start(program("batterlark"), "Batterlark", args=["--record", str(take)])
        run.wait_picture(fixtures.cover_rgb(320, 240))
        capture = Capture(session.capture)
        first = press_until_heard(run, capture, "k")
        # Other lines may come first: at plain priority the sound driver's
        # line that says so.
        def our_lines():
            return [line for line in run.stderr_text().splitlines() if line.startswith("batterlark")]

        wait_until("the recording's line on stderr", our_lines, 10)
        press_until_heard(run, capture, "k")
        check(len(capture.onsets_from(first)) == 2, "presses after the failure went unheard")
        quit_with_esc(run)
        ours = our_lines()
        told = f"batterlark: recording {take} stopped: No space left on device"
        check(ours == [told], f"told {ours}")
        left, _ = read_recording(take)
        check(len(left) > 0, "the recording lost what came before the disk filled")
    finally:
        subprocess.run(["umount", str(disk)], check=False)


@case
def a_start_that_ends_early_takes_back_the_takes_it_made(session):
    # Without a display the program ends at once, after the take files were
    # made: the files it made go, so that the next try is not refused for
    # them; a file it replaced (--force) stays, a valid empty take.
    takes = ["--record", "take.wav", "--midi", "take.mid"]
    run = session.start(program("batterlark"), "Batterlark", display=False, args=takes)
    status = run.wait_exit()
    check(status == 1, f"the program ended {status} without a display")
    left = [name for name in ("take.wav", "take.mid") if (session.scratch / name).exists()]
    check(left == [], f"the start without a display left {left}")
    for name in ("old.wav", "old.mid"):
        (session.scratch / name).write_bytes(os.urandom(3000))
    run = session.start(program("batterlark"), "Batterlark", display=False,
                        args=["--force", "--record", "old.wav", "--midi", "old.mid"])
    status = run.wait_exit()
    check(status == 1, f"the program ended {status} without a display")
    left, right = read_recording(session.scratch / "old.wav")
    check(left == [] and right == [], f"the recording holds {len(left)} frames")
    notes = midi_notes(session.scratch / "old.mid")
    check(notes == [], f"the MIDI take holds {notes}")


@case
def recording_with_the_librarys_own_driver_is_told_and_left_empty(session):
    session.add_cover()
    add_signature_bank(session)
    fixtures.write_allegro_cfg(session.scratch, session.capture, card="ALSA")
    # The library's own ALSA driver leaves blocks at exit that no leak
    # report entry can name alone (see lsan.supp): leaks are not looked for
    # in this run.
    no_leak_check = {"ASAN_OPTIONS": SANITIZER_ENV["ASAN_OPTIONS"].replace("detect_leaks=1", "detect_leaks=0")}
    run = session.start(program("batterlark"), "Batterlark", args=["--record", "take.wav"], env=no_leak_check)
    run.wait_picture(fixtures.cover_rgb(320, 240))
    run.close_and_expect_exit_zero()
    ours = [line for line in run.stderr_text().splitlines() if line.startswith("batterlark")]
    check(len(ours) == 1 and "not recording take.wav" in ours[0], f"the program told {ours}")
    left, _ = read_recording(session.scratch / "take.wav")
    check(left == [], f"the recording holds {len(left)} frames")


if __name__ == "__main__":
    sys.exit(main())
