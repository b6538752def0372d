#include "kitFuzzPasses.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "keyStatesClass.h"

std::string describe(int index, const std::string& what) {
  return "instrument " + std::to_string(index + 1) + ": " + what;
}

bool isKeyCode(int code) { return code >= 0 && code < KEY_CODES; }

bool pressed(const int* keys, int code) { return isKeyCode(code) && keys[code] == 1; }

int slotOf(const instrument& r, const Sound* sounds) {
  return r.sound ? static_cast<int>(r.sound - sounds) : -1;
}

// The clock runs round the int range (INT_MAX is followed by INT_MIN), and
// the program compares its times by their difference.
const int64_t CLOCK_RANGE = int64_t{1} << 32;

int64_t modClock(int64_t value) { return ((value % CLOCK_RANGE) + CLOCK_RANGE) % CLOCK_RANGE; }

// The clock time ms after time.
int clockPlus(int time, int64_t ms) {
  int64_t sum = modClock(int64_t{time} + ms);
  return static_cast<int>(sum > INT_MAX ? sum - CLOCK_RANGE : sum);
}

// How many ms a lies after b, from -2^31 to 2^31 - 1: negative when before.
int64_t msAfter(int a, int b) {
  int64_t d = modClock(int64_t{a} - b);
  return d > INT_MAX ? d - CLOCK_RANGE : d;
}

// The instrument as the pass sees it after its first step: a beat lagging
// now by more than MAX_BEAT_LAG moves onto the first point of its grid at or
// after now (to now itself without a positive period).
instrument settled(const instrument& b, int now) {
  int64_t lag = msAfter(now, b.oldClock);
  if (lag <= MAX_BEAT_LAG) return b;
  instrument r = b;
  int64_t period = b.autoPlayFreq;
  r.oldClock = period > 0 ? clockPlus(now, (period - lag % period) % period) : now;
  return r;
}

namespace {

int heldTo255(int64_t value) { return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(255, value))); }

}  // namespace

HitRange hitRange(const instrument& r, int volume) {
  if (r.humanize <= 0) return {volume, volume, 1000, 1000};
  int64_t spread = std::llabs(static_cast<int64_t>(volume)) * r.humanize / 100;
  return {heldTo255(volume - spread), heldTo255(volume + spread),
          static_cast<int>(std::ceil(1000 * std::pow(2.0, -r.humanize / 1200.0))),
          static_cast<int>(std::floor(1000 * std::pow(2.0, r.humanize / 1200.0)))};
}

void ExpectedPlays::add(const instrument& r, const Sound* sounds, bool certain, int volume) {
  int slot = slotOf(r, sounds);
  if (slot < 0) return;
  ++(certain ? must : may)[slot];
  candidates.push_back({slot, hitRange(r, volume), r.pan, r.chokeGroup});
}

namespace {


// The volume of a press of r with the modifier keys as held.
int pressVolume(const instrument& r, const int* held) {
  if (r.accentKey > 0 && held[r.accentKey]) return r.accentVolume;
  if (r.ghostKey > 0 && held[r.ghostKey]) return r.ghostVolume;
  return r.volume;
}

bool sameLoadedFields(const instrument& a, const instrument& b) {
  return a.sound == b.sound && (!a.sound || a.soundOffset == b.soundOffset) && a.key == b.key &&
         a.fasterKey == b.fasterKey && a.slowerKey == b.slowerKey && a.stepSize == b.stepSize &&
         a.volume == b.volume && a.pan == b.pan && a.chokeGroup == b.chokeGroup &&
         a.accentKey == b.accentKey && a.ghostKey == b.ghostKey && a.accentVolume == b.accentVolume &&
         a.ghostVolume == b.ghostVolume && a.humanize == b.humanize;
}

// An auto-play instrument that its key started in this pass, period positive.
// Its next beat moves to the first point of its grid at or after now, which
// sounds at once only when it falls on now; a beat still ahead stays put.
std::string checkStart(const instrument& b, const instrument& a, int now, const Sound* sounds,
                       ExpectedPlays& plays) {
  int64_t period = a.autoPlayFreq;
  int64_t lag = msAfter(now, b.oldClock);
  if (lag <= 0) {
    int expected = lag == 0 ? clockPlus(b.oldClock, period) : b.oldClock;
    if (a.oldClock != expected) return "starting moved a beat that was not overdue";
    if (lag == 0) plays.add(b, sounds, true);
    return "";
  }
  // The first grid point from now lies less than a period ahead; when it
  // falls on now it sounds and the beat moves on by one period.
  int64_t ahead = msAfter(a.oldClock, now);
  if (ahead <= 0 || ahead > period) return "starting did not move its beat to within a period from now";
  bool onNow = ahead == period;
  if ((lag + (onNow ? 0 : ahead)) % period != 0) return "starting moved its beat off its grid";
  if (onNow) plays.add(b, sounds, true);
  return "";
}

// One auto-play instrument across a pass: before and a after.
std::string checkAutoPlay(const instrument& before, const instrument& a, const int* keys, int now,
                          const Sound* sounds, ExpectedPlays& plays) {
  const instrument b = settled(before, now);
  if (a.autoPlayFreq == 0) return "its period became 0";
  if (b.autoPlayFreq > 0 && a.autoPlayFreq < 0) return "its positive period became negative";
  int64_t change = static_cast<int64_t>(a.autoPlayFreq) - b.autoPlayFreq;
  if (change != 0 && !pressed(keys, b.fasterKey) && !pressed(keys, b.slowerKey)) {
    return "its period changed with neither the faster nor the slower key pressed";
  }
  if (change != 0 && change != b.stepSize && change != -static_cast<int64_t>(b.stepSize)) {
    return "its period changed by other than its step";
  }
  bool toggled = pressed(keys, b.key);
  if (a.autoPlayActive != (b.autoPlayActive != toggled)) {
    return "its key did not start or stop it, or another did";
  }
  if (!a.autoPlayActive) {
    if (a.oldClock != b.oldClock) return "its next beat moved while it was stopped";
    return "";
  }
  // A period that is not positive (only a kit can give one) keeps it silent.
  if (a.autoPlayFreq < 0) {
    if (!toggled && a.oldClock != b.oldClock) return "its next beat moved with a negative period";
    return "";
  }
  if (toggled) return checkStart(b, a, now, sounds, plays);
  if (msAfter(now, b.oldClock) >= 0) {
    if (a.oldClock != clockPlus(b.oldClock, a.autoPlayFreq)) {
      return "a due beat did not move the next beat on by one period";
    }
    plays.add(b, sounds, true);
  } else if (a.oldClock != b.oldClock) {
    return "its next beat moved before it was due";
  }
  return "";
}

// Every play of the pass came from an instrument that could make it, with
// that instrument's volume and pan, and none that had to sound was missed.
std::string checkPlays(const ExpectedPlays& plays) {
  int made[SOUNDS] = {};
  for (const PlayedSample& p : playedSamples) {
    if (p.slot < 0 || p.slot >= SOUNDS) return "a play of a sample outside the bank";
    if (p.loop != 0) return "a looped play";
    if (!plays.mayPlay(p)) {
      return "slot " + std::to_string(p.slot) + " played with volume " + std::to_string(p.vol) + ", pitch " +
             std::to_string(p.freq) + " and pan " + std::to_string(p.pan) +
             ", of no instrument that may play it";
    }
    ++made[p.slot];
  }
  for (int slot = 0; slot < SOUNDS; ++slot) {
    if (made[slot] < plays.must[slot] || made[slot] > plays.must[slot] + plays.may[slot]) {
      return "slot " + std::to_string(slot) + " played " + std::to_string(made[slot]) + " times, expected " +
             std::to_string(plays.must[slot]) + " to " + std::to_string(plays.must[slot] + plays.may[slot]);
    }
  }
  return "";
}

}  // namespace

