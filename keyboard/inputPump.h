#ifndef BATTERLARK_KEYBOARD_INPUTPUMP_H
#define BATTERLARK_KEYBOARD_INPUTPUMP_H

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
// While the thread is held, a rest() of the loop ends as soon as X input
// arrives, so that a key is taken at once rather than at the end of the
// loop's sleep; a rest cut short is followed by a whole one. The timer must
// be installed by then.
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

#endif
