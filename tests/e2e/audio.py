"""What the drum program plays, as the end-to-end tests hear it: kit files and
samples written into a run's scratch directory, and the captured output read
back while the program runs and taken apart into onsets.

The capture is what the program's own stream driver writes into ALSA's file
device: 16-bit signed stereo in the machine's byte order at 44100 Hz, silence
0. The driver paces a device that never blocks by the system clock, one block
at a time, so a frame's place in the file is its time since the driver
started; only a stretch of silence longer than alsa_stream_pause_after (1 s by
default) is left out, as the driver stops the device during it. Runs that
time silences set that setting to 0 (continuous_capture).
"""

import array
import math
import shutil
import struct
import sys
import time
import wave
from pathlib import Path

import fixtures
from fixtures import CAPTURE_RATE, SLOT_NAMES, wav_bytes
from harness import Failure, check

DATA = Path(__file__).resolve().parents[2] / "data"

# A frame is louder than this when a sample sounds in it: far above rounding
# noise, far below the quietest instrument of the shipped kits (volume 130 of
# 255, panned to one side) playing a burst.
LOUD = 600
# Quiet for this long before a loud frame makes that frame an onset: longer
# than any pause within one sound (a kick's waveform crossing zero), shorter
# than the time between two presses or beats in these tests.
ONSET_GAP = int(0.050 * CAPTURE_RATE)

FRAME_BYTES = 4


def seconds(count):
    """Frames as seconds."""
    return count / CAPTURE_RATE


def frames(duration):
    """Seconds as frames."""
    return int(round(duration * CAPTURE_RATE))


# --- kits and samples --------------------------------------------------------


def write_kit(session, content):
    """Writes kits/default.ini, the one kit the program reads: text, or bytes
    as they stand."""
    kits = session.scratch / "kits"
    kits.mkdir(exist_ok=True)
    path = kits / "default.ini"
    if isinstance(content, str):
        path.write_text(content)
    else:
        path.write_bytes(content)
    return path


def kit_text(instruments, count=None):
    """A kit of the given instruments, each a dict of its entries in order;
    count, when given, is written as the instruments entry instead of their
    number."""
    lines = [f"instruments={len(instruments) if count is None else count}"]
    for number, entries in enumerate(instruments, 1):
        lines.append(f"[instrument{number}]")
        lines += [f"{name}={value}" for name, value in entries.items()]
    return "\n".join(lines) + "\n"


def use_shipped_kit(session, name):
    """The kit data/kits/<name>.ini that comes with the program, as the kit
    the program reads; gives its instruments as read_kit does."""
    source = DATA / "kits" / f"{name}.ini"
    kits = session.scratch / "kits"
    kits.mkdir(exist_ok=True)
    shutil.copyfile(source, kits / "default.ini")
    return read_kit(source)


def read_kit(path):
    """The instruments of a kit file as dicts, in number order, for the
    simple files the project ships: name=value lines, ";" comments, headers
    in brackets; the first entry of a name in a category counts."""
    categories = {"": {}}
    current = categories[""]
    for line in Path(path).read_text().splitlines():
        line = line.strip()
        if not line or line.startswith(";"):
            continue
        if line.startswith("["):
            current = categories.setdefault(line[1 : line.index("]")], {})
        else:
            name, _, value = line.partition("=")
            current.setdefault(name, value)
    count = int(categories[""]["instruments"])
    return [categories[f"instrument{n}"] for n in range(1, count + 1)]


# Each slot's signature: a short burst at a frequency of its own, 100 Hz
# apart, so the slot that sounded can be told from the capture alone.
SLOT_FREQUENCY = {name: 400 + 100 * slot for slot, name in enumerate(SLOT_NAMES)}
BURST_SECONDS = 0.030


def burst(frequency, duration=BURST_SECONDS, rate=CAPTURE_RATE):
    """A sine burst with 2 ms ramps at both ends, so that it starts and ends
    without a click that would spread over every frequency."""
    count = int(rate * duration)
    ramp = int(rate * 0.002)
    values = []
    for i in range(count):
        edge = min(1.0, i / ramp, (count - 1 - i) / ramp)
        values.append(0.8 * edge * math.sin(2 * math.pi * frequency * i / rate))
    return wav_bytes(values, rate)


