#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

#include "Sound.h"
#include "drumkit.h"
#include "keyStatesClass.h"

namespace {

const int ESC = 59;

struct ShippedKit {
  const char* file;
  bool reachesEverySound;
  bool chokesTheOpenHat;
};

const ShippedKit SHIPPED_KITS[] = {
    {"default.ini", true, true},
    {"rock.ini", false, true},
    {"latin.ini", false, false},
};

const int HIHATCL = 25, HIHATOP = 26, HIHATPD = 27;

std::string kitPath(const char* file) { return std::string(BATTERLARK_KITS_DIR) + "/" + file; }

// Every instrument of a shipped kit must sound, and a key plays one manual
// instrument or drives auto-play, never both: a typo in a sound or key name
// would otherwise silently lose an instrument. Auto-play instruments may
// share keys to start and stop together as one groove.
TEST(ShippedKitsTest, EveryInstrumentSoundsOnItsOwnKeys) {
  for (const ShippedKit& kit : SHIPPED_KITS) {
    Sound sounds[SOUNDS];
    int count = 0;
    instrument* instr = loadDrumkit(kitPath(kit.file), count, sounds);
    ASSERT_NE(instr, nullptr) << kit.file;
    std::map<int, int> manualOwner;  // key code -> instrument number
    std::map<int, int> autoOwner;
    std::set<int> slots;
    for (int i = 0; i < count; ++i) {
      const instrument& r = instr[i];
      std::string where = std::string(kit.file) + " instrument" + std::to_string(i + 1);
      EXPECT_NE(r.sound, nullptr) << where;
      if (r.sound) slots.insert(r.soundOffset);
      EXPECT_TRUE(r.volume >= 0 && r.volume <= 255) << where;
      // An accent must stand out from a plain hit: by 3 dB at least.
      EXPECT_GE(20 * std::log10(static_cast<double>(r.accentVolume) / r.volume), 3.0) << where;
      EXPECT_TRUE(r.pan >= 0 && r.pan <= 255) << where;
      std::vector<int> keys = {r.key};
      if (r.autoPlayFreq != 0) {
        EXPECT_GT(r.autoPlayFreq, 0) << where;
        // Without tempo keys (both Esc, never seen by playback) the tempo is fixed.
        bool fixedTempo = r.fasterKey == ESC && r.slowerKey == ESC;
        if (!fixedTempo) {
          EXPECT_GT(r.stepSize, 0) << where;
          keys.push_back(r.fasterKey);
          keys.push_back(r.slowerKey);
        }
      }
      for (int code : keys) {
        EXPECT_NE(code, 0) << where << ": a key name that is no key";
        EXPECT_NE(code, ESC) << where << ": Esc ends the program";
        std::map<int, int>& own = r.autoPlayFreq != 0 ? autoOwner : manualOwner;
        std::map<int, int>& other = r.autoPlayFreq != 0 ? manualOwner : autoOwner;
        auto clash = other.find(code);
        if (clash != other.end()) {
          ADD_FAILURE() << where << ": " << keyNames[code] << " is also bound by instrument" << clash->second;
        }
        if (r.autoPlayFreq == 0 && own.count(code)) {
          ADD_FAILURE() << where << ": " << keyNames[code] << " also plays instrument" << own[code];
        }
        own.emplace(code, i + 1);
      }
    }
    if (kit.reachesEverySound) {
      EXPECT_EQ(slots.size(), static_cast<size_t>(SOUNDS)) << kit.file;
    }
    // The modifiers are real keys that play nothing themselves.
    const instrument& first = instr[0];
    for (int modifier : {first.accentKey, first.ghostKey}) {
      EXPECT_TRUE(modifier != 0 && modifier != ESC) << kit.file << ": modifier key " << modifier;
      EXPECT_FALSE(manualOwner.count(modifier) || autoOwner.count(modifier))
          << kit.file << ": the modifier " << keyNames[modifier] << " is bound";
    }
    EXPECT_NE(first.accentKey, first.ghostKey) << kit.file;
    // Every hat sound of a kit that chokes is in one group with the others.
    std::set<int> hatGroups;
    for (int i = 0; i < count; ++i) {
      const instrument& r = instr[i];
      if (r.soundOffset == HIHATCL || r.soundOffset == HIHATOP || r.soundOffset == HIHATPD) {
        hatGroups.insert(r.chokeGroup);
      }
      if (!kit.chokesTheOpenHat) {
        EXPECT_EQ(r.chokeGroup, 0) << kit.file << " instrument" << i + 1;
      }
    }
    if (kit.chokesTheOpenHat) {
      EXPECT_EQ(hatGroups.size(), 1u) << kit.file;
      EXPECT_NE(*hatGroups.begin(), 0) << kit.file;
    }
    delete[] instr;
  }
}

}  // namespace
