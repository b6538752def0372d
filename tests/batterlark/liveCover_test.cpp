#include "liveCover.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fakeSamples.h"
#include "keyStatesClass.h"

namespace {

const int KEY_CODE_D = 4;
const int KEY_CODE_F = 6;
const int KEY_CODE_TAB = 64;
const int KEY_CODE_UP = 84;
const int KEY_CODE_DOWN = 85;

TEST(GlowLevel, FullAtTheHitAndGoneAfterTheFade) {
  const struct {
    int since;
    int low, high;
  } CASES[] = {
      {-5, FULL_GLOW, FULL_GLOW},
      {0, FULL_GLOW, FULL_GLOW},
      {FADE_MS / 2, FULL_GLOW / 2, FULL_GLOW / 2},
      {FADE_MS - 1, 1, FULL_GLOW / 50},
      {FADE_MS, 0, 0},
      {INT_MAX, 0, 0},
  };
  for (const auto& c : CASES) {
    EXPECT_GE(glowLevel(c.since), c.low) << "since " << c.since;
    EXPECT_LE(glowLevel(c.since), c.high) << "since " << c.since;
  }
}

TEST(TempoText, BeatsAMinuteToATenth) {
  const struct {
    int period;
    const char* text;
  } CASES[] = {
      {500, "120bpm"}, {470, "127.7bpm"}, {333, "180.2bpm"}, {1, "60000bpm"}, {7, "8571.4bpm"},
      {60000, "1bpm"}, {INT_MAX, "0bpm"}, {0, "-bpm"},       {-250, "-bpm"},
  };
  for (const auto& c : CASES) EXPECT_EQ(tempoText(c.period), c.text) << "period " << c.period;
}

class LiveCover : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, atexit), 0) << allegro_error;
  }

  void SetUp() override {
    loadFakeBank(sounds, SOUNDS);
    set_color_depth(32);
  }

  instrument manual(int slot, int keyCode) {
    instrument r{};
    r.sound = slot < 0 ? nullptr : &sounds[slot];
    r.soundOffset = slot < 0 ? 0 : slot;
    r.key = keyCode;
    r.volume = 200;
    r.pan = 128;
    return r;
  }

  // A stopped metronome on Tab, 500 ms, faster on Up and slower on Down.
  instrument metronome() {
    instrument r = manual(33, KEY_CODE_TAB);
    r.autoPlayFreq = 500;
    r.stepSize = 10;
    r.fasterKey = KEY_CODE_UP;
    r.slowerKey = KEY_CODE_DOWN;
    return r;
  }

  // A snare on D, a kick on F, an instrument without a sound, a metronome.
  std::vector<instrument> kit() {
    return {manual(38, KEY_CODE_D), manual(29, KEY_CODE_F), manual(-1, 1), metronome()};
  }

  // Passes of the main loop every ms from `from` to `to` (not included) ms
  // after the program's start, drawing each due frame; gives when frames were
  // drawn, in ms after the start. hits gives, by time, the instrument that
  // sounds then.
  std::vector<int64_t> frames(liveCover& live, std::vector<instrument>& k, int64_t from, int64_t to,
                              const std::vector<std::pair<int64_t, int>>& hits = {}) {
    std::vector<int64_t> drawn;
    BITMAP* frame = create_bitmap(COVER_WIDTH, COVER_HEIGHT);
    BITMAP* cover = create_bitmap(COVER_WIDTH, COVER_HEIGHT);
    for (int64_t elapsed = from; elapsed < to; ++elapsed) {
      int now = clockAt(elapsed);
      for (const auto& h : hits) {
        if (h.first == elapsed) live.hit(k[h.second], now);
      }
      if (!live.frameDue(now)) continue;
      live.draw(frame, cover, now);
      drawn.push_back(elapsed);
    }
    destroy_bitmap(frame);
    destroy_bitmap(cover);
    return drawn;
  }

  Sound sounds[SOUNDS];
};

