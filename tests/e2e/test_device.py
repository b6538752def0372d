"""The drum program when its sound device goes away and comes back: the
device is ALSA's jack plugin on a JACK server of the test's own (the dummy
backend, clocked by the system timer, as a sound server with no card), and
the server is stopped while the program plays."""

import os
import subprocess
import sys
import time
import wave
from pathlib import Path

from audio import add_signature_bank, check_takes_line_up, kit_text, press_firmly, recorded_sounds_ms, write_kit
from harness import (Failure, case, case_named, check, end_process, end_with_harness, instrumented, main, program,
                     tool, wait_until)
import fixtures

RIG_DEVICE = "e2e_rig"
# The program must end this soon after the close button, whatever the device,
# and what a loaded machine (or the sanitizer, which checks for leaks at
# exit) may add to it.
PROMPT_EXIT = 0.5
SLACK = 0.25
SANITIZED_SLACK = 1.5
# ... and play again this soon after the server is back.
PROMPT_RETURN = 2.0
LOUD = 3000


class JackServer:
    """A JACK server of our own with the dummy backend, under a name of its
    own so that cases run side by side; clients find it through the
    environment (set in os.environ, which the programs' runs inherit)."""

    def __init__(self, session):
        self.session = session
        self.name = f"e2e{os.getpid()}"
        os.environ.update(JACK_NO_START_SERVER="1", JACK_DEFAULT_SERVER=self.name)
        self.process = None
        self.starts = 0

    def start(self):
        self.starts += 1
        log = open(self.session.scratch / f"jackd.{self.starts}.log", "wb")
        self.process = subprocess.Popen(
            ["jackd", "-n", self.name, "--no-realtime", "-d", "dummy", "-r", "44100", "-p", "64", "-C", "0", "-P", "2"],
            preexec_fn=end_with_harness,
            stdin=subprocess.DEVNULL,
            stdout=log,
            stderr=log,
        )
        log.close()
        tool("jack_wait", "-w", "-t", "10", "-s", self.name, timeout=15)

    def stop(self):
        if self.process:
            end_process(self.process)
            self.process = None

    def ports(self):
        listed = tool("jack_lsp", "-s", self.name, check_status=False)
        return listed.stdout.decode().split() if listed.returncode == 0 else []


def program_ports(server):
    # The audio outputs; the MIDI input (batterlark:midi_in) is none of them.
    ports = [port for port in server.ports() if port.startswith("batterlark") and not port.endswith(":midi_in")]
    return ports if len(ports) == 2 else None


def start(session, server, pause_after=None, instruments=None, args=()):
    """The program on the JACK server, with a kit whose Z plays a burst
    (or the instruments given)."""
    rig = session.scratch / "rig.conf"
    rig.write_text(
        f"pcm.{RIG_DEVICE}_jack {{\n  type jack\n  playback_ports {{ 0 system:playback_1 1 system:playback_2 }}\n}}\n"
        f"pcm.{RIG_DEVICE} {{ type plug slave.pcm {RIG_DEVICE}_jack }}\n"
    )
    os.environ["ALSA_CONFIG_PATH"] = f"/usr/share/alsa/alsa.conf:{rig}"
    # The ALSA stream driver by name: with a JACK server running, detection
    # would pick the JACK client driver first.
    lines = ["[sound]", "digi_card = ASTR", "midi_card = 0", f"sound_freq = {fixtures.CAPTURE_RATE}",
             f"alsa_device = {RIG_DEVICE}"]
    if pause_after is not None:
        lines.append(f"alsa_stream_pause_after = {pause_after}")
    (session.scratch / "allegro.cfg").write_text("\n".join(lines) + "\n")
    add_signature_bank(session)
    write_kit(session, kit_text(instruments or [dict(key="Z", sound="KICK1")]))
    server.start()
    run = session.start(program("batterlark"), "Batterlark", args=list(args))
    run.window()
    wait_until("the program's ports on the server", lambda: program_ports(server), 15)
    return run


def wait_stderr(run, text, timeout):
    def probe():
        run.open_boxes()
        if not run.running():
            raise Failure(f"the program ended (status {run.process.returncode}) waiting for {text!r} on stderr")
        return text in run.stderr_text()

    wait_until(f"{text!r} on the program's stderr", probe, timeout)


def close_promptly(run):
    started = time.monotonic()
    run.press_close_button()
    run.expect_exit_zero("the close button", timeout=10)
    took = time.monotonic() - started
    bound = PROMPT_EXIT + (SANITIZED_SLACK if instrumented(program("batterlark")) else SLACK)
    print(f"ended {1000 * took:.0f} ms after the close button")
    check(took < bound, f"the program took {took:.2f} s to end on the close button, more than {bound} s")


# The program's client on the server is named anew each time the device is
# opened again, which the driver also does to lengthen its queue when the
# server runs it dry (the rig's server, without real-time scheduling, often
# does just after a start). A recording is taken once the names have held
# this long, and again when they changed under it.
PORTS_SETTLED = 1.0
RECORD_TRIES = 3


def settled_ports(server):
    """The program's two ports, once their names have held PORTS_SETTLED."""
    seen = {"ports": None, "since": 0.0}

    def probe():
        ports = program_ports(server)
        if ports != seen["ports"]:
            seen.update(ports=ports, since=time.monotonic())
            return None
        return ports if ports and time.monotonic() - seen["since"] >= PORTS_SETTLED else None

    return wait_until("the program's ports on the server to hold their names", probe, 15)


