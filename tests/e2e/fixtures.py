"""Files a program run reads, made by code: a cover picture, sample files good
and bad, the library settings file, and the reader of a captured sound."""

import array
import math
import struct
import sys
from pathlib import Path

# The bank's slot names in slot order; the drum program reads
# sounds/<NAME>.WAV for each and reports the failures in this order.
# fmt: off
SLOT_NAMES = [
    "AGOGOHI",  "AGOGOLO",  "BELLTREE", "BONGOHI",  "BONGOLO",  "CABASA",   "CASTINET", "CLAPS",
    "CLAVES",   "CONGAHI1", "CONGAHI2", "CONGALO",  "COWBELL",  "CUICA1",   "CUICA2",   "CYMBELL",
    "CYMCHINA", "CYMCRSH1", "CYMCRSH2", "CYMRIDE1", "CYMRIDE2", "CYMSPLSH", "GUIRO1",   "GUIRO2",
    "HIGHQ",    "HIHATCL",  "HIHATOP",  "HIHATPD",  "JINGLES",  "KICK1",    "KICK2",    "MARACAS",
    "METBELL",  "METCLICK", "SCRATCH1", "SCRATCH2", "SHAKER",   "SLAP",     "SNARE1",   "SNARE2",
    "SQRCLICK", "STICKRIM", "STICKS",   "SURDO1",   "SURDO2",   "TAMBORIN", "TIMBALEH", "TIMBALEL",
    "TOMHI1",   "TOMHI2",   "TOMLO1",   "TOMLO2",   "TOMMID1",  "TOMMID2",  "TRIANGL1", "TRIANGL2",
    "VIBSLAP",  "WHISTLE1", "WHISTLE2", "WOODBLK1", "WOODBLK2", "KICK64",   "KICK3",    "KICK5",
]
# fmt: on

CAPTURE_RATE = 44100


def sample_path(name):
    return f"sounds/{name}.WAV"


def failure_text(name):
    return f"{sample_path(name)} could not be loaded!"


# --- cover picture -----------------------------------------------------------


def cover_colour(x, y):
    """The colour of pixel x,y of the test cover: no two pixels of a picture up
    to 512 by 512 share one, so any shift, flip or crop shows."""
    return (x & 0xFF, y & 0xFF, 0x20 + 0x40 * (x >> 8 & 1) + 0x80 * (y >> 8 & 1))


def write_cover(path, width=400, height=300):
    """An uncompressed 24-bit TGA, stored bottom row first as most TGA files
    are, so that the loader has to turn it the right way up."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 24, 0)
    rows = []
    for y in reversed(range(height)):
        row = bytearray()
        for x in range(width):
            r, g, b = cover_colour(x, y)
            row += bytes((b, g, r))
        rows.append(bytes(row))
    Path(path).write_bytes(header + b"".join(rows))


def cover_rgb(width, height):
    """The top-left width by height pixels of the test cover, as RGB bytes."""
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            pixels += bytes(cover_colour(x, y))
    return bytes(pixels)


def read_tga(path):
    """An uncompressed true-colour TGA as RGB bytes, top row first."""
    data = Path(path).read_bytes()
    id_length, _, kind = data[0], data[1], data[2]
    width, height, bits, descriptor = struct.unpack("<HHBB", data[12:18])
    if kind != 2 or bits not in (24, 32):
        raise ValueError(f"{path} is not an uncompressed true-colour TGA")
    step = bits // 8
    pixels = data[18 + id_length :]
    rows = [pixels[y * width * step : (y + 1) * width * step] for y in range(height)]
    if not descriptor & 0x20:
        rows.reverse()
    rgb = bytearray()
    for row in rows:
        for x in range(width):
            b, g, r = row[x * step : x * step + 3]
            rgb += bytes((r, g, b))
    return bytes(rgb)


# --- samples -----------------------------------------------------------------


def tone(rate, seconds, channels=1):
    """A decaying 440 Hz tone as floats in -1..1, interleaved by channel."""
    frames = int(rate * seconds)
    values = []
    for i in range(frames):
        v = math.sin(2 * math.pi * 440 * i / rate) * math.exp(-8 * i / frames) * 0.8
        values.extend([v] * channels)
    return values


def wav_bytes(values, rate=22050, channels=1, bits=16, float_format=False):
    """A RIFF WAVE file of the values: integer PCM of 8, 16 or 24 bits, or
    32-bit IEEE float."""
    if float_format:
        data = struct.pack(f"<{len(values)}f", *values)
        format_tag, bits = 3, 32
    elif bits == 8:
        data = bytes(int(128 + v * 127) for v in values)
        format_tag = 1
    elif bits == 16:
        data = struct.pack(f"<{len(values)}h", *(int(v * 32767) for v in values))
        format_tag = 1
    elif bits == 24:
        data = b"".join(int(v * 8388607).to_bytes(3, "little", signed=True) for v in values)
        format_tag = 1
    else:
        raise ValueError(f"no WAV writer for {bits} bits")
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", format_tag, channels, rate, rate * block, block, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def good_wav(seconds=0.05, rate=22050, channels=1):
    return wav_bytes(tone(rate, seconds, channels), rate, channels)


def write_bank(directory, contents=None, leave_out=()):
    """Fills directory/sounds with one sample per slot: contents maps a slot
    name to the bytes of its file (default: a short good WAV); the names in
    leave_out get no file."""
    contents = contents or {}
    sounds = Path(directory) / "sounds"
    sounds.mkdir(parents=True, exist_ok=True)
    default = good_wav()
    for name in SLOT_NAMES:
        if name in leave_out:
            continue
        (sounds / f"{name}.WAV").write_bytes(contents.get(name, default))
    return sounds


# --- library settings and sound capture --------------------------------------


def write_allegro_cfg(directory, capture, card=None):
    """The library's settings file for a run: every sound the program plays
    goes into the file capture (ALSA's file plugin, raw data) instead of a
    sound card, so runs are silent and need no sound hardware.

    card None leaves the choice of driver to the program's own detection, as
    in a real run: the drum program's stream driver comes first and takes the
    file device. card "ALSA" forces the library's own ALSA driver instead,
    whose 10 ms period (alsa_fragsize 441) then makes the file grow in real
    time. No MIDI device: nothing the programs load is MIDI, and detecting one
    would depend on the machine."""
    lines = ["[sound]"]
    if card:
        lines.append(f"digi_card = {card}")
    lines += [
        "midi_card = 0",
        f"sound_freq = {CAPTURE_RATE}",
        "alsa_fragsize = 441",
        f"alsa_device = file:FILE={capture},FORMAT=raw",
    ]
    (Path(directory) / "allegro.cfg").write_text("\n".join(lines) + "\n")


def read_capture(path, signed_data=True):
    """The left and right channels of a capture file as signed values,
    -32768..32767. The drum program's stream driver writes 16-bit signed
    stereo in the machine's byte order; the library's own ALSA driver
    (card "ALSA") 16-bit unsigned little endian stereo, silence 0x8000: pass
    signed_data=False for that."""
    samples = array.array("h" if signed_data else "H")
    data = Path(path).read_bytes()
    samples.frombytes(data[: len(data) // 4 * 4])
    if not signed_data and sys.byteorder != "little":
        samples.byteswap()
    values = list(samples) if signed_data else [s - 0x8000 for s in samples]
    return values[0::2], values[1::2]
