"""The drum program's sample bank at start-up: one box per sample file that
does not load, in slot order, and a normal start after them."""

import sys

from harness import case, check, main, program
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


def start_and_expect(session, expected_boxes):
    """Starts the program, closes each box as it comes, checks the texts, and
    checks that the program then runs normally and ends on the close button."""
    session.add_cover()
    run = session.start(program("batterlark"), "Batterlark")
    texts = [run.next_box_text() for _ in expected_boxes]
    check(texts == expected_boxes, f"boxes {texts}, not {expected_boxes}")
    # The cover is drawn only by the main loop, after the whole bank has
    # loaded: a further box would hold it back and make this wait fail.
    run.wait_picture(fixtures.cover_rgb(320, 240))
    check(run.boxes_seen == expected_boxes, f"boxes seen: {run.boxes_seen}, expected {expected_boxes}")
    run.press_close_button()
    status = run.wait_exit()
    check(status == 0, f"the close button ended the program with status {status}, not 0")


@case
def full_bank_shows_no_box(session):
    session.add_bank()
    start_and_expect(session, [])


@case
def missing_sample_shows_one_box(session):
    session.add_bank(leave_out={"KICK1"})
    start_and_expect(session, [failure_text("KICK1")])


@case
def lower_case_file_name_is_not_found(session):
    sounds = session.add_bank(leave_out={"KICK1"})
    (sounds / "kick1.wav").write_bytes(WHOLE)
    start_and_expect(session, [failure_text("KICK1")])


@case
def empty_directory_shows_every_slot_in_order(session):
    (session.scratch / "sounds").mkdir()
    start_and_expect(session, [failure_text(name) for name in SLOT_NAMES])


@case
def bad_files_cost_only_their_slot(session):
    session.add_bank({name: content for name, content, _ in FILE_CASES})
    failing = {name for name, _, loads in FILE_CASES if not loads}
    start_and_expect(session, [failure_text(name) for name in SLOT_NAMES if name in failing])


if __name__ == "__main__":
    sys.exit(main())
