#ifndef BATTERLARK_SOUND_MIXERVOICES_H
#define BATTERLARK_SOUND_MIXERVOICES_H

#include <cstdint>
#include <vector>

struct SAMPLE;

// How many sounds ring at once, and which one makes way when one more is
// hit. The library's mixer mixes at most 64 voices; by default it runs 8,
// and when they are all taken it cuts the oldest dead, however loud it
// still is: the ninth hit of a ride pattern silenced a ringing crash.

// Gives every digital driver the library may pick (ours and its own) as
// many voices as the mixer mixes, unless the settings file names a count
// (digi_voices). The silent driver, which has none, keeps none. Called
// before install_sound.
void reserveMixerVoices();

// Voices kept back so that a sound that makes way can fade out while the new
// hit starts at once on a voice of its own: with 64, 61 sound at once.
const int STEAL_FADE_VOICES = 3;
// How long a sound that makes way takes to fade out. The library's mixer
// changes a voice's volume once per block it mixes, so a fade is a stair of
// one step per block: it takes at least STEAL_FADE_STEPS of them, so that no
// step is larger than a ringing sound's own from one frame to the next
// (above about 1.4 kHz), but no less than STEAL_FADE_MIN_MS, and no more
// than STEAL_FADE_MAX_MS, so that the few voices kept back still cover the
// fades of hits that follow each other quickly.
const int STEAL_FADE_STEPS = 16;
const int STEAL_FADE_MIN_MS = 10;
const int STEAL_FADE_MAX_MS = 50;

// The fade of a stolen voice, in ms, for a mixer that mixes blockFrames at a
// time at rate frames a second.
int stealFadeMs(int blockFrames, int rate);

// The voices that may sound at once, other than those fading out, with a
// mixer of the given count.
int soundingVoices(int mixerVoices);

// --- levels of samples ---

// A sample's level is kept per block of this many frames: the loudest frame
// from that block to the sample's end.
const int LEVEL_BLOCK_FRAMES = 256;

// For a loaded sample: the loudest frame (0 to 32767, either channel) from
// the start of each block of LEVEL_BLOCK_FRAMES to its end. Empty for a
// sample without data.
std::vector<uint16_t> remainingPeaks(const SAMPLE* sample);

// Keeps a sample's peaks for the steals (at load), and forgets them (before
// it is destroyed). A sample never noted counts as full level throughout.
void noteSampleLevels(const SAMPLE* sample);
void forgetSampleLevels(const SAMPLE* sample);

// The loudest a sample will still be from frame position on: from position
// to its end, or anywhere in it for a voice that loops. 0 past its end.
int remainingLevel(const SAMPLE* sample, long position, bool loops);

// --- the choice of a steal ---

// A voice of the mixer as a steal sees it.
struct takenVoice {
  int voice;     // the library's voice number
  int level;     // the loudest it will still sound on its louder channel, 0 to 32767
  long played;   // frames of its sample it has played
  bool leaving;  // fading out, or silent already
};

// What a hit does before it starts: fade one voice out (a voice number, or
// -1 for none), and stop one at once (likewise).
struct voiceSteal {
  int fade;
  int cut;
};

// With every voice that may sound sounding, the next hit fades out the
// quietest now (the one that has played longest among equals); with no
// voice free at all, it stops at once the quietest of those leaving, the
// faded-out ones first, so that the hit never waits and the library never
// cuts a loud voice instead.
voiceSteal chooseSteal(const takenVoice* taken, int count, int mixerVoices);

// Makes room for one more sample in the installed driver's mixer, as
// chooseSteal decides. Called before every start of a sample.
void makeRoomForHit();

#endif
