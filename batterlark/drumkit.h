#ifndef BATTERLARK_BATTERLARK_DRUMKIT_H
#define BATTERLARK_BATTERLARK_DRUMKIT_H

#include <cstdint>
#include <string>
#include <vector>

#include "midiKit.h"

class Sound;
struct kitLayers;

// The bank: one sample slot per name, loaded from "sounds/" + name + ".WAV".
const int SOUNDS = 64;
extern const char* const fileNames[SOUNDS];

// Loads every slot of the bank, showing one message box per file that fails;
// a failed slot stays empty and the rest load on.
void loadSoundBank(Sound* sounds);

// The key code whose name equals name exactly, or 0 (no key) when none does.
int getKeyByName(const std::string& name);

// A humanized instrument plays no level again within this many hits, where
// its range holds enough levels.
const int HUMANIZE_MEMORY = 24;

// One instrument of the loaded kit. A plain record: the loader writes every
// field but soundOffset, and playback changes only the auto-play fields.
struct instrument {
  Sound* sound;  // a slot of the bank, not owned; null when the kit named no slot
  int soundOffset;
  int key;
  int fasterKey;
  int slowerKey;
  int stepSize;
  int autoPlayFreq;  // the auto-play period in ms; 0 for a manual instrument
  int oldClock;      // when the next auto-play beat is due
  int volume;
  int pan;
  bool autoPlayActive;
  int chokeGroup;  // 0 for none; a hit of a group fades every voice of that group
  int accentKey;   // the kit's accent and ghost-note keys (0 for none), alike in every record
  int ghostKey;
  int accentVolume;  // the volume of a press while the accent key is held
  int ghostVolume;   // the volume of a press while only the ghost-note key is held
  int humanize;      // 0 to 100: each hit's volume varies by up to this %, its pitch by as many cents
  // The volumes of the latest humanized hits, the latest first, and the
  // frequency of the latest: the next hit keeps clear of them.
  int recentVolumes[HUMANIZE_MEMORY];
  int lastFreq;
  int recentCount;
  // The instrument's own sample files (kitLayers.h), or null for a slot of
  // the bank; sound is then their first. Not owned.
  kitLayers* layers;
  int note;  // the MIDI note it plays on, and that the MIDI take writes for it
  midiEntries midi;
};

// A choke fades a voice out over this long: quick enough to sound like a
// hand on the cymbal, long enough to end without a click.
const int CHOKE_FADE_MS = 5;
// A faded voice is let go once its fade is surely mixed, so that silent
// voices do not hold the mixer's voices until their samples end.
const int CHOKE_RELEASE_MS = 50;

// Kits beyond this many instruments are cut to it: no keyboard has the keys
// for more, and a mistyped count must not cost start-up its memory or time.
const int MAX_INSTRUMENTS = 1024;

// Milliseconds elapsed since the program started, from a monotonic clock,
// running round the int range: INT_MAX is followed by INT_MIN. Playback
// compares clock times by their difference.
int millisecondClock();

// The clock's reading after elapsedMs ms (0 or more): elapsedMs modulo 2^32,
// as an int.
int clockAt(int64_t elapsedMs);

// How many ms clock time a lies after clock time b; negative when a lies
// before b. Right while they lie less than 2^31 ms apart.
int clockDiff(int a, int b);

// The moment on CLOCK_MONOTONIC, in ns, at which the clock reads clockTime:
// the reading of that value nearest to the clock's reading now.
int64_t clockTimeNs(int clockTime);

// With a sound driver that can start a voice at a given moment of its mix,
// an auto-play beat is handed to it this many ms before it is due, with its
// due time, and sounds on time instead of at the start of the server's next
// period after the pass that plays it: a period (up to 1.5 ms at 64 frames),
// a pass of the main loop (1 ms) and their lateness on a busy machine.
const int BEAT_LEAD_MS = 4;

// How far behind the clock a beat that is not played may fall before it is
// moved onto its grid's next beat (2^30 ms, 12.4 days): half the distance at
// which differences of clock times stop telling behind from ahead.
const int MAX_BEAT_LAG = 1 << 30;

// Reads the kit file at path into a new array of instruments (owned by the
// caller) and sets instruments to its count; null when the kit has none.
// warnings, when given, gets a line for every fault of the file (kitWarnings.h).
instrument* loadDrumkit(std::string path, int& instruments, Sound* sounds,
                        std::vector<std::string>* warnings = nullptr);

// Told of every hit as it is played: the instrument, a record of the kit's
// array, the volume it plays at, the velocity of a MIDI hit (0 for a key or
// a beat), the clock time it sounds at (later than now for a beat handed to
// the driver ahead of its time) and the library's voice it plays on (-1 for
// none). Called on the playing thread, the MIDI input's for a MIDI hit, once
// the hit is started; none is set unless the program sets one.
using hitListener = void (*)(const instrument& r, int volume, int velocity, int when, int voice);
void setHitListener(hitListener listener);

// One pass of playback: plays the instruments whose keys were pressed and the
// auto-play beats that are due at now. held, when given, tells for every key
// code whether the key is down in this pass (it decides accents and ghost
// notes); keys holds the presses, one per hold.
void processInstruments(instrument* instr, int instruments, const int* keys, int now,
                        const int* held = nullptr);

// The next clock time at which processInstruments has something to do
// without a key: an auto-play beat to hand over (its lead before it is due)
// or a choked voice to let go; now when one is overdue. False when nothing
// is due by the clock, so the loop may sleep until a key comes.
bool nextPlaybackDue(const instrument* instr, int instruments, int now, int& due);

// A MIDI hit of r at velocity (1 to 127) that sounds at dueNs
// (CLOCK_MONOTONIC ns): its volume from the velocity through the
// instrument's curve, then its choke group, humanizing and layers as a key's.
// Safe from any thread: it waits for a pass of playback in progress.
void midiHit(instrument& r, int velocity, int64_t dueNs);

// Fades every voice r started that sounds by dueNs, as a hand on the
// cymbal does. Safe from any thread, as midiHit.
void chokeInstrument(instrument& r, int64_t dueNs);

// The clock time of the moment ns (CLOCK_MONOTONIC).
int clockTimeOf(int64_t ns);

// Humanized hits draw from one generator, seeded from the clock when the
// program starts; a test sets the seed to repeat a run.
void seedHumanize(unsigned seed);

// Forgets every voice playback started, so that no choke reaches a voice of
// an earlier kit; loadDrumkit calls it.
void forgetVoices();

#endif
