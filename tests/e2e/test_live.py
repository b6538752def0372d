"""The drum program's window while it is played: the entry of an instrument
that sounds lights up and fades, auto-play lines show their tempo and whether
they run, and a window nothing was played in shows the cover as it is."""

import sys
import time
from pathlib import Path

from audio import add_signature_bank, kit_text, press_firmly, write_kit
from harness import POLL, Failure, Image, case, check, main, program, tool, wait_until

WIDTH, HEIGHT = 320, 240

# A snare and a kick on D and F, an instrument on Q whose sound the bank does
# not have, and a metronome on Tab.
KIT = "name=Live\n" + kit_text(
    [
        {"key": "D", "sound": "SNARE1"},
        {"key": "F", "sound": "KICK1"},
        {"key": "Q", "sound": "NOSUCH"},
        {"key": "Tab", "sound": "METCLICK", "auto": 500, "autoactive": "false", "fasterkey": "Up",
         "slowerkey": "Down", "stepsize": 10},
    ]
)
# Where the cover puts them: the first binding heads the left column under
# the title, one column (a third of the picture) wide and one text line high;
# the one auto-play line is the picture's last line but for a 2-pixel margin.
SNARE_BOX = (0, 22, 106, 8)
KICK_BOX = (0, 30, 106, 8)
METRONOME_BOX = (0, 230, WIDTH, 8)


def read_tga(path):
    """The RGB bytes of an uncompressed 24-bit TGA, top row first."""
    data = Path(path).read_bytes()
    id_length, colour_map, kind = data[0], data[1], data[2]
    width, height = int.from_bytes(data[12:14], "little"), int.from_bytes(data[14:16], "little")
    bits, descriptor = data[16], data[17]
    check(kind == 2 and colour_map == 0 and bits == 24, f"{path} is not an uncompressed 24-bit TGA")
    pixels = data[18 + id_length :]
    rows = [pixels[y * width * 3 : (y + 1) * width * 3] for y in range(height)]
    if not descriptor & 0x20:
        rows.reverse()  # stored bottom row first
    return b"".join(bytes((row[i + 2], row[i + 1], row[i])) for row in rows for i in range(0, len(row), 3))


def start(session):
    """The program on KIT, its cover drawn from KIT as the shipped cover is
    drawn from the shipped kit; gives the run and the cover's pixels."""
    add_signature_bank(session)
    kit = write_kit(session, KIT)
    cover = session.scratch / "cover.tga"
    tool(program("makecover"), str(kit), str(cover))
    run = session.start(program("batterlark"), "Batterlark")
    expected = read_tga(cover)
    run.wait_picture(expected)
    return run, expected


def outside(image_rgb, cover_rgb, box):
    """Whether every pixel outside box (x, y, width, height) is the cover's."""
    x, y, w, h = box
    row = WIDTH * 3
    if image_rgb[: y * row] != cover_rgb[: y * row] or image_rgb[(y + h) * row :] != cover_rgb[(y + h) * row :]:
        return False
    for line in range(y, y + h):
        start, left, right = line * row, line * row + x * 3, line * row + (x + w) * 3
        if image_rgb[start:left] != cover_rgb[start:left] or image_rgb[right : start + row] != cover_rgb[right : start + row]:
            return False
    return True


def box_pixels(rgb, box):
    x, y, w, h = box
    return b"".join(rgb[(line * WIDTH + x) * 3 : (line * WIDTH + x + w) * 3] for line in range(y, y + h))


def lit(shot, cover, box):
    """Whether the window shows the cover with box lit: pixels within it
    differ (its ground, not its text), none outside it."""
    if not outside(shot.rgb, cover, box):
        return False
    inside, before = box_pixels(shot.rgb, box), box_pixels(cover, box)
    changed = sum(inside[i : i + 3] != before[i : i + 3] for i in range(0, len(inside), 3))
    return changed >= box[2] * box[3] // 4


def expect_cover(shot, cover, what):
    count, first = shot.differences(cover)
    check(count == 0, f"{what}: {count} pixels differ from the cover, the first at {first}")


