// Starts held back for their moment, without a server: a fake mix run
// through the chunked mixer as the JACK driver runs it, with the schedule
// starting voices before each block.

#include "startSchedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
void noStop(int) {}

// What the driver does before each block it mixes.
void mixWithStarts(int16_t* block, size_t offset) {
  blockOffset = offset;
  schedule->startForBlock(runStart, offset, BLOCK, RATE, recordStart, noStop);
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

// A mixing thread that sleeps between blocks wakes for the soonest start
// still to come: starts made or taken back no longer count.
TEST(StartScheduleTest, TheSoonestDueIsTheEarliestStartStillToCome) {
  StartSchedule s;
  clearStarts();
  int64_t due = -1;
  EXPECT_FALSE(s.soonestDue(due)) << "an empty schedule";
  s.defer(4, ORIGIN + 9 * MS);
  s.defer(5, ORIGIN + 3 * MS);
  s.defer(6, ORIGIN + 7 * MS);
  ASSERT_TRUE(s.soonestDue(due));
  EXPECT_EQ(due, ORIGIN + 3 * MS);
  s.cancel(5);
  ASSERT_TRUE(s.soonestDue(due));
  EXPECT_EQ(due, ORIGIN + 7 * MS) << "a start taken back";
  s.defer(4, ORIGIN + MS);
  ASSERT_TRUE(s.soonestDue(due));
  EXPECT_EQ(due, ORIGIN + MS) << "a start moved earlier";
  renderCycles(s, 1);  // makes the start due at 1 ms
  ASSERT_TRUE(s.soonestDue(due));
  EXPECT_EQ(due, ORIGIN + 7 * MS) << "a start already made";
  renderCycles(s, 2);
  EXPECT_FALSE(s.soonestDue(due)) << "every start made";
}

// The main thread defers and takes back starts while the mixing thread
// makes them: every start asked for is either made once or taken back, and
// never both (a start undone by the mixing thread counts as taken back).
TEST(StartScheduleTest, StartsRacingTheirCancelAreNeverLostOrDoubled) {
  StartSchedule s;
  std::vector<std::atomic<int>> made(StartSchedule::VOICES);
  for (auto& n : made) n = 0;
  static std::vector<std::atomic<int>>* counts;
  counts = &made;
  std::atomic<bool> stop{false};
  std::thread mixing([&] {
    while (!stop.load()) {
      s.startForBlock(
          ORIGIN, 0, BLOCK, RATE, [](int voice) { ++(*counts)[voice]; },
          [](int voice) { --(*counts)[voice]; });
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

// The mixing thread held up in the middle of a start (a late cycle: the
// server's thread preempted, on a core the main thread holds): the main
// thread takes the start back, or starts the voice anew, without waiting
// for it; once the mixing thread runs again the voice is stopped before its
// block is mixed, and a start asked for meanwhile is made after that.
std::atomic<bool> inStart{false};
std::atomic<bool> released{false};
std::string calls;

void heldUpStart(int) {
  calls += "start ";
  inStart = true;
  while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
void recordStop(int) { calls += "stop "; }
void plainStart(int) { calls += "start "; }

TEST(StartScheduleTest, TheMainThreadNeverWaitsForAStartInProgress) {
  struct Case {
    const char* what;
    void (*meanwhile)(StartSchedule&);
    const char* calls;
  };
  const Case cases[] = {
      {"taken back", [](StartSchedule& s) { EXPECT_TRUE(s.cancel(0)); }, "start stop "},
      {"started anew at once",
       [](StartSchedule& s) { EXPECT_FALSE(s.startNowAllowed(0)) << "started over a start being undone"; },
       "start stop start "},
      {"moved", [](StartSchedule& s) { s.defer(0, ORIGIN); }, "start stop start "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartSchedule s;
    calls.clear();
    inStart = false;
    released = false;
    s.defer(0, ORIGIN - MS);
    std::thread mixing([&] { s.startForBlock(ORIGIN, 0, BLOCK, RATE, heldUpStart, recordStop); });
    // The mixing thread is let go after a second whatever happens, so that a
    // main thread that waits for it shows as a failure, not a hang.
    std::thread watchdog([] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (std::chrono::steady_clock::now() < until && !released)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      released = true;
    });
    while (!inStart) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    c.meanwhile(s);
    EXPECT_FALSE(released) << "the main thread waited for the mixing thread";
    EXPECT_TRUE(s.pending(0) || std::string(c.calls) == "start stop ")
        << "a voice to be started again counts as free";
    released = true;
    watchdog.join();
    mixing.join();
    s.startForBlock(ORIGIN + 10 * MS, 0, BLOCK, RATE, plainStart, recordStop);
    EXPECT_EQ(calls, c.calls);
    EXPECT_FALSE(s.pending(0));
  }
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
