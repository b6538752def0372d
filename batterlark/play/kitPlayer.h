#ifndef BATTERLARK_BATTERLARK_KITPLAYER_H
#define BATTERLARK_BATTERLARK_KITPLAYER_H

#include <cstdint>
#include "chokeVoices.h"
#include "humanize.h"
#include "inheritingMutex.h"

struct instrument;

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

// Reported every hit as it is played: the instrument, a record of the kit's
// array, the volume it plays at, the velocity of a MIDI hit (0 for a key or
// a beat), the clock time it sounds at (later than now for a beat handed to
// the driver ahead of its time) and the library's voice it plays on (-1 for
// none). Called on the playing thread, the MIDI input's for a MIDI hit, once
// the hit is started.
using HitListener = void (*)(const instrument& r, int volume, int velocity, int when, int voice);

// Plays a kit's instruments: the keys and auto-play beats of each pass, the
// choke groups, accents and humanized hits. What carries over from one pass
// to the next lives in the records, except the voices started (for the
// chokes) and the humanizing generator, which live here.
//
// Keys and beats play on the main thread, MIDI hits on the MIDI input's: every
// operation below holds the player's lock, so the voices, the humanizing and
// the layers' turns are theirs in turn. A pass holds it for microseconds, so a
// MIDI hit waits no longer than that. The lock is taken before the mixer's
// (Sound takes that one inside each voice operation), never after it.
class KitPlayer {
 public:
  // One pass: see processInstruments (drumkit.h).
  void process(instrument* instr, int instruments, const int* keys, int now, const int* held);
  // See nextPlaybackDue (drumkit.h).
  bool nextDue(const instrument* instr, int instruments, int now, int& due) const;

  // Every hit, by key or by auto-play beat, goes through here, at volume,
  // in the pass at now, to sound at clock time sounds (now, or later for a
  // beat handed to the driver ahead of its time).
  void hit(instrument& r, int volume, int now, int sounds);

  // A MIDI hit of r at velocity (1 to 127) that sounds at dueNs
  // (CLOCK_MONOTONIC ns): its volume from the velocity through the
  // instrument's curve, then its choke group, humanizing and layers as a
  // key's; no accent or ghost note.
  void midiHit(instrument& r, int velocity, int64_t dueNs);
  // Fades every voice r started that sounds by dueNs, as a hand on the
  // cymbal does.
  void chokeInstrument(const instrument& r, int64_t dueNs);

  // None is set unless the program sets one.
  void setHitListener(HitListener listener);
  void seedHumanize(unsigned seed);
  // Forgets every voice started, so that no choke reaches a voice of an
  // earlier kit.
  void forgetVoices();

 private:
  // hit, with the player's lock held; dueNs (else -1) places a MIDI hit.
  void play(instrument& r, int volume, int now, int sounds, int64_t dueNs, int velocity);
  void processAutoPlay(instrument& r, const int* keys, int now);

  mutable InheritingMutex lock_;

  ChokeVoices voices_;
  Humanizer humanizer_;
  HitListener hitHeard_ = nullptr;
};

// The player of the program's kit, which processInstruments and the
// functions beside it in drumkit.h play with. Made on first use.
KitPlayer& programPlayer();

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

// The program's player, as its KitPlayer operations of the same names.
void setHitListener(HitListener listener);
void seedHumanize(unsigned seed);
void forgetVoices();
// MIDI hits on the program's player, safe from any thread (midiPlayer.h).
void midiHit(instrument& r, int velocity, int64_t dueNs);
void chokeInstrument(instrument& r, int64_t dueNs);

#endif
