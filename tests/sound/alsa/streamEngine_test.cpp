// The stream engine driven by a fake device and a fake clock: a device that
// plays its queue out in (fake) real time, or consumes everything at once,
// or is consumed in cycles as a sound server does; and that can stall, fail
// with any error, go away and come back.

#include "streamEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {

const int64_t MS = 1000000;
const int64_t SECOND = 1000 * MS;
const unsigned RATE = 44100;
const unsigned long PERIOD = 64;
const unsigned PERIODS = 2;
const int16_t LOUD = 1000;

int64_t framesToNs(int64_t frames) { return frames * SECOND / RATE; }
int64_t nsToFrames(int64_t ns) { return ns * RATE / SECOND; }

// A device and its clock in one: time moves only when the engine waits.
class FakeDevice {
 public:
  int64_t now = 0;
  // Plays its queue out at the rate once the queue is full; otherwise every
  // write is consumed at once, as by a file.
  bool paces = true;
  // Plays nothing more and gives no room, as a sound server that stopped.
  bool stalled = false;
  // Opening fails with -ENODEV while the device is away.
  bool present = true;
  // Plays in cycles of this many frames, each consumed from the queue at once,
  // as a sound server does: a cycle that finds too little plays what there
  // is (a garbled cycle, counted, no error); one that finds nothing runs the
  // device dry (-EPIPE until prepared). 0: frame by frame.
  unsigned long quantum = 0;
  int shortCycles = 0;
  // A cycle that finds too little plays what there is and goes on, without
  // reporting an underrun (as some sound servers' plugins do).
  bool silentUnderruns = false;
  // Every tenth wait takes this long, without waiting for anything.
  int64_t slowCall = 0;
  // Results handed out before the device's own, one per call.
  std::deque<long> waitResults;
  std::deque<long> writeResults;
  int prepareResult = 0;
  // Called at every wait of the engine, on the device or on the clock, as
  // another thread would act meanwhile.
  std::function<void()> duringWait;

  // Called at every open, after the device is set up: as a device whose
  // new stream has start-up trouble of its own.
  std::function<void(FakeDevice&)> onOpen;

  int opens = 0, closes = 0, drops = 0, prepares = 0, clockWaits = 0;
  bool open = false;
  std::vector<int64_t> openTimes;
  // The periods of every open that succeeded.
  std::vector<unsigned> openPeriods;
  int longestWaitMs = 0;
  // The left channel of everything written, and when each frame was written.
  std::vector<int16_t> heard;
  std::vector<int64_t> heardAt;
  // Frames queued ahead of each frame when it was written, and the most
  // ever queued.
  std::vector<unsigned long> heardBehind;
  unsigned long mostQueued = 0;
  // Loud frames that were queued when the queue was dropped.
  int64_t loudDropped = 0;

  StreamSink sink() {
    return {
        .open = [this](StreamFormat& format) { return doOpen(format); },
        .waitForRoom = [this](int timeoutMs) { return doWait(timeoutMs); },
        .write = [this](const int16_t* frames, unsigned long count) { return doWrite(frames, count); },
        .prepare =
            [this] {
              ++prepares;
              reset();
              ranDry = false;
              return prepareResult;
            },
        .drop =
            [this] {
              ++drops;
              reset();
            },
        .close =
            [this] {
              ++closes;
              open = false;
            },
    };
  }

  StreamClock clock() {
    return {
        .now = [this] { return now; },
        .waitUntil =
            [this](int64_t deadline) {
              ++clockWaits;
              if (duringWait) duringWait();
              now = std::max(now, deadline);
            },
    };
  }

 private:
  int doOpen(StreamFormat& format) {
    ++opens;
    openTimes.push_back(now);
    if (!present) return -ENODEV;
    capacity = format.period * format.periods;
    period = format.period;
    reset();
    open = true;
    openPeriods.push_back(format.periods);
    if (onOpen) onOpen(*this);
    return 0;
  }

  // What is queued is dropped, unplayed.
  void reset() {
    const size_t from = heard.size() - std::min<size_t>(heard.size(), queued);
    loudDropped += std::count(heard.begin() + static_cast<int64_t>(from), heard.end(), LOUD);
    queued = 0;
    running = false;
  }

