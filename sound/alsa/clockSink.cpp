#include "clockSink.h"

#include <memory>

StreamSink clockOnlySink(unsigned long period) {
  // Room for the whole queue, always: the engine then keeps its own account
  // of when the written sound would have played out, by the clock.
  auto room = std::make_shared<long>(0);
  return {
      .open =
          [room, period](StreamFormat& format) {
            if (format.period == 0) format.period = period;
            *room = static_cast<long>(format.period * format.periods);
            return 0;
          },
      .waitForRoom = [room](int) { return *room; },
      .write = [](const int16_t*, unsigned long count) { return static_cast<long>(count); },
      .prepare = [] { return 0; },
      .drop = [] {},
      .close = [] {},
  };
}
