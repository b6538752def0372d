// The PipeWire driver against a private daemon: detection, the stream's
// node, its sound and the graph's quantum (the rig is pipewireTestRig.h).

#include "pipewireDriver.h"

#include <allegro.h>
#include <allegro/platform/aintunix.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "alsaStreamDriver.h"
#include "jackDriver.h"
#include "pipewireTestRig.h"

namespace {

class PipewireEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char name[] = "/tmp/pipewireDriver_test.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    scratch = name;
    mkdir((scratch + "/xdg").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (scratch + "/xdg").c_str(), 1);
    setenv("PIPEWIRE_RUNTIME_DIR", (scratch + "/xdg").c_str(), 1);
    // No JACK server answers here: detection comes to PipeWire.
    setenv("JACK_DEFAULT_SERVER", "batterlark-test-no-such-server", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    pw_init(nullptr, nullptr);
    ASSERT_EQ(allegro_init(), 0) << "allegro_init failed (no X display?): " << allegro_error;
    registerAlsaStreamDriver();
    registerPipewireDriver();
    registerJackDriver();
  }
  void TearDown() override {
    if (!scratch.empty()) std::system(("rm -rf '" + scratch + "'").c_str());
  }
};

const ::testing::Environment* const pipewireEnvironment =
    ::testing::AddGlobalTestEnvironment(new PipewireEnvironment);

TEST_F(PipewireDriverTest, DetectionOrderIsJackThenPipewireThenAlsa) {
  registerAlsaStreamDriver();
  registerPipewireDriver();
  registerJackDriver();
  ASSERT_NE(_unix_digi_driver_list, nullptr);
  EXPECT_EQ(_unix_digi_driver_list[0].id, DIGI_JACK_STREAM);
  EXPECT_EQ(_unix_digi_driver_list[1].id, DIGI_PIPEWIRE_STREAM);
  EXPECT_EQ(_unix_digi_driver_list[2].id, DIGI_ALSA_STREAM);
}

TEST_F(PipewireDriverTest, ChoiceOfDriver) {
  expectDriverChoices(
      {
          {"autodetect", "", 0, DIGI_PIPEWIRE_STREAM},
          {"forced", "digi_card = PWST\n", 0, DIGI_PIPEWIRE_STREAM},
          {"our ALSA driver forced", "digi_card = ASTR\n", 0, DIGI_ALSA_STREAM},
          {"no PipeWire library", "pipewire_library = libpipewire-not-installed.so.0\n", 0, DIGI_ALSA_STREAM},
          {"forced, no PipeWire library",
           "digi_card = PWST\npipewire_library = libpipewire-not-installed.so.0\n", -1, 0},
          {"not a PipeWire library", "pipewire_library = libasound.so.2\n", 0, DIGI_ALSA_STREAM},
      },
      [&](const char* lines) { useSettings(lines); });
}

// Without a daemon, detection goes on to ALSA at once and says why.
TEST_F(PipewireDriverTest, NoDaemonIsToldAndPassedOver) {
  recorder.close();
  daemon.stop(SIGTERM);
  useSettings("");
  forgetMissingDevices();
  const auto before = Clock::now();
  ASSERT_EQ(install_sound(DIGI_AUTODETECT, MIDI_NONE, NULL), 0) << allegro_error;
  EXPECT_LT(Clock::now() - before, milliseconds(1000));
  EXPECT_EQ(digi_card, DIGI_ALSA_STREAM);
  EXPECT_NE(missingDevices().find("PipeWire: no daemon"), std::string::npos) << missingDevices();
}

TEST_F(PipewireDriverTest, TheStreamIsAPlaybackNodeOfItsOwn) {
  struct Case {
    const char* lines;
    const char* latency;
  };
  const Case cases[] = {{"", "64/48000"}, {"pipewire_latency = 256/48000\n", "256/48000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    ASSERT_NO_FATAL_FAILURE(installPipewire(c.lines));
    const auto node = recorder.ourNodeProperties();
    const std::map<std::string, std::string> wanted = {{"media.type", "Audio"},
                                                       {"media.category", "Playback"},
                                                       {"media.role", "Production"},
                                                       {"media.class", "Stream/Output/Audio"}};
    for (const auto& [key, value] : wanted) {
      EXPECT_EQ(node.count(key) ? node.at(key) : "(none)", value) << key;
    }
    // The graph takes the quantum asked for (node.latency), the recorder's
    // being longer.
    const unsigned asked = static_cast<unsigned>(std::atoi(c.latency));
    EXPECT_TRUE(eventually(milliseconds(2000), [&] { return recorder.quantum() == asked; }))
        << "the graph runs at " << recorder.quantum();
    EXPECT_EQ(digi_driver->buffer_size(), PIPEWIRE_BLOCK_FRAMES);
    EXPECT_EQ(mixedBlockRate(), static_cast<unsigned>(RATE));
    remove_sound();
    EXPECT_EQ(mixedBlockRate(), 0u);
  }
}

// What the graph records is what the mixer mixed: the sample at each volume
// and pan, whole, as the recording tap is given it too.
TEST_F(PipewireDriverTest, RecordedSoundIsTheMixedSample) {
  struct Case {
    int vol;
    int pan;
  };
  const Case cases[] = {{255, 0}, {255, 255}, {255, 128}, {128, 64}, {60, 200}};
  ASSERT_NO_FATAL_FAILURE(installPipewire());
  for (const Case& c : cases) {
    SCOPED_TRACE("vol " + std::to_string(c.vol) + ", pan " + std::to_string(c.pan));
    tappedFrames = 0;
    setMixedBlockTap(keepTapped);
    EXPECT_EQ(playedWhole(c.vol, c.pan), "");
    setMixedBlockTap(nullptr);
    ASSERT_NO_FATAL_FAILURE(expectTappedSample(sample, c.vol, c.pan));
  }
}

// The graph's quantum changes while the sample plays, to a long one and to a
// short one: the stream gives what each cycle asks, without a frame lost or
// repeated.
TEST_F(PipewireDriverTest, QuantumChangesWhilePlaying) {
  const int quanta[] = {1024, 32, 64};
  ASSERT_NO_FATAL_FAILURE(installPipewire());
  for (int quantum : quanta) {
    SCOPED_TRACE("to " + std::to_string(quantum) + " frames");
    EXPECT_EQ(playedWhole(255, 100,
                          [&] {
                            std::this_thread::sleep_for(milliseconds(30));
                            ASSERT_TRUE(forceQuantum(quantum));
                          }),
              "");
    EXPECT_EQ(recorder.quantum(), static_cast<uint64_t>(quantum));
  }
  ASSERT_TRUE(forceQuantum(0));
}

}  // namespace