  void update() {
    if (!running || stalled || !paces) return;
    if (quantum) {
      const int64_t cycles = nsToFrames(now - startedAt) / static_cast<int64_t>(quantum);
      for (; cyclesDone < cycles; ++cyclesDone) {
        if (queued == 0 && !silentUnderruns) {
          ranDry = true;
          reset();
          return;
        }
        const unsigned long consumed = std::min(queued, quantum);
        if (consumed < quantum) ++shortCycles;
        queued -= consumed;
      }
      return;
    }
    const int64_t due = nsToFrames(now - startedAt);
    queued -= std::min<int64_t>(queued, due - played);
    played = due;
  }

  long room() const { return paces ? static_cast<long>(capacity - queued) : static_cast<long>(capacity); }

  // A wait on the device, or a look at its queue, lets the other thread act,
  // and hands out the next failure queued for it (0: none).
  long failureHandedOut() {
    if (duringWait) duringWait();
    if (waitResults.empty()) return 0;
    const long result = waitResults.front();
    waitResults.pop_front();
    return result < 0 ? result : 0;
  }

  long doWait(int timeoutMs) {
    EXPECT_TRUE(open) << "a wait on a closed device";
    longestWaitMs = std::max(longestWaitMs, timeoutMs);
    if (const long failure = failureHandedOut()) return failure;
    if (slowCall && ++waitCalls % 10 == 0) now += slowCall;
    update();
    if (ranDry) return -EPIPE;
    if (room() >= static_cast<long>(period)) return room();
    if (stalled || !running) {
      now += timeoutMs * MS;
      return 0;
    }
    if (quantum) {
      const int64_t nextCycle = startedAt + framesToNs((cyclesDone + 1) * static_cast<int64_t>(quantum)) + 1;
      now = std::min(std::max(now, nextCycle), now + timeoutMs * MS);
      update();
      return ranDry ? -EPIPE : room();
    }
    // Until the frames still lacking have played out, or the time runs out.
    const int64_t ready = startedAt + framesToNs(played + period - room()) + 1;
    now = std::min(std::max(now, ready), now + timeoutMs * MS);
    update();
    return room();
  }

  long doWrite(const int16_t* frames, unsigned long count) {
    EXPECT_TRUE(open) << "a write to a closed device";
    if (!writeResults.empty()) {
      long result = writeResults.front();
      writeResults.pop_front();
      if (result < 0) return result;
    }
    update();
    if (ranDry) return -EPIPE;
    const long taken = std::min<long>(static_cast<long>(count), room());
    if (taken == 0) return -EAGAIN;
    for (long i = 0; i < taken; ++i) {
      heard.push_back(frames[2 * i]);
      heardAt.push_back(now);
      heardBehind.push_back(queued + i);
    }
    if (paces) queued += taken;
    mostQueued = std::max(mostQueued, queued);
    if (paces && queued >= capacity && !running) {
      running = true;
      startedAt = now;
      played = 0;
      cyclesDone = 0;
    }
    return taken;
  }

  int waitCalls = 0;
  bool ranDry = false;
  int64_t cyclesDone = 0;
  unsigned long capacity = 0;
  unsigned long period = 0;
  unsigned long queued = 0;
  bool running = false;
  int64_t startedAt = 0;
  int64_t played = 0;
};

// Voices as the mixer plays them: loud over a stretch of mixed frames,
// silent elsewhere; counts every frame it mixes.
struct FakeMixer {
  int64_t mixed = 0;
  int64_t loudFrom = -1;
  int64_t loudUntil = -1;
  // A recording of the mix, as the driver's tap makes it: every block
  // mixed, and the silence the engine reports, in the order given.
  std::vector<int16_t> recording;

  StreamMixer mixer() {
    return [this](int16_t* block, unsigned long frames) {
      for (unsigned long i = 0; i < frames; ++i, ++mixed) {
        const int16_t value = mixed >= loudFrom && mixed < loudUntil ? LOUD : 0;
        block[2 * i] = block[2 * i + 1] = value;
        recording.push_back(value);
      }
    };
  }