std::string checkPass(const std::vector<instrument>& before, const instrument* after, const int* keys,
                      const int* held, int now, const Sound* sounds,
                      std::vector<ExpectedPlays::Candidate>& candidates) {
  ExpectedPlays plays(candidates);
  for (size_t i = 0; i < before.size(); ++i) {
    const instrument& b = before[i];
    const instrument& a = after[i];
    int index = static_cast<int>(i);
    if (!sameLoadedFields(a, b)) return describe(index, "playback changed a field it only reads");
    if (b.autoPlayFreq != 0) {
      std::string failure = checkAutoPlay(b, a, keys, now, sounds, plays);
      if (!failure.empty()) return describe(index, failure);
    } else if (a.autoPlayFreq != 0 || a.oldClock != b.oldClock || a.autoPlayActive != b.autoPlayActive) {
      return describe(index, "a manual instrument's auto-play fields changed");
    } else if (pressed(keys, b.key)) {
      plays.add(b, sounds, true, pressVolume(b, held));
    }
  }
  return checkPlays(plays);
}

bool among(const std::vector<int>& groups, int group) {
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// A fade reaches only a voice that an instrument of a group hit in this pass
// may have started, and only a faded voice is let go.
std::string checkChokes(const std::vector<ExpectedPlays::Candidate>& candidates, VoiceOwners& owners) {
  std::vector<int> hitGroups;
  for (const PlayedSample& p : playedSamples) {
    for (const ExpectedPlays::Candidate& c : candidates) {
      if (c.group != 0 && c.made(p) && !among(hitGroups, c.group)) hitGroups.push_back(c.group);
    }
  }
  size_t play = 0, call = 0;
  while (play < playedSamples.size() || call < voiceCalls.size()) {
    if (call == voiceCalls.size() ||
        (play < playedSamples.size() && playedSamples[play].order < voiceCalls[call].order)) {
      const PlayedSample& p = playedSamples[play++];
      std::vector<int>& groups = owners.groups[p.voice];
      groups.clear();
      for (const ExpectedPlays::Candidate& c : candidates) {
        if (c.made(p) && !among(groups, c.group)) groups.push_back(c.group);
      }
      owners.faded[p.voice] = false;
      continue;
    }
    const VoiceCall& v = voiceCalls[call++];
    if (v.voice < 0 || v.voice >= FAKE_VOICES) return "a voice call on a voice never started";
    if (v.kind == VoiceCall::STOP) {
      if (!owners.faded[v.voice]) return "voice " + std::to_string(v.voice) + " stopped without a fade";
      continue;
    }
    if (v.time != CHOKE_FADE_MS || v.endVolume != 0) return "a fade other than to 0 in CHOKE_FADE_MS";
    const std::vector<int>& groups = owners.groups[v.voice];
    if (!std::any_of(hitGroups.begin(), hitGroups.end(), [&groups](int g) { return among(groups, g); })) {
      return "a choke faded voice " + std::to_string(v.voice) +
             ", started outside every group hit in the pass";
    }
    owners.faded[v.voice] = true;
  }
  return "";
}
