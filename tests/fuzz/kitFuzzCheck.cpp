#include "kitFuzzCheck.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <vector>

#include "drumkit.h"
#include "fakeSamples.h"
#include "iniReader.h"
#include "keyStatesClass.h"

// A comment line to the INI reader, so a kit keeps its meaning with the
// script cut off or left on.
const char KIT_SCRIPT_MARKER[] = "\n;play\n";

namespace {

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

// What the loader promises whatever the kit says: the count the kit gives
// (cut to MAX_INSTRUMENTS), an array exactly when that count is positive,
// sounds inside the bank, key codes from the table, and a first beat due
// neither before the kit was loaded nor more than the longest start delay,
// INT_MAX ms, after it.
std::string checkLoadedKit(const instrument* instr, int count, const std::string& kitPath,
                           const Sound* sounds, int clockBefore, int clockAfter) {
  iniReader kit;
  kit.load(kitPath);
  int expected = std::min(kit.getIValue("instruments", 0), MAX_INSTRUMENTS);
  if (count != expected) {
    return "the count is " + std::to_string(count) + ", the kit says " + std::to_string(expected);
  }
  if ((instr == nullptr) != (count <= 0)) {
    return instr ? "an array with a count of " + std::to_string(count)
                 : "no array with a positive count of " + std::to_string(count);
  }
  for (int i = 0; i < count; ++i) {
    const instrument& r = instr[i];
    if (r.sound && (r.sound < sounds || r.sound >= sounds + SOUNDS))
      return describe(i, "sound outside the bank");
    if (r.sound && r.soundOffset != slotOf(r, sounds)) return describe(i, "soundOffset is not its slot");
    if (!isKeyCode(r.key) || !isKeyCode(r.fasterKey) || !isKeyCode(r.slowerKey)) {
      return describe(i, "a key code outside 0-126");
    }
    int64_t ahead = modClock(int64_t{r.oldClock} - clockBefore);
    if (ahead > INT_MAX + modClock(int64_t{clockAfter} - clockBefore)) {
      return describe(i, "first beat due before the kit was loaded or beyond its longest start delay");
    }
    if (r.accentVolume < 0 || r.accentVolume > 255 || r.ghostVolume < 0 || r.ghostVolume > 255) {
      return describe(i, "an accent or ghost volume outside 0-255");
    }
    if (r.humanize < 0 || r.humanize > 100) return describe(i, "a humanize outside 0-100");
    if (r.chokeGroup < 0) return describe(i, "a negative choke group");
    if (!isKeyCode(r.accentKey) || !isKeyCode(r.ghostKey)) return describe(i, "a modifier key outside 0-126");
    if (r.accentKey != instr[0].accentKey || r.ghostKey != instr[0].ghostKey) {
      return describe(i, "modifier keys other than the kit's");
    }
  }
  return "";
}

int heldTo255(int64_t value) { return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(255, value))); }

// What a hit of r at the given volume may be played with: that volume at the
// sample's own pitch, or with humanize h anything within +-h % of it (held to
// 0..255) and within +-h cents of 1000.
struct HitRange {
  int lowVolume, highVolume, lowFreq, highFreq;
};

HitRange hitRange(const instrument& r, int volume) {
  if (r.humanize <= 0) return {volume, volume, 1000, 1000};
  int64_t spread = std::llabs(static_cast<int64_t>(volume)) * r.humanize / 100;
  return {heldTo255(volume - spread), heldTo255(volume + spread),
          static_cast<int>(std::ceil(1000 * std::pow(2.0, -r.humanize / 1200.0))),
          static_cast<int>(std::floor(1000 * std::pow(2.0, r.humanize / 1200.0)))};
}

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

  void add(const instrument& r, const Sound* sounds, bool certain, int volume) {
    int slot = slotOf(r, sounds);
    if (slot < 0) return;
    ++(certain ? must : may)[slot];
    candidates.push_back({slot, hitRange(r, volume), r.pan, r.chokeGroup});
  }
  void add(const instrument& r, const Sound* sounds, bool certain) { add(r, sounds, certain, r.volume); }

  bool mayPlay(const PlayedSample& p) const {
    return std::any_of(candidates.begin(), candidates.end(), [&p](const Candidate& c) { return c.made(p); });
  }
};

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