  void silenceTold(unsigned long frames) { recording.insert(recording.end(), frames, 0); }

  // A voice that starts at the next frame mixed and sounds for so long.
  void startVoice(int64_t ns) {
    loudFrom = mixed;
    loudUntil = mixed + nsToFrames(ns);
  }
};

class StreamEngineTest : public ::testing::Test {
 protected:
  StreamEngine& makeEngine(int pauseAfterMs = 0) {
    StreamSettings settings;
    settings.format = {.rate = RATE, .period = PERIOD, .periods = PERIODS};
    settings.pauseAfterMs = pauseAfterMs;
    settings.queue = queuePolicy;
    settings.report = [this](const std::string& line) { reports.push_back(line); };
    settings.silenceSkipped = [this](unsigned long frames) {
      silenceSkipped += frames;
      mixer.silenceTold(frames);
    };
    settings.voicesSound = voicesSound;
    engine = std::make_unique<StreamEngine>(device.sink(), device.clock(), mixer.mixer(), settings);
    return *engine;
  }

  StreamEngine& openEngine(int pauseAfterMs = 0) {
    StreamEngine& made = makeEngine(pauseAfterMs);
    EXPECT_TRUE(made.open());
    return made;
  }

  // Steps the engine until the fake clock has moved on by so long; fails
  // when a step takes no time for too long (a busy loop).
  void runFor(int64_t ns) {
    const int64_t until = device.now + ns;
    int stillSteps = 0;
    while (device.now < until) {
      const int64_t before = device.now;
      engine->step();
      stillSteps = device.now == before ? stillSteps + 1 : 0;
      ASSERT_LT(stillSteps, 1000) << "the engine loops without waiting at " << device.now / MS << " ms";
    }
  }

  bool stepUntil(const std::function<bool()>& condition, int64_t ns) {
    const int64_t until = device.now + ns;
    while (!condition() && device.now < until) engine->step();
    return condition();
  }

  // A new device played in cycles of the quantum (0: frame by frame), and
  // nothing mixed or reported yet.
  void freshDevice(unsigned long quantum) {
    device = FakeDevice();
    mixer = FakeMixer();
    reports.clear();
    device.quantum = quantum;
  }

  size_t firstLoudHeardFrom(size_t from) const {
    for (size_t i = from; i < device.heard.size(); ++i) {
      if (device.heard[i] != 0) return i;
    }
    return device.heard.size();
  }

  FakeDevice device;
  FakeMixer mixer;
  std::unique_ptr<StreamEngine> engine;
  std::vector<std::string> reports;
  int64_t silenceSkipped = 0;
  // What the engine is reported of the voices playing; unset: nothing.
  std::function<bool()> voicesSound;
  QueuePolicy queuePolicy;
};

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

// While the device is paused or lost, mixing follows the clock, so a voice
// is as far on as it would have been with the device playing.
TEST_F(StreamEngineTest, VoicesKeepTheirPlaceWithoutADevice) {
  for (bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "lost" : "paused");
    device = FakeDevice();
    mixer = FakeMixer();
    openEngine(200);
    runFor(300 * MS);
    if (lost) {
      device.present = false;
      device.writeResults = {-ENODEV};
      mixer.startVoice(10 * SECOND);  // loud, so the write happens and fails
      ASSERT_TRUE(stepUntil([&] { return engine->mode() == StreamEngine::LOST; }, SECOND));
    } else {
      ASSERT_EQ(engine->mode(), StreamEngine::PAUSED);
      EXPECT_EQ(device.drops, 1);
    }
    const int64_t mixedBefore = mixer.mixed;
    const int64_t since = device.now;
    runFor(3 * SECOND);
    EXPECT_NEAR(static_cast<double>(mixer.mixed - mixedBefore),
                static_cast<double>(nsToFrames(device.now - since)), nsToFrames(10 * MS) + PERIOD);
  }
}

