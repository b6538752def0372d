#ifndef BATTERLARK_COMMON_PROGRAMWINDOW_H
#define BATTERLARK_COMMON_PROGRAMWINDOW_H

#include <allegro.h>

#include <atomic>
#include <cstdint>

// The window both programs open, its redraw timer and its close button.

// Redraws owed to the window. The timer thread adds and the main loop takes,
// each as one atomic step, so no tick is lost when both touch it at once.
extern volatile std::atomic<int> timerCounter;

// Set once by the close button, read by the main loop on every pass.
extern std::atomic<bool> quitAll;

// The redraw timer's callback, installed once a second. Besides its count it
// wakes the main loop, which sleeps while nothing is due.
void timerCounterUpdater();

// The close button's callback; it wakes the main loop too.
void quitAllProc();

// Ends the main loop's wait (waitForWork) from any thread, without blocking:
// for news the loop is to act on.
void wakeMainLoop();

// The main loop's rest between passes: until a key or other X input
// arrives, a callback above wakes the loop, a signal asks the program to end
// (quitSignals.h), or deadlineNs (CLOCK_MONOTONIC ns, negative for none) has
// come: the next moment the loop has something to do by the clock.
void waitForWork(int64_t deadlineNs);
const int64_t NOTHING_DUE = -1;

// Opens the 320 by 240 window at the desktop's colour depth (16 when that
// cannot be told), titles it and has the close button set quitAll. False when
// no window could be opened: the program then ends.
bool openWindow(const char* title);

// The cover picture, or a blank bitmap of the screen's size when cover.tga
// cannot be loaded. The caller destroys it.
BITMAP* loadCover();

// Copies the cover into the window once for every redraw the timer owes.
void redrawOwed(BITMAP* cover);

#endif