// What the stand-in mixer's voices hold, as far as the checks can tell: the
// choke groups of the instruments that may have started each one, and
// whether a choke faded it.
struct VoiceOwners {
  std::vector<int> groups[FAKE_VOICES];
  bool faded[FAKE_VOICES] = {};
};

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

// Instrument records processed per input: big kits, there to test the
// loader, get fewer passes, so that every input runs in about the same time.
const int INSTRUMENT_PASSES = 64 * 1024;

int passLimitFor(int count) {
  return count <= 0 ? MAX_KIT_PASSES : std::min(MAX_KIT_PASSES, INSTRUMENT_PASSES / count);
}

// Runs passes on the loaded kit as the script says and checks each one.
class Player {
 public:
  Player(instrument* instr, int count, Sound* sounds, int start)
      : instr(instr),
        count(count),
        sounds(sounds),
        clock(static_cast<uint32_t>(start)),
        keys(),
        held(),
        passLimit(passLimitFor(count)) {}

  bool done() const { return passes >= passLimit || !failure.empty(); }
  const std::string& result() const { return failure; }

  void press(int code) { keys[code] = 1; }
  // Code 0 belongs to no key, so the key snapshot never holds it.
  void pressAnyKey(uint8_t value) { press(1 + value % (KEY_CODES - 1)); }
  void pressInstrumentKey(uint8_t index, uint8_t which) {
    if (count <= 0) return;
    const instrument& r = instr[index % count];
    int code = which % 3 == 0 ? r.key : which % 3 == 1 ? r.fasterKey : r.slowerKey;
    if (code > 0 && code < KEY_CODES) press(code);
  }

  // Holds the kit's accent key (bit 0) and ghost key (bit 1) from now on.
  void holdModifiers(uint8_t which) {
    std::fill(held, held + KEY_CODES, 0);
    if (count <= 0) return;
    if (which & 1) held[instr[0].accentKey] = 1;
    if (which & 2) held[instr[0].ghostKey] = 1;
  }

  void passAfter(int64_t elapsed) {
    clock += static_cast<uint32_t>(elapsed);
    pass();
  }
  void passAt(uint32_t time) {
    clock = time;
    pass();
  }

 private:
  void pass() {
    if (done()) return;
    ++passes;
    // The main loop plays only a kit that has an array.
    if (instr) {
      int now = clockPlus(0, clock);
      before.assign(instr, instr + count);
      playedSamples.clear();
      voiceCalls.clear();
      processInstruments(instr, count, keys, now, held);
      failure = checkPass(before, instr, keys, held, now, sounds, candidates);
      if (failure.empty()) failure = checkChokes(candidates, owners);
      if (!failure.empty())
        failure = "pass " + std::to_string(passes) + " at " + std::to_string(now) + ", " + failure;
    }
    std::fill(keys, keys + KEY_CODES, 0);
  }

  instrument* instr;
  int count;
  Sound* sounds;
  uint32_t clock;  // wraps round, so the clock may take any int value
  int keys[KEY_CODES];
  int held[KEY_CODES];  // code 0, no key, is held when a kit has no modifier: never looked at
  int passLimit;
  int passes = 0;
  std::string failure;
  // Reused from pass to pass.
  std::vector<instrument> before;
  std::vector<ExpectedPlays::Candidate> candidates;
  VoiceOwners owners;
};

class ScriptBytes {
 public:
  explicit ScriptBytes(const std::string& bytes) : bytes(bytes) {}
  bool has(size_t n) const { return bytes.size() - at >= n; }
  uint8_t next() { return static_cast<uint8_t>(bytes[at++]); }