def add_signature_bank(session, leave_out=(), replace=None):
    """Fills the bank with each slot's signature burst; replace maps slot
    names to other file contents, leave_out names slots without a file."""
    contents = {name: burst(SLOT_FREQUENCY[name]) for name in SLOT_NAMES}
    contents.update(replace or {})
    return session.add_bank(contents, leave_out)


def continuous_capture(session):
    """Has the stream driver write silence too, so that the capture's frame
    count follows the clock through pauses of any length."""
    with open(session.scratch / "allegro.cfg", "a") as cfg:
        cfg.write("alsa_stream_pause_after = 0\n")


def read_wav_mono(path):
    """The first channel of a 16-bit PCM WAV file, as ints."""
    with wave.open(str(path), "rb") as wav:
        check(wav.getsampwidth() == 2, f"{path} is not 16-bit")
        data = array.array("h", wav.readframes(wav.getnframes()))
        if sys.byteorder != "little":
            data.byteswap()
        return list(data[:: wav.getnchannels()])


# --- keys that must reach the program -------------------------------------------

# A press that changes what the program does without a sound to show it
# arrived (start, stop, faster, slower) is held this long: a loaded machine
# can leave the program unscheduled for longer than a quick press lasts, and
# the program sees a key only as held or not when it looks. However long it
# is held, a key counts as one press.
FIRM_PRESS = 0.3


def press_firmly(run, *keys):
    for key in keys:
        run.key_down(key)
        time.sleep(FIRM_PRESS)
        run.key_up(key)


def press_until_heard(run, capture, key, timeout=10):
    """Presses key and holds it until a sound starts after the press began;
    gives that sound's onset once it has died away, so that a sound that
    follows is an onset of its own."""
    before = capture.update()
    run.key_down(key)
    try:
        onset = capture.wait_onsets(run, 1, since=before, timeout=timeout)[0]
    finally:
        run.key_up(key)
    capture.wait_quiet(run, timeout)
    return onset


# --- the capture ---------------------------------------------------------------


