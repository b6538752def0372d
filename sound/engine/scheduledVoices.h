#ifndef BATTERLARK_SOUND_SCHEDULEDVOICES_H
#define BATTERLARK_SOUND_SCHEDULEDVOICES_H

#include <allegro.h>

#include "startSchedule.h"

// The voice operations of a driver table for a driver that holds starts back
// for their moment in a StartSchedule (see setNextStartDue); each driver
// points its table at small functions that call these with its schedule.

// A start with a due time waits in the schedule for its block; any other
// starts at once, with the next block mixed (or, while the mixing thread is
// taking back an earlier start of the voice, right after it, with that block).
void startScheduledVoice(StartSchedule& starts, int voice);

// A voice stopped, freed or given a new sample drops the start it was
// waiting for: it must not start later, over what the voice holds by then.
void stopScheduledVoice(StartSchedule& starts, int voice);
void releaseScheduledVoice(StartSchedule& starts, int voice);
void initScheduledVoice(StartSchedule& starts, int voice, AL_CONST SAMPLE* sample);

// A voice waiting for its start, or being started, is in use, at its first frame: the library
// takes a voice that reports no position for a finished one, free to hand
// to the next sample.
int scheduledVoicePosition(const StartSchedule& starts, int voice);

#endif