def expect_cover_throughout(run, cover, seconds, what):
    """Every picture of the window for seconds from now is the cover."""
    deadline = time.monotonic() + seconds
    while True:
        expect_cover(run.screenshot(), cover, what)
        if time.monotonic() >= deadline:
            return
        time.sleep(POLL)


class StrayGlow(Failure):
    pass


def shot_lit_within(run, cover, box, what):
    """A picture of the window; fails at once when anything outside box
    differs from the cover, a glow that what must not make."""
    shot = run.screenshot()
    if not outside(shot.rgb, cover, box):
        count, first = shot.differences(cover)
        raise StrayGlow(f"{what} lit more than the entry pressed with them: the first pixel of {count} at {first}")
    return shot


def coverline(text):
    """The pixels of an auto-play line reading text, as the cover writes one."""
    done = tool(program("coverline"), text)
    return Image.from_ppm(done.stdout).rgb


@case
def untouched_window_is_the_cover(session):
    run, cover = start(session)
    # Past the timer's next redraw: it too shows the cover as it is.
    expect_cover_throughout(run, cover, 1.2, "with nothing played")
    run.close_and_expect_exit_zero()


@case
def press_lights_the_entry_then_it_fades(session):
    run, cover = start(session)
    # Neither a key that nothing binds nor an instrument without a sound
    # lights anything. W and Q go down with F, so the program reads them no
    # later than F: once the kick's entry lights, a glow of theirs would show
    # beside it, and last as long as the kick's does.
    unbound = "W (no instrument) and Q (no sound)"

    def kick_lit():
        return lit(shot_lit_within(run, cover, KICK_BOX, unbound), cover, KICK_BOX)

    light_entry("the kick's entry", kick_lit, run, "w", "q", "f")
    wait_until("the kick's glow to fade", lambda: shot_lit_within(run, cover, KICK_BOX, unbound).rgb == cover, 1)

    seen = light_entry("the snare's entry", lambda: lit(run.screenshot(), cover, SNARE_BOX), run, "d")
    time.sleep(max(0.0, seen + 0.3 - time.monotonic()))
    expect_cover(run.screenshot(), cover, "300 ms after the snare's entry lit")
    run.close_and_expect_exit_zero()


def light_entry(name, is_lit, run, *keys):
    """Presses keys until is_lit() sees box lit; gives when it did. A loaded
    machine can keep the grab from catching the glow's 150 ms: each press
    lights the entry anew, so a few presses are allowed."""
    for _ in range(5):
        run.key_down(*keys)
        try:
            return wait_until(f"{name} to light", lambda: is_lit() and time.monotonic(), 0.5, interval=0.005)
        except StrayGlow:
            raise
        except Failure:
            continue
        finally:
            run.key_up(*keys)
    raise Failure(f"{name} never lit after five presses of {'+'.join(keys).upper()}")


@case
def auto_play_line_shows_tempo_and_running(session):
    run, cover = start(session)
    # Three steps of 10 ms off 500 ms: 470 ms, 60000 / 470 = 127.66 beats a
    # minute.
    press_firmly(run, "Up", "Up", "Up")
    stopped = coverline("Tab METCLICK 470ms 127.7bpm +Up -Down")

    def shows(line):
        def probe():
            shot = run.screenshot()
            return outside(shot.rgb, cover, METRONOME_BOX) and box_pixels(shot.rgb, METRONOME_BOX) == line

        return probe

    wait_until("the metronome's line to show 470 ms and 127.7 bpm", shows(stopped), 5)

    # Running, its line lies on a band of its own colour; its beats light it
    # too, so the band is looked for at the line's far end, where no text is.
    press_firmly(run, "Tab")
    background = cover[(METRONOME_BOX[1] * WIDTH + WIDTH - 1) * 3 :][:3]

    def running():
        shot = run.screenshot()
        return outside(shot.rgb, cover, METRONOME_BOX) and shot.pixel(WIDTH - 1, METRONOME_BOX[1]) != tuple(background)

    wait_until("the running metronome's band", running, 5)
    press_firmly(run, "Tab")
    wait_until("the stopped metronome's line", shows(stopped), 5)
    run.close_and_expect_exit_zero()


if __name__ == "__main__":
    sys.exit(main())
