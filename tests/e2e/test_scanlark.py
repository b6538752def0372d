"""The key-name tool as a user meets it: a box naming each key pressed, and the
close button as the only way out."""

import sys
import time

from harness import KEY_HOLD, Failure, case, check, main, program, wait_until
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

# The line the tool shows without a cover.
PROMPT_LINE = "Press a key to see its name"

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


# Each modifier key by the keysym it carries, sent alone by its key code as
# a keyboard sends it, and the name the tool must show: the right-hand keys
# have names of their own.
# fmt: off
MODIFIER_KEYS = [
    ("Shift_L",   "Left Shift"),
    ("Shift_R",   "Right Shift"),
    ("Control_L", "Left Ctrl"),
    ("Control_R", "Right Ctrl"),
    ("Alt_L",     "Alt"),
    ("Alt_R",     "Alt Gr"),
    ("Super_L",   "Left windows"),
    ("Super_R",   "Right windows"),
]
# fmt: on


@case
def names_each_modifier_by_its_side(session):
    run = start(session)
    for keysym, name in MODIFIER_KEYS:
        code = run.key_code_of(keysym)
        run.focus()
        run.key_by_code(code, True)
        time.sleep(KEY_HOLD)
        try:
            box = run.wait_box()
        finally:
            run.key_by_code(code, False)
        run.close_box(box)
        check(box.text == PROMPT + name,
              f"{keysym} (key code {code}): the box says {box.text!r}, not {PROMPT + name!r}")
    run.close_and_expect_exit_zero()
    # A key named twice, or a second key named for one press, gives a box
    # beyond the keys pressed.
    check(len(run.boxes_seen) == len(MODIFIER_KEYS), f"boxes beyond the keys pressed: {run.boxes_seen}")


@case
def without_a_cover_says_what_to_do(session):
    # No cover.tga: the window shows a plain background and one line. The
    # kits/ folder makes the scratch directory the data directory, so that
    # the program does not find the build's cover beside itself.
    (session.scratch / "kits").mkdir(exist_ok=True)
    run = session.start(program("scanlark"), "Scanlark")
    fault = ["no picture yet"]

    def shows_the_prompt():
        run.open_boxes()
        fault[0] = prompt_fault(run.screenshot())
        return fault[0] is None

    try:
        wait_until("the window to show the line", shows_the_prompt, 15)
    except Failure:
        raise Failure(f"without a cover the window never showed the line alone: {fault[0]}") from None
    run.close_and_expect_exit_zero()


def prompt_fault(shot):
    """What is wrong with the picture as the prompt, or None."""
    background = shot.pixel(0, 0)
    marks = [(x, y) for y in range(shot.height) for x in range(shot.width) if shot.pixel(x, y) != background]
    if not marks:
        return f"the window is all {background}"
    inks = {shot.pixel(x, y) for x, y in marks}
    if len(inks) > 1:
        return f"{len(inks) + 1} colours, not a background and a line (noise)"
    xs, ys = [x for x, _ in marks], [y for _, y in marks]
    # The library's font is 8 by 8: the line is 8 pixels a character wide,
    # 8 high, in the middle of the window.
    width = 8 * len(PROMPT_LINE)
    left, top = (shot.width - width) // 2, (shot.height - 8) // 2
    if min(xs) < left or max(xs) >= left + width or min(ys) < top or max(ys) >= top + 8:
        return (f"marks outside the line's place ({left},{top}) to ({left + width - 1},{top + 7}):"
                f" x {min(xs)}..{max(xs)}, y {min(ys)}..{max(ys)}")
    # Every character but the spaces leaves a mark in its cell.
    cells = {(x - left) // 8 for x in xs}
    letters = {i for i, c in enumerate(PROMPT_LINE) if c != " "}
    if cells != letters:
        return f"characters {sorted(letters - cells)} of {PROMPT_LINE!r} left no mark"
    return None


@case
def close_button_ends_without_box(session):
    run = start(session)
    run.close_and_expect_exit_zero()
    check(run.boxes_seen == [], f"the close button showed boxes: {run.boxes_seen}")
    check(run.stdout_text() == "", f"the tool wrote {run.stdout_text()!r}")


if __name__ == "__main__":
    sys.exit(main())
