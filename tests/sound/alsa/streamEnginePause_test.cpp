// The stream engine paused and lost: voices keep their place by the clock,
// the first sound ends a pause at once, a recording keeps real time, a
// device that went away comes back, and a stop is seen at once; driven by a
// fake device and clock (streamEngineFixture.h).

#include <gtest/gtest.h>

#include "streamEngineFixture.h"

namespace streamEngineTest {
namespace {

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
}  // namespace streamEngineTest