// A hit is drawn at once, then its fade every FRAME_MS until a frame shows it
// gone; nothing more after that. The same where the clock runs round from
// INT_MAX to INT_MIN during the fade.
TEST_F(LiveCover, AHitIsDrawnAtOnceThenFadesAtTheFrameRate) {
  for (int64_t hitAt : {int64_t{1000}, (int64_t{1} << 31) - 50}) {
    std::vector<instrument> k = kit();
    liveCover live(k.data(), static_cast<int>(k.size()));
    std::vector<int64_t> drawn = frames(live, k, hitAt - 500, hitAt + 2000, {{hitAt, 0}});
    // Each frame that showed a glow calls for the next one.
    std::vector<int64_t> expected = {hitAt};
    while (glowLevel(static_cast<int>(expected.back() - hitAt)) > 0)
      expected.push_back(expected.back() + FRAME_MS);
    EXPECT_EQ(drawn, expected) << "hit at " << hitAt;
    EXPECT_GT(expected.back() - hitAt, FADE_MS - FRAME_MS);
    EXPECT_LE(expected.back() - hitAt, FADE_MS + FRAME_MS);
  }
}

TEST_F(LiveCover, NothingPlayedDrawsNothing) {
  std::vector<instrument> k = kit();
  liveCover live(k.data(), static_cast<int>(k.size()));
  // The silent instrument (2) has no entry; a record of another array is no
  // instrument of this kit.
  instrument stranger = k[0];
  live.hit(k[2], 1000);
  live.hit(stranger, 1000);
  EXPECT_EQ(frames(live, k, 1000, 2000), std::vector<int64_t>{});
  liveCover empty(nullptr, 5);
  EXPECT_FALSE(empty.frameDue(0));
}

// Hits every 5 ms, as a roll on two keys: never more than 30 frames a second.
TEST_F(LiveCover, AtMostThirtyFramesASecond) {
  std::vector<instrument> k = kit();
  liveCover live(k.data(), static_cast<int>(k.size()));
  std::vector<std::pair<int64_t, int>> roll;
  for (int t = 0; t < 2000; t += 5) roll.push_back({t, t / 5 % 2});
  std::vector<int64_t> drawn = frames(live, k, 0, 2000, roll);
  ASSERT_GE(drawn.size(), 2u);
  for (size_t i = 1; i < drawn.size(); ++i) EXPECT_GE(drawn[i] - drawn[i - 1], FRAME_MS) << "frame " << i;
  EXPECT_LE(drawn.size(), 2 * 30u);
}

// The auto-play line is drawn anew when its period or its running changes,
// once for each change.
TEST_F(LiveCover, AutoPlayChangesAreDrawnOnce) {
  std::vector<instrument> k = kit();
  instrument& m = k[3];
  liveCover live(k.data(), static_cast<int>(k.size()));
  const struct {
    const char* what;
    void (*change)(instrument&);
    bool due;
  } STEPS[] = {
      {"nothing changed", [](instrument&) {}, false},
      {"faster", [](instrument& r) { r.autoPlayFreq -= 10; }, true},
      {"drawn already", [](instrument&) {}, false},
      {"started", [](instrument& r) { r.autoPlayActive = true; }, true},
      {"stopped", [](instrument& r) { r.autoPlayActive = false; }, true},
      {"back to the kit's period", [](instrument& r) { r.autoPlayFreq += 10; }, true},
      {"as the cover again", [](instrument&) {}, false},
  };
  BITMAP* frame = create_bitmap(COVER_WIDTH, COVER_HEIGHT);
  BITMAP* cover = create_bitmap(COVER_WIDTH, COVER_HEIGHT);
  int now = 1000;
  for (const auto& step : STEPS) {
    step.change(m);
    now += FRAME_MS;
    EXPECT_EQ(live.frameDue(now), step.due) << step.what;
    if (live.frameDue(now)) live.draw(frame, cover, now);
  }
  destroy_bitmap(frame);
  destroy_bitmap(cover);
}

