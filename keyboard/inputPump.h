#ifndef BATTERLARK_KEYBOARD_INPUTPUMP_H
#define BATTERLARK_KEYBOARD_INPUTPUMP_H

#include <cstdint>

// Under any system driver other than X11 these do nothing: there the
// library's own handlers keep its key array current.

// Has the library take in the X input that is waiting now, so that its key
// array is current at this moment rather than at its next background tick
// (every 10 ms), and sends the X server what was drawn since the last call.
// A program calls it at the start of each pass of its loop, before it reads
// the keys.
void handlePendingInput();

// Has the library's own X input handler, which its background thread calls
// every 10 ms, go to the X server only when input waits, as
// handlePendingInput does. Call it once the window is open, before
// holdBackgroundThread. From then on, a lost connection to the X server ends
// the program at once, with status 1 and a line on stderr.
void skipIdleRoundTrips();

// The library's background thread wakes every millisecond to see whether its
// 10 ms tick is due, and then takes the X input. While a main loop takes the
// input itself on every pass, that thread does nothing the loop does not, so
// the loop holds it still, and lets it run again whenever the loop stops
// taking input: around a message box (modal: the window still takes its
// input while the box is open) and when the loop ends. Holding it when it is
// held, or letting it run when it runs, changes nothing; it runs again at the
// program's exit in any case, because the library waits for it then.
//
// Only for programs whose sound does not mix on that thread: the library's
// own sound drivers do, the drum program's drivers have threads of their own.
void holdBackgroundThread();
void releaseBackgroundThread();

// Asks the X server to send nothing for a held key's repeats but further
// presses, instead of a release and a press per repeat: the library now and
// then takes such a release for a real one, and a held key would then be
// reported as pressed again. Call it once the window is open.
void keepHeldKeysHeld();

// The main loop's rest between passes: sends the X server what was drawn,
// then sleeps until X input arrives (while the background thread is held:
// the loop takes the input), one of the given descriptors turns readable,
// or the moment deadlineNs (CLOCK_MONOTONIC, in ns; negative: none) has
// come, whichever is first. A key is thus taken as it arrives, and an idle
// program does not wake at all. A wait that finds input left waiting that
// the loop did not take since the last wait ended on it leaves the
// connection out, so that the loop cannot spin on it. Negative descriptors
// are left out.
void waitForInput(int64_t deadlineNs, const int* descriptors, int count);

// CLOCK_MONOTONIC now, in ns: the clock of waitForInput's deadline.
int64_t monotonicNowNs();

#endif
