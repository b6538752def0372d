// The low-latency sound driver, run for real: its output goes through ALSA's
// file plugin into a file that the tests read back. The library needs an X
// display to start (run these under withXvfb.sh).

#include "alsaStreamDriver.h"
#include "mixerDriver.h"
#include "probeSample.h"
#include "realtimePrivilege.h"
#include "soundDiagnostics.h"

#include <allegro.h>
#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

const int RATE = 44100;
const int SAMPLE_FRAMES = 4410;

class AllegroEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(allegro_init(), 0) << "allegro_init failed (no X display?): " << allegro_error;
  }
};

const ::testing::Environment* const allegroEnvironment =
    ::testing::AddGlobalTestEnvironment(new AllegroEnvironment);

SAMPLE* makeSample() { return makeProbeSample(RATE, SAMPLE_FRAMES); }

int threadCount() {
  DIR* tasks = opendir("/proc/self/task");
  int count = 0;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

// The thread count once it has come down to wanted, or what it is after a
// second. A joined thread can still be listed for a moment: the join returns
// as soon as the thread has let go of its memory, a little before the kernel
// takes it off the process's list of tasks, longer on a busy machine.
int threadCountSettledAt(int wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  int count = threadCount();
  while (count > wanted && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    count = threadCount();
  }
  return count;
}

double cpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class AlsaStreamDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/alsaStreamDriver_test.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    capture = dir + "/out.raw";
    sample = makeSample();
  }

  void TearDown() override {
    remove_sound();
    destroy_sample(sample);
    std::remove(capture.c_str());
    std::remove((dir + "/allegro.cfg").c_str());
    rmdir(dir.c_str());
  }

  // Makes the library read its settings from a file holding these lines of
  // the [sound] section, with the output going to the capture file unless
  // the lines name another device, at the sample's rate unless they give
  // one.
  void useSettings(const std::string& lines) {
    std::string path = dir + "/allegro.cfg";
    std::ofstream(path) << "[sound]\nquality = 2\n"
                        << (lines.find("sound_freq") == std::string::npos ? "sound_freq = 44100\n" : "")
                        << (lines.find("alsa_device") == std::string::npos ? captureDevice() : "") << lines;
    set_config_file(path.c_str());
  }

  std::string captureDevice() const { return "alsa_device = file:FILE=" + capture + ",FORMAT=raw\n"; }

  int installSound() {
    registerAlsaStreamDriver();
    return install_sound(DIGI_AUTODETECT, MIDI_NONE, NULL);
  }

  // Plays the sample and waits until the mixer has finished with it.
  void playToEnd(int vol, int pan) {
    int voice = play_sample(sample, vol, pan, 1000, FALSE);
    ASSERT_GE(voice, 0);
    for (int i = 0; i < 200 && voice_get_position(voice) >= 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_LT(voice_get_position(voice), 0) << "the sample never finished playing";
  }

  // The frames written to the capture so far.
  size_t capturedFrames() const {
    struct stat status;
    return stat(capture.c_str(), &status) == 0 ? static_cast<size_t>(status.st_size) / 4 : 0;
  }

  // The capture as interleaved left/right values.
  std::vector<int16_t> readCapture() const {
    std::ifstream in(capture, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> values(bytes.size() / 2);
    for (size_t i = 0; i < values.size(); ++i) {
      values[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                       static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    }
    return values;
  }

  // Checks that the capture holds silence, then the whole sample at the
  // gains the library's volume and pan scales give, then silence.
  void expectSampleInCapture(int vol, int pan) {
    std::vector<int16_t> values = readCapture();
    size_t frames = values.size() / 2;
    size_t onset = 0;
    while (onset < frames && values[2 * onset] == 0 && values[2 * onset + 1] == 0) ++onset;
    ASSERT_LE(onset + SAMPLE_FRAMES, frames) << "the capture of " << frames << " frames lacks the sample";

    const double left = vol / 255.0 * (255 - pan) / 255.0;
    const double right = vol / 255.0 * pan / 255.0;
    for (int i = 0; i < SAMPLE_FRAMES; ++i) {
      int value = sampleValue(sample, i);
      ASSERT_NEAR(values[2 * (onset + i)], value * left, 2) << "left, frame " << i;
      ASSERT_NEAR(values[2 * (onset + i) + 1], value * right, 2) << "right, frame " << i;
    }
    for (size_t f = onset + SAMPLE_FRAMES; f < frames; ++f) {
      ASSERT_EQ(values[2 * f], 0) << "left not silent at frame " << f - onset - SAMPLE_FRAMES
                                  << " after the sample";
      ASSERT_EQ(values[2 * f + 1], 0)
          << "right not silent at frame " << f - onset - SAMPLE_FRAMES << " after the sample";
    }
  }

  std::string dir;
  std::string capture;
  SAMPLE* sample = nullptr;
};

TEST_F(AlsaStreamDriverTest, RegisteringPutsTheDriverFirstOnce) {
  registerAlsaStreamDriver();
  registerAlsaStreamDriver();
  ASSERT_NE(_unix_digi_driver_list, nullptr);
  EXPECT_EQ(_unix_digi_driver_list[0].id, DIGI_ALSA_STREAM);
  int entries = 0;
  for (const _DRIVER_INFO* entry = _unix_digi_driver_list; entry->driver; ++entry) {
    if (entry->id == DIGI_ALSA_STREAM) ++entries;
  }
  EXPECT_EQ(entries, 1);
  // The stream on no device comes last, once.
  int last = 0;
  while (_unix_digi_driver_list[last + 1].driver) ++last;
  EXPECT_EQ(_unix_digi_driver_list[last].id, DIGI_CLOCK_STREAM);
}

TEST_F(AlsaStreamDriverTest, CaptureHoldsTheSampleAtItsVolumeAndPan) {
  struct Case {
    int vol;
    int pan;
  };
  const Case cases[] = {
      {255, 0}, {255, 255}, {255, 128}, {128, 64}, {60, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("vol " + std::to_string(c.vol) + ", pan " + std::to_string(c.pan));
    useSettings("");
    ASSERT_EQ(installSound(), 0) << allegro_error;
    ASSERT_EQ(digi_card, DIGI_ALSA_STREAM);
    playToEnd(c.vol, c.pan);
    remove_sound();
    expectSampleInCapture(c.vol, c.pan);
  }
}

TEST_F(AlsaStreamDriverTest, RestartsAndLeavesNoThreadBehind) {
  // The driver is named, not detected: detection tries the JACK driver
  // first, whose library keeps a thread of its own once loaded where a JACK
  // server has left its shared state on the machine, and JACK servers of
  // other tests come and go meanwhile. Only the driver's own threads count.
  const std::string forced = "digi_card = ASTR\n";
  useSettings(forced);
  const int threadsBefore = threadCount();
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    useSettings(forced);
    ASSERT_EQ(installSound(), 0) << allegro_error;
    ASSERT_EQ(digi_card, DIGI_ALSA_STREAM);
    EXPECT_EQ(threadCount(), threadsBefore + 1);
    playToEnd(255, 0);
    remove_sound();
    EXPECT_EQ(threadCountSettledAt(threadsBefore), threadsBefore);
    expectSampleInCapture(255, 0);
  }
}

// The period and the periods the installed driver's description gives.
struct DescribedQueue {
  unsigned long period = 0;
  unsigned periods = 0;
};

DescribedQueue describedQueue() {
  DescribedQueue queue;
  const char* format = strstr(digi_driver->desc, "': ");
  if (!format || sscanf(format, "': %*u Hz, %lu frames x %u periods", &queue.period, &queue.periods) != 2)
    return {};
  return queue;
}

unsigned describedPeriods() { return describedQueue().periods; }

// The mixer mixes blocks of at most 64 frames whatever the period, so that
// a fade steps, and a timed start lands, within 1.5 ms at any queue length.
TEST_F(AlsaStreamDriverTest, QueueComesFromTheSettingsOrTheScheduling) {
  struct Case {
    const char* lines;
    unsigned long period;
    unsigned periods;
    int block;
  };
  // Priority 0 is plain priority, as a system that refuses real-time gives:
  // a longer period, and a queue as short as any (it grows only where it
  // runs dry).
  const Case cases[] = {
      {"alsa_stream_priority = 0\n", 256, 2, 64},
      {"alsa_stream_priority = 0\nalsa_stream_period = 512\n", 512, 2, 64},
      {"alsa_stream_priority = 0\nalsa_stream_period = 64\n", 64, 2, 64},
      {"alsa_stream_priority = 0\nalsa_stream_periods = 3\n", 256, 3, 64},
      {"alsa_stream_period = 128\nalsa_stream_periods = 3\n", 128, 3, 64},
      {"alsa_stream_period = 100\nalsa_stream_periods = 4\n", 100, 4, 64},
      {"alsa_stream_period = 32\n", 32, 2, 32},
      {"alsa_stream_period = 1\nalsa_stream_periods = 1\n", 16, 2, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    useSettings(c.lines);
    ASSERT_EQ(installSound(), 0) << allegro_error;
    ASSERT_EQ(digi_card, DIGI_ALSA_STREAM);
    EXPECT_EQ(get_mixer_buffer_length(), c.block);
    EXPECT_EQ(digi_driver->buffer_size(), c.block);
    EXPECT_EQ(describedQueue().period, c.period) << digi_driver->desc;
    EXPECT_EQ(describedQueue().periods, c.periods) << digi_driver->desc;
    remove_sound();
  }
}

// Without settings, the period suits the scheduling the thread got: 64
// frames at real-time priority, which a process that may set it gets from
// the system; 256 at plain priority, which one that may not gets unless a
// RealtimeKit service grants it real-time.
TEST_F(AlsaStreamDriverTest, PeriodSuitsTheSchedulingGot) {
  useSettings("");
  ASSERT_EQ(installSound(), 0) << allegro_error;
  ASSERT_EQ(digi_card, DIGI_ALSA_STREAM);
  const std::string description = digi_driver->desc;
  const bool plain = description.find("plain priority") != std::string::npos;
  if (processMaySetRealtime()) {
    EXPECT_NE(description.find("real-time priority"), std::string::npos) << description;
    EXPECT_EQ(description.find("RealtimeKit"), std::string::npos) << description;
  }
  EXPECT_EQ(describedQueue().period, plain ? 256u : 64u) << description;
  EXPECT_EQ(describedQueue().periods, 2u) << description;
  EXPECT_EQ(get_mixer_buffer_length(), 64);
  remove_sound();
}

// The rate is the setting's; without one (an empty value is none), the
// samples' own 44.1 kHz.
TEST_F(AlsaStreamDriverTest, RateComesFromTheSettingOrTheDevice) {
  struct Case {
    const char* lines;
    unsigned rate;
  };
  const Case cases[] = {
      {"sound_freq = 48000\n", 48000},
      {"sound_freq = 22050\n", 22050},
      {"sound_freq =\n", 44100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    useSettings(c.lines);
    ASSERT_EQ(installSound(), 0) << allegro_error;
    ASSERT_EQ(digi_card, DIGI_ALSA_STREAM);
    EXPECT_EQ(mixedBlockRate(), c.rate);
    remove_sound();
  }
}

// ALSA's file plugin consumes every write at once: the driver must still
// hand it sound no faster than it would play, keep up with the clock, and
// sleep in between rather than spin. Watched until half a second of sound
// is written: at no look ahead of the time since the install by more than
// the queue and a block.
TEST_F(AlsaStreamDriverTest, KeepsRealTimeOnADeviceThatNeverBlocks) {
  useSettings("alsa_stream_pause_after = 0\n");
  const auto installedAt = std::chrono::steady_clock::now();
  ASSERT_EQ(installSound(), 0) << allegro_error;
  ASSERT_EQ(digi_card, DIGI_ALSA_STREAM);
  const double cpuBefore = cpuSeconds();
  const unsigned long ahead = digi_driver->buffer_size() * (describedPeriods() + 1);
  const size_t wanted = RATE / 2;
  const auto deadline = installedAt + std::chrono::seconds(10);
  auto secondsSinceInstall = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - installedAt).count();
  };
  size_t frames = 0;
  double elapsed = 0;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Read after the clock: what was written by then cannot be ahead of it.
    elapsed = secondsSinceInstall();
    frames = capturedFrames();
    ASSERT_LE(frames, elapsed * RATE + ahead) << "ahead of the clock after " << elapsed << " s";
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "only " << frames << " frames in 10 s";
  } while (frames < wanted);
  const double cpuUsed = cpuSeconds() - cpuBefore;
  remove_sound();
  EXPECT_LT(cpuUsed, 0.2 * elapsed) << "the thread spins";
}

// After the set stretch of silence the device gets nothing more until a
// voice starts; the sample that ends the pause is written whole.
TEST_F(AlsaStreamDriverTest, PausesInSilenceAndResumesOnAPlay) {
  useSettings("alsa_stream_pause_after = 200\n");
  ASSERT_EQ(installSound(), 0) << allegro_error;
  ASSERT_EQ(digi_card, DIGI_ALSA_STREAM);
  // The pause has begun once the capture stops growing for longer than the
  // device could go without being fed while it plays.
  const auto stillFor = std::chrono::milliseconds(500);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  size_t pausedAt = readCapture().size();
  auto lastGrowth = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - lastGrowth < stillFor) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the device was still fed in silence";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const size_t size = readCapture().size();
    if (size != pausedAt) lastGrowth = std::chrono::steady_clock::now();
    pausedAt = size;
  }
  EXPECT_GE(pausedAt / 2.0 / RATE, 0.2) << "paused before the set stretch of silence";
  EXPECT_LT(pausedAt / 2.0 / RATE, 0.4) << "paused late";

  playToEnd(128, 200);
  remove_sound();
  expectSampleInCapture(128, 200);
}

