#ifndef BATTERLARK_SOUND_RECORDINGTAP_H
#define BATTERLARK_SOUND_RECORDINGTAP_H

#include <cstdint>

// The mix as our drivers hand it to their devices, tapped for a recording.

// Given every block the installed driver mixes, in the order mixed, on the
// thread that mixes it: frames of 16-bit stereo, the silent ones mixed while
// the device is paused or gone included, so that they follow the clock. It
// must never wait. Null (the default) gives them to no one.
using mixedBlockTap = void (*)(const int16_t* samples, unsigned long frames);
void setMixedBlockTap(mixedBlockTap tap);

// Takes the mixing over from the installed driver and mixes what the voices
// still play straight into the tap, for at most ms and while any voice
// sounds, at once rather than in real time: a recording then ends with the
// ring of its last hits and the program still ends at once. From then on the
// driver's device gets silence, and the tap nothing more from the driver.
// For the thread that removes the sound, just before it does.
void ringOutIntoTap(int ms);

// For our drivers, on their mixing thread, in place of the library's
// _mix_some_samples and tapMixedBlock: a block of frames mixed (under the
// MixerLock, mixerLock.h) and tapped, or silence once the ring-out has taken
// the mixing over. False for silence.
bool mixAndTap(int16_t* block, unsigned long frames);

// The rate of the blocks the tap is given; 0 while none of our drivers is
// installed (the library's own drivers give no mix to tap).
unsigned mixedBlockRate();

// For our drivers: the rate of their mix, set at install and 0 at removal,
// and each block as soon as it is mixed (nothing once the ring-out above has
// begun).
void setMixedBlockRate(unsigned rate);
void tapMixedBlock(const int16_t* samples, unsigned long frames);

#endif
