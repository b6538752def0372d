#include "inputPump.h"

#include <X11/XKBlib.h>
#include <allegro.h>
#include <poll.h>
#include <xalleg.h>

namespace {

// Whether X input waits for the library: events already read into Xlib's
// queue, or bytes on the connection. Neither asks the server anything. The
// library's handler itself starts with a round trip to the server (XSync),
// which at a thousand passes a second would cost more than everything else
// the loop does, so it is called only when there is input to take.
bool inputWaiting(Display* display) {
  if (QLength(display) > 0) return true;
  pollfd connection = {ConnectionNumber(display), POLLIN, 0};
  return poll(&connection, 1, 0) > 0;
}

bool usesX11() { return system_driver && system_driver->id == SYSTEM_XWINDOWS && _xwin.display; }

}  // namespace

void keepHeldKeysHeld() {
  if (!usesX11()) return;
  Bool supported = False;
  XLOCK();
  XkbSetDetectableAutoRepeat(_xwin.display, True, &supported);
  XUNLOCK();
}

void handlePendingInput() {
  // The handler takes the library's X lock itself, so calling it from the
  // main thread cannot race the background tick that also calls it.
  if (usesX11() && inputWaiting(_xwin.display)) _xwin_handle_input();
}
