#ifndef BATTERLARK_COMMON_STARTUP_H
#define BATTERLARK_COMMON_STARTUP_H

#include <string>

// The steps of start-up that can fail on a desktop, shared by both programs:
// each says in one line on stderr, headed by the program's name, what failed
// and why, and gives false; the program then ends with START_FAILED.

// Status of a run whose start failed: no X display, no keyboard, no window,
// no sound.
const int START_FAILED = 1;

// allegro_init: fails without an X display.
bool startLibrary();

// install_keyboard.
bool startKeyboard();

// The program's window (openWindow).
bool startWindow(const char* title);

// Why allegro_init failed: the library's own words when it has any, else
// what is wrong with the X display named by display (the value of DISPLAY,
// null when it is not set).
std::string whyNoLibrary(const char* display, const std::string& libraryError);

// Prints "<program>: <text>" as one line on stderr.
void tellStartFailure(const std::string& text);

#endif
