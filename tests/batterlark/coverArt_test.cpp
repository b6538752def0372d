#include "coverArt.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "Sound.h"
#include "keyStatesClass.h"

namespace {

// Drawing needs the library's bitmaps and font but no display.
class CoverArt : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, atexit), 0) << allegro_error;
  }
};

Sound anySlot;

instrument manual(int key) {
  instrument r{};
  r.sound = &anySlot;
  r.soundOffset = 29;
  r.key = key;
  return r;
}

instrument autoPlay(int key) {
  instrument r = manual(key);
  r.autoPlayFreq = 500;
  r.fasterKey = key;
  r.slowerKey = key;
  return r;
}

struct coverCase {
  const char* what;
  int manuals;
  int autoPlays;
  int hidden;
};

// The picture holds 26 lines of three columns below the title; every
// auto-play line takes one line from each column.
TEST_F(CoverArt, BindingsThatDoNotFitAreCounted) {
  const coverCase CASES[] = {
      {"no instruments", 0, 0, 0},
      {"a full picture", 78, 0, 0},
      {"one binding more", 79, 0, 1},
      {"one auto-play line", 78, 1, 3},
      {"auto-play lines filling the picture", 10, 40, 10},
  };
  set_color_depth(24);
  BITMAP* cover = create_bitmap(COVER_WIDTH, COVER_HEIGHT);
  ASSERT_NE(cover, nullptr);
  for (const coverCase& c : CASES) {
    std::vector<instrument> instr;
    for (int i = 0; i < c.manuals; ++i) instr.push_back(manual(1 + i % 26));
    for (int i = 0; i < c.autoPlays; ++i) instr.push_back(autoPlay(1 + i % 26));
    EXPECT_EQ(drawCover(cover, "kit", instr.data(), static_cast<int>(instr.size())), c.hidden) << c.what;
  }
  destroy_bitmap(cover);
}

// The keys for accents and ghost notes take a line at the foot, like an
// auto-play line.
TEST_F(CoverArt, ModifierKeysTakeALine) {
  const int LSHIFT = 115, LCONTROL = 117;
  const struct {
    int accentKey, ghostKey, hidden;
  } CASES[] = {{0, 0, 0}, {LSHIFT, 0, 3}, {0, LCONTROL, 3}, {LSHIFT, LCONTROL, 3}};
  set_color_depth(24);
  BITMAP* cover = create_bitmap(COVER_WIDTH, COVER_HEIGHT);
  ASSERT_NE(cover, nullptr);
  for (const auto& c : CASES) {
    std::vector<instrument> instr(78, manual(1));
    for (instrument& r : instr) {
      r.accentKey = c.accentKey;
      r.ghostKey = c.ghostKey;
    }
    EXPECT_EQ(drawCover(cover, "kit", instr.data(), static_cast<int>(instr.size())), c.hidden)
        << c.accentKey << " " << c.ghostKey;
  }
  destroy_bitmap(cover);
}

// Instruments without a slot are not on the picture; key codes outside the
// table show as no key instead of reading beyond it.
TEST_F(CoverArt, SilentInstrumentsAndStrangeKeys) {
  set_color_depth(24);
  BITMAP* cover = create_bitmap(COVER_WIDTH, COVER_HEIGHT);
  std::vector<instrument> instr(100, manual(-5));
  for (instrument& r : instr) r.sound = nullptr;
  instr.push_back(manual(KEY_CODES + 1000));
  instr.push_back(autoPlay(-1));
  EXPECT_EQ(drawCover(cover, "kit", instr.data(), static_cast<int>(instr.size())), 0);
  destroy_bitmap(cover);
}

// The window takes the desktop's depth: the title must show at each of the
// true-colour depths (an 8-bit desktop would need a palette of its own).
TEST_F(CoverArt, TitleShowsAtEveryDepth) {
  for (int depth : {15, 16, 24, 32}) {
    set_color_depth(depth);
    BITMAP* cover = create_bitmap(COVER_WIDTH, COVER_HEIGHT);
    ASSERT_NE(cover, nullptr) << depth;
    drawCover(cover, "", nullptr, 0);
    int background = getpixel(cover, COVER_WIDTH - 1, COVER_HEIGHT - 1);
    int lit = 0;
    for (int y = 2; y < 18; ++y) {
      for (int x = 2; x < 162; ++x) lit += getpixel(cover, x, y) != background;
    }
    EXPECT_GT(lit, 100) << "depth " << depth;
    destroy_bitmap(cover);
  }
}

}  // namespace