// Pixels at every depth the window takes: nothing played is the cover
// itself; a hit lights the ground of its entry's box only, its text left as
// it is, and is gone after the fade; a running auto-play line lies on a
// band, a stopped one at another period shows its tempo.
class LiveCoverPixels : public LiveCover, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    LiveCover::SetUp();
    set_color_depth(GetParam());
    k = kit();
    cover = create_bitmap(COVER_WIDTH, COVER_HEIGHT);
    frame = create_bitmap(COVER_WIDTH, COVER_HEIGHT);
    drawCover(cover, "kit", k.data(), static_cast<int>(k.size()));
  }
  void TearDown() override {
    destroy_bitmap(cover);
    destroy_bitmap(frame);
  }

  // How many pixels of the frame differ from picture, inside and outside box.
  void differences(BITMAP* picture, const coverEntry& box, int& inside, int& outside, int& textChanged) {
    inside = outside = textChanged = 0;
    for (int y = 0; y < COVER_HEIGHT; ++y) {
      for (int x = 0; x < COVER_WIDTH; ++x) {
        bool differs = getpixel(frame, x, y) != getpixel(picture, x, y);
        bool in = x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + COVER_LINE_HEIGHT;
        (in ? inside : outside) += differs;
        textChanged += differs && getpixel(picture, x, y) != coverBackground();
      }
    }
  }

  coverEntry entryOf(int instrumentIndex) {
    for (const coverEntry& e : coverEntries(k.data(), static_cast<int>(k.size()))) {
      if (e.instrument == instrumentIndex) return e;
    }
    ADD_FAILURE() << "instrument " << instrumentIndex << " has no entry";
    return {};
  }

  std::vector<instrument> k;
  BITMAP* cover = nullptr;
  BITMAP* frame = nullptr;
};

TEST_P(LiveCoverPixels, NothingPlayedIsTheCover) {
  liveCover live(k.data(), static_cast<int>(k.size()));
  live.draw(frame, cover, 1000);
  int inside, outside, text;
  differences(cover, entryOf(0), inside, outside, text);
  EXPECT_EQ(inside + outside, 0);
}

TEST_P(LiveCoverPixels, AHitLightsItsEntryThenFades) {
  liveCover live(k.data(), static_cast<int>(k.size()));
  live.hit(k[1], 1000);
  int inside, outside, text;
  for (int since : {0, FADE_MS / 2}) {
    live.draw(frame, cover, 1000 + since);
    differences(cover, entryOf(1), inside, outside, text);
    EXPECT_GT(inside, COVER_WIDTH / 3 * COVER_LINE_HEIGHT / 2) << since << " ms after the hit";
    EXPECT_EQ(outside, 0) << since << " ms after the hit";
    EXPECT_EQ(text, 0) << since << " ms after the hit";
  }
  live.draw(frame, cover, 1000 + FADE_MS);
  differences(cover, entryOf(1), inside, outside, text);
  EXPECT_EQ(inside + outside, 0);
}

TEST_P(LiveCoverPixels, AutoPlayLineShowsRunningAndTempo) {
  liveCover live(k.data(), static_cast<int>(k.size()));
  coverEntry line = entryOf(3);
  int inside, outside, text;

  k[3].autoPlayActive = true;
  live.draw(frame, cover, 1000);
  differences(cover, line, inside, outside, text);
  EXPECT_GT(inside, COVER_WIDTH * COVER_LINE_HEIGHT / 2) << "running: the band";
  EXPECT_EQ(outside, 0) << "running";

  k[3].autoPlayActive = false;
  k[3].autoPlayFreq = 470;
  live.draw(frame, cover, 2000);
  BITMAP* expected = create_bitmap(COVER_WIDTH, COVER_HEIGHT);
  blit(cover, expected, 0, 0, 0, 0, COVER_WIDTH, COVER_HEIGHT);
  drawCoverLine(expected, line.y, autoPlayText(k[3], "127.7bpm"), coverBackground());
  differences(expected, line, inside, outside, text);
  EXPECT_EQ(inside + outside, 0) << "stopped at 470 ms";
  // The text differs from the cover's line, so the comparison above is one.
  differences(cover, line, inside, outside, text);
  EXPECT_GT(inside, 0);
  destroy_bitmap(expected);
}

