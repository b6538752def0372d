// The stream engine playing: the pace it keeps, the failures it mends or
// loses the device to, and the queue it grows and brings back down; driven
// by a fake device and clock (streamEngineFixture.h).

#include <gtest/gtest.h>

#include "streamEngineFixture.h"

namespace streamEngineTest {
namespace {

TEST_F(StreamEngineTest, DeviceThatCannotBeOpenedIsReported) {
  device.present = false;
  StreamEngine& made = makeEngine();
  EXPECT_FALSE(made.open());
  EXPECT_EQ(made.lastError(), -ENODEV);
}

// A device that consumes everything at once still gets sound at the rate it
// plays, even when some of its calls are slow; one that blocks sets the pace
// itself.
TEST_F(StreamEngineTest, SoundGoesOutInRealTime) {
  struct Case {
    const char* what;
    bool paces;
    int64_t slowCall;
  };
  const Case cases[] = {
      {"device sets the pace", true, 0},
      {"device consumes everything at once", false, 0},
      {"device consumes everything at once, some calls slow", false, MS},
      {"device consumes everything at once, some calls slower than a block", false, 5 * MS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device = FakeDevice();
    mixer = FakeMixer();
    device.paces = c.paces;
    device.slowCall = c.slowCall;
    openEngine();
    runFor(2 * SECOND);
    const double written = static_cast<double>(device.heard.size());
    EXPECT_NEAR(written, 2.0 * RATE, PERIOD * (PERIODS + 1));
    EXPECT_NEAR(static_cast<double>(mixer.mixed), written, PERIOD);
    EXPECT_EQ(engine->mode(), StreamEngine::PLAYING);
    EXPECT_EQ(device.clockWaits > 0, !c.paces) << "waits of the engine's own clock";
  }
}

TEST_F(StreamEngineTest, FailuresAreMendedOrLoseTheDevice) {
  struct Case {
    const char* what;
    std::deque<long> waitResults;
    std::deque<long> writeResults;
    int prepareResult;
    bool stalls;
    bool lost;
    const char* reason;
  };
  const Case cases[] = {
      {"underrun in a write", {}, {-EPIPE}, 0, false, false, ""},
      {"underrun in a wait", {-EPIPE}, {}, 0, false, false, ""},
      {"underrun that cannot be mended", {}, {-EPIPE}, -ENODEV, false, true, "could not restart"},
      {"unplugged, seen in a write", {}, {-ENODEV}, 0, false, true, "No such device"},
      {"unplugged, seen in a wait", {-ENODEV}, {}, 0, false, true, "No such device"},
      {"suspended", {-ESTRPIPE}, {}, 0, false, true, "Streams pipe error"},
      {"input/output error", {}, {-EIO}, 0, false, true, "Input/output error"},
      {"server stopped", {}, {}, 0, true, true, "no room for 500 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device = FakeDevice();
    reports.clear();
    openEngine();
    runFor(100 * MS);
    device.waitResults = c.waitResults;
    device.writeResults = c.writeResults;
    device.prepareResult = c.prepareResult;
    device.stalled = c.stalls;
    const bool underrun = !c.waitResults.empty() && c.waitResults.front() == -EPIPE;
    const bool writeUnderrun = !c.writeResults.empty() && c.writeResults.front() == -EPIPE;
    const int64_t failedAt = device.now;
    ASSERT_EQ(stepUntil([&] { return engine->mode() == StreamEngine::LOST; }, SECOND), c.lost);
    EXPECT_EQ(engine->underruns(), underrun || writeUnderrun ? 1 : 0);
    if (!c.lost) {
      EXPECT_EQ(device.closes, 0);
      EXPECT_TRUE(reports.empty());
      continue;
    }
    EXPECT_LE(device.now - failedAt, (c.stalls ? 500 : 0) * MS + 20 * MS) << "lost too late";
    EXPECT_FALSE(device.open);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(c.reason), std::string::npos) << reports[0];

    // Away for a while, then back: sound goes on within the longest wait
    // between attempts.
    device.stalled = false;
    device.present = false;
    runFor(1500 * MS);
    EXPECT_EQ(engine->mode(), StreamEngine::LOST);
    const size_t heardWhileAway = device.heard.size();
    device.present = true;
    const int64_t backAt = device.now;
    ASSERT_TRUE(stepUntil([&] { return engine->mode() == StreamEngine::PLAYING; }, 2 * SECOND));
    EXPECT_LE(device.now - backAt, 1000 * MS);
    EXPECT_EQ(engine->reopens(), 1);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], "back");
    runFor(100 * MS);
    EXPECT_GT(device.heard.size(), heardWhileAway + nsToFrames(50 * MS));
  }
}

// A server that consumes a large quantum per cycle runs a short queue dry
// again and again: the queue grows until it holds a cycle, and no further,
// whether the server reports running dry as an underrun or not.
TEST_F(StreamEngineTest, QueueGrowsToHoldTheServersCycle) {
  struct Case {
    unsigned long quantum;
    bool silentUnderruns;
  };
  const Case cases[] = {{64, false}, {1024, false}, {2048, false}, {1024, true}, {2048, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("quantum " + std::to_string(c.quantum) + (c.silentUnderruns ? ", underruns not reported" : ""));
    freshDevice(c.quantum);
    device.silentUnderruns = c.silentUnderruns;
    openEngine();
    runFor(5 * SECOND);
    const int underrunsBefore = engine->underruns();
    const int shortBefore = device.shortCycles;
    const size_t heardBefore = device.heard.size();
    runFor(2 * SECOND);
    EXPECT_EQ(engine->underruns(), underrunsBefore) << "still running dry";
    EXPECT_EQ(device.shortCycles, shortBefore) << "still garbled";
    EXPECT_NEAR(static_cast<double>(device.heard.size() - heardBefore), 2.0 * RATE, 2.0 * c.quantum + PERIOD);
    const unsigned long queue = engine->targetFill();
    EXPECT_GE(queue, std::max(c.quantum, PERIOD * PERIODS));
    EXPECT_LE(queue, std::max(2 * c.quantum, PERIOD * PERIODS));
    EXPECT_EQ(engine->losses(), 0);
    EXPECT_EQ(engine->mode(), StreamEngine::PLAYING);
  }
}

// A queue grown while the device stalled again and again (a busy machine)
// comes back down once the device keeps up, tried in silence; one grown by a
// server at a larger quantum stays, and its trials never garble a sound.
// Played as a drummer plays: a stretch of sound, a stretch of silence, again
// and again, the device paused after 1 s of it.
TEST_F(StreamEngineTest, AQueueGrownByStallsComesBackDown) {
  struct Case {
    unsigned long quantum;
    bool stalls;
    // The queue the rounds are to end at, at least and at most.
    unsigned long least, most;
    // Silence after which a half is tried: a trial's reopening must not
    // drop the end of the last sound, however soon it comes.
    int silenceBeforeTrialMs = QueuePolicy().silenceBeforeTrialMs;
  };
  const Case cases[] = {
      {32, true, PERIOD * PERIODS, PERIOD * PERIODS},
      {32, true, PERIOD * PERIODS, PERIOD * PERIODS, 0},
      {160, false, 256, 256},
      {160, false, 256, 256, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("quantum " + std::to_string(c.quantum) + (c.stalls ? ", stalls" : "") + ", trials after " +
                 std::to_string(c.silenceBeforeTrialMs) + " ms of silence");
    freshDevice(c.quantum);
    queuePolicy.silenceBeforeTrialMs = c.silenceBeforeTrialMs;
    openEngine(1000);
    mixer.startVoice(3 * SECOND);
    runFor(1500 * MS);
    // Each stall ends 5 ms on, while the engine waits on the device.
    int64_t stallEnds = 0;
    device.duringWait = [&] {
      if (device.now >= stallEnds) device.stalled = false;
    };
    for (int stall = 0; c.stalls && stall < 8; ++stall) {
      device.stalled = true;
      stallEnds = device.now + 5 * MS;
      runFor(25 * MS);
    }
    runFor(1500 * MS);
    const unsigned grown = engine->format().periods;
    ASSERT_GT(grown, PERIODS) << "the queue never grew: nothing to come back from";
    const size_t opensGrown = device.openPeriods.size();
    const int64_t droppedBefore = device.loudDropped;
    const size_t growthsReported = reports.size();

    // 40 rounds of 1 s sound and 1.5 s silence, counting the sounds garbled.
    int garbled = 0;
    for (int round = 0; round < 40; ++round) {
      mixer.startVoice(1000 * MS);
      const int shortBefore = device.shortCycles;
      const int underrunsBefore = engine->underruns();
      runFor(1000 * MS);
      if (device.shortCycles != shortBefore || engine->underruns() != underrunsBefore) ++garbled;
      runFor(1500 * MS);
    }
    const bool halfTried = std::any_of(device.openPeriods.begin() + static_cast<int64_t>(opensGrown),
                                       device.openPeriods.end(), [&](unsigned periods) { return periods < grown; });
    EXPECT_TRUE(halfTried) << "no half of the queue was ever tried";
    EXPECT_EQ(garbled, 0) << "sounds garbled by a trial";
    EXPECT_EQ(device.loudDropped, droppedBefore) << "sounds cut off by a trial";
    EXPECT_GE(engine->targetFill(), c.least);
    EXPECT_LE(engine->targetFill(), c.most);
    EXPECT_EQ(engine->losses(), 0);
    const auto grewAgain = std::count_if(reports.begin() + static_cast<int64_t>(growthsReported), reports.end(),
                                         [](const std::string& line) { return line.find("ran dry") == 0; });
    EXPECT_EQ(grewAgain, 0) << "a trial that ran dry was reported as growth";
    if (c.least == PERIOD * PERIODS) {
      EXPECT_EQ(reports.back(), "held a shorter queue in silence: queue now 2 x 64 frames");
    }
  }
  queuePolicy = QueuePolicy();
}

// Underruns while the device settles (just after it was opened, or opened
// again with a longer queue) do not lengthen the queue; the same underruns
// later do. Each case opens the device and runs for a while, then has it
// run dry three times in quick succession; the growth's new stream is given
// start-up underruns of its own.
TEST_F(StreamEngineTest, UnderrunsWhileSettlingDoNotGrowTheQueue) {
  struct Case {
    const char* what;
    int64_t after;
    bool reopenRunsDry;
    unsigned periods;
  };
  const Case cases[] = {
      {"right after opening", 0, false, PERIODS},
      {"once settled", 1000 * MS, false, 2 * PERIODS},
      {"once settled, the grown stream running dry as it starts", 1000 * MS, true, 2 * PERIODS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device = FakeDevice();
    reports.clear();
    if (c.reopenRunsDry) {
      device.onOpen = [](FakeDevice& d) {
        if (d.opens == 2) d.writeResults = {-EPIPE, 1, -EPIPE, 1, -EPIPE, 1, -EPIPE};
      };
    }
    openEngine();
    runFor(c.after);
    device.writeResults = {-EPIPE, 1, -EPIPE, 1, -EPIPE};
    runFor(200 * MS);
    EXPECT_EQ(engine->format().periods, c.periods);
    EXPECT_EQ(engine->underruns(), c.reopenRunsDry ? 7 : 3);
    EXPECT_EQ(reports.size(), c.periods == PERIODS ? 0u : 1u);
  }
}

// Attempts to reopen come ever less often, up to once a second, and the
// engine sleeps in between.
TEST_F(StreamEngineTest, ReopensWithGrowingWaits) {
  openEngine();
  runFor(10 * MS);
  device.present = false;
  device.writeResults = {-ENODEV};
  ASSERT_TRUE(stepUntil([&] { return engine->mode() == StreamEngine::LOST; }, SECOND));
  const int64_t lostAt = device.now;
  const size_t opensBefore = device.openTimes.size();
  const int waitsBefore = device.clockWaits;
  runFor(10 * SECOND);

  std::vector<int64_t> gaps;
  int64_t previous = lostAt;
  for (size_t i = opensBefore; i < device.openTimes.size(); ++i) {
    gaps.push_back((device.openTimes[i] - previous) / MS);
    previous = device.openTimes[i];
  }
  const std::vector<int64_t> expected = {50, 100, 200, 400, 800, 1000, 1000, 1000, 1000, 1000, 1000, 1000};
  ASSERT_GE(gaps.size(), 8u);
  gaps.resize(std::min(gaps.size(), expected.size()));
  EXPECT_EQ(gaps, std::vector<int64_t>(expected.begin(), expected.begin() + gaps.size()));
  // About one wait per 10 ms iteration, and one more per attempt.
  EXPECT_LE(device.clockWaits - waitsBefore, 1000 + 20);
}

}  // namespace
}  // namespace streamEngineTest