// The first block that holds sound ends the pause, and is the first block
// the device gets.
TEST_F(StreamEngineTest, PauseEndsWithTheFirstSound) {
  openEngine(200);
  runFor(150 * MS);
  EXPECT_EQ(engine->mode(), StreamEngine::PLAYING);
  runFor(100 * MS);
  ASSERT_EQ(engine->mode(), StreamEngine::PAUSED);
  const size_t heardBefore = device.heard.size();
  runFor(500 * MS);
  EXPECT_EQ(device.heard.size(), heardBefore) << "the device was fed in silence";

  mixer.startVoice(100 * MS);
  const int64_t startedAt = device.now;
  engine->step();
  EXPECT_EQ(engine->mode(), StreamEngine::PLAYING);
  EXPECT_EQ(device.prepares, 1);
  ASSERT_GT(device.heard.size(), heardBefore);
  EXPECT_EQ(device.heard[heardBefore], LOUD);
  EXPECT_EQ(device.heardAt[heardBefore], startedAt);
}

// A recording of the mix keeps real time across pauses: what is mixed, and
// the silence a pause held before its first sound (which no device is
// given), add up to the time that passed. Each voice here starts 7 ms into
// an iteration of the pause, as a key pressed between two iterations does.
TEST_F(StreamEngineTest, PausesAreToldWholeToARecording) {
  openEngine(200);
  const int64_t startedAt = device.now;
  for (int pause = 1; pause <= 5; ++pause) {
    SCOPED_TRACE("pause " + std::to_string(pause));
    ASSERT_TRUE(stepUntil([&] { return engine->mode() == StreamEngine::PAUSED; }, SECOND));
    runFor(100 * MS);
    device.now += 7 * MS;
    mixer.startVoice(50 * MS);
    engine->step();
    ASSERT_EQ(engine->mode(), StreamEngine::PLAYING);
  }
  ASSERT_TRUE(stepUntil([&] { return engine->mode() == StreamEngine::PAUSED; }, SECOND));
  runFor(100 * MS);
  // Within what the device's queue held ahead when each pause began.
  EXPECT_NEAR(static_cast<double>(mixer.mixed + silenceSkipped), static_cast<double>(nsToFrames(device.now - startedAt)),
              6.0 * PERIOD * PERIODS);
}

