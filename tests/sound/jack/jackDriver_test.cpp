// The JACK driver, run for real against a JACK server of the test's own
// (jackd with its dummy backend, started and ended here), with a recorder
// client in the same process whose input ports the driver is connected to.
// The library needs an X display to start (run these under withXvfb.sh).

#include "jackDriver.h"

#include <allegro.h>
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "alsaStreamDriver.h"
#include "jackTestRig.h"
#include "mixerDriver.h"
#include "realtimePrivilege.h"

namespace {

class AllegroEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("JACK_DEFAULT_SERVER", SERVER_NAME.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    // The recorder polls for the server while it starts: each try would
    // print several lines.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    ASSERT_EQ(allegro_init(), 0) << "allegro_init failed (no X display?): " << allegro_error;
    registerAlsaStreamDriver();
    registerJackDriver();
  }
};

const ::testing::Environment* const allegroEnvironment =
    ::testing::AddGlobalTestEnvironment(new AllegroEnvironment);

TEST_F(JackDriverTest, DetectionOrderIsJackThenOurAlsaDriver) {
  registerJackDriver();
  registerAlsaStreamDriver();
  ASSERT_NE(_unix_digi_driver_list, nullptr);
  EXPECT_EQ(_unix_digi_driver_list[0].id, DIGI_JACK_STREAM);
  EXPECT_EQ(_unix_digi_driver_list[1].id, DIGI_ALSA_STREAM);
  int entries = 0;
  for (const _DRIVER_INFO* entry = _unix_digi_driver_list; entry->driver; ++entry) {
    if (entry->id == DIGI_JACK_STREAM) ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(JackDriverTest, ChoiceOfDriver) {
  expectDriverChoices(
      {
          {"autodetect", "", 0, DIGI_JACK_STREAM},
          {"forced", "digi_card = JSTR\n", 0, DIGI_JACK_STREAM},
          {"our ALSA driver forced", "digi_card = ASTR\n", 0, DIGI_ALSA_STREAM},
          {"no JACK library", "jack_library = libjack-not-installed.so.0\n", 0, DIGI_ALSA_STREAM},
          {"forced, no JACK library", "digi_card = JSTR\njack_library = libjack-not-installed.so.0\n", -1, 0},
          {"not a JACK library", "jack_library = libasound.so.2\n", 0, DIGI_ALSA_STREAM},
      },
      [&](const char* lines) { useSettings(lines); });
}

TEST_F(JackDriverTest, NoServerMeansTheAlsaDriverAtOnce) {
  recorder.close();
  server.stop(SIGTERM);
  struct Case {
    const char* what;
    const char* lines;
    int result;
  };
  const Case cases[] = {
      {"autodetect", "", 0},
      {"forced", "digi_card = JSTR\n", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    useSettings(c.lines);
    const auto before = Clock::now();
    ASSERT_EQ(install_sound(DIGI_AUTODETECT, MIDI_NONE, NULL), c.result) << allegro_error;
    EXPECT_LT(Clock::now() - before, milliseconds(1000));
    if (c.result == 0) {
      EXPECT_EQ(digi_card, DIGI_ALSA_STREAM);
    }
    remove_sound();
  }
}

TEST_F(JackDriverTest, PortsAndTheirConnections) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* lines;
    Names left;
    Names right;
  };
  const Case cases[] = {
      {"", {"rec:in_left"}, {"rec:in_right"}},
      {"jack_connect = rec:in_right,rec:in_left\n", {"rec:in_right"}, {"rec:in_left"}},
      {"jack_connect = rec:in_left\n", {"rec:in_left"}, {"rec:in_left"}},
      {"jack_connect =\n", {}, {}},
      {"jack_connect = ,  ,\n", {}, {}},
      {"jack_connect = no:such, rec:in_right\n", {}, {"rec:in_right"}},
      {"jack_connect = rec:in_left, rec:in_right, system:playback_1, system:playback_2\n",
       {"rec:in_left", "system:playback_1"},
       {"rec:in_right", "system:playback_2"}},
      {"jack_library = libjack.so.0\n", {"rec:in_left"}, {"rec:in_right"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    ASSERT_NO_FATAL_FAILURE(installJack(c.lines));
    // The recorder's client learns of the new ports and their connections
    // from the server's notifications, which a busy machine delays.
    eventually(milliseconds(2000), [&] {
      return connectionsOf(recorder.client(), "batterlark:out_left") == c.left &&
             connectionsOf(recorder.client(), "batterlark:out_right") == c.right;
    });
    EXPECT_EQ(connectionsOf(recorder.client(), "batterlark:out_left"), c.left);
    EXPECT_EQ(connectionsOf(recorder.client(), "batterlark:out_right"), c.right);
    EXPECT_EQ(digi_driver->buffer_size(), JACK_BLOCK_FRAMES);
    remove_sound();
    EXPECT_EQ(jack_port_by_name(recorder.client(), "batterlark:out_left"), nullptr) << "the client stayed";
  }
}

// Without the setting, the outputs go to the first two physical playback
// ports, as a user without a patchbay expects.
TEST_F(JackDriverTest, WithoutTheSettingThePhysicalOutputsAreConnected) {
  std::string path = dir + "/allegro.cfg";
  std::ofstream(path) << "[sound]\nquality = 2\n";
  set_config_file(path.c_str());
  ASSERT_EQ(install_sound(DIGI_AUTODETECT, MIDI_NONE, NULL), 0) << allegro_error;
  ASSERT_EQ(digi_card, DIGI_JACK_STREAM);
  // Seen by the recorder once the server's notifications reach it.
  eventually(milliseconds(2000), [&] {
    return connectionsOf(recorder.client(), "batterlark:out_left") ==
               std::vector<std::string>{"system:playback_1"} &&
           connectionsOf(recorder.client(), "batterlark:out_right") ==
               std::vector<std::string>{"system:playback_2"};
  });
  EXPECT_EQ(connectionsOf(recorder.client(), "batterlark:out_left"),
            std::vector<std::string>{"system:playback_1"});
  EXPECT_EQ(connectionsOf(recorder.client(), "batterlark:out_right"),
            std::vector<std::string>{"system:playback_2"});
  // Its thread runs at the priority the server gives its clients (none here:
  // the test server runs without real-time scheduling).
  EXPECT_EQ(jackDriverThreadPriority(), std::max(0, jack_client_real_time_priority(recorder.client())));
  remove_sound();
  EXPECT_EQ(jackDriverThreadPriority(), 0);
}

// Where the server runs real-time, so does the client's process thread:
// libjack makes it so for a user who may set it, and for one who may not,
// the driver asks RealtimeKit. The case runs once more under
// withRealtimeKit.sh, as such a user with the service on the system bus;
// without the privilege and without the service it stays at plain priority.
TEST_F(JackDriverTest, ProcessThreadIsRealtimeWhereTheServerIs) {
  const int SERVER_PRIORITY = 10;
  recorder.close();
  server.stop(SIGTERM);
  server.start(PERIOD, RATE, SERVER_PRIORITY);
  ASSERT_TRUE(recorder.open()) << "the JACK server did not start";
  ASSERT_NO_FATAL_FAILURE(installJack());
  const bool serviceAnswers = getenv("REALTIMEKIT_TEST_BUS") != nullptr;
  const SchedulingMode wanted = processMaySetRealtime() ? SCHEDULING_REALTIME
                                : serviceAnswers        ? SCHEDULING_REALTIMEKIT
                                                        : SCHEDULING_PLAIN;
  EXPECT_TRUE(eventually(milliseconds(2000), [&] { return jackProcessThreadScheduling() == wanted; }))
      << "the process thread's scheduling is " << jackProcessThreadScheduling() << ", not " << wanted;
  // Still playing whole at that scheduling.
  expectPlayedWhole(255, 128);
}

// A recorder that starts after the program still gets the sound.
TEST_F(JackDriverTest, ATargetThatAppearsLaterIsConnected) {
  recorder.close();
  ASSERT_NO_FATAL_FAILURE(installJack());
  ASSERT_TRUE(recorder.open());
  EXPECT_TRUE(eventually(milliseconds(2000), [&] {
    return connectionsOf(recorder.client(), "batterlark:out_left") ==
               std::vector<std::string>{"rec:in_left"} &&
           connectionsOf(recorder.client(), "batterlark:out_right") ==
               std::vector<std::string>{"rec:in_right"};
  }));
}

TEST_F(JackDriverTest, RecordedSoundIsTheMixedSample) {
  struct Case {
    int vol;
    int pan;
  };
  const Case cases[] = {
      {255, 0}, {255, 255}, {255, 128}, {128, 64}, {60, 200},
  };
  ASSERT_NO_FATAL_FAILURE(installJack());
  for (const Case& c : cases) {
    SCOPED_TRACE("vol " + std::to_string(c.vol) + ", pan " + std::to_string(c.pan));
    expectPlayedWhole(c.vol, c.pan);
  }
}

// A recording under the JACK driver gets the mix the ports carry, at the
// server's rate; once the driver is gone, no rate is given.
TEST_F(JackDriverTest, TheMixedBlocksReachTheTap) {
  ASSERT_NO_FATAL_FAILURE(installJack());
  EXPECT_EQ(mixedBlockRate(), static_cast<unsigned>(RATE));
  tappedFrames = 0;
  setMixedBlockTap(keepTapped);
  expectPlayedWhole(255, 64);
  setMixedBlockTap(nullptr);
  ASSERT_NO_FATAL_FAILURE(expectTappedSample(sample, 255, 64));
  remove_sound();
  EXPECT_EQ(mixedBlockRate(), 0u);
}

int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The first frame from `from` on that is not silent in the channel, or the
// end of the recording.
size_t onsetIn(const Recorder& recorder, size_t from, bool left) {
  const size_t end = recorder.frames();
  while (from < end && (left ? recorder.left(from) : recorder.right(from)) == 0) ++from;
  return from;
}

// Two starts asked for at once with due times 1.5 periods apart sound that
// far apart, not a whole number of periods: each goes in with the block
// that holds its time. A start stopped before its time never sounds, and
// its voice counts as in use meanwhile.
TEST_F(JackDriverTest, StartsHeldBackSoundAtTheirMoments) {
  const int period = 1024;
  const int apart = 1536;
  // Within 3 ms: the block's half and the server's estimate of its cycles'
  // starts. Starts made at the cycle after the play would lie 512 frames
  // (11.6 ms) off in every try; a busy machine that holds the test's server
  // up for a cycle spoils one try now and then, so one of a few must hold.
  const double tolerance = RATE * 0.003;
  const int tries = 3;
  ASSERT_NO_FATAL_FAILURE(installJack());
  ASSERT_EQ(jack_set_buffer_size(recorder.client(), period), 0);
  EXPECT_TRUE(startsCanWait());
  std::vector<long> spacings;
  size_t left = 0, right = 0;
  for (int attempt = 0; attempt < tries; ++attempt) {
    std::this_thread::sleep_for(milliseconds(100));
    const size_t from = recorder.frames();
    const int64_t due = monotonicNs() + 100000000;
    setNextStartDue(due);
    const int first = play_sample(sample, 255, 0, 1000, FALSE);
    ASSERT_GE(first, 0);
    setNextStartDue(due + static_cast<int64_t>(apart) * 1000000000 / RATE);
    const int second = play_sample(sample, 255, 255, 1000, FALSE);
    ASSERT_GE(second, 0);
    EXPECT_EQ(voice_get_position(second), 0) << "a voice waiting for its start counts as finished";
    ASSERT_TRUE(eventually(milliseconds(3000), [&] { return voice_get_position(second) < 0; }));
    eventually(milliseconds(1000),
               [&] { return recorder.frames() > onsetIn(recorder, from, false) + 2 * period; });
    left = onsetIn(recorder, from, true);
    right = onsetIn(recorder, from, false);
    ASSERT_LT(right, recorder.frames()) << "the second start never sounded";
    spacings.push_back(static_cast<long>(right) - static_cast<long>(left));
    if (std::abs(spacings.back() - apart) <= tolerance) break;
  }
  EXPECT_LE(std::abs(spacings.back() - apart), tolerance)
      << "in no one of " << tries << " tries were the starts " << apart
      << " frames apart: " << ::testing::PrintToString(spacings);

  // Each channel is silent from the end of its sample on. The last cycles
  // of the sound can reach the recorder after the mixer is done with the
  // voice (the recorder runs after the driver in the server's cycle, and a
  // busy machine can hold it up): the silence is looked for once they are in.
  const size_t leftEnd = left + SAMPLE_FRAMES, rightEnd = right + SAMPLE_FRAMES;
  eventually(milliseconds(1000),
             [&] { return recorder.frames() > std::max(leftEnd, rightEnd) + 2 * period; });
  const size_t quiet = recorder.frames();
  ASSERT_GE(onsetIn(recorder, leftEnd, true), quiet) << "the left sound went on after its sample had ended";
  ASSERT_GE(onsetIn(recorder, rightEnd, false), quiet)
      << "the right sound went on after its sample had ended";
  const int64_t droppedDueMs = 200;
  setNextStartDue(monotonicNs() + droppedDueMs * 1000000);
  const int dropped = play_sample(sample, 255, 128, 1000, FALSE);
  ASSERT_GE(dropped, 0);
  deallocate_voice(dropped);
  // Recorded well past the moment it would have sounded, with its length.
  const size_t past = quiet + (droppedDueMs * RATE / 1000) + SAMPLE_FRAMES + 2 * period;
  ASSERT_TRUE(eventually(milliseconds(3000), [&] { return recorder.frames() > past; }));
  EXPECT_EQ(onsetIn(recorder, quiet, true), recorder.frames()) << "a start stopped before its time sounded";
  EXPECT_EQ(onsetIn(recorder, quiet, false), recorder.frames()) << "a start stopped before its time sounded";
}

// The server's period changes while the sample plays: the mixer keeps its
// block and the sound goes on without a frame lost or repeated.
TEST_F(JackDriverTest, PeriodChangesWhilePlaying) {
  const int periods[] = {128, 32, 48, 256, 64};
  ASSERT_NO_FATAL_FAILURE(installJack());
  for (int period : periods) {
    SCOPED_TRACE("to " + std::to_string(period) + " frames");
    expectPlayedWhole(255, 100, [&] {
      std::this_thread::sleep_for(milliseconds(20));
      ASSERT_EQ(jack_set_buffer_size(recorder.client(), period), 0);
      ASSERT_EQ(jack_get_buffer_size(recorder.client()), static_cast<jack_nframes_t>(period));
    });
    EXPECT_EQ(digi_driver->buffer_size(), JACK_BLOCK_FRAMES);
  }
}

}  // namespace
