#ifndef BATTERLARK_TESTS_SOUND_PIPEWIRE_PIPEWIRETESTRIG_H
#define BATTERLARK_TESTS_SOUND_PIPEWIRE_PIPEWIRETESTRIG_H

// The PipeWire driver, run for real against a private PipeWire daemon (its
// own runtime directory, no session manager, a driver node that runs the
// graph by a timer at 48 kHz), started and ended here. A recorder in the
// same process, a filter on PipeWire's own API with the inputs in_1 and
// in_2, keeps what reaches it and the time of every cycle; the bench's
// linker links the driver's stream to it. The library needs an X display to
// start (run these under withXvfb.sh).
//
// This is the rig those tests share: the daemon, the recorder and the
// fixture that installs the driver on them.

#include <allegro.h>
#include <allegro/platform/aintunix.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alsaStreamDriver.h"
#include "jackDriver.h"
#include "mixerDriver.h"
#include "pipewireTestConnection.h"
#include "probeSample.h"
#include "serverDriverTest.h"
#include "soundDiagnostics.h"
extern char** environ;

// The scratch directory of the test run, made by the environment, shared
// by every file of the tests.
inline std::string scratch;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const int RATE = 48000;
const int SAMPLE_FRAMES = 4800;
const int RECORD_SECONDS = 60;
const int MAX_CYCLES = RECORD_SECONDS * RATE / 32;

int64_t monotonicNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Runs a program with its output kept from the test's; false when it could
// not be started or, with `wait`, did not end with 0.
pid_t spawnQuiet(std::vector<std::string> args, const std::string& log) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  return failed ? 0 : pid;
}

void endProcess(pid_t& pid, int signal) {
  if (pid <= 0) return;
  kill(pid, signal);
  waitpid(pid, nullptr, 0);
  pid = 0;
}

