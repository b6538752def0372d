#ifndef BATTERLARK_SOUND_MIXERDRIVER_H
#define BATTERLARK_SOUND_MIXERDRIVER_H

// What a driver of ours that runs the library's software mixer needs, in
// one include: its driver table (driverTable.h), its place in the library's
// list of drivers (driverRegistration.h), the recording tap it mixes into
// (recordingTap.h), the due times of held-back starts (startDue.h) and the
// lock every voice operation holds (mixerLock.h).
#include "driverRegistration.h"
#include "driverTable.h"
#include "mixerLock.h"
#include "recordingTap.h"
#include "startDue.h"

#endif
