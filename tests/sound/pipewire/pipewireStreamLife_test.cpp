// The PipeWire driver's stream over time: the daemon gone and back, and
// the stream idle and woken (the rig is pipewireTestRig.h; the environment
// that starts the library is pipewireDriver_test's).

#include <allegro.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pipewireDriver.h"
#include "pipewireTestRig.h"

namespace {

// A suite of its own: the rig's fixture is a class of each file that uses it.
class PipewireStreamLifeTest : public PipewireDriverTest {};

// The daemon stops while a sample plays, in both ways a daemon can go: the
// program goes on answering, its voices end on time, and when a daemon
// answers again, the sound comes back.
TEST_F(PipewireStreamLifeTest, DaemonGoesAwayAndComesBack) {
  const int signals[] = {SIGTERM, SIGKILL};
  ASSERT_NO_FATAL_FAILURE(installPipewire());
  for (int signal : signals) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
    const int reconnectsBefore = pipewireDriverReconnects();
    int voice = play_sample(sample, 255, 0, 1000, FALSE);
    ASSERT_GE(voice, 0);
    recorder.close();
    daemon.stop(signal);
    EXPECT_TRUE(eventually(milliseconds(1000), [] { return !pipewireStreamActive(); }));

    // Still answering: a sample started now plays out on the system clock.
    voice = play_sample(sample, 255, 0, 1000, FALSE);
    ASSERT_GE(voice, 0);
    const auto started = Clock::now();
    ASSERT_TRUE(eventually(milliseconds(2000), [&] { return voice_get_position(voice) < 0; }))
        << "a voice never ended with the daemon gone";
    EXPECT_GT(Clock::now() - started, milliseconds(SAMPLE_FRAMES * 1000 / RATE / 2));
    EXPECT_EQ(pipewireDriverReconnects(), reconnectsBefore);

    ASSERT_TRUE(daemon.start());
    const auto back = Clock::now();
    ASSERT_TRUE(eventually(milliseconds(3000), [&] {
      return pipewireDriverReconnects() == reconnectsBefore + 1;
    })) << "the driver did not come back within 3 s of the daemon";
    std::printf("reconnected %.0f ms after the daemon answered again\n",
                std::chrono::duration<double, std::milli>(Clock::now() - back).count());
    // The recorder connects only now: connecting looks up the user's name
    // through getpwuid, whose one buffer the driver's reconnect uses too.
    ASSERT_TRUE(recorder.open());
    daemon.startLinker();
    // The linker links the new stream once its ports are there.
    const size_t from = recorder.frames();
    ASSERT_TRUE(eventually(milliseconds(3000), [&] {
      play_sample(sample, 255, 128, 1000, FALSE);
      std::this_thread::sleep_for(milliseconds(100));
      return onset(from, true) < recorder.frames();
    }));
    std::this_thread::sleep_for(milliseconds(200));
    settle();
    EXPECT_EQ(playedWhole(200, 50), "");
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// After the idle time without sound the stream goes inactive; the next start
// makes it active again and is heard whole. What that first hit costs is
// printed beside a hit on the active stream (no figure here is a test).
TEST_F(PipewireStreamLifeTest, IdleStreamGoesInactiveAndTheNextHitWakesIt) {
  ASSERT_NO_FATAL_FAILURE(installPipewire("pipewire_idle = 0.5\n"));
  std::vector<double> active, woken;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(eventually(milliseconds(2000), [] { return !pipewireStreamActive(); }))
        << "the stream stayed active while silent";
    std::this_thread::sleep_for(milliseconds(100));
    double ms = 0;
    EXPECT_EQ(playedWhole(
                  255, 128, [] {}, &ms),
              "");
    woken.push_back(ms);
    EXPECT_TRUE(pipewireStreamActive());
    EXPECT_EQ(playedWhole(
                  255, 128, [] {}, &ms),
              "");
    active.push_back(ms);
  }
  std::printf(
      "play -> first frame at quantum 64: %.2f ms on the active stream, %.2f ms waking it (medians of %zu)\n",
      median(active), median(woken), woken.size());
}

}  // namespace
