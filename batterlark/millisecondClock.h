#ifndef BATTERLARK_BATTERLARK_MILLISECONDCLOCK_H
#define BATTERLARK_BATTERLARK_MILLISECONDCLOCK_H

#include <cstdint>

// Milliseconds elapsed since the program started, from a monotonic clock,
// running round the int range: INT_MAX is followed by INT_MIN. Playback
// compares clock times by their difference.
int millisecondClock();

// The clock's reading after elapsedMs ms (0 or more): elapsedMs modulo 2^32,
// as an int.
int clockAt(int64_t elapsedMs);

// How many ms clock time a lies after clock time b; negative when a lies
// before b. Right while they lie less than 2^31 ms apart.
int clockDiff(int a, int b);

// The clock time ms after time (before it for a negative ms), round the
// int range as the clock runs.
int clockAdd(int time, int64_t ms);

// The moment on CLOCK_MONOTONIC, in ns, at which the clock reads clockTime:
// the reading of that value nearest to the clock's reading now.
int64_t clockTimeNs(int clockTime);

// The clock time of the moment ns (CLOCK_MONOTONIC), rounded down to its ms.
int clockTimeOf(int64_t ns);

// --- beat grids: a beat and every period after it ---

// The first point at or after now of the beat grid with the given period
// through a beat that lay behind ms before now (behind > 0): the beats that
// fell before now are dropped. A grid without a positive period simply
// restarts at now.
int catchUp(int now, int64_t behind, int period);

// The first point of the beat grid through beat that lies at or after now.
int firstBeatFrom(int beat, int period, int now);

#endif