// The area a frame changed: the boxes it draws otherwise than the cover, and
// those the frame before drew so.
TEST_P(LiveCoverPixels, TheChangedAreaHoldsWhatChanged) {
  liveCover live(k.data(), static_cast<int>(k.size()));
  coverEntry kick = entryOf(1), line = entryOf(3);
  const struct {
    const char* what;
    int hit;  // the instrument that sounds before the frame, or -1
    bool running;
    int x, y, width, height;
  } STEPS[] = {
      {"the kick lit", 1, false, kick.x, kick.y, kick.width, COVER_LINE_HEIGHT},
      {"the kick faded out", -1, false, kick.x, kick.y, kick.width, COVER_LINE_HEIGHT},
      {"nothing left", -1, false, 0, 0, 0, 0},
      {"the metronome started", -1, true, line.x, line.y, line.width, COVER_LINE_HEIGHT},
      {"the kick lit, the metronome runs on", 1, true, 0, kick.y, COVER_WIDTH,
       line.y + COVER_LINE_HEIGHT - kick.y},
  };
  int now = 1000;
  for (const auto& step : STEPS) {
    now += FADE_MS;
    if (step.hit >= 0) live.hit(k[step.hit], now);
    k[3].autoPlayActive = step.running;
    live.draw(frame, cover, now);
    int x, y, width, height;
    live.changedArea(x, y, width, height);
    EXPECT_EQ(x, step.x) << step.what;
    EXPECT_EQ(y, step.y) << step.what;
    EXPECT_EQ(width, step.width) << step.what;
    EXPECT_EQ(height, step.height) << step.what;
  }
}

// A cover smaller than the window: a line drawn below it while the metronome
// ran is gone once it stops.
TEST_P(LiveCoverPixels, ASmallCoverLeavesNothingBehind) {
  BITMAP* small = create_bitmap(100, 100);
  clear_to_color(small, coverBackground());
  BITMAP* start = createFrame(small);
  ASSERT_NE(start, nullptr);
  blit(start, frame, 0, 0, 0, 0, COVER_WIDTH, COVER_HEIGHT);
  liveCover live(k.data(), static_cast<int>(k.size()));
  k[3].autoPlayActive = true;
  live.draw(frame, small, 1000);
  k[3].autoPlayActive = false;
  live.draw(frame, small, 2000);
  int inside, outside, text;
  differences(start, entryOf(3), inside, outside, text);
  EXPECT_EQ(inside + outside, 0);
  destroy_bitmap(start);
  destroy_bitmap(small);
}

INSTANTIATE_TEST_SUITE_P(Depths, LiveCoverPixels, ::testing::Values(15, 16, 24, 32));

// Hits by key and by auto-play beat reach the listener with their record;
// instruments without a sound send none.
liveCover* listening = nullptr;
void lightHit(const instrument& r, int volume, int velocity, int when, int voice) {
  (void)volume;
  (void)velocity;
  (void)when;
  (void)voice;
  listening->hit(r, 1000);
}

TEST_F(LiveCover, EveryHitReachesTheListener) {
  // The metronome runs, its next beat due at 1000.
  const struct {
    const char* what;
    std::vector<int> keys;
    int now;
    bool due;
  } CASES[] = {
      {"no key, no beat due", {}, 999, false},
      {"the silent instrument's key", {1}, 999, false},
      {"the snare's key", {KEY_CODE_D}, 999, true},
      {"the metronome's beat", {}, 1000, true},
  };
  for (const auto& c : CASES) {
    std::vector<instrument> k = kit();
    k[3].autoPlayActive = true;
    k[3].oldClock = 1000;
    liveCover live(k.data(), static_cast<int>(k.size()));
    listening = &live;
    setHitListener(lightHit);
    int keys[KEY_CODES] = {};
    for (int code : c.keys) keys[code] = 1;
    processInstruments(k.data(), static_cast<int>(k.size()), keys, c.now);
    setHitListener(nullptr);
    // The metronome runs in every case: what it shows is drawn first.
    k[3].autoPlayActive = false;
    EXPECT_EQ(live.frameDue(c.now), c.due) << c.what;
  }
  listening = nullptr;
}

}  // namespace
