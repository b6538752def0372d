#ifndef BATTERLARK_TESTS_SOUND_JACK_JACKTESTRIG_H
#define BATTERLARK_TESTS_SOUND_JACK_JACKTESTRIG_H

// The rig of the JACK driver's tests: a JACK server of the test's own
// (jackd with its dummy backend, started and ended here), a recorder client
// in the same process whose input ports the driver is connected to, and the
// fixture that installs the driver on them.

#include <allegro.h>
#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/thread.h>
#include <signal.h>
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
#include "jackServerParts.h"
#include "jackGraphReads.h"
#include "mixerDriver.h"
#include "probeSample.h"
#include "serverDriverTest.h"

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

  void start(int period, int rate = RATE, int realtimePriority = 0) {
    pid_ = spawnDummyJackd(SERVER_NAME, rate, period, realtimePriority);
    ASSERT_NE(pid_, 0);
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

SAMPLE* makeSample() { return makeProbeSample(RATE, SAMPLE_FRAMES); }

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
    EXPECT_EQ(problem, "") << "late cycles the server reported in all: " << recorder.xruns();
  }

  std::string dir;
  SAMPLE* sample = nullptr;
  Server server;
  Recorder recorder;
};

}  // namespace

#endif