class Capture:
    """The capture file of a run, read on as it grows. Onsets are found as
    the frames come in: a frame louder than LOUD, on either channel, after at
    least ONSET_GAP frames that were not."""

    def __init__(self, path):
        self.path = Path(path)
        self.left = array.array("h")
        self.right = array.array("h")
        self.onsets = []  # the first loud frame of each sound
        self.ends = []  # the last loud frame of each sound
        self.arrivals = []  # when each onset was read, on the monotonic clock
        self._bytes_read = 0
        self._last_loud = -ONSET_GAP - 1

    def update(self):
        """Reads the whole frames added since the last call; gives the count
        of frames now."""
        try:
            with open(self.path, "rb") as capture:
                capture.seek(self._bytes_read)
                data = capture.read()
        except FileNotFoundError:
            return 0
        data = data[: len(data) // FRAME_BYTES * FRAME_BYTES]
        if data:
            self._bytes_read += len(data)
            samples = array.array("h", data)
            if sys.byteorder != "little":
                samples.byteswap()
            start = len(self.left)
            self.left.extend(samples[0::2])
            self.right.extend(samples[1::2])
            self._find_onsets(start)
        return len(self.left)

    def _find_onsets(self, start):
        left, right = self.left, self.right
        now = time.monotonic()
        for i in range(start, len(left)):
            if abs(left[i]) > LOUD or abs(right[i]) > LOUD:
                if i - self._last_loud > ONSET_GAP:
                    self.onsets.append(i)
                    self.ends.append(i)
                    self.arrivals.append(now)
                self.ends[-1] = i
                self._last_loud = i

    def frames(self):
        return len(self.left)

    def onsets_from(self, frame):
        return [onset for onset in self.onsets if onset >= frame]

    def wait(self, run, what, probe, timeout):
        deadline = time.monotonic() + timeout
        while True:
            self.update()
            if probe():
                return
            check(run.running(), f"{run.title} ended (status {run.process.poll()}) while waiting for {what}")
            if time.monotonic() >= deadline:
                raise Failure(f"timed out after {timeout:g} s waiting for {what} (onsets at {self.onset_times()})")
            time.sleep(0.01)

    def wait_frames(self, run, count, timeout=10):
        """Waits until the capture holds count frames."""
        self.wait(run, f"{seconds(count):.2f} s of captured sound", lambda: self.frames() >= count, timeout)

    def wait_quiet(self, run, timeout=10):
        """Waits until the capture has been quiet long enough for the next
        loud frame to be an onset."""
        self.wait(run, "quiet", lambda: self.frames() - self._last_loud > ONSET_GAP, timeout)

    def wait_onsets(self, run, count, since=0, timeout=10):
        """Waits until count onsets at or after frame since are in, each with
        a burst's length of frames after it to tell its slot by, and gives
        them."""

        def arrived():
            onsets = self.onsets_from(since)
            return len(onsets) >= count and self.frames() >= onsets[count - 1] + frames(BURST_SECONDS)

        self.wait(run, f"{count} sound onsets", arrived, timeout)
        return self.onsets_from(since)[:count]

    def wait_steady(self, run, count, steady, what, since=0, tries=3, timeout=20):
        """Waits until count onsets in a row, at or after frame since, pass
        steady (given their onsets), and gives them. A loaded machine now and
        then holds the program's main thread or its sound thread up for tens
        of milliseconds, which puts one beat off its place: the window then
        slides on past it. Fails once tries times count onsets came without
        such a run."""
        found = []

        def probe():
            onsets = [o for o in self.onsets_from(since) if self.frames() >= o + frames(BURST_SECONDS)]
            for start in range(len(onsets) - count + 1):
                if steady(onsets[start : start + count]):
                    found[:] = onsets[start : start + count]
                    return True
            if len(onsets) >= tries * count:
                raise Failure(f"{what}: no {count} steady beats among {len(onsets)}, {intervals(onsets)} ms apart")
            return False

        self.wait(run, f"{count} steady beats ({what})", probe, timeout)
        return found

    def onset_times(self, onsets=None):
        return [round(seconds(o), 4) for o in (self.onsets if onsets is None else onsets)]

    def mono(self, start, count):
        return [self.left[i] + self.right[i] for i in range(start, min(start + count, len(self.left)))]

    def powers(self, onset, pitch=1.0):
        """The power of each slot's signature frequency, times pitch, in the
        burst that starts at onset (both channels summed), by slot name. The
        onset is the burst's first loud frame, a little into its ramp: what is
        left of the burst after it is measured."""
        segment = self.mono(onset, frames(BURST_SECONDS) - frames(0.004))
        return {name: goertzel(segment, frequency * pitch) for name, frequency in SLOT_FREQUENCY.items()}

    def pitch_of(self, onset, slot, cents):
        """The pitch, within +-cents of the sample's own, at which slot's
        signature is strongest in the burst at onset: a humanized hit plays
        its sample a little off its own pitch, shifting its signature."""
        segment = self.mono(onset, frames(BURST_SECONDS) - frames(0.004))
        pitches = [2 ** (c / 1200) for c in range(-cents, cents + 1)]
        return max(pitches, key=lambda pitch: goertzel(segment, SLOT_FREQUENCY[slot] * pitch))

    def slot_at(self, onset, expected=None, cents=0):
        """The slot whose signature is strongest in the burst that starts at
        onset, and how much stronger it is than the runner-up. With cents, the
        signatures are looked for at the pitch within +-cents of their own
        where the expected slot's is strongest."""
        pitch = self.pitch_of(onset, expected, cents) if cents else 1.0
        (best, name), (second, _) = sorted(((p, n) for n, p in self.powers(onset, pitch).items()), reverse=True)[:2]
        return name, best / max(second, 1e-9)


def goertzel(values, frequency, rate=CAPTURE_RATE):
    """The power of values at one frequency."""
    coefficient = 2 * math.cos(2 * math.pi * frequency / rate)
    before, before2 = 0.0, 0.0
    for v in values:
        before, before2 = v + coefficient * before - before2, before
    return before2 * before2 + before * before - coefficient * before * before2


def best_correlation(captured, reference, max_lag):
    """The highest Pearson correlation of reference with a stretch of
    captured, which starts max_lag frames before the place expected, over
    shifts of up to max_lag frames either way; and that shift."""
    best = (-2.0, 0)
    n = len(reference)
    for shift in range(0, min(2 * max_lag, len(captured) - n) + 1):
        best = max(best, (correlation(captured[shift : shift + n], reference), shift - max_lag))
    return best


def correlation(a, b):
    n = len(a)
    mean_a, mean_b = sum(a) / n, sum(b) / n
    cov = sum((x - mean_a) * (y - mean_b) for x, y in zip(a, b))
    var_a = sum((x - mean_a) ** 2 for x in a)
    var_b = sum((y - mean_b) ** 2 for y in b)
    if var_a == 0 or var_b == 0:
        return 0.0
    return cov / math.sqrt(var_a * var_b)


def intervals(onsets):
    """The times between onsets that follow each other, in milliseconds."""
    return [round(1000 * seconds(b - a), 2) for a, b in zip(onsets, onsets[1:])]


def read_recording(path):
    """The frames of a 16-bit stereo WAV file as (left, right) lists, after
    checking its header the way a reader does."""
    data = Path(path).read_bytes()
    check(len(data) >= 44 and data[:4] == b"RIFF" and data[8:16] == b"WAVEfmt ", f"{path} is no WAV file")
    riff, = struct.unpack("<I", data[4:8])
    size, = struct.unpack("<I", data[40:44])
    check(riff == len(data) - 8 and size == len(data) - 44,
          f"{path}: the header counts {size} bytes of sound, the file holds {len(data) - 44}")
    with wave.open(str(path), "rb") as wav:
        check(wav.getnchannels() == 2 and wav.getsampwidth() == 2 and wav.getframerate() == fixtures.CAPTURE_RATE,
              f"{path} is {wav.getnchannels()} channels of {8 * wav.getsampwidth()} bits at {wav.getframerate()} Hz")
        frames = wav.readframes(wav.getnframes())
    samples = array.array("h", frames)
    if sys.byteorder != "little":
        samples.byteswap()
    return list(samples[0::2]), list(samples[1::2])


# --- takes -------------------------------------------------------------------

# A MIDI note and its sound in the recording of the same run are this close.
TAKES_TOLERANCE_MS = 2


def midi_notes(path):
    """The note-on events of a MIDI file as (ms from the file's start,
    channel, note, velocity), read with mido."""
    import mido

    song = mido.MidiFile(str(path))
    check(song.type == 0, f"the take is a format {song.type} file")
    tempo, ticks, ms, notes = 500000, 0, 0.0, []
    for message in song.tracks[0]:
        ms += mido.tick2second(message.time, song.ticks_per_beat, tempo) * 1000
        if message.type == "set_tempo":
            tempo = message.tempo
        elif message.type == "note_on" and message.velocity > 0:
            notes.append((ms, message.channel, message.note, message.velocity))
    check(tempo == 500000, f"the take's tempo is {mido.tempo2bpm(tempo)}, not 120")
    return notes


def recorded_sounds_ms(path):
    """Where each sound starts in a WAV take, in ms: a take holds the mix
    itself, silence exactly 0, so a sound starts at its first frame that is
    not 0 after ONSET_GAP frames that were."""
    left = read_wav_mono(path)
    starts, last = [], -ONSET_GAP - 1
    for i, value in enumerate(left):
        if value:
            if i - last > ONSET_GAP:
                starts.append(1000 * seconds(i))
            last = i
    return starts


def check_takes_line_up(midi_path, wav_path, count):
    """The MIDI take's notes fall on the recording's sounds, one for one."""
    notes = [ms for ms, _, _, _ in midi_notes(midi_path)]
    sounds = recorded_sounds_ms(wav_path)
    check(len(notes) == len(sounds) == count,
          f"{count} hits played, the MIDI take holds {len(notes)} notes, the recording {len(sounds)} sounds")
    off = [round(note - sound, 2) for note, sound in zip(notes, sounds)]
    print(f"MIDI notes minus their sounds in the recording, ms: {off}")
    check(all(abs(o) <= TAKES_TOLERANCE_MS for o in off),
          f"the MIDI notes are {off} ms off their sounds in the recording, not within {TAKES_TOLERANCE_MS}")
