"""The drum program's sample bank at start-up: one box per sample file that
does not load, in slot order, and a normal start after them."""

import sys

from harness import case_named, check, main, program
import fixtures
from fixtures import SLOT_NAMES, failure_text, good_wav, tone, wav_bytes

WHOLE = good_wav()

# Sample files that cost their slot, and files of other shapes that the
# loader takes. Each slot holds the file named; every other slot a good one.
# fmt: off
FILE_CASES = [
    # slot name   file                                              loads
    ("CLAPS",    b"",                                               False),  # empty
    ("CONGALO",  WHOLE[: len(WHOLE) // 2],                          False),  # data cut short
    ("CUICA1",   WHOLE[:30],                                        False),  # header cut short
    ("SNARE1",   b"this is not a sound\n" * 20,                     False),  # not a WAV
    ("TOMHI1",   wav_bytes(tone(22050, 0.05), bits=24),             False),  # 24-bit PCM
    ("WHISTLE2", wav_bytes(tone(22050, 0.05), float_format=True),   False),  # 32-bit float
    ("HIHATOP",  wav_bytes(tone(11025, 0.05, 2), 11025, 2, bits=8), True),   # 8-bit stereo
    ("KICK5",    good_wav(0.05, 48000, 2),                          True),   # last slot, 48 kHz stereo
]
# fmt: on


def start_and_expect(session, fill, failing):
    """Fills the bank, starts the program, closes each box as it comes and
    checks their texts, then checks that the program runs normally and ends
    on the close button."""
    fill(session)
    expected_boxes = [failure_text(name) for name in failing]
    session.add_cover()
    run = session.start(program("batterlark"), "Batterlark")
    texts = [run.next_box_text() for _ in expected_boxes]
    check(texts == expected_boxes, f"boxes {texts}, not {expected_boxes}")
    # The cover is drawn only by the main loop, after the whole bank has
    # loaded: a further box would hold it back and make this wait fail.
    run.wait_picture(fixtures.cover_rgb(320, 240))
    check(run.boxes_seen == expected_boxes, f"boxes seen: {run.boxes_seen}, expected {expected_boxes}")
    run.close_and_expect_exit_zero()


def empty_directory(session):
    (session.scratch / "sounds").mkdir()


def lower_case_kick1(session):
    sounds = session.add_bank(leave_out={"KICK1"})
    (sounds / "kick1.wav").write_bytes(WHOLE)


def failing_names(file_cases):
    failing = {name for name, _, loads in file_cases if not loads}
    return [name for name in SLOT_NAMES if name in failing]


# How the sounds directory is filled, and the slots whose box must come, in
# this order. Each row is a test of its own.
# fmt: off
BANKS = [
    ("full_bank_shows_no_box",            lambda s: s.add_bank(),                     []),
    ("missing_sample_shows_one_box",      lambda s: s.add_bank(leave_out={"KICK1"}), ["KICK1"]),
    ("lower_case_file_name_is_not_found", lower_case_kick1,                           ["KICK1"]),
    ("empty_directory_shows_every_slot",  empty_directory,                            SLOT_NAMES),
    ("bad_files_cost_only_their_slot",
        lambda s: s.add_bank({name: content for name, content, _ in FILE_CASES}), failing_names(FILE_CASES)),
]
# fmt: on

for name, fill, failing in BANKS:
    case_named(name, lambda session, fill=fill, failing=failing: start_and_expect(session, fill, failing))


if __name__ == "__main__":
    sys.exit(main())