TEST_F(AlsaStreamDriverTest, ChoiceOfDriver) {
  struct Case {
    const char* what;
    std::string lines;
    int result;
    int card;             // for a result of 0
    const char* missing;  // what detection noted, or the start's error
  };
  const char* const NO_SUCH = "ALSA no_such_pcm_device: no such device";
  const Case cases[] = {
      {"autodetect", "", 0, DIGI_ALSA_STREAM, ""},
      {"forced", "digi_card = ASTR\n", 0, DIGI_ALSA_STREAM, ""},
      // With no device the mix goes on by the clock, as a recording needs.
      {"no such device", "alsa_device = no_such_pcm_device\n", 0, DIGI_CLOCK_STREAM, NO_SUCH},
      {"forced, no such device", "digi_card = ASTR\nalsa_device = no_such_pcm_device\n", -1, 0, NO_SUCH},
      {"forced to no device", "digi_card = CLCK\n", 0, DIGI_CLOCK_STREAM, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    useSettings(c.lines);
    forgetMissingDevices();
    ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "");
    ASSERT_EQ(installSound(), c.result) << allegro_error;
    if (c.result == 0) {
      EXPECT_EQ(digi_card, c.card);
      EXPECT_NE(mixedBlockRate(), 0u) << "no mix to record";
      EXPECT_EQ(missingDevices(), c.missing);
    } else {
      EXPECT_STREQ(allegro_error, c.missing);
    }
    remove_sound();
  }
}

