// Starts held back for their moment, without a server: a fake mix run
// through the chunked mixer as the JACK driver runs it, with the schedule
// starting voices before each block.

#include "startSchedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "chunkedMixer.h"

namespace {

// At 16000 Hz a 16-frame block lasts 1 ms and a 64-frame cycle 4 ms.
const unsigned RATE = 16000;
const size_t BLOCK = 16;
const size_t CYCLE = 64;
const int64_t MS = 1000000;
const int64_t ORIGIN = 1000 * MS;

StartSchedule* schedule = nullptr;
int64_t runStart = 0;
int run = 0;
struct Started {
  int run;
  size_t offset;
};
std::vector<std::vector<Started>> starts(StartSchedule::VOICES);
size_t blockOffset = 0;

void recordStart(int voice) { starts[voice].push_back({run, blockOffset}); }

// What the driver does before each block it mixes.
void mixWithStarts(int16_t* block, size_t offset) {
  blockOffset = offset;
  schedule->startForBlock(runStart, offset, BLOCK, RATE, recordStart);
  std::fill(block, block + 2 * BLOCK, 0);
}

// Renders `cycles` cycles, the first starting at ORIGIN.
void renderCycles(StartSchedule& s, int cycles) {
  schedule = &s;
  ChunkedMixer mixer;
  mixer.reset(BLOCK);
  std::vector<float> left(CYCLE), right(CYCLE);
  for (run = 0; run < cycles; ++run) {
    runStart = ORIGIN + run * static_cast<int64_t>(CYCLE) * 1000000000 / RATE;
    mixer.render(left.data(), right.data(), CYCLE, mixWithStarts);
  }
}

void clearStarts() {
  for (auto& voice : starts) voice.clear();
}

TEST(StartScheduleTest, AVoiceStartsAtTheBlockNearestItsTime) {
  struct Case {
    const char* what;
    int64_t dueFromOrigin;
    int run;
    size_t offset;
  };
  // The blocks of a cycle begin 0, 1, 2 and 3 ms into it.
  const Case cases[] = {
      {"long overdue", -500 * MS, 0, 0},
      {"overdue by less than a block", -MS / 4, 0, 0},
      {"due at the cycle's start", 0, 0, 0},
      {"due just before the first block's middle", MS / 2 - 1000, 0, 0},
      {"due just after it", MS / 2 + 1000, 0, 16},
      {"mid-cycle", 2 * MS + MS / 5, 0, 32},
      {"late in the cycle: the next cycle's first block", 3 * MS + 9 * MS / 10, 1, 0},
      {"two cycles on", 10 * MS, 2, 32},
  };
  StartSchedule s;
  clearStarts();
  for (size_t v = 0; v < std::size(cases); ++v) s.defer(static_cast<int>(v), ORIGIN + cases[v].dueFromOrigin);
  renderCycles(s, 4);
  for (size_t v = 0; v < std::size(cases); ++v) {
    const Case& c = cases[v];
    ASSERT_EQ(starts[v].size(), 1u) << c.what;
    EXPECT_EQ(starts[v][0].run, c.run) << c.what;
    EXPECT_EQ(starts[v][0].offset, c.offset) << c.what;
    EXPECT_FALSE(s.pending(static_cast<int>(v))) << c.what;
  }
}

TEST(StartScheduleTest, AStartTakenBackOrMovedIsMadeOnceAtMost) {
  StartSchedule s;
  clearStarts();
  s.defer(0, ORIGIN + 2 * MS);
  EXPECT_TRUE(s.pending(0));
  EXPECT_TRUE(s.cancel(0));
  EXPECT_FALSE(s.pending(0));
  EXPECT_FALSE(s.cancel(0)) << "a start taken back twice";
  s.defer(1, ORIGIN + 2 * MS);
  s.defer(1, ORIGIN + 6 * MS);  // moved into the second cycle
  s.defer(2, ORIGIN);
  s.defer(-1, ORIGIN);
  s.defer(StartSchedule::VOICES, ORIGIN);
  EXPECT_FALSE(s.pending(-1));
  EXPECT_FALSE(s.cancel(StartSchedule::VOICES));
  renderCycles(s, 3);
  EXPECT_TRUE(starts[0].empty()) << "a start taken back was made";
  ASSERT_EQ(starts[1].size(), 1u);
  EXPECT_EQ(starts[1][0].run, 1);
  EXPECT_EQ(starts[1][0].offset, 32u);
  EXPECT_EQ(starts[2].size(), 1u);
  EXPECT_FALSE(s.cancel(2)) << "a start already made was taken back";

  s.defer(3, ORIGIN + 100 * MS);
  s.clear();
  EXPECT_FALSE(s.pending(3));
}

// The main thread defers and takes back starts while the mixing thread
// makes them: every start asked for is either made once or taken back, and
// never both.
TEST(StartScheduleTest, StartsRacingTheirCancelAreNeverLostOrDoubled) {
  StartSchedule s;
  std::vector<std::atomic<int>> made(StartSchedule::VOICES);
  for (auto& n : made) n = 0;
  static std::vector<std::atomic<int>>* counts;
  counts = &made;
  std::atomic<bool> stop{false};
  std::thread mixing([&] {
    while (!stop.load()) {
      s.startForBlock(ORIGIN, 0, BLOCK, RATE, [](int voice) { ++(*counts)[voice]; });
    }
  });
  int asked = 0, takenBack = 0;
  for (int i = 0; i < 200000; ++i) {
    const int voice = i % StartSchedule::VOICES;
    if (s.cancel(voice)) ++takenBack;
    s.defer(voice, ORIGIN - MS);
    ++asked;
    if (i % 3 == 0 && s.cancel(voice)) ++takenBack;
  }
  stop = true;
  mixing.join();
  for (int voice = 0; voice < StartSchedule::VOICES; ++voice) {
    if (s.cancel(voice)) ++takenBack;
  }
  int total = 0;
  for (const auto& n : made) total += n.load();
  EXPECT_EQ(total + takenBack, asked) << total << " made, " << takenBack << " taken back";
}

TEST(StartScheduleTest, TheCycleStartsWhenTheServerSaysUnlessItsEstimateIsOff) {
  const int64_t period = 1451247;  // 64 frames at 44.1 kHz
  const int64_t now = 5000 * MS;
  struct Case {
    const char* what;
    uint64_t jackNowUs;
    uint64_t startUs;
    int64_t expected;
  };
  const Case cases[] = {
      {"began 80 us ago", 80000080, 80000000, now - 80000},
      {"began just now", 80000000, 80000000, now},
      {"a quarter period ago", 80000362, 80000000, now - 362000},
      {"more than a quarter period ago", 80000363, 80000000, now},
      {"a period ago", 80001451, 80000000, now},
      {"hundreds of ms behind", 80400000, 80000000, now},
      {"ahead of now", 80000000, 80000500, now},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cycleStartNs(now, c.jackNowUs, c.startUs, period), c.expected) << c.what;
  }
}

}  // namespace