def record_ports(session, server, run, ports, key):
    """Records the ports while key is pressed; gives the peak of the left
    channel."""
    path = session.scratch / "recorded.wav"
    path.unlink(missing_ok=True)
    recorder = subprocess.Popen(
        ["jack_rec", "-f", str(path), "-d", "2", *ports],
        preexec_fn=end_with_harness,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    try:
        wait_until("the recorder on the server",
                   lambda: recorder.poll() is not None or any(p.startswith("jackrec") for p in server.ports()), 15)
        run.press(key)
        recorder.wait(10)
    finally:
        end_process(recorder)
    if not path.exists():
        return 0
    with wave.open(str(path), "rb") as recorded:
        data = recorded.readframes(recorded.getnframes())
        width, channels = recorded.getsampwidth(), recorded.getnchannels()
    check(width == 2, f"the recording has {width}-byte samples")
    values = memoryview(data).cast("h")[::channels]
    return max((abs(v) for v in values), default=0)


def record_press(session, server, run, key):
    """The peak of the program's left channel while key is pressed. A take
    the program's client was renamed during (its device opened again) says
    nothing and is taken again; a quiet take with the names unchanged is the
    answer."""
    for _ in range(RECORD_TRIES):
        ports = settled_ports(server)
        peak = record_ports(session, server, run, ports, key)
        if peak > LOUD or program_ports(server) == ports:
            return peak
    return peak


def with_server(function):
    """A case given a JACK server that ends with it."""

    def run_case(session):
        server = JackServer(session)
        try:
            function(session, server)
        finally:
            server.stop()

    run_case.__name__ = function.__name__
    return run_case


@case
@with_server
def ends_promptly_when_the_server_stops_mid_stream(session, server):
    # The stream never pauses: the server goes while the program writes.
    run = start(session, server, pause_after=0)
    server.stop()
    close_promptly(run)


@case
@with_server
def ends_promptly_once_the_device_is_reported_lost(session, server):
    run = start(session, server, pause_after=0)
    server.stop()
    wait_stderr(run, f"Sound device '{RIG_DEVICE}' lost", 5)
    close_promptly(run)


# Auto-play keeps handing beats to the lost device, as a user's groove would
# go on while the sound server is gone; a take may be written meanwhile.
AUTO_PLAY = [dict(key="Z", sound="KICK1"), dict(key="A", sound="HIHATCL", auto=125, autoactive="true")]


def ends_promptly_while_auto_play_beats_on_a_lost_device(session, server, args):
    run = start(session, server, pause_after=0, instruments=AUTO_PLAY, args=args)
    server.stop()
    wait_stderr(run, f"Sound device '{RIG_DEVICE}' lost", 5)
    # Beats go on meanwhile, and the driver tries to reopen the device.
    time.sleep(1.0)
    close_promptly(run)


for name, args in (("alone", ()), ("into_a_take", ("--record", "take.wav"))):
    case_named(f"ends_promptly_while_auto_play_beats_on_a_lost_device_{name}",
               with_server(lambda session, server, args=args:
                           ends_promptly_while_auto_play_beats_on_a_lost_device(session, server, args)))


@case
@with_server
def plays_again_when_the_server_returns(session, server):
    # Sound goes through the server before it stops...
    run = start(session, server)
    check(record_press(session, server, run, "z") > LOUD, "Z was not heard before the server stopped")
    # ... the server stops while the program is silent, and the next press
    # finds the device gone ...
    server.stop()
    run.press("z")
    wait_stderr(run, f"Sound device '{RIG_DEVICE}' lost", 5)
    # ... and once the server is back, so is the sound, without a restart.
    server.start()
    back = time.monotonic()
    wait_stderr(run, f"Sound device '{RIG_DEVICE}' back", 10)
    took = time.monotonic() - back
    check(took < PROMPT_RETURN, f"the program took {took:.2f} s to take the device again")
    check(record_press(session, server, run, "z") > LOUD, "Z was not heard after the server came back")
    close_promptly(run)


# Through the JACK driver: auto-play beats are handed to it ahead of their
# time and start inside a server period, key presses at the next block.
@case
@with_server
def midi_take_and_recording_line_up_through_jack(session, server):
    (session.scratch / "allegro.cfg").write_text(
        f"[sound]\ndigi_card = JSTR\nmidi_card = 0\nsound_freq = {fixtures.CAPTURE_RATE}\n")
    add_signature_bank(session)
    write_kit(session, kit_text([dict(key="Tab", sound="HIHATCL", auto=250, autoactive="true"),
                                 dict(key="K", sound="KICK1")]))
    server.start()
    run = session.start(program("batterlark"), "Batterlark", args=["--midi", "take.mid", "--record", "take.wav"])
    run.window()
    wait_until("the program's ports on the server", lambda: program_ports(server), 15)
    # No capture here: the hits are paced by the clock, each far from the next.
    time.sleep(1.3)
    run.focus()
    press_firmly(run, "Tab")
    time.sleep(0.5)
    for _ in range(4):
        run.press("k")
        time.sleep(0.3)
    close_promptly(run)
    sounds = recorded_sounds_ms(session.scratch / "take.wav")
    check_takes_line_up(session.scratch / "take.mid", session.scratch / "take.wav", len(sounds))
    check(len(sounds) >= 8, f"the recording holds {len(sounds)} sounds, not the beats and 4 presses")


if __name__ == "__main__":
    sys.exit(main())