// What ALSA said while a device did not open, in the few words of the line
// that says no device was found.
TEST(AlsaOpenFailure, FewWordsForWhatAlsaSaid) {
  struct Case {
    int error;
    const char* heard;
    const char* said;
  };
  const Case cases[] = {
      // "default" on a machine without a card, and a hw: name of a card not there.
      {-ENOENT, "cannot find card '0'\nUnknown PCM default\n", "no card"},
      {-EINVAL, "Cannot get card index for 99\n", "no card"},
      {-ENODEV, "", "no card"},
      {-ENOENT, "Unknown PCM no_such_pcm_device\n", "no such device"},
      {-EBUSY, "", "in use by another program"},
      {-EIO, "", "Input/output error"},
  };
  for (const Case& c : cases) EXPECT_EQ(alsaOpenFailure(c.error, c.heard), c.said) << c.heard;
}

// The library's own ALSA driver keeps a few bytes it never frees, so this case
// runs in a process of its own, without the leak check (see CMakeLists.txt).
TEST_F(AlsaStreamDriverTest, LibraryDriverForcedIsNotReplaced) {
  useSettings("digi_card = ALSA\n");
  ASSERT_EQ(installSound(), 0) << allegro_error;
  EXPECT_EQ(digi_card, DIGI_ALSA);
}

}  // namespace
