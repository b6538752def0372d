#ifndef BATTERLARK_COMMON_QUITSIGNALS_H
#define BATTERLARK_COMMON_QUITSIGNALS_H

#include <string>

// Ctrl-C (SIGINT), SIGTERM and SIGHUP end either program as its close
// button does. The library installs handlers of its own for SIGINT and
// SIGTERM that end the program on the spot (an abort while the main loop
// holds the library's background thread, a crash while a message box is
// open) and leave a take unfinished; so the signals are blocked in every
// thread and taken by the main loop through a descriptor instead.

// Blocks the three signals in the calling thread, so that every thread it
// starts later blocks them too, and opens the descriptor they are taken
// from. Call it first in main, before allegro_init starts the library's
// threads. A signal ignored when the program starts (nohup, a job started
// in the background) stays ignored.
void holdQuitSignals();

// The descriptor that turns readable when one of the signals arrives; -1
// before holdQuitSignals or when it could not be opened.
int quitSignalDescriptor();

// The signal that asked the program to end, or 0 while none has.
int quitSignal();

// The exit status after the main loop: 0 after the close button or Esc,
// 128 plus the signal after a signal, as a shell reports a program that the
// signal ended.
int quitStatus();

// Shows the library's message box with text and waits until it is closed,
// or until a signal asks the program to end: the box is then taken down,
// nothing of it is printed, and the call returns at once. Nothing is shown
// when a signal has already arrived.
void messageUntilQuit(const std::string& text);

#endif