// A pause whose device is stopped and in which no voice plays has nothing
// to keep in place: it sleeps instead of mixing silence on every iteration, yet
// a voice that starts is mixed and played at once, and a recording of the
// mix keeps real time. A voice that plays silently (at no volume) is mixed
// on as before, so that it keeps its place.
TEST_F(StreamEngineTest, APauseWithNoVoicePlayingSleepsUntilOneStarts) {
  struct Case {
    const char* what;
    bool playingSilently;
    int mostTurns;
    int64_t leastMixed, mostMixed;
    // When the new voice starts after the engine's last look.
    int64_t startsAfter;
  };
  const int64_t SLEPT = 5 * SECOND;
  const int64_t BLOCK = PERIOD;
  const Case cases[] = {
      {"no voice", false, 5 + 2, 0, 6 * BLOCK, 300 * MS},
      {"a voice playing silently", true, 5 * 100 + 10, nsToFrames(SLEPT - 10 * MS) - BLOCK, nsToFrames(SLEPT) + BLOCK,
       7 * MS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device = FakeDevice();
    mixer = FakeMixer();
    silenceSkipped = 0;
    bool playingSilently = c.playingSilently;
    voicesSound = [&] { return playingSilently || mixer.mixed < mixer.loudUntil; };
    openEngine(200);
    const int64_t startedAt = device.now;
    ASSERT_TRUE(stepUntil([&] { return engine->mode() == StreamEngine::PAUSED; }, SECOND));
    const int waitsBefore = device.clockWaits;
    const int64_t mixedBefore = mixer.mixed;
    runFor(SLEPT);
    EXPECT_LE(device.clockWaits - waitsBefore, c.mostTurns);
    EXPECT_GE(mixer.mixed - mixedBefore, c.leastMixed);
    EXPECT_LE(mixer.mixed - mixedBefore, c.mostMixed);

    // Between two looks, as a key pressed while the loop sleeps.
    device.now += c.startsAfter;
    playingSilently = false;
    const size_t heardBefore = device.heard.size();
    mixer.startVoice(50 * MS);
    engine->step();
    ASSERT_EQ(engine->mode(), StreamEngine::PLAYING);
    ASSERT_GT(device.heard.size(), heardBefore);
    EXPECT_EQ(device.heard[heardBefore], LOUD);
    EXPECT_EQ(device.heardAt[heardBefore], device.now);
    // The silence passed over is told by the time the sound is mixed, and
    // after a quiet turn before it: the recording holds the voice in one
    // piece. (Behind a voice that plays silently the silence since the last
    // turn is told after the first block, as before.)
    EXPECT_NEAR(static_cast<double>(mixer.mixed + silenceSkipped),
                static_cast<double>(nsToFrames(device.now - startedAt)), 6.0 * PERIOD * PERIODS);
    if (c.playingSilently) continue;
    ASSERT_TRUE(stepUntil([&] { return mixer.mixed >= mixer.loudUntil; }, SECOND));
    const auto& recorded = mixer.recording;
    const auto loudFrom = std::find(recorded.begin(), recorded.end(), LOUD);
    const auto loudUntil = std::find(loudFrom, recorded.end(), 0);
    EXPECT_EQ(loudUntil - loudFrom, nsToFrames(50 * MS)) << "the voice is cut in the recording";
    EXPECT_EQ(std::find(loudUntil, recorded.end(), LOUD), recorded.end()) << "the voice is cut in the recording";
  }
  voicesSound = nullptr;
}

// A device that went away during a pause is found gone by the first sound,
// and that sound's successors are heard once it is back.
TEST_F(StreamEngineTest, DeviceLostInAPauseComesBack) {
  struct Case {
    const char* what;
    int prepareResult;
    std::deque<long> writeResults;
  };
  const Case cases[] = {
      {"gone when restarted", -ENODEV, {}},
      {"gone when written", 0, {-ENODEV}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device = FakeDevice();
    mixer = FakeMixer();
    reports.clear();
    openEngine(200);
    runFor(300 * MS);
    ASSERT_EQ(engine->mode(), StreamEngine::PAUSED);
    device.present = false;
    device.prepareResult = c.prepareResult;
    device.writeResults = c.writeResults;
    mixer.startVoice(100 * MS);
    engine->step();
    ASSERT_EQ(engine->mode(), StreamEngine::LOST);
    runFor(500 * MS);
    device.present = true;
    device.prepareResult = 0;
    ASSERT_TRUE(stepUntil([&] { return engine->mode() == StreamEngine::PLAYING; }, 2 * SECOND));
    const size_t backAt = device.heard.size();
    mixer.startVoice(100 * MS);
    runFor(50 * MS);
    EXPECT_LT(firstLoudHeardFrom(backAt), device.heard.size()) << "no sound after the device came back";
    EXPECT_EQ(reports.size(), 2u);
  }
}

// However the device behaves, a stop request made while the engine waits
// ends the run within one short wait, and the device is closed once.
TEST_F(StreamEngineTest, StopIsSeenAtOnce) {
  struct Case {
    const char* what;
    std::function<void(FakeDevice&)> setUp;
  };
  const Case cases[] = {
      {"playing", [](FakeDevice&) {}},
      {"stalled", [](FakeDevice& d) { d.stalled = true; }},
      {"lost", [](FakeDevice& d) { d.present = false, d.writeResults = {-ENODEV}; }},
      {"paused", [](FakeDevice&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device = FakeDevice();
    openEngine(std::string(c.what) == "paused" ? 200 : 0);
    runFor(100 * MS);
    c.setUp(device);
    runFor(250 * MS);
    const int64_t stopAt = device.now + 5 * MS;
    device.duringWait = [&] {
      if (device.now >= stopAt) engine->requestStop();
    };
    engine->run();
    EXPECT_LE(device.now - stopAt, 20 * MS);
    EXPECT_LE(device.longestWaitMs, 20);
    EXPECT_FALSE(device.open);
    EXPECT_EQ(device.closes, 1);
  }
}

}  // namespace
