// The JACK driver, run for real against a JACK server of the test's own
// (jackd with its dummy backend, started and ended here), with a recorder
// client in the same process whose input ports the driver is connected to.
// The library needs an X display to start (run these under withXvfb.sh).

#include "jackDriver.h"

#include <allegro.h>
#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/thread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alsaStreamDriver.h"
#include "mixerDriver.h"
#include "probeSample.h"
#include "serverDriverTest.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const int RATE = 44100;
const int SAMPLE_FRAMES = 4410;
const int RECORD_SECONDS = 30;
// The server's period at start, and so the mixer's block. The cases that
// change it go down to 32 frames.
const int PERIOD = 256;
// One name per build of the tests, the same from run to run: JACK keeps a
// machine-wide table of eight servers, and the entry of a server that was
// killed is freed only when a server of the same name starts again.
std::string serverName() {
  char exe[4096] = "";
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  const std::string path(exe, length > 0 ? length : 0);
  return "batterlark-test-" + std::to_string(std::hash<std::string>()(path) % 1000000);
}
const std::string SERVER_NAME = serverName();

// A jackd of the test's own: dummy backend, no real-time. It runs its
// clients synchronously: on a busy machine a client late for its cycle
// makes the cycle late instead of having its output lost, so a recording
// is whole whatever the load.
class Server {
 public:
  ~Server() { stop(SIGKILL); }

