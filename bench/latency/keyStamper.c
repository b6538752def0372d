// keyStamper press TITLE KEYSYM COUNT MIN_MS MAX_MS HOLD_MS
//   Gives the window titled exactly TITLE the input focus, then presses the
//   key COUNT times through XTest, each press after a random pause of MIN_MS
//   to MAX_MS and held HOLD_MS. For each press it prints one line: the key's
//   name and CLOCK_MONOTONIC in nanoseconds just before the fake key-down
//   and just after the X server has processed it (XSync).
// keyStamper close TITLE
//   Presses the window's close button (the WM_DELETE_WINDOW message) and
//   prints CLOCK_MONOTONIC in nanoseconds once the X server has it.
// keyStamper wait TITLE SECONDS
//   Waits until a window titled TITLE is on the screen.
//
// The window is the program's top-level window of class "allegro", or of the
// class KEYSTAMPER_CLASS names (the peer the bench measures beside ours).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "xwindows.h"

static void sleepMs(double ms) {
  struct timespec t = {(time_t)(ms / 1000), (long)((ms - (time_t)(ms / 1000) * 1000) * 1e6)};
  nanosleep(&t, NULL);
}

static Window waitForWindow(Display* display, const char* title, double seconds) {
  const char* wantedClass = getenv("KEYSTAMPER_CLASS") ? getenv("KEYSTAMPER_CLASS") : "allegro";
  for (double waited = 0; waited < seconds; waited += 0.05) {
    Window window;
    if (xwFindTopLevel(display, wantedClass, title, &window, 1) > 0) return window;
    sleepMs(50);
  }
  fprintf(stderr, "keyStamper: no window titled '%s'\n", title);
  exit(1);
}

static int press(Display* display, Window window, const char* keyName, int count, int minMs, int maxMs,
                 int holdMs) {
  KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keyName));
  if (!code) {
    fprintf(stderr, "keyStamper: no key code for '%s'\n", keyName);
    return 1;
  }
  XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  srand48(1);
  for (int i = 0; i < count; ++i) {
    sleepMs(minMs + drand48() * (maxMs - minMs));
    int64_t before = xwMonotonicNs();
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XSync(display, False);
    int64_t after = xwMonotonicNs();
    printf("%s %lld %lld\n", keyName, (long long)before, (long long)after);
    fflush(stdout);
    sleepMs(holdMs);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
  }
  return 0;
}

static int closeWindow(Display* display, Window window) {
  xwSendCloseRequest(display, window);
  printf("%lld\n", (long long)xwMonotonicNs());
  return 0;
}

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "keyStamper: cannot open the display\n");
    return 1;
  }
  if (argc == 8 && strcmp(argv[1], "press") == 0) {
    Window window = waitForWindow(display, argv[2], 10);
    return press(display, window, argv[3], atoi(argv[4]), atoi(argv[5]), atoi(argv[6]), atoi(argv[7]));
  }
  if (argc == 3 && strcmp(argv[1], "close") == 0)
    return closeWindow(display, waitForWindow(display, argv[2], 10));
  if (argc == 4 && strcmp(argv[1], "wait") == 0)
    return waitForWindow(display, argv[2], atof(argv[3])) ? 0 : 1;
  fprintf(stderr,
          "usage: keyStamper press TITLE KEYSYM COUNT MIN_MS MAX_MS HOLD_MS\n"
          "       keyStamper close TITLE\n"
          "       keyStamper wait TITLE SECONDS\n");
  return 2;
}
