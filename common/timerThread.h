#ifndef BATTERLARK_COMMON_TIMERTHREAD_H
#define BATTERLARK_COMMON_TIMERTHREAD_H

// The library's timer thread on Unix wakes at least every 0x8000 ticks of its
// timer (27 ms, about 37 times a second) whatever its timers are, so an idle
// program with one timer of a second still wakes 37 times a second for it.
// This puts a timer driver of our own in the library's place: the library's
// own, with a thread that sleeps until the next of its timers is due and is
// woken when a timer is installed, changed or removed. The timers, their
// callbacks and their order stay the library's (its queue and its tick).
//
// Call it once the timer is installed (after install_int_ex). The library
// removes the driver at exit, as its own. Without a timer installed, or with
// a driver of another kind, nothing changes.
void sleepTimerUntilDue();

#endif
