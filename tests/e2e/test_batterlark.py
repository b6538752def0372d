"""The drum program's window, cover, and the ways it ends."""

import sys

from harness import case, check, main, program
import fixtures

LOSE = "You LOSE.\nGood Day, Sir!"


def start(session, cover=True):
    if cover:
        session.add_cover()
    session.add_bank()
    return session.start(program("batterlark"), "Batterlark")


@case
def window_is_titled_and_sized(session):
    run = start(session)
    # window() matches the title exactly, not as a part of a longer one.
    run.window()
    size = run.window_size()
    check(size == (320, 240), f"the window is {size[0]}x{size[1]}, not 320x240")
    run.close_and_expect_exit_zero()


@case
def shows_cover_then_closes_without_message(session):
    # The test cover is 400x300 with a colour of its own at every pixel: only
    # its top-left 320x240, the right way up, matches.
    run = start(session)
    run.wait_picture(fixtures.cover_rgb(320, 240))
    run.close_and_expect_exit_zero()
    check(run.boxes_seen == [], f"the close button showed boxes: {run.boxes_seen}")
    check(run.stdout_text() == "", f"the program wrote {run.stdout_text()!r}")


@case
def starts_without_cover(session):
    run = start(session, cover=False)
    run.window()
    # Esc reaches the quit test only once start-up is over: its box coming
    # first shows that start-up showed none.
    box = run.press_for_box("Escape")
    run.close_box(box)
    check(box.text == LOSE, f"the first box without a cover says {box.text!r}")
    run.expect_exit_zero("Esc")
    check(run.boxes_seen == [LOSE], f"boxes seen: {run.boxes_seen}")


@case
def esc_says_goodbye_and_ends(session):
    run = start(session)
    run.wait_picture(fixtures.cover_rgb(320, 240))
    box = run.press_for_box("Escape")
    check(box.text == LOSE, f"Esc showed {box.text!r}, not {LOSE!r}")
    check(run.running(), "the program ended before its box was closed")
    run.close_box(box)
    run.expect_exit_zero("Esc")
    check(run.boxes_seen == [LOSE], f"boxes seen: {run.boxes_seen}")


@case
def ends_at_once_without_display(session):
    # With a display the same program in the same directory opens its window:
    # so the run without one below ends for want of a display, not because
    # the program cannot run here at all.
    control = start(session)
    control.window()
    control.close_and_expect_exit_zero()
    run = session.start(program("batterlark"), "Batterlark", display=False)
    # Without a display the library cannot start: the program gives up at
    # once, long before a window could have been opened and a bank loaded,
    # and says why.
    status = run.wait_exit(timeout=5)
    told = run.stderr_text().splitlines()
    check(status == 1 and told == ["batterlark: cannot open a window: no X display (DISPLAY is not set)"],
          f"starting without a display ended with status {status} telling {told}")


@case
def ends_when_the_x_server_goes_away(session):
    # A desktop's X server can end under a running program (a logout, a
    # crash): the program ends with it, at once, and says why.
    run = start(session)
    run.wait_picture(fixtures.cover_rgb(320, 240))
    session.display.stop()
    status = run.wait_exit(timeout=5)
    check(status == 1, f"losing the X server ended the program with status {status}, not 1")
    check("lost the connection to the X server" in run.stderr_text(), f"stderr: {run.stderr_text()!r}")


if __name__ == "__main__":
    sys.exit(main())
