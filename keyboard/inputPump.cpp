#include "inputPump.h"

#include <allegro.h>
#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>

void handlePendingInput() {
  // The X11 handler takes the library's X lock itself, so calling it from the
  // main thread cannot race the background tick that also calls it.
  if (system_driver && system_driver->id == SYSTEM_XWINDOWS) _xwin_handle_input();
}
