"""The key-name tool as a user meets it: a box naming each key pressed, and the
close button as the only way out."""

import sys
import time

from harness import case, check, main, program
import fixtures

PROMPT = "The name of the key is:\n"

# Keys as xdotool names them, and the name the tool must show. Esc comes
# early: the keys after it prove that it did not end the tool.
# fmt: off
NAMED_KEYS = [
    ("a",         "A"),
    ("Escape",    "Esc"),
    ("backslash", "\\"),
    ("z",         "Z"),
    ("0",         "0"),
    ("F12",       "F12"),
    ("space",     "Space"),
    ("Prior",     "Page up"),
    ("Shift_L",   "Left Shift"),
    ("slash",     "/"),
]
# fmt: on

# A long hold: the tool reads the held key some thousand times meanwhile.
LONG_HOLD = 1.0


def start(session):
    session.add_cover()
    run = session.start(program("scanlark"), "Scanlark")
    # The cover on the screen shows that the main loop runs.
    run.wait_picture(fixtures.cover_rgb(320, 240))
    return run


@case
def names_each_key(session):
    run = start(session)
    for key, name in NAMED_KEYS:
        box = run.press_for_box(key)
        run.close_box(box)
        check(box.text == PROMPT + name, f"key {key}: the box says {box.text!r}, not {PROMPT + name!r}")
    run.close_and_expect_exit_zero()
    check(len(run.boxes_seen) == len(NAMED_KEYS), f"boxes beyond the keys pressed: {run.boxes_seen}")


@case
def held_key_gives_one_box(session):
    run = start(session)
    run.key_down("a")
    box = run.wait_box()
    check(box.text == PROMPT + "A", f"the held key was named {box.text!r}")
    # Closed while the key is still down: the tool reads it held again at once.
    run.close_box(box)
    time.sleep(LONG_HOLD)
    run.key_up("a")
    # The next box must name B: a second box for the held A would come first.
    for key, name, fault in [
        ("b", "B", "a held A gave more than one box"),
        ("a", "A", "a second press of A after its release was not named"),
    ]:
        box = run.press_for_box(key)
        run.close_box(box)
        check(box.text == PROMPT + name, f"{fault}: {run.boxes_seen}")
    run.close_and_expect_exit_zero()


@case
def keys_down_together_lower_code_first(session):
    run = start(session)
    # While the box for Space (code 75) is open the tool reads no keys, so S
    # and A both go down before its next scan. S goes down first: only the
    # scan order can put A (code 1) before S (code 19). The scan after the box
    # goes on above 75, so it cannot see either key early.
    space = run.press_for_box("space")
    run.key_down("s")
    run.key_down("a")
    run.close_box(space)
    first = run.next_box_text()
    second = run.next_box_text()
    run.key_up("s", "a")
    check(
        [first, second] == [PROMPT + "A", PROMPT + "S"],
        f"keys down together were named {[first, second]}, not A then S",
    )
    run.close_and_expect_exit_zero()
    check(len(run.boxes_seen) == 3, f"boxes seen: {run.boxes_seen}")


@case
def close_button_ends_without_box(session):
    run = start(session)
    run.close_and_expect_exit_zero()
    check(run.boxes_seen == [], f"the close button showed boxes: {run.boxes_seen}")
    check(run.stdout_text() == "", f"the tool wrote {run.stdout_text()!r}")


if __name__ == "__main__":
    sys.exit(main())
