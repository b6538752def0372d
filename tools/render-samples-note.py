#!/usr/bin/env python3
"""Writes a standard MIDI file that plays one drum note.

usage: render-samples-note.py OUT.mid PROGRAM NOTE VELOCITY HOLD_MS LENGTH_MS

Channel 10 is the drum channel, so the program change picks a drum kit of
bank 128. One tick is one millisecond (1000 ticks per quarter note at one
second per quarter), so the times are given in milliseconds. The note is
held for HOLD_MS and the file ends at LENGTH_MS, which leaves the
synthesiser time to render the release.
"""
import struct
import sys

DRUM_CHANNEL = 9  # channel 10, counted from zero


def variable_length(value):
    """A MIDI delta time: seven bits per byte, high bit set on all but the last."""
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(out)


def note_track(program, note, velocity, hold_ms, length_ms):
    events = b"".join([
        variable_length(0) + bytes([0xFF, 0x51, 3]) + (1000000).to_bytes(3, "big"),
        variable_length(0) + bytes([0xC0 | DRUM_CHANNEL, program]),
        variable_length(0) + bytes([0x90 | DRUM_CHANNEL, note, velocity]),
        variable_length(hold_ms) + bytes([0x80 | DRUM_CHANNEL, note, 0]),
        variable_length(max(length_ms - hold_ms, 0)) + bytes([0xFF, 0x2F, 0]),
    ])
    return b"MTrk" + struct.pack(">I", len(events)) + events


def main():
    if len(sys.argv) != 7:
        sys.exit(__doc__.strip().splitlines()[2])
    out, program, note, velocity, hold_ms, length_ms = sys.argv[1], *map(int, sys.argv[2:])
    header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, 1000)
    with open(out, "wb") as f:
        f.write(header + note_track(program, note, velocity, hold_ms, length_ms))


if __name__ == "__main__":
    main()
