/*
 * Runs kit texts through loadDrumkit and compares the warnings it collects with the expected
 * lines, character for character and in order. The table's texts and the shipped kits take the
 * same path: warningsOf writes the text to a temporary file, loads it and hands back only the
 * warnings. The file's path is part of each warning, so the expected lines are completed with it
 * at run time. The last two tests need no file: they call nearestNames and warningSummary
 * directly.
 */
#include "kitWarnings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Sound.h"
#include "drumkit.h"

namespace {

struct BrokenKit {
  const char* what;
  const char* text;
  std::vector<std::string> warnings;  // after "FILE:"
};

// Each kit holds one fault, or none; the lines are what the user reads.
const BrokenKit BROKEN_KITS[] = {
    {"a clean kit", "instruments=1\n[instrument1]\nkey=K\nsound=KICK1\nvolume=200 ; loud\n", {}},
    {"a key name with a slip",
     "instruments=1\n[instrument1]\nkey=Spcae\nsound=KICK1\n",
     {"3: key \"Spcae\" is no key name (nearest: Space); it has no key (scanlark names the keys)"}},
    {"a sound name with a slip",
     "instruments=1\n[instrument1]\nkey=K\nsound=KIKC1\n",
     {"4: sound \"KIKC1\" is no sound name (nearest: KICK1, KICK2, KICK3); it plays nothing "
      "(batterlark --list-sounds lists them)"}},
    {"a comment after the sound",
     "instruments=1\n[instrument1]\nkey=K\nsound=TOMHI1 ; high tom\n",
     {"4: sound \"TOMHI1 ; high tom\" is no sound name (nearest: TOMHI1); a comment goes on a line of its "
      "own; "
      "it plays nothing (batterlark --list-sounds lists them)"}},
    {"a blank after the sound",
     "instruments=1\n[instrument1]\nkey=K\nsound=KICK1 \n",
     {"4: sound \"KICK1 \" is no sound name (nearest: KICK1); blanks around it are part of the value; it "
      "plays "
      "nothing (batterlark --list-sounds lists them)"}},
    {"an accent key by another name",
     "instruments=1\naccentkey=LShift\n[instrument1]\nkey=K\nsound=KICK1\n",
     {"2: accentkey \"LShift\" is no key name (nearest: Left, Left Shift); there are no accents (scanlark "
      "names "
      "the keys)"}},
    {"a section name in the wrong case",
     "instruments=1\n[Instrument1]\nkey=K\nsound=KICK1\n",
     {"1: instruments=1 but there is no [instrument1]; it takes the entries before the first section",
      "2: unknown section [Instrument1] (nearest: instrument1); not read"}},
    {"a section beyond the count",
     "instruments=1\n[instrument1]\nkey=K\nsound=KICK1\n[instrument2]\nkey=J\n",
     {"5: [instrument2] lies beyond instruments=1; not read"}},
    {"sections missing from the count",
     "instruments=4\n[instrument1]\nkey=K\nsound=KICK1\n",
     {"1: instruments=4 but there is no [instrument2] to [instrument4]; they take the entries before the "
      "first "
      "section"}},
    {"no count",
     "[instrument1]\nkey=K\nsound=KICK1\n",
     {"1: no instruments= before the first section; the kit has no instruments",
      "1: [instrument1] lies beyond instruments=0; not read"}},
    {"an instrument without a sound",
     "instruments=1\n[instrument1]\nkey=K\n",
     {"2: [instrument1] has no sound= or sample=; it plays nothing"}},
    {"an instrument without a key",
     "instruments=1\n[instrument1]\nsound=KICK1\n",
     {"2: [instrument1] has no key=; it is bound to Esc, which ends the program"}},
    {"a key bound twice",
     "instruments=2\n[instrument1]\nkey=K\nsound=KICK1\n[instrument2]\nkey=K\nsound=SNARE1\n",
     {"6: key K also plays instrument1; one press sounds both"}},
    {"auto-play sharing a key is a groove",
     "instruments=2\n[instrument1]\nkey=K\nsound=KICK1\nauto=500\n"
     "[instrument2]\nkey=K\nsound=SNARE1\nauto=500\n",
     {}},
    {"a volume that is no number",
     "instruments=1\n[instrument1]\nkey=K\nsound=KICK1\nvolume=loud\n",
     {"5: volume \"loud\" is not a number; 255 used"}},
    {"a number with a unit",
     "instruments=1\n[instrument1]\nkey=K\nsound=KICK1\nauto=500ms\n",
     {"5: auto \"500ms\" is not a number; read as 500"}},
    {"a volume above the scale",
     "instruments=1\n[instrument1]\nkey=K\nsound=KICK1\nvolume=1000\n",
     {"5: volume 1000 lies outside 0..255; kept, but above 255 it clips"}},
    {"a pan below the scale",
     "instruments=1\n[instrument1]\nkey=K\nsound=KICK1\npan=-5\n",
     {"5: pan -5 lies outside 0..255; kept"}},
    {"an unknown boolean",
     "instruments=1\n[instrument1]\nkey=K\nsound=KICK1\nauto=100\nautoactive=yes\n",
     {"6: autoactive \"yes\" is none of true, false, 1, 0; true used"}},
    {"an unknown entry",
     "instruments=1\n[instrument1]\nkey=K\nsound=KICK1\nvolme=200\n",
     {"5: unknown entry volme (nearest: volume); ignored"}},
    {"a repeated entry",
     "instruments=1\n[instrument1]\nkey=K\nsound=KICK1\nkey=J\n",
     {"5: key= is repeated; the one on line 3 counts"}},
    {"the count inside a section",
     "[instrument1]\ninstruments=1\nkey=K\nsound=KICK1\n",
     {"1: no instruments= before the first section; the kit has no instruments",
      "1: [instrument1] lies beyond instruments=0; not read"}},
    {"an instrument entry before the sections",
     "instruments=1\nvolume=100\n[instrument1]\nkey=K\nsound=KICK1\n",
     {"2: volume= belongs in an [instrumentN] section; ignored here"}},
    {"a repeated section",
     "instruments=1\n[instrument1]\nkey=K\nsound=KICK1\n[instrument1]\nkey=J\n",
     {"5: [instrument1] is repeated; only the one on line 2 is read"}},
};

// Holds one temporary file per test, which each call of warningsOf overwrites, so one test can
// load many kits in turn.
class KitWarningsTest : public ::testing::Test {
 protected:
  // The process id keeps tests that run as parallel processes off each other's file. Within one
  // process the tests run one after another and can share the name.
  void SetUp() override { path = ::testing::TempDir() + "warnings_" + std::to_string(getpid()) + ".ini"; }
  void TearDown() override { std::remove(path.c_str()); }