  void start(int period, int rate = RATE) {
    const std::string periodArg = std::to_string(period);
    const std::string rateArg = std::to_string(rate);
    const char* argv[] = {"jackd",         "-n", SERVER_NAME.c_str(), "-r", "-S", "-d", "dummy", "-r",
                          rateArg.c_str(), "-p", periodArg.c_str(),   "-C", "0",  "-P", "2",     nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawnp(&pid_, "jackd", &quiet, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&quiet);
  }

  // False once the server has ended (or never started: another server of
  // the same name, left by a test run that crashed, holds the name).
  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  void stop(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

// The server runs its clients one after another in each cycle, handing on
// through futexes in its shared memory, so the recorder reads its inputs only
// after the driver has written them. The race detector cannot see that
// handshake (libjack is not instrumented) and would take these reads for a
// race with the driver's writes; they alone are left out of its view.
#ifdef __SANITIZE_THREAD__
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
void ignoreReadsBegin() { AnnotateIgnoreReadsBegin(__FILE__, __LINE__); }
void ignoreReadsEnd() { AnnotateIgnoreReadsEnd(__FILE__, __LINE__); }
#else
void ignoreReadsBegin() {}
void ignoreReadsEnd() {}
#endif

// A JACK client "rec" with the inputs in_left and in_right, which keeps
// everything that reaches them.
class Recorder {
 public:
  Recorder() : left_(RECORD_SECONDS * RATE), right_(RECORD_SECONDS * RATE) {}
  ~Recorder() { close(); }

  // Opens the client, trying until the server answers.
  bool open() {
    const bool opened = eventually(milliseconds(10000), [this] {
      jack_status_t status;
      client_ =
          jack_client_open("rec", static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
      return client_ != nullptr;
    });
    if (!opened) return false;
    ports_[0] = jack_port_register(client_, "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    ports_[1] = jack_port_register(client_, "in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, process, this);
    jack_set_xrun_callback(client_, countXrun, this);
    return ports_[0] && ports_[1] && jack_activate(client_) == 0;
  }

  // After the server went away only the client's memory is left to free.
  void close() {
    if (client_) jack_client_close(client_);
    client_ = nullptr;
  }

  jack_client_t* client() const { return client_; }
  size_t frames() const { return frames_; }
  float left(size_t frame) const { return left_[frame]; }
  float right(size_t frame) const { return right_[frame]; }
  // Cycles the server reported late (xruns): a recording with one may lack
  // frames for reasons of a busy machine, not of the client under test.
  int xruns() const { return xruns_; }

 private:
  static int countXrun(void* arg) {
    ++static_cast<Recorder*>(arg)->xruns_;
    return 0;
  }

  static int process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<Recorder*>(arg);
    const auto* left = static_cast<const float*>(jack_port_get_buffer(self->ports_[0], frames));
    const auto* right = static_cast<const float*>(jack_port_get_buffer(self->ports_[1], frames));
    const size_t at = self->frames_;
    const size_t n = std::min<size_t>(frames, self->left_.size() - at);
    ignoreReadsBegin();
    std::copy(left, left + n, self->left_.begin() + at);
    std::copy(right, right + n, self->right_.begin() + at);
    ignoreReadsEnd();
    self->frames_ = at + n;
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* ports_[2] = {nullptr, nullptr};
  std::vector<float> left_, right_;
  std::atomic<size_t> frames_{0};
  std::atomic<int> xruns_{0};
};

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

SAMPLE* makeSample() { return makeProbeSample(RATE, SAMPLE_FRAMES); }

std::vector<std::string> connectionsOf(jack_client_t* client, const char* port) {
  std::vector<std::string> names;
  jack_port_t* handle = jack_port_by_name(client, port);
  if (!handle) return {"(no port " + std::string(port) + ")"};
  const char** connections = jack_port_get_all_connections(client, handle);
  for (int i = 0; connections && connections[i]; ++i) names.push_back(connections[i]);
  if (connections) jack_free(connections);
  std::sort(names.begin(), names.end());
  return names;
}

class JackDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/jackDriver_test.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    sample = makeSample();
    server.start(PERIOD);
    ASSERT_TRUE(recorder.open()) << "the JACK server did not start";
    ASSERT_TRUE(server.running()) << "another JACK server named " << SERVER_NAME << " runs: end it";
  }

  void TearDown() override {
    remove_sound();
    destroy_sample(sample);
    recorder.close();
    server.stop(SIGTERM);
    std::remove((dir + "/out.raw").c_str());
    std::remove((dir + "/allegro.cfg").c_str());
    rmdir(dir.c_str());
  }

  // The library's settings: these lines of the [sound] section, with the
  // ALSA drivers' output going to a file, and the JACK driver's to the
  // recorder unless the lines say otherwise.
  void useSettings(const std::string& lines) {
    std::string path = dir + "/allegro.cfg";
    std::ofstream(path) << "[sound]\nsound_freq = 44100\nquality = 2\nalsa_device = file:FILE=" << dir
                        << "/out.raw,FORMAT=raw\n"
                        << (lines.find("jack_connect") == std::string::npos
                                ? "jack_connect = rec:in_left, rec:in_right\n"
                                : "")
                        << lines;
    set_config_file(path.c_str());
  }

  // Installs the sound, which is to find the test's server. On a busy
  // machine a server that has just been started again can refuse a client
  // for a moment after it took the recorder: detection then goes on to the
  // ALSA driver, and is tried again.
  void installJack(const std::string& lines = "") {
    useSettings(lines);
    int installed = -1;
    eventually(milliseconds(3000), [&] {
      installed = install_sound(DIGI_AUTODETECT, MIDI_NONE, NULL);
      if (installed == 0 && digi_card != DIGI_JACK_STREAM) remove_sound();
      return installed == 0 && digi_card == DIGI_JACK_STREAM;
    });
    ASSERT_EQ(installed, 0) << allegro_error;
    ASSERT_EQ(digi_card, DIGI_JACK_STREAM);
  }

  // Plays the sample, does `meanwhile`, and checks the recording once the
  // mixer has finished with it and the recorder has had the cycles that
  // held its end. A take that does not hold the sample whole while the
  // server reported a late cycle is taken again, a few times: a busy machine
  // spoils one now and then, a fault of the driver every one.
  void expectPlayedWhole(
      int vol, int pan, const std::function<void()>& meanwhile = [] {}) {
    const int tries = 3;
    std::string problem;
    for (int attempt = 0; attempt < tries; ++attempt) {
      const int xrunsBefore = recorder.xruns();
      const size_t from = recorder.frames();
      int voice = play_sample(sample, vol, pan, 1000, FALSE);
      ASSERT_GE(voice, 0);
      meanwhile();
      ASSERT_TRUE(eventually(milliseconds(2000), [&] { return voice_get_position(voice) < 0; }))
          << "the sample never finished playing";
      const size_t ended = recorder.frames();
      eventually(milliseconds(1000), [&] { return recorder.frames() > ended + 2 * PERIOD; });
      problem = recordedSampleProblem(recorder, sample, from, vol, pan);
      if (problem.empty()) break;
      // The server tells its clients of a late cycle through their
      // notifications, which can come after the cycles that followed.
      if (!eventually(milliseconds(500), [&] { return recorder.xruns() != xrunsBefore; })) break;
    }
    EXPECT_EQ(problem, "") << "late cycles the server told of in all: " << recorder.xruns();
  }

  std::string dir;
  SAMPLE* sample = nullptr;
  Server server;
  Recorder recorder;
};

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
  setNextStartDue(monotonicNs() + 200000000);
  const int dropped = play_sample(sample, 255, 128, 1000, FALSE);
  ASSERT_GE(dropped, 0);
  std::this_thread::sleep_for(milliseconds(20));
  deallocate_voice(dropped);
  std::this_thread::sleep_for(milliseconds(400));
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

// The server stops while a sample plays, in both ways a server can go: the
// program goes on answering, its voices end on time, it ends at once when
// asked; and when a server answers again, the sound comes back.
TEST_F(JackDriverTest, ServerGoesAwayAndComesBack) {
  const int signals[] = {SIGTERM, SIGKILL};
  for (int signal : signals) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
    ASSERT_NO_FATAL_FAILURE(installJack());
    int voice = play_sample(sample, 255, 0, 1000, FALSE);
    ASSERT_GE(voice, 0);
    recorder.close();
    server.stop(signal);

    // Still answering: a sample started now plays out on the system clock.
    voice = play_sample(sample, 255, 0, 1000, FALSE);
    ASSERT_GE(voice, 0);
    const auto started = Clock::now();
    ASSERT_TRUE(eventually(milliseconds(2000), [&] { return voice_get_position(voice) < 0; }))
        << "a voice never ended with the server gone";
    EXPECT_GT(Clock::now() - started, milliseconds(SAMPLE_FRAMES * 1000 / RATE / 2));
    EXPECT_EQ(jackDriverReconnects(), 0);

    server.start(PERIOD);
    ASSERT_TRUE(recorder.open());
    ASSERT_TRUE(eventually(milliseconds(3000), [] { return jackDriverReconnects() == 1; }))
        << "the driver did not come back within 3 s of the server";
    // The two ports are connected one after the other: a take started
    // between the two would miss the start of one channel.
    ASSERT_TRUE(eventually(milliseconds(2000), [&] {
      return connectionsOf(recorder.client(), "batterlark:out_left") ==
                 std::vector<std::string>{"rec:in_left"} &&
             connectionsOf(recorder.client(), "batterlark:out_right") ==
                 std::vector<std::string>{"rec:in_right"};
    }));
    expectPlayedWhole(200, 50);

    // Gone for good: the program ends promptly.
    recorder.close();
    server.stop(signal);
    std::this_thread::sleep_for(milliseconds(300));
    const auto before = Clock::now();
    remove_sound();
    EXPECT_LT(Clock::now() - before, milliseconds(1000));
    server.start(PERIOD);
    ASSERT_TRUE(recorder.open());
  }
}

// A server that comes back at another rate would play every sound at the
// wrong pitch: the driver stays silent rather than play it.
TEST_F(JackDriverTest, ServerBackAtAnotherRateIsNotPlayed) {
  ASSERT_NO_FATAL_FAILURE(installJack());
  recorder.close();
  server.stop(SIGTERM);
  server.start(PERIOD, 48000);
  ASSERT_TRUE(recorder.open());
  std::this_thread::sleep_for(milliseconds(2500));
  EXPECT_EQ(jackDriverReconnects(), 0);
  EXPECT_EQ(jack_port_by_name(recorder.client(), "batterlark:out_left"), nullptr);

  recorder.close();
  server.stop(SIGTERM);
  server.start(PERIOD);
  ASSERT_TRUE(recorder.open());
  EXPECT_TRUE(eventually(milliseconds(3000), [] { return jackDriverReconnects() == 1; }));
}

}  // namespace