// Forces the graph's quantum, as a user does with pw-metadata.
inline bool forceQuantum(int frames) {
  pid_t pid =
      spawnQuiet({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", std::to_string(frames)},
                 scratch + "/metadata.log");
  int status = -1;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The private daemon, with the bench's configuration at a minimum quantum
// of 32, and the linker that joins the driver's stream to the recorder.
class Daemon {
 public:
  ~Daemon() { stop(SIGKILL); }

  bool start() {
    std::ifstream in(DAEMON_CONFIG);
    std::stringstream text;
    text << in.rdbuf();
    std::string config = text.str();
    const std::string mark = "@MIN_QUANTUM@";
    config.replace(config.find(mark), mark.size(), "32");
    std::ofstream(scratch + "/pipewire.conf") << config;
    std::remove((scratch + "/xdg/pipewire-0").c_str());
    pid_ = spawnQuiet({"pipewire", "-c", scratch + "/pipewire.conf"}, scratch + "/pipewire.log");
    struct stat info;
    return pid_ > 0 && eventually(milliseconds(10000),
                                  [&] { return stat((scratch + "/xdg/pipewire-0").c_str(), &info) == 0; });
  }

  void startLinker() { linker_ = spawnQuiet({LINKER, "batterlark", "rec"}, scratch + "/link.log"); }

  void stop(int signal) {
    endProcess(linker_, SIGTERM);
    endProcess(pid_, signal);
  }

 private:
  pid_t pid_ = 0;
  pid_t linker_ = 0;
};

// A filter "rec" with the inputs in_1 and in_2 that keeps everything that
// reaches them, and for each cycle its first frame, its length and its
// start on CLOCK_MONOTONIC (the driver node's timer). It asks for a long
// quantum and lets others set it, as a desktop's other clients do. It also
// keeps the properties of the node named batterlark.
class Recorder {
 public:
  Recorder() : left_(RECORD_SECONDS * RATE), right_(RECORD_SECONDS * RATE), cycles_(MAX_CYCLES) {}
  ~Recorder() { close(); }

  bool open() {
    return connection_.open("recorder", [this] {
      registry_ = pw_core_get_registry(connection_.core, PW_VERSION_REGISTRY, 0);
      pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
      filter_ = pw_filter_new(
          connection_.core, "rec",
          pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
                            "DSP", PW_KEY_NODE_NAME, "rec", PW_KEY_NODE_LATENCY, "1024/48000",
                            "node.lock-quantum", "false", PW_KEY_NODE_ALWAYS_PROCESS, "true", nullptr));
      pw_filter_add_listener(filter_, &filterListener_, &filterEvents, this);
      for (int channel = 0; channel < 2; ++channel) {
        ports_[channel] =
            pw_filter_add_port(filter_, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                               pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio",
                                                 PW_KEY_PORT_NAME, channel == 0 ? "in_1" : "in_2", nullptr),
                               nullptr, 0);
      }
      return ports_[0] && ports_[1] && pw_filter_connect(filter_, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) == 0;
    });
  }

  void close() {
    connection_.stop();
    if (filter_) pw_filter_destroy(filter_);
    if (registry_) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    filter_ = nullptr;
    registry_ = nullptr;
    connection_.end();
  }

  size_t frames() const { return frames_; }
  float left(size_t frame) const { return left_[frame]; }
  float right(size_t frame) const { return right_[frame]; }

  // When the frame was played, on CLOCK_MONOTONIC; 0 for one not recorded.
  int64_t playedAtNs(size_t frame) const {
    const size_t count = cycleCount_;
    for (size_t i = count; i-- > 0;) {
      if (cycles_[i].firstFrame <= frame) {
        return cycles_[i].startNs + static_cast<int64_t>(frame - cycles_[i].firstFrame) * 1000000000LL / RATE;
      }
    }
    return 0;
  }

  // Whether the cycle that starts at this frame came out of a stumble of
  // the graph: it started, or its position stands, other than one cycle
  // after the one before it. A machine that holds the graph's threads up
  // (no real-time scheduling, other programs busy) makes the graph run a
  // cycle late or two at once, and the recorder then lacks what the driver
  // gave in between.
  bool stumbledAt(size_t frame) const {
    const size_t i = cycleStartingAt(frame);
    return i != SIZE_MAX && i > 0 && stumbled(i);
  }

  // The cycles from the frame on that came out of a stumble.
  int stumbles(size_t fromFrame) const {
    const size_t count = cycleCount_;
    int found = 0;
    for (size_t i = 1; i < count; ++i) {
      if (cycles_[i].firstFrame >= fromFrame && stumbled(i)) ++found;
    }
    return found;
  }

  // The length of the cycle that starts at this frame, 0 for none.
  uint64_t cycleFramesAt(size_t frame) const {
    const size_t i = cycleStartingAt(frame);
    return i == SIZE_MAX ? 0 : cycles_[i].frames;
  }

  // The length of the latest cycle.
  uint64_t quantum() const {
    const size_t count = cycleCount_;
    return count ? cycles_[count - 1].frames : 0;
  }

  std::map<std::string, std::string> ourNodeProperties() {
    pw_thread_loop_lock(connection_.loop);
    auto copy = ourNode_;
    pw_thread_loop_unlock(connection_.loop);
    return copy;
  }

 private:
  struct Cycle {
    size_t firstFrame;
    uint64_t frames;
    int64_t startNs;
    uint64_t position;
  };

  bool stumbled(size_t i) const {
    const Cycle& before = cycles_[i - 1];
    const Cycle& cycle = cycles_[i];
    const int64_t cycleNs = static_cast<int64_t>(before.frames) * 1000000000LL / RATE;
    const int64_t gapNs = cycle.startNs - before.startNs;
    return cycle.position != before.position + before.frames || 2 * gapNs > 3 * cycleNs ||
           2 * gapNs < cycleNs;
  }

  size_t cycleStartingAt(size_t frame) const {
    const size_t count = cycleCount_;
    const auto end = cycles_.begin() + static_cast<std::ptrdiff_t>(count);
    const auto at = std::lower_bound(cycles_.begin(), end, frame,
                                     [](const Cycle& c, size_t f) { return c.firstFrame < f; });
    return at != end && at->firstFrame == frame ? static_cast<size_t>(at - cycles_.begin()) : SIZE_MAX;
  }

  static void process(void* data, spa_io_position* position) {
    auto* self = static_cast<Recorder*>(data);
    const uint64_t frames = position->clock.duration;
    auto* left = static_cast<const float*>(pw_filter_get_dsp_buffer(self->ports_[0], frames));
    auto* right = static_cast<const float*>(pw_filter_get_dsp_buffer(self->ports_[1], frames));
    const size_t at = self->frames_;
    const size_t n = std::min<size_t>(frames, self->left_.size() - at);
    const size_t cycle = self->cycleCount_;
    if (n == 0 || cycle == self->cycles_.size()) return;
    for (size_t i = 0; i < n; ++i) {
      self->left_[at + i] = left ? left[i] : 0;
      self->right_[at + i] = right ? right[i] : 0;
    }
    self->cycles_[cycle] = {at, frames, static_cast<int64_t>(position->clock.nsec), position->clock.position};
    self->cycleCount_ = cycle + 1;
    self->frames_ = at + n;
  }

  static void global(void* data, uint32_t, uint32_t, const char* type, uint32_t, const spa_dict* props) {
    auto* self = static_cast<Recorder*>(data);
    if (!props || std::string(type) != PW_TYPE_INTERFACE_Node) return;
    const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
    if (!name || std::string(name) != "batterlark") return;
    self->ourNode_.clear();
    const spa_dict_item* item;
    spa_dict_for_each(item, props) self->ourNode_[item->key] = item->value ? item->value : "";
  }

  static constexpr pw_filter_events filterEvents = {.version = PW_VERSION_FILTER_EVENTS, .process = process};
  static constexpr pw_registry_events registryEvents = {.version = PW_VERSION_REGISTRY_EVENTS,
                                                        .global = global};

  TestConnection connection_;
  pw_registry* registry_ = nullptr;
  pw_filter* filter_ = nullptr;
  void* ports_[2] = {nullptr, nullptr};
  spa_hook filterListener_ = {};
  spa_hook registryListener_ = {};
  std::map<std::string, std::string> ourNode_;
  std::vector<float> left_, right_;
  std::vector<Cycle> cycles_;
  std::atomic<size_t> frames_{0};
  std::atomic<size_t> cycleCount_{0};
};