  // Gives the warnings of a single load. The list starts out empty on each call, so nothing
  // carries over from the kit before.
  kitWarnings warningsOf(const std::string& text) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before loadDrumkit opens it. Binary mode writes the line ends just as the text has
    // them.
    std::ofstream(path, std::ios::binary) << text;
    Sound sounds[SOUNDS];
    int count = 0;
    kitWarnings warnings;
    // The caller owns the returned array. It is null for a kit without instruments, such as the
    // one with no count, and delete[] accepts that. The records point into sounds, so they are
    // freed while that array still exists.
    delete[] loadDrumkit(path, count, sounds, &warnings);
    return warnings;
  }

  // Used both to open the file and to build the expected lines; the two must be the same string,
  // or each comparison fails on its prefix.
  std::string path;
};

// A mismatch is reported with the case's description and the loop goes on, so one run shows each
// kit that fails.
TEST_F(KitWarningsTest, EachFaultGivesItsLine) {
  for (const BrokenKit& kit : BROKEN_KITS) {
    std::vector<std::string> expected;
    // "3: key ..." becomes "<path>:3: key ...", the form in which the loader reports it.
    for (const std::string& line : kit.warnings) expected.push_back(path + ":" + line);
    EXPECT_EQ(warningsOf(kit.text), expected) << kit.what;
  }
}

// The shipped kits are what a new user copies: they must load clean.
TEST_F(KitWarningsTest, TheShippedKitsHaveNone) {
  // Each kit is copied through the temporary file, so a warning shown on failure carries that
  // file's path; the name added to the message tells which shipped kit it came from.
  for (const char* file : {"default.ini", "rock.ini", "latin.ini"}) {
    std::ifstream in(std::string(BATTERLARK_KITS_DIR) + "/" + file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that can't be opened reads as empty text. Stopping here names that file, where going
    // on would compare the warnings of an empty kit.
    ASSERT_FALSE(text.empty()) << file;
    EXPECT_EQ(warningsOf(text), kitWarnings()) << file;
  }
}

// The whole list is compared, so a suggestion too many fails as well: "LeftShift" must give "Left
// Shift" without "Right Shift", which also ends in the same word. Text with nothing close to it,
// and empty text, must give an empty list.
TEST(NearestNamesTest, FindsTheSlipsOfTyping) {
  const std::vector<std::string> names = {"Space", "Left Shift", "Right Shift", "KICK1", "Numpad 1"};
  struct Case {
    const char* text;
    std::vector<std::string> nearest;
  };
  const Case cases[] = {
      {"Spcae", {"Space"}},           // two letters swapped
      {"space", {"Space"}},           // case alone
      {"LeftShift", {"Left Shift"}},  // the blank left out
      {"kick 1", {"KICK1"}},          // case and a blank
      {"numpad1", {"Numpad 1"}},
      {"Xylophone", {}},  // nothing near: no guess
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(nearestNames(c.text, names), c.nearest) << c.text;
}

// One warning takes the singular, three the plural; the kit's name is repeated as given, so that
// the command can be typed as shown.
TEST(WarningSummaryTest, CountsAndNamesTheKit) {
  EXPECT_EQ(warningSummary(1, "my.ini"), "1 warning: run batterlark --check my.ini");
  EXPECT_EQ(warningSummary(3, "my.ini"), "3 warnings: run batterlark --check my.ini");
}

}  // namespace
