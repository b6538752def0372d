/* Window operations shared by the end-to-end tests' xwin tool and the
 * latency bench's key stamper: finding a program's window by its exact class
 * and title, and pressing its close button. */
#ifndef XWINDOWS_H
#define XWINDOWS_H

#include <X11/Xlib.h>
#include <stdint.h>

/* Stores in found (up to capacity) the top-level windows that are mapped and
 * have exactly this WM_CLASS (either part of the hint; NULL takes any class)
 * and exactly this WM_NAME, and returns how many there are (which may exceed
 * capacity). Returns -1 when the root window cannot be read. Without a window
 * manager a program's window is a child of the root, so no deeper search is
 * needed; xdotool's own search matches substrings and ignores case. */
int xwFindTopLevel(Display* display, const char* wantedClass, const char* wantedTitle, Window* found,
                   int capacity);

/* Presses the window's close button: sends the ICCCM WM_DELETE_WINDOW message,
 * as a window manager does (xdotool windowclose destroys the window instead),
 * and waits until the server has processed it. */
void xwSendCloseRequest(Display* display, Window window);

/* CLOCK_MONOTONIC in nanoseconds. */
int64_t xwMonotonicNs(void);

#endif
