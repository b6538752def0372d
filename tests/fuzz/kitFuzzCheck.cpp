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

#include "kitFuzzPasses.h"

namespace {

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