// What a take of the probe sample came to: what is wrong with it (empty
// when nothing is), where in the recording it begins, and the sample's
// frames that went missing where the graph stumbled.
struct Take {
  std::string problem;
  size_t onset = SIZE_MAX;
  size_t firstSampleFrame = 0;
  size_t framesLost = 0;
};

// The recording from `from` on against the probe sample at the gains of
// `vol` and `pan`: silence, the whole sample, then silence, as
// recordedSampleProblem has it, except for the stumbles of the graph. At a
// cycle that came out of one, the recorder may lack what the driver gave in
// the cycles between, so the sample goes on there from a later frame, for
// that whole cycle; or the driver's part came too late for that cycle,
// which then holds silence, and the sample goes on after it. A frame lost,
// repeated or misplaced anywhere else, or a part of a cycle lost, is the
// driver's fault and is told.
inline Take recordedAcrossStumbles(const Recorder& recording, const SAMPLE* sample, size_t from, int vol,
                                   int pan) {
  const size_t end = recording.frames();
  const size_t sampleFrames = static_cast<size_t>(sample->len);
  const double leftWanted = leftGain(vol, pan), rightWanted = rightGain(vol, pan);
  const auto wanted = [&](size_t k, double gain) {
    return k < sampleFrames ? sampleValue(sample, static_cast<int>(k)) * gain : 0.0;
  };
  const auto holds = [&](size_t at, size_t k) {
    return std::abs(recording.left(at) * 32768 - wanted(k, leftWanted)) <= 2 &&
           std::abs(recording.right(at) * 32768 - wanted(k, rightWanted)) <= 2;
  };
  const auto silent = [&](size_t at) { return recording.left(at) == 0 && recording.right(at) == 0; };
  const auto cycleLength = [&](size_t at) { return std::min<size_t>(recording.cycleFramesAt(at), end - at); };
  // The first sample frame from `k` on that the whole cycle at `at` holds.
  const auto goesOnFrom = [&](size_t at, size_t k) -> size_t {
    const size_t length = cycleLength(at);
    if (length == 0) return SIZE_MAX;
    for (size_t later = k; later < sampleFrames; ++later) {
      size_t i = 0;
      while (i < length && holds(at + i, later + i)) ++i;
      if (i == length) return later;
    }
    return SIZE_MAX;
  };
  // Past the silent cycles that start at `at`, a few at most.
  const auto pastSilentCycles = [&](size_t at) {
    for (int cycles = 0; cycles < 8 && cycleLength(at) > 0; ++cycles) {
      const size_t length = cycleLength(at);
      size_t i = 0;
      while (i < length && silent(at + i)) ++i;
      if (i < length) break;
      at += length;
    }
    return at;
  };

  Take take;
  size_t at = from;
  while (at < end && silent(at)) ++at;
  std::ostringstream problem;
  size_t k = 0;
  while (k < sampleFrames) {
    if (at >= end) {
      problem << "the recording of " << end - from << " frames lacks the sample from frame " << k << " on";
      break;
    }
    if (holds(at, k)) {
      if (take.onset == SIZE_MAX) take.onset = at;
      ++at;
      ++k;
      continue;
    }
    size_t resumedAt = at, later = SIZE_MAX;
    if (recording.stumbledAt(at)) {
      later = goesOnFrom(at, k + 1);
      if (later == SIZE_MAX) {
        resumedAt = pastSilentCycles(at);
        if (resumedAt != at) later = goesOnFrom(resumedAt, k);
      }
    }
    if (later == SIZE_MAX) {
      problem << "frame " << k << " of the sample is " << recording.left(at) * 32768 << ", "
              << recording.right(at) * 32768 << " for " << wanted(k, leftWanted) << ", "
              << wanted(k, rightWanted);
      break;
    }
    if (take.onset == SIZE_MAX) {
      take.onset = resumedAt;
      take.firstSampleFrame = later;
    } else {
      take.framesLost += later - k;
    }
    at = resumedAt;
    k = later;
  }
  if (k == sampleFrames) {
    size_t after = at;
    while (after < end && silent(after)) ++after;
    if (after < end) problem << "not silent " << after - at << " frames after the sample";
  }
  take.problem = problem.str();
  return take;
}

class PipewireDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sample = makeProbeSample(RATE, SAMPLE_FRAMES);
    ASSERT_TRUE(daemon.start()) << "the PipeWire daemon did not start";
    ASSERT_TRUE(recorder.open()) << "the recorder did not connect";
    daemon.startLinker();
  }

  void TearDown() override {
    remove_sound();
    destroy_sample(sample);
    recorder.close();
    daemon.stop(SIGTERM);
  }

  // The library's settings: these lines of the [sound] section, with the ALSA
  // drivers' output going to a file.
  void useSettings(const std::string& lines) {
    const std::string path = scratch + "/allegro.cfg";
    std::ofstream(path) << "[sound]\nquality = 2\nalsa_device = file:FILE=" << scratch
                        << "/out.raw,FORMAT=raw\n"
                        << lines;
    set_config_file(path.c_str());
  }

  void installPipewire(const std::string& lines = "") {
    useSettings(lines);
    ASSERT_EQ(install_sound(DIGI_AUTODETECT, MIDI_NONE, NULL), 0) << allegro_error;
    ASSERT_EQ(digi_card, DIGI_PIPEWIRE_STREAM) << missingDevices();
    // The linker links the stream's ports once the stream has them.
    const size_t before = recorder.frames();
    const int voice = play_sample(sample, 255, 128, 1000, FALSE);
    ASSERT_TRUE(eventually(milliseconds(5000), [&] { return onset(before, true) < recorder.frames(); }))
        << "the stream never reached the recorder";
    ASSERT_TRUE(eventually(milliseconds(2000), [&] { return voice_get_position(voice) < 0; }));
    settle();
  }

  // Waits until the recorder has had the cycles that hold the end of what
  // was mixed so far.
  void settle() {
    const size_t now = recorder.frames();
    eventually(milliseconds(1000), [&] { return recorder.frames() > now + 2 * 2048; });
  }

  // The first frame from `from` on that is not silent, or the end.
  size_t onset(size_t from, bool eitherChannel) const {
    const size_t end = recorder.frames();
    while (from < end && recorder.left(from) == 0 && (!eitherChannel || recorder.right(from) == 0)) ++from;
    return from;
  }

  // Plays the sample, does `meanwhile`, and gives what is wrong with the
  // recording from the play on (empty when nothing is): it is to hold
  // silence, then the whole sample at the gains of the library's volume and
  // pan scales, then silence, across the graph's stumbles
  // (recordedAcrossStumbles). `latencyMs` gets the time from the play to
  // the sample's first frame.
  // A take with a fault in it is taken again, a few times, if the graph
  // stumbled in it: a stumble can fall inside a cycle's mixing, and a fault
  // of the driver's shows in every take.
  std::string playedWhole(
      int vol, int pan, const std::function<void()>& meanwhile = [] {}, double* latencyMs = nullptr) {
    const int tries = 5;
    std::string problem;
    int stumbles = 0;
    for (int attempt = 0; attempt < tries; ++attempt) {
      const size_t from = recorder.frames();
      problem = takeProblem(vol, pan, meanwhile, latencyMs);
      if (problem.empty()) return problem;
      stumbles = recorder.stumbles(from);
      if (stumbles == 0) break;
    }
    return problem + (stumbles ? " (the graph stumbled " + std::to_string(stumbles) + " times)" : "");
  }

  std::string takeProblem(int vol, int pan, const std::function<void()>& meanwhile, double* latencyMs) {
    const size_t from = recorder.frames();
    const int64_t playedNs = monotonicNs();
    const int voice = play_sample(sample, vol, pan, 1000, FALSE);
    if (voice < 0) return "no voice";
    meanwhile();
    if (!eventually(milliseconds(3000), [&] { return voice_get_position(voice) < 0; }))
      return "the sample never finished playing";
    settle();
    const Take take = recordedAcrossStumbles(recorder, sample, from, vol, pan);
    if (latencyMs && take.onset != SIZE_MAX) {
      const int64_t firstFrameNs = recorder.playedAtNs(take.onset) -
                                   static_cast<int64_t>(take.firstSampleFrame) * 1000000000LL / RATE;
      *latencyMs = (firstFrameNs - playedNs) / 1e6;
    }
    return take.problem;
  }

  SAMPLE* sample = nullptr;
  Daemon daemon;
  Recorder recorder;
};

}  // namespace

#endif
