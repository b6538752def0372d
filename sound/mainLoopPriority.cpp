#include "mainLoopPriority.h"

#include <allegro.h>

#include <algorithm>

#include "alsaStreamDriver.h"
#include "jackDriver.h"
#include "realtime.h"

void raiseMainLoopPriority() {
  const int mixerPriority = alsaStreamPrioritySetting();
  int priority = mixerPriority > 0 ? std::max(1, mixerPriority / 2) : 0;
  // Under the JACK driver the mixing runs on the server's thread for the
  // client (priority 5 under jackd's default, 88 under PipeWire's): the main
  // loop stays below it. At the same priority, on a busy core, the loop's
  // redraws would keep the server's cycle waiting.
  if (digi_card == DIGI_JACK_STREAM) priority = std::min(priority, jackDriverThreadPriority() - 1);
  if (priority > 0) makeThisThreadRealtime(priority);
}
