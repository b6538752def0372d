"""How many sounds the drum program keeps ringing at once, as a player hears
it in the sound the program writes: a crash rings on under a ride pattern of
up to 60 further ringing hits, and once every voice sounds the next hit takes
the quietest sound, fading it out without a click, not the oldest.

The hits are auto-play beats, one per instrument at a time of its own after
the kit is loaded (the period is far longer than the run), so that they fall
exactly where the kit puts them."""

import math
import sys

import audio
from audio import frames, kit_text, seconds
from fixtures import wav_bytes
import fixtures
from harness import TITLE_ROWS, case, case_named, check, main, program

FULL = 32767
# The crash, hard left, sounds first; the rides, hard right, follow one every
# RIDE_GAP_MS from RIDE_START_MS after it: 60 of them fall within 3 s of it.
CRASH_AT_MS = 500
RIDE_START_MS = 100
RIDE_GAP_MS = 35
# Longer than the whole run: each instrument sounds once.
ONCE = 100000
RING_SECONDS = 4.0


def ring(frequency, amplitude, duration=RING_SECONDS):
    """A sine that rings at one level for duration, with 2 ms ramps at both
    ends so that it starts and ends without a click."""
    rate = audio.CAPTURE_RATE
    count = int(rate * duration)
    ramp = int(rate * 0.002)
    values = [
        amplitude * min(1.0, i / ramp, (count - 1 - i) / ramp) * math.sin(2 * math.pi * frequency * i / rate)
        for i in range(count)
    ]
    return wav_bytes(values, rate)


def start(session, kit, samples):
    """Starts the program on the kit with the signature bank, the given
    samples in place of their slots' bursts, and a capture that holds the
    silences too; waits until the main loop runs."""
    session.add_cover()
    audio.add_signature_bank(session, replace=samples)
    audio.write_kit(session, kit)
    audio.continuous_capture(session)
    run = session.start(program("batterlark"), "Batterlark")
    run.wait_picture(fixtures.cover_rgb(320, 240), rows=TITLE_ROWS)
    return run, audio.Capture(session.capture)


def first_loud_left(run, capture):
    """The frame at which the left channel first gets loud."""
    found = []

    def probe():
        found[:] = [i for i, v in enumerate(capture.left) if abs(v) > audio.LOUD][:1]
        return bool(found)

    capture.wait(run, "the crash", probe, 10)
    return found[0]


def hit_once(sound, at_ms, pan, volume=255):
    return dict(sound=sound, key="F12", auto=ONCE, startauto=at_ms, pan=pan, volume=volume)


def ride_hits(count):
    return [hit_once("CYMRIDE1", CRASH_AT_MS + RIDE_START_MS + RIDE_GAP_MS * k, pan=255) for k in range(count)]


def last_ride_ms(count):
    """When the last of count rides sounds, in ms after the crash."""
    return RIDE_START_MS + RIDE_GAP_MS * (count - 1)


def peak(samples, start, count):
    return max(abs(v) for v in samples[start : start + count])


def level_at(samples, frequency, start, count):
    """The amplitude of one frequency's sine in a stretch of samples."""
    power = audio.goertzel(samples[start : start + count], frequency)
    return 2 * math.sqrt(max(power, 0.0)) / count


def without_sine(samples, frequency, fit_start, fit_count, start, end):
    """samples[start:end] less a sine of frequency, whose level and phase are
    fitted (least squares) to samples[fit_start:fit_start + fit_count]."""
    w = 2 * math.pi * frequency / audio.CAPTURE_RATE
    ss = sc = cc = ys = yc = 0.0
    for i in range(fit_start, fit_start + fit_count):
        s, c, y = math.sin(w * i), math.cos(w * i), samples[i]
        ss, sc, cc, ys, yc = ss + s * s, sc + s * c, cc + c * c, ys + y * s, yc + y * c
    det = ss * cc - sc * sc
    a, b = (ys * cc - yc * sc) / det, (yc * ss - ys * sc) / det
    return [samples[i] - a * math.sin(w * i) - b * math.cos(w * i) for i in range(start, end)]


def largest_step(samples, start, end):
    return max(abs(b - a) for a, b in zip(samples[start : end - 1], samples[start + 1 : end]))


# --- a crash under a ride pattern ------------------------------------------------

CRASH_HZ = 300
CRASH_LEVEL = 0.5
RIDE_HZ = 5000
RIDE_LEVEL = 0.3


def crash_under_rides(session, rides):
    kit = kit_text([hit_once("CYMCRSH1", CRASH_AT_MS, pan=0)] + ride_hits(rides))
    run, capture = start(session, kit, {"CYMCRSH1": ring(CRASH_HZ, CRASH_LEVEL), "CYMRIDE1": ring(RIDE_HZ, RIDE_LEVEL)})
    crash = first_loud_left(run, capture)
    # The crash's level a tenth of a second after the last ride, when every
    # ride still rings beside it.
    measured = crash + frames((last_ride_ms(rides) + 100) / 1000)
    capture.wait_frames(run, measured + frames(0.06))
    run.close_and_expect_exit_zero()
    rang = peak(capture.left, crash + frames(0.05), frames(0.05))
    level = peak(capture.left, measured, frames(0.05))
    own = CRASH_LEVEL * FULL
    print(
        f"crash under {rides} rides: {level} ({level / own:.3f} of its own level {own:.0f}) "
        f"{seconds(measured - crash):.3f} s after its onset; {rang} before the rides"
    )
    check(rang > 0.9 * own, f"the crash rang at {rang} before the rides, not at its own level {own:.0f}")
    check(
        level > 0.9 * own,
        f"under {rides} further ride hits the crash fell to {level} ({level / own:.3f} of its level) "
        f"{seconds(measured - crash):.3f} s after its onset",
    )


