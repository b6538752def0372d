#ifndef BATTERLARK_SOUND_STARTDUE_H
#define BATTERLARK_SOUND_STARTDUE_H

#include <cstdint>

// Starts at a moment of their own, for a driver that can start a voice at a
// given frame of its mix.
//
// The library's play_sample has no argument for when a sample is to sound:
// it allocates a voice, sets it up and calls the driver's start_voice at
// once. So the due time goes round it, through a side channel: Sound::playAt
// stores the time in a thread-local variable (setNextStartDue), calls
// play_sample, and clears the variable again; the driver's start_voice,
// which play_sample calls on that same thread before it returns, consumes
// the time (takeNextStartDue) and holds the start back until then. The
// variable is per thread because the library's own threads start voices too
// (its MIDI player, on its timer): none of those may pick up a time meant for
// a sample that the main thread plays. A start whose driver never consumes
// the time (a song, a library driver, no voice free) leaves nothing behind,
// since playAt clears it after the call.

// Whether the installed driver takes due times; set by such a driver while
// it is installed. With any other driver every start sounds at once.
bool startsCanWait();
void setStartsCanWait(bool can);

// The voice started next on the calling thread sounds at dueNs
// (CLOCK_MONOTONIC, in ns) instead of at once, or at once when that moment
// has passed; 0: the next start sounds at once.
void setNextStartDue(int64_t dueNs);

// For drivers, in their start_voice: the due time of this start (0 for
// none), cleared so that it holds for this one start only.
int64_t takeNextStartDue();

#endif
