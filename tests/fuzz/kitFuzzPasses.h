#ifndef BATTERLARK_TESTS_FUZZ_KITFUZZPASSES_H
#define BATTERLARK_TESTS_FUZZ_KITFUZZPASSES_H

// What a pass of playback promises, checked against the records before and
// after it and the plays and voice calls the stand-in mixer recorded
// (fakeSamples.h): the fuzzed kit's playing half.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "drumkit.h"
#include "fakeSamples.h"

// "instrument N: what", N counted from 1.
std::string describe(int index, const std::string& what);
bool isKeyCode(int code);
bool pressed(const int* keys, int code);
// The bank slot r plays, -1 for none.
int slotOf(const instrument& r, const Sound* sounds);

// The clock time ms after time, round the int range as the program's clock
// runs.
int clockPlus(int time, int64_t ms);
// time modulo 2^32, from 0.
int64_t modClock(int64_t value);
// How many ms a lies after b, from -2^31 to 2^31 - 1: negative when before.
int64_t msAfter(int a, int b);

// What a hit of r at the given volume may be played with: that volume at the
// sample's own pitch, or with humanize h anything within +-h % of it (held to
// 0..255) and within +-h cents of 1000.
struct HitRange {
  int lowVolume, highVolume, lowFreq, highFreq;
};

HitRange hitRange(const instrument& r, int volume);

// The plays a pass must make and may make, per bank slot, with the volume
// and pan of every instrument that may play. Kept on the stack and in one
// reused list: a pass is checked hundreds of times per input.
struct ExpectedPlays {
  struct Candidate {
    int slot;
    HitRange range;
    int pan;
    int group;

    bool made(const PlayedSample& p) const {
      return slot == p.slot && pan == p.pan && p.vol >= range.lowVolume && p.vol <= range.highVolume &&
             p.freq >= range.lowFreq && p.freq <= range.highFreq;
    }
  };
  int must[SOUNDS] = {};
  int may[SOUNDS] = {};
  std::vector<Candidate>& candidates;

  explicit ExpectedPlays(std::vector<Candidate>& candidates) : candidates(candidates) { candidates.clear(); }

  void add(const instrument& r, const Sound* sounds, bool certain, int volume);
  void add(const instrument& r, const Sound* sounds, bool certain) { add(r, sounds, certain, r.volume); }

  bool mayPlay(const PlayedSample& p) const {
    return std::any_of(candidates.begin(), candidates.end(), [&p](const Candidate& c) { return c.made(p); });
  }
};

// Whether one pass changed the records from before to after as playback
// promises, and played what it had to and no more.
std::string checkPass(const std::vector<instrument>& before, const instrument* after, const int* keys,
                      const int* held, int now, const Sound* sounds,
                      std::vector<ExpectedPlays::Candidate>& candidates);

// What the stand-in mixer's voices hold, as far as the checks can tell: the
// choke groups of the instruments that may have started each one, and
// whether a choke faded it.
struct VoiceOwners {
  std::vector<int> groups[FAKE_VOICES];
  bool faded[FAKE_VOICES] = {};
};

// A fade reaches only a voice that an instrument of a group hit in this pass
// may have started, and only a faded voice is let go.
std::string checkChokes(const std::vector<ExpectedPlays::Candidate>& candidates, VoiceOwners& owners);

#endif
