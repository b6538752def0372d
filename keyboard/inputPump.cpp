#include "inputPump.h"

#include <X11/XKBlib.h>
#include <allegro.h>
#include <poll.h>
#include <unistd.h>
#include <xalleg.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

const int64_t NS_PER_S = 1000000000;

int64_t nowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * NS_PER_S + now.tv_nsec;
}

// Whether X input waits for the library, or arrives within so many
// nanoseconds (waited for that long at most): events already read into
// Xlib's queue, or bytes on the connection (or the connection closed).
// Neither asks the server anything.
bool inputArrivesWithin(Display* display, int64_t ns) {
  if (QLength(display) > 0) return true;
  pollfd connection = {ConnectionNumber(display), POLLIN, 0};
  const int64_t deadline = nowNs() + ns;
  int64_t left = ns;
  while (true) {
    const timespec wait = {static_cast<time_t>(left / NS_PER_S), static_cast<long>(left % NS_PER_S)};
    const int ready = ppoll(&connection, 1, &wait, nullptr);
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) return false;
    left = std::max<int64_t>(0, deadline - nowNs());
  }
}

// The library's handler itself starts with a round trip to the server
// (XSync), which at a thousand passes a second would cost more than
// everything else the loop does, so it is called only when there is input
// to take.
bool inputWaiting(Display* display) { return inputArrivesWithin(display, 0); }

bool usesX11() { return system_driver && system_driver->id == SYSTEM_XWINDOWS && _xwin.display; }

// The library draws into the window through this hook; whatever it sends
// the X server waits in Xlib's buffer until something flushes it.
void (*libraryRedrawer)(int, int, int, int) = nullptr;
std::atomic<bool> drawnSinceFlush(true);

void redrawAndRemember(int x, int y, int width, int height) {
  libraryRedrawer(x, y, width, height);
  drawnSinceFlush = true;
}

// Whether the last wait ended on X input, and whether input was taken since:
// a wait that begins with the connection still readable although nothing
// was taken since the last one ended on it (input the loop does not take)
// leaves the connection out, so that the loop cannot turn into a busy one.
bool lastWaitEndedOnInput = false;
std::atomic<bool> inputTaken(false);

// Runs under the library's X lock. The library's handler sends what was
// drawn with its XSync; without input to take, what was drawn is sent here,
// and only then: XFlush also reads the connection, two system calls.
void takeWaitingInput() {
  if (!_xwin.display) return;
  if (inputWaiting(_xwin.display)) {
    // What it draws for the events it takes goes out on a later call.
    drawnSinceFlush = false;
    inputTaken = true;
    _xwin_private_handle_input();
  } else if (drawnSinceFlush.exchange(false)) {
    XFlush(_xwin.display);
  }
}

// Called by Xlib on the thread that found the connection to the X server
// lost, which then holds the library's X lock. Xlib's own handler calls
// exit(), and the library's clean-up, run by exit(), waits for that lock in
// another thread: the program would hang for ever. It ends here at once.
int endWithTheConnection(Display* display) {
  std::fprintf(stderr, "%s: lost the connection to the X server %s\n", program_invocation_short_name,
               DisplayString(display));
  std::fflush(nullptr);
  _exit(1);
}

// Set while the main thread holds the background thread; read at exit, on
// whichever thread exits.
std::atomic<bool> backgroundHeld(false);


// Sends the X server what was drawn since the last flush; XFlush may read
// events into Xlib's queue on the way.
void flushDrawing() {
  if (!drawnSinceFlush.exchange(false)) return;
  XLOCK();
  XFlush(_xwin.display);
  XUNLOCK();
}

}  // namespace

void handlePendingInput() {
  if (!usesX11()) return;
  // Both looks are made without the X lock, as neither changes anything:
  // most passes find nothing to do and take no lock. The library's
  // handler, and ours, take it themselves.
  bool ours = _xwin_input_handler == takeWaitingInput;
  if (!inputWaiting(_xwin.display) && !(ours && drawnSinceFlush)) return;
  if (!ours) inputTaken = true;
  _xwin_handle_input();
}

void waitForInput(int64_t deadlineNs, const int* descriptors, int count) {
  const int MOST = 8;
  pollfd watched[MOST + 1];
  int n = 0;
  for (int i = 0; i < count && n < MOST; ++i) {
    if (descriptors[i] >= 0) watched[n++] = {descriptors[i], POLLIN, 0};
  }
  int connection = -1;  // its place among the watched
  if (backgroundHeld && usesX11()) {
    flushDrawing();
    const bool stale = lastWaitEndedOnInput && !inputTaken;
    lastWaitEndedOnInput = false;
    inputTaken = false;
    if (!stale) {
      if (QLength(_xwin.display) > 0) {
        lastWaitEndedOnInput = true;
        return;
      }
      connection = n;
      watched[n++] = {ConnectionNumber(_xwin.display), POLLIN, 0};
    }
  } else {
    // The library's thread takes the input on its own tick, and nothing
    // tells the loop: it looks again after a millisecond, as it always did.
    const int64_t soon = nowNs() + 1000000;
    if (deadlineNs < 0 || deadlineNs > soon) deadlineNs = soon;
  }
  while (true) {
    int64_t left = -1;
    if (deadlineNs >= 0) left = std::max<int64_t>(0, deadlineNs - nowNs());
    const timespec wait = {static_cast<time_t>(left / NS_PER_S), static_cast<long>(left % NS_PER_S)};
    const int ready = ppoll(watched, n, left < 0 ? nullptr : &wait, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0 && connection >= 0) lastWaitEndedOnInput = watched[connection].revents != 0;
    return;
  }
}

int64_t monotonicNowNs() { return nowNs(); }

void skipIdleRoundTrips() {
  if (!usesX11()) return;
  XSetIOErrorHandler(endWithTheConnection);
  XLOCK();
  // A graphics driver with an input handler of its own keeps it.
  if (!_xwin_input_handler) {
    libraryRedrawer = _xwin_window_redrawer;
    _xwin_window_redrawer = redrawAndRemember;
    _xwin_input_handler = takeWaitingInput;
  }
  XUNLOCK();
}

void holdBackgroundThread() {
  if (backgroundHeld || !usesX11() || !_unix_bg_man || !_unix_bg_man->multi_threaded) return;
  // Without our handler nothing but the thread would send what is drawn.
  if (_xwin_input_handler != takeWaitingInput) return;
  // The library's clean-up, registered by allegro_init before this, stops
  // the thread and waits for it: exit handlers run last registered first, so
  // this one lets it run again before that.
  static bool releasedAtExit = std::atexit(releaseBackgroundThread) == 0;
  if (!releasedAtExit) return;
  // The thread finds this at its next tick and waits until it is undone; no
  // X lock may be held here, as the thread may be taking input right now.
  _unix_bg_man->disable_interrupts();
  backgroundHeld = true;
}

void releaseBackgroundThread() {
  if (!backgroundHeld.exchange(false)) return;
  _unix_bg_man->enable_interrupts();
}

void keepHeldKeysHeld() {
  if (!usesX11()) return;
  Bool supported = False;
  XLOCK();
  XkbSetDetectableAutoRepeat(_xwin.display, True, &supported);
  XUNLOCK();
}
