// A fake device and clock for the stream engine, and a fixture that runs
// the engine on them: a device that plays its queue out in (fake) real time,
// or consumes everything at once, or is consumed in cycles as a sound server
// does; and that can stall, fail with any error, go away and come back.

#ifndef BATTERLARK_TESTS_STREAMENGINEFIXTURE_H
#define BATTERLARK_TESTS_STREAMENGINEFIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "streamEngine.h"

namespace streamEngineTest {

const int64_t MS = 1000000;
const int64_t SECOND = 1000 * MS;
const unsigned RATE = 44100;
const unsigned long PERIOD = 64;
const unsigned PERIODS = 2;
const int16_t LOUD = 1000;

inline int64_t framesToNs(int64_t frames) { return frames * SECOND / RATE; }
inline int64_t nsToFrames(int64_t ns) { return ns * RATE / SECOND; }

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

}  // namespace streamEngineTest

#endif