for _rides in (8, 20, 60):
    case_named(
        f"crash_rings_on_under_{_rides}_ride_hits", lambda session, n=_rides: crash_under_rides(session, n)
    )


# --- a hit beyond the voices ------------------------------------------------------

# The quietest sound when the 62nd hit comes: a soft triangle ring, hard left
# beside the crash, which is louder and older. With the crash, the triangle
# and 59 rides, 61 voices sound; the 60th ride is the hit beyond them.
# The crash rings lower here, so that its own steps from frame to frame are
# small beside those of a cut.
LOW_CRASH_HZ = 200
TRIANGLE_HZ = 1500
TRIANGLE_LEVEL = 0.8
TRIANGLE_VOLUME = 64
TRIANGLE_AFTER_MS = 50
STOLEN_AT_RIDE = 60
# The longest a stolen sound takes to fade out.
STEAL_FADE_MAX_MS = 50
# The fewest blocks a steal's fade takes (sound/engine/mixerVoices.h).
STEAL_FADE_STEPS = 16


@case
def a_hit_beyond_the_voices_fades_out_the_quietest_without_a_click(session):
    kit = kit_text(
        [
            hit_once("CYMCRSH1", CRASH_AT_MS, pan=0),
            hit_once("TRIANGL2", CRASH_AT_MS + TRIANGLE_AFTER_MS, pan=0, volume=TRIANGLE_VOLUME),
        ]
        + ride_hits(STOLEN_AT_RIDE)
    )
    samples = {
        "CYMCRSH1": ring(LOW_CRASH_HZ, CRASH_LEVEL),
        "TRIANGL2": ring(TRIANGLE_HZ, TRIANGLE_LEVEL),
        "CYMRIDE1": ring(RIDE_HZ, RIDE_LEVEL),
    }
    run, capture = start(session, kit, samples)
    crash = first_loud_left(run, capture)
    stolen = crash + frames(last_ride_ms(STOLEN_AT_RIDE) / 1000)
    capture.wait_frames(run, stolen + frames(0.3))
    run.close_and_expect_exit_zero()
    left = capture.left
    window = frames(0.02)

    def triangle(at):
        return level_at(left, TRIANGLE_HZ, at, window)

    triangle_before = triangle(stolen - frames(0.1))
    triangle_after = triangle(stolen + frames(STEAL_FADE_MAX_MS / 1000))
    crash_before = level_at(left, LOW_CRASH_HZ, stolen - frames(0.1), window)
    crash_after = level_at(left, LOW_CRASH_HZ, stolen + frames(0.1), window)
    print(
        f"the 62nd hit: triangle {triangle_before:.0f} before, {triangle_after:.0f} {STEAL_FADE_MAX_MS} ms after; "
        f"crash {crash_before:.0f} before, {crash_after:.0f} after"
    )
    expected_triangle = TRIANGLE_LEVEL * FULL * TRIANGLE_VOLUME / 255
    check(
        triangle_before > 0.8 * expected_triangle,
        f"the triangle rang at {triangle_before:.0f}, not {expected_triangle:.0f}, under 59 rides",
    )
    check(crash_after > 0.9 * crash_before, f"the crash, the oldest sound, fell from {crash_before:.0f} to {crash_after:.0f}")
    check(
        triangle_after < triangle_before / 100,
        f"the triangle, the quietest sound, rang on at {triangle_after:.0f} of {triangle_before:.0f} "
        f"{STEAL_FADE_MAX_MS} ms after the hit beyond the voices",
    )

    # The triangle alone: the left channel less the crash, a sine of one
    # level and phase throughout, fitted where it sounds alone.
    alone = stolen + frames(0.06)
    triangle_only = without_sine(left, LOW_CRASH_HZ, alone, frames(0.2), stolen - frames(0.4), stolen + frames(0.1))
    ms = frames(0.001)
    profile = [round(peak(triangle_only, frames(0.4) + k * ms, ms)) for k in range(-2, STEAL_FADE_MAX_MS)]
    print(f"the triangle alone, its peak in each ms from 2 ms before the hit: {profile}")
    ring_level = max(profile[:2])
    softer = [level for level in profile if 0.1 * ring_level < level < 0.9 * ring_level]
    check(len(softer) >= 3, f"the triangle went from its level to silence without a fade: {profile}")
    check(profile[-1] < ring_level / 100, f"the triangle still rang at {profile[-1]} {STEAL_FADE_MAX_MS} ms after the hit")
    own = largest_step(triangle_only, 0, frames(0.35))
    at_steal = largest_step(triangle_only, frames(0.35), len(triangle_only))
    print(f"the triangle's largest step from one frame to the next: {at_steal:.1f} around the hit, {own:.1f} while it rang")
    # The mixer lowers the volume once per block, so where a block begins
    # the step between two frames is the sound's own at the new volume plus
    # one fade step of the volume it had: at most its own plus the ring's
    # level over the fade's steps (and one for the rounding of the mix).
    # A cut without a fade steps by up to the whole ring level more.
    most = own + ring_level / STEAL_FADE_STEPS + 1
    check(at_steal <= most, f"the steal made a step of {at_steal} from one frame to the next; the triangle's own is {own}, a fade's at most {most}")


if __name__ == "__main__":
    sys.exit(main())
