#ifndef BATTERLARK_SOUND_DRIVERREGISTRATION_H
#define BATTERLARK_SOUND_DRIVERREGISTRATION_H

#include <allegro.h>

// Puts the driver at the head of the library's list of digital drivers, so
// that autodetection tries it before those already there. A driver already
// in the list is not added again, and without a Unix system driver (the
// library not initialised, or SYSTEM_NONE) nothing is done.
void registerDriverFirst(DIGI_DRIVER& driver);

// The same at the tail of the list: autodetection tries it after every
// other driver, and before it falls back to the library's silence.
void registerDriverLast(DIGI_DRIVER& driver);

#endif
