#ifndef BATTERLARK_SOUND_CLOCKSINK_H
#define BATTERLARK_SOUND_CLOCKSINK_H

#include "streamEngine.h"

// A device that is not there: it consumes every block at once and plays none,
// so that a stream engine on it mixes by the clock alone, as it does while
// a device is lost. What is mixed still reaches a recording of the mix.
// A period of 0 (the sink's choice) becomes the given one.
StreamSink clockOnlySink(unsigned long period);

#endif
