/*
 * Checks how loadDrumkit turns a kit's text into instrument records: which section feeds which
 * record, what each entry gives when absent, malformed or out of range, and when the first beat
 * falls due. Nearly all tests go through the fixture's load, which writes the text to a file,
 * loads it, copies the records and frees the loader's array. The load time isn't known exactly, so
 * load also reads the clock just before and just after, and the tests on times accept the range
 * between the two.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Sound.h"
#include "drumkit.h"

namespace {

// The key code a record gets when its key entry is absent. An entry that is there but names no key
// gives 0 instead, and the tests keep the two apart.
const int ESC = 59;
const int KEY_CODE_A = 1;

// Keeps the result of the latest load; a further load in the same test replaces it. The copied
// records point into sounds, so that array has to live as long as they are looked at.
class LoadDrumkitTest : public ::testing::Test {
 protected:
  // CTest runs the cases as parallel processes: each needs a file of its own.
  void SetUp() override {
    path = ::testing::TempDir() + "kit_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
           "_" + std::to_string(getpid()) + ".ini";
  }
  void TearDown() override { std::remove(path.c_str()); }

  // Loads the kit text, keeping a copy of the records and the clock readings
  // that bracket the load.
  void load(const std::string& text) {
    // The stream closes at the end of this statement, before the loader reads the file. Binary
    // mode keeps the "\r" of the carriage return case and the bare "\n" of the others as written.
    std::ofstream(path, std::ios::binary) << text;
    before = millisecondClock();
    instrument* instr = loadDrumkit(path, count, sounds);
    after = millisecondClock();
    loaded = instr != nullptr;
    // A null result can come with a count other than 0, as "instruments=-5" gives -5, so the count
    // is used only when there is an array. Otherwise the range is empty and the records are
    // cleared.
    records.assign(instr, instr + (instr ? count : 0));
    // The copies stay usable after this, since their sound pointers lead into the fixture's array
    // and not into the freed one.
    delete[] instr;
  }

  // Turns the sound pointer back into its index: a record pointing at &sounds[29] gives 29. A
  // record without a sound gives -1, which is no valid slot.
  int slotOf(const instrument& r) { return r.sound ? static_cast<int>(r.sound - sounds) : -1; }

  std::string path;
  Sound sounds[SOUNDS];
  // A value that no test expects, so a load that left the count unset would be noticed.
  int count = -12345;
  bool loaded = false;
  std::vector<instrument> records;
  int before = 0;
  int after = 0;
};

// instrument2 comes first in the file, yet its SNARE1 (slot 38) must land in records[1] and KICK1
// (slot 29) in records[0].
TEST_F(LoadDrumkitTest, RecordsFollowTheCategoryNumbersNotTheFileOrder) {
  load("instruments=2\n[instrument2]\nsound=SNARE1\n[instrument1]\nsound=KICK1\n");
  ASSERT_EQ(count, 2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(slotOf(records[0]), 29);
  EXPECT_EQ(records[0].soundOffset, 29);
  EXPECT_EQ(slotOf(records[1]), 38);
}

// Three instruments are declared but only two have sections. The third turns to the entries before
// the first section, which hold nothing but the count, so each of its fields shows its default.
// With no start delay its first beat is due at the load time itself.
TEST_F(LoadDrumkitTest, AnInstrumentWithoutACategoryGetsTheDefaults) {
  load("instruments=3\n[instrument1]\nsound=KICK1\n[instrument2]\nsound=KICK2\n");
  ASSERT_EQ(records.size(), 3u);
  const instrument& r = records[2];
  EXPECT_EQ(r.sound, nullptr);
  EXPECT_EQ(r.key, ESC);
  EXPECT_EQ(r.fasterKey, ESC);
  EXPECT_EQ(r.slowerKey, ESC);
  EXPECT_EQ(r.autoPlayFreq, 0);
  EXPECT_EQ(r.stepSize, 0);
  EXPECT_EQ(r.volume, 255);
  EXPECT_EQ(r.pan, 127);
  EXPECT_TRUE(r.autoPlayActive);
  EXPECT_GE(r.oldClock, before);
  EXPECT_LE(r.oldClock, after);
}

// The fallback works by section, not by entry: instrument1 has a section without key=, so it gets
// Esc and not the global Q. Only instrument2, with no section at all, takes the global sound, key
// and volume.
TEST_F(LoadDrumkitTest, AMissingCategoryReadsTheGlobalEntries) {
  load("instruments=2\nsound=COWBELL\nkey=Q\nvolume=12\n[instrument1]\nsound=KICK1\n");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(slotOf(records[0]), 29);
  EXPECT_EQ(records[0].key, ESC);
  EXPECT_EQ(slotOf(records[1]), 12);
  EXPECT_EQ(records[1].key, 17);
  EXPECT_EQ(records[1].volume, 12);
}

// The global entries are read once for all instruments without a category;
// those with a category of their own still read only that one.
TEST_F(LoadDrumkitTest, EveryInstrumentWithoutACategoryReadsTheSameGlobalEntries) {
  load(
      "instruments=5\nsound=COWBELL\nkey=Q\nauto=40\nstartauto=7\nautoactive=false\nfasterkey=W\n"
      "slowerkey=E\nstepsize=3\nvolume=12\npan=200\n"
      "[instrument2]\nsound=KICK1\nkey=K\n[instrument4]\nvolume=99\n");
  ASSERT_EQ(records.size(), 5u);
  // Instruments 1, 3 and 5 have no section of their own; these are their indexes, one lower.
  for (int i : {0, 2, 4}) {
    const instrument& r = records[i];
    EXPECT_EQ(slotOf(r), 12) << i;
    EXPECT_EQ(r.soundOffset, 12) << i;
    EXPECT_EQ(r.key, 17) << i;
    EXPECT_EQ(r.fasterKey, 23) << i;
    EXPECT_EQ(r.slowerKey, 5) << i;
    EXPECT_EQ(r.autoPlayFreq, 40) << i;
    EXPECT_EQ(r.stepSize, 3) << i;
    EXPECT_EQ(r.volume, 12) << i;
    EXPECT_EQ(r.pan, 200) << i;
    EXPECT_FALSE(r.autoPlayActive) << i;
    EXPECT_EQ(r.oldClock, records[0].oldClock) << i;
  }
  // startauto=7 is added to a clock reading taken somewhere between before and after, so both
  // bounds move by 7.
  EXPECT_GE(records[0].oldClock, before + 7);
  EXPECT_LE(records[0].oldClock, after + 7);
  EXPECT_EQ(slotOf(records[1]), 29);
  EXPECT_EQ(records[1].key, 11);
  EXPECT_EQ(records[1].volume, 255);
  // instrument4 sets only its volume. Its other fields must show the defaults, although the global
  // entries offer a sound, a key and a period.
  EXPECT_EQ(slotOf(records[3]), -1);
  EXPECT_EQ(records[3].key, ESC);
  EXPECT_EQ(records[3].autoPlayFreq, 0);
  EXPECT_EQ(records[3].volume, 99);
}

// Indexes into the values array of EntryValues. A new field needs its place at the same position
// in both, or cases would compare the wrong member.
enum Field { SLOT, KEY, FASTER, SLOWER, STEP, PERIOD, VOLUME, PAN, ACTIVE, ACCENT, GHOST, HUMANIZE, CHOKE };

// An empty entries text leaves the section empty and so tests the default. Several entries are
// joined by "\n".
struct FieldCase {
  const char* entries;  // the lines of [instrument1]
  Field field;
  int expected;
};

// Names are matched exactly, case and trailing blanks included, while autoactive ignores case.
// Numbers skip leading blanks and stop at the first other character: "100abc" gives 100, "abc" the
// default, and so does a number too large for an int. Accent, ghost and humanize values are then
// cut to their ranges, so 300 becomes 255. The default ghost volume is a third of the volume, cut
// the same way: 200 gives 66, 1000 gives 333 and so 255, -30 gives -10 and so 0.
TEST_F(LoadDrumkitTest, EntryValues) {
  const FieldCase cases[] = {
      {"sound=KICK1", SLOT, 29},
      {"sound=KICK5", SLOT, 63},
      {"sound=AGOGOHI", SLOT, 0},
      {"sound=kick1", SLOT, -1},
      {"sound=KICK1 ", SLOT, -1},
      {"sound=KICK1 ; loud", SLOT, -1},
      {"sound=", SLOT, -1},
      {"sound=KICK1\r", SLOT, 29},
      {"key=A", KEY, KEY_CODE_A},
      {"", KEY, ESC},
      {"key=", KEY, 0},
      {"key=A ", KEY, 0},
      {"key=a", KEY, 0},
      {"key=Numpad 0", KEY, 37},
      {"key=\\", KEY, 70},
      {"fasterkey=Up", FASTER, 84},
      {"fasterkey=", FASTER, 0},
      {"", FASTER, ESC},
      {"slowerkey=Down", SLOWER, 85},
      {"", SLOWER, ESC},
      {"stepsize=25", STEP, 25},
      {"stepsize=-25", STEP, -25},
      {"", STEP, 0},
      {"auto=250", PERIOD, 250},
      {"auto=-250", PERIOD, -250},
      {"auto=x", PERIOD, 0},
      {"volume=abc", VOLUME, 255},
      {"volume=100abc", VOLUME, 100},
      {"volume=", VOLUME, 255},
      {"volume=  7", VOLUME, 7},
      {"volume=99999999999", VOLUME, 255},
      {"pan=0", PAN, 0},
      {"", PAN, 127},
      {"autoactive=TRUE", ACTIVE, 1},
      {"autoactive=no", ACTIVE, 1},
      {"autoactive=0", ACTIVE, 0},
      {"autoactive=false", ACTIVE, 0},
      {"autoactive=false ", ACTIVE, 1},
      {"autoactive=1", ACTIVE, 1},
      {"Volume=3", VOLUME, 255},
      {"volume=3\nvolume=4", VOLUME, 3},
      {"", ACCENT, 255},
      {"accentvolume=200", ACCENT, 200},
      {"accentvolume=200 loud", ACCENT, 200},
      {"accentvolume=loud", ACCENT, 255},
      {"accentvolume=300", ACCENT, 255},
      {"accentvolume=-3", ACCENT, 0},
      {"accentvolume=99999999999", ACCENT, 255},
      // The ghost note's default follows the volume, wherever it stands.
      {"", GHOST, 85},
      {"volume=200", GHOST, 66},
      {"ghostvolume=40\nvolume=200", GHOST, 40},
      {"volume=1000", GHOST, 255},
      {"volume=-30", GHOST, 0},
      {"ghostvolume=soft\nvolume=90", GHOST, 30},
      {"ghostvolume=256", GHOST, 255},
      {"ghostvolume=-1", GHOST, 0},
      {"", HUMANIZE, 0},
      {"humanize=15", HUMANIZE, 15},
      {"humanize= 15%", HUMANIZE, 15},
      {"humanize=101", HUMANIZE, 100},
      {"humanize=-4", HUMANIZE, 0},
      {"humanize=lots", HUMANIZE, 0},
      {"", CHOKE, 0},
      {"choke=", CHOKE, 0},
      {"choke=hats", CHOKE, 1},
  };
  for (const FieldCase& c : cases) {
    load(std::string("instruments=1\n[instrument1]\n") + c.entries + "\n");
    // Ends the test if there is no record, as records[0] is read next.
    ASSERT_EQ(records.size(), 1u) << c.entries;
    const instrument& r = records[0];
    // The order must follow Field. The boolean is turned into 1 or 0 so that one table of ints
    // serves all fields.
    const int values[] = {slotOf(r),      r.key,         r.fasterKey,
                          r.slowerKey,    r.stepSize,    r.autoPlayFreq,
                          r.volume,       r.pan,         r.autoPlayActive ? 1 : 0,
                          r.accentVolume, r.ghostVolume, r.humanize,
                          r.chokeGroup};
    EXPECT_EQ(values[c.field], c.expected) << "entries \"" << c.entries << "\"";
  }
}

// Groups are told apart by their names, compared exactly as every text
// entry is; the name itself is not kept.
TEST_F(LoadDrumkitTest, ChokeGroupsAreNumberedByNameInOrderOfAppearance) {
  // "hats" is 1, "toms" 2, no entry 0, and "hats" again 1. The trailing blank and the capital make
  // two more names, 3 and 4.
  load(
      "instruments=6\n[instrument1]\nchoke=hats\n[instrument2]\nchoke=toms\n[instrument3]\n"
      "[instrument4]\nchoke=hats\n[instrument5]\nchoke=hats \n[instrument6]\nchoke=Hats\n");
  ASSERT_EQ(records.size(), 6u);
  const int expected[] = {1, 2, 0, 1, 3, 4};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(records[i].chokeGroup, expected[i]) << "instrument" << i + 1;
}

// Here 0 stands for no such key, whether the entry is absent or its name is unknown; unlike the
// key entry, these don't default to Esc.
struct ModifierCase {
  const char* global;  // the lines before the first header
  int accentKey;
  int ghostKey;
};

// The accent and ghost keys are global entries, given to every instrument;
// inside a category they are no such entries.
TEST_F(LoadDrumkitTest, AccentAndGhostKeys) {
  const int LSHIFT = 115, LCONTROL = 117;
  const ModifierCase cases[] = {
      {"", 0, 0},
      {"accentkey=Left Shift\nghostkey=Left Ctrl\n", LSHIFT, LCONTROL},
      {"accentkey=Left Shift \n", 0, 0},
      {"accentkey=Shift\nghostkey=\n", 0, 0},
      {"ghostkey=A\n", 0, KEY_CODE_A},
  };
  for (const ModifierCase& c : cases) {
    // instrument1 tries to set its own accent key in each case. B's code must not turn up in
    // either record, and both records must carry the same global keys.
    load(std::string("instruments=2\n") + c.global + "[instrument1]\naccentkey=B\n[instrument2]\n");
    ASSERT_EQ(records.size(), 2u) << c.global;
    for (const instrument& r : records) {
      EXPECT_EQ(r.accentKey, c.accentKey) << c.global;
      EXPECT_EQ(r.ghostKey, c.ghostKey) << c.global;
    }
  }
}

// The count that the loader reports and whether it returns an array are checked apart, since a
// negative count is reported as it stands but comes without one.
struct CountCase {
  const char* kit;
  int expectedCount;
  bool expectArray;
};

// 99999999999 doesn't fit an int and falls back to 0, so no array comes back, whereas 2147483647
// still fits and is cut to MAX_INSTRUMENTS. A count inside a section such as [drums] doesn't
// count.
TEST_F(LoadDrumkitTest, InstrumentCounts) {
  const CountCase cases[] = {
      {"instruments=1\n", 1, true},
      {"instruments=0\n", 0, false},
      {"instruments=-5\n", -5, false},
      {"name=empty kit\n", 0, false},
      {"", 0, false},
      {"[drums]\ninstruments=2\n", 0, false},
      {"instruments = 2 drums\n", 2, true},
      {"instruments=99999999999\n", 0, false},
      // Counts beyond the limit are cut to it.
      {"instruments=100000\n", MAX_INSTRUMENTS, true},
      {"instruments=2147483647\n", MAX_INSTRUMENTS, true},
  };
  for (const CountCase& c : cases) {
    load(c.kit);
    EXPECT_EQ(count, c.expectedCount) << c.kit;
    EXPECT_EQ(loaded, c.expectArray) << c.kit;
    // For -5 the expected size must be 0; the cast alone would turn it into a huge number.
    EXPECT_EQ(records.size(), static_cast<size_t>(c.expectArray ? c.expectedCount : 0)) << c.kit;
  }
}

// Calls the loader directly, because load would create the file first. The count must change from
// its odd start value to 0.
TEST_F(LoadDrumkitTest, AMissingFileGivesNoInstruments) {
  instrument* instr = loadDrumkit(path + ".missing", count, sounds);
  EXPECT_EQ(instr, nullptr);
  EXPECT_EQ(count, 0);
}

TEST_F(LoadDrumkitTest, StartDelayCountsFromTheLoadTime) {
  load("instruments=2\n[instrument1]\nauto=100\nstartauto=500\n[instrument2]\nauto=100\nstartauto=500\n");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_GE(records[0].oldClock, before + 500);
  EXPECT_LE(records[0].oldClock, after + 500);
  // One clock reading serves the whole kit.
  EXPECT_EQ(records[0].oldClock, records[1].oldClock);
}

// A start delay before the load time starts on the grid's first beat at or
// after the load time, instead of playing every overdue beat.
TEST_F(LoadDrumkitTest, ANegativeStartDelayStartsOnTheGridFromNow) {
  // With a period of 100 the grid from -250 runs -250, -150, -50, 50, so the first beat at or
  // after the load time lies 50 ms past it.
  load("instruments=1\n[instrument1]\nauto=100\nstartauto=-250\n");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_GE(records[0].oldClock, before);
  EXPECT_LE(records[0].oldClock, after + 100);
  // Still on the grid through load time - 250.
  int offsetFromLoad = records[0].oldClock - before;
  // The loader's clock reading may be up to drift ms later than before, so the first beat is 50 to
  // 50 + drift ms after before. Taking off 50 and reducing by the period must leave at most drift;
  // adding 100 before the second % keeps a negative remainder from passing.
  int drift = after - before;
  EXPECT_TRUE(((offsetFromLoad - 50) % 100 + 100) % 100 <= drift) << records[0].oldClock << " " << before;

  // The lowest int as a delay: the next grid point is 2147483700 ms on from it, 52 ms after the
  // load time, so the same bounds hold.
  load("instruments=1\n[instrument1]\nauto=100\nstartauto=-2147483648\n");
  EXPECT_GE(records[0].oldClock, before);
  EXPECT_LE(records[0].oldClock, after + 100);
}

// The longest start delay puts the first beat INT_MAX ms after the load
// time, past the clock's wrap from INT_MAX to INT_MIN once the load time is
// above 0.
TEST_F(LoadDrumkitTest, TheLongestStartDelayCountsFromTheLoadTime) {
  load("instruments=1\n[instrument1]\nauto=100\nstartauto=2147483647\n");
  ASSERT_EQ(records.size(), 1u);
  // The number of values an int can take, which is how far the clock jumps back when it wraps.
  const int64_t range = int64_t{1} << 32;
  // Measures the distance in 64 bits and brings it into 0..2^32 - 1, wrapped or not. Loaded at
  // 1000, the first beat reads -2147482649; the difference of -2147483649 plus 2^32 gives INT_MAX
  // again.
  int64_t ahead = ((int64_t{records[0].oldClock} - before) % range + range) % range;
  EXPECT_GE(ahead, INT_MAX) << records[0].oldClock << " loaded at " << before;
  // Widened before adding, since INT_MAX plus the time the load took would overflow an int.
  EXPECT_LE(ahead, int64_t{INT_MAX} + (after - before)) << records[0].oldClock << " loaded at " << before;
}

}  // namespace