 private:
  const std::string& bytes;
  size_t at = 0;
};

void playScript(const std::string& script, Player& player) {
  ScriptBytes in(script);
  while (!player.done() && in.has(1)) {
    uint8_t command = in.next() & 7;
    if (command == 0 && in.has(1)) {
      player.passAfter(in.next());
    } else if (command == 1 && in.has(1)) {
      player.pressAnyKey(in.next());
    } else if (command == 2 && in.has(2)) {
      uint8_t index = in.next();
      player.pressInstrumentKey(index, in.next());
    } else if (command == 3 && in.has(2)) {
      uint16_t high = in.next();
      int16_t leap = static_cast<int16_t>(high << 8 | in.next());
      player.passAfter(static_cast<int64_t>(leap) * 1000);
    } else if (command == 4 && in.has(4)) {
      uint32_t time = 0;
      for (int shift = 0; shift < 32; shift += 8) time |= static_cast<uint32_t>(in.next()) << shift;
      player.passAt(time);
    } else if (command == 5 && in.has(1)) {
      for (int n = in.next(); n > 0; --n) player.passAfter(1);
    } else if (command == 7 && in.has(1)) {
      player.holdModifiers(in.next());
    } else if (command == 6) {
      player.passAfter(1);
    } else {
      return;  // a command cut short by the end of the input
    }
  }
}

const int FIXED_SCRIPT_PASSES = 300;

// Without a script: each pass presses one key of one instrument in turn, at
// irregular steps of the clock so that beats fall on and between passes.
void playFixedScript(Player& player) {
  for (int p = 0; p < FIXED_SCRIPT_PASSES && !player.done(); ++p) {
    player.pressInstrumentKey(static_cast<uint8_t>(p / 3), static_cast<uint8_t>(p));
    player.holdModifiers(static_cast<uint8_t>(p / 5));
    player.passAfter(1 + (p % 7) * 37);
  }
}

// Every warning is one line that names the kit file and a line of it.
std::string checkWarnings(const std::vector<std::string>& warnings, const std::string& kitPath) {
  for (const std::string& warning : warnings) {
    std::string head = kitPath + ":";
    size_t digits = warning.compare(0, head.size(), head) == 0 ? head.size() : std::string::npos;
    size_t colon = digits == std::string::npos ? digits : warning.find(": ", digits);
    bool numbered = colon != std::string::npos && colon > digits &&
                    warning.find_first_not_of("0123456789", digits) == colon && warning[digits] != '0';
    if (!numbered || warning.find('\n') != std::string::npos) return "a warning that is no FILE:LINE: line: " + warning;
  }
  return "";
}

}  // namespace

std::string checkKitBytes(const std::string& bytes, const std::string& kitPath, Sound* sounds) {
  size_t marker = bytes.find(KIT_SCRIPT_MARKER);
  bool scripted = marker != std::string::npos;
  std::string kitText = bytes.substr(0, marker);
  std::string script = scripted ? bytes.substr(marker + sizeof(KIT_SCRIPT_MARKER) - 1) : "";
  {
    std::ofstream kitFile(kitPath, std::ios::binary | std::ios::trunc);
    kitFile << kitText;
    if (!kitFile.flush()) return "cannot write the kit to " + kitPath;
  }

  int count = -12345;
  int clockBefore = millisecondClock();
  std::vector<std::string> warnings;
  instrument* instr = loadDrumkit(kitPath, count, sounds, &warnings);
  int clockAfter = millisecondClock();
  std::string failure = checkLoadedKit(instr, count, kitPath, sounds, clockBefore, clockAfter);
  if (failure.empty()) failure = checkWarnings(warnings, kitPath);
  if (failure.empty()) {
    Player player(instr, count, sounds, millisecondClock());
    if (scripted) {
      playScript(script, player);
    } else {
      playFixedScript(player);
    }
    failure = player.result();
  }
  delete[] instr;
  return failure;
}
