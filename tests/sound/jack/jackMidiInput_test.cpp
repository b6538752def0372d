// The JACK driver's MIDI input against a real jackd (dummy backend, 64
// frames at 48 kHz, started and ended here): a client of the test's own
// sends notes at chosen frames, the notes are played as the drum program
// plays them (Sound::playAt at the moment the input gives), and a recorder
// client finds where each sounds. The library needs an X display to start
// (run these under withXvfb.sh).

#include <allegro.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Sound.h"
#include "jackDriver.h"
#include "jackGraphReads.h"
#include "midiInbox.h"
#include "midiListener.h"
#include "probeSample.h"
#include "serverDriverTest.h"

extern char** environ;

namespace {

using std::chrono::milliseconds;

const int RATE = 48000;
const int PERIOD = 64;
const int RECORD_FRAMES = 60 * RATE;
// A note is to sound one period after the frame it was sent at, within the
// mixer's block (JACK_BLOCK_FRAMES).
const int TOLERANCE = 16;
const int64_t PERIOD_NS = 1000000000LL * PERIOD / RATE;
// A note off its frame where the server stumbled is sent again, this many
// times at most.
const int TAKES = 5;

int64_t monotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The test client: "rig" sends a note at a chosen frame of a cycle from
// midi_out, and records in_left with each frame's place on the server's
// frame clock. Sending and recording in one client would close a loop in
// the graph; two clients keep the order send, program, record.
struct Rig {
  jack_client_t* sender = nullptr;
  jack_client_t* recorder = nullptr;
  jack_port_t* midiOut = nullptr;
  jack_port_t* in = nullptr;
  std::atomic<int> sendAtFrame{-1};     // the frame of the next cycle to send at; -1 none
  std::atomic<int64_t> sentAt{-1};      // the server frame it was sent at
  std::vector<float> recorded = std::vector<float>(RECORD_FRAMES);
  std::atomic<int64_t> recordStart{-1};  // the server frame of recorded[0]
  std::atomic<size_t> frames{0};
  // When the recorder was woken for each cycle, by the cycle's place from
  // recordStart; 0 for a cycle that never came.
  std::vector<int64_t> cycleWokenNs = std::vector<int64_t>(RECORD_FRAMES / PERIOD + 1);
  std::atomic<int> xruns{0};

  static int send(jack_nframes_t n, void* arg) {
    Rig& rig = *static_cast<Rig*>(arg);
    void* buffer = jack_port_get_buffer(rig.midiOut, n);
    const int at = rig.sendAtFrame.exchange(-1);
    ignoreWritesBegin();
    jack_midi_clear_buffer(buffer);
    if (at >= 0) {
      const jack_midi_data_t note[3] = {0x99, 38, 127};
      jack_midi_event_write(buffer, at, note, 3);
    }
    ignoreWritesEnd();
    if (at >= 0) rig.sentAt = static_cast<int64_t>(jack_last_frame_time(rig.sender)) + at;
    return 0;
  }

  static int record(jack_nframes_t n, void* arg) {
    Rig& rig = *static_cast<Rig*>(arg);
    const auto* samples = static_cast<const float*>(jack_port_get_buffer(rig.in, n));
    const int64_t cycle = jack_last_frame_time(rig.recorder);
    if (rig.recordStart < 0) rig.recordStart = cycle;
    // Placed by the server's frame clock: a cycle the server skipped leaves
    // its frames silent rather than moving every later one.
    const int64_t from = cycle - rig.recordStart;
    if (n == PERIOD && from % PERIOD == 0 && from / PERIOD < static_cast<int64_t>(rig.cycleWokenNs.size()))
      rig.cycleWokenNs[from / PERIOD] = monotonicNs();
    ignoreReadsBegin();
    for (jack_nframes_t i = 0; i < n && from + i < static_cast<int64_t>(rig.recorded.size()); ++i)
      rig.recorded[from + i] = samples[i];
    ignoreReadsEnd();
    rig.frames = from + n;
    return 0;
  }

  bool open() {
    jack_status_t status;
    const auto options = static_cast<jack_options_t>(JackNoStartServer | JackUseExactName);
    if (!eventually(milliseconds(10000), [&] { return (sender = jack_client_open("rig", options, &status)); }))
      return false;
    recorder = jack_client_open("rigrec", options, &status);
    if (!recorder) return false;
    midiOut = jack_port_register(sender, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    in = jack_port_register(recorder, "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(sender, send, this);
    jack_set_process_callback(recorder, record, this);
    jack_set_xrun_callback(recorder, [](void* arg) { return ++static_cast<Rig*>(arg)->xruns, 0; }, this);
    return midiOut && in && jack_activate(sender) == 0 && jack_activate(recorder) == 0;
  }

  void close() {
    if (sender) jack_client_close(sender);
    if (recorder) jack_client_close(recorder);
    sender = recorder = nullptr;
  }

  // Whether the server stumbled on a cycle from the one that holds server
  // frame `from` to the one that holds `to`: one came, by the recorder's
  // wake-ups, other than a period after the one before (late, or two at
  // once), or never came. The dummy backend's cycles come on the system
  // timer, and a machine that holds up the server (no real-time scheduling,
  // other work) makes one late; every client's part of it is late, and a
  // start the driver placed by the clock lands elsewhere in it.
  bool stumbledBetween(int64_t from, int64_t to) const {
    const int64_t first = (from - recordStart) / PERIOD, last = (to - recordStart) / PERIOD;
    for (int64_t c = std::max<int64_t>(first, 1); c <= last && c < static_cast<int64_t>(cycleWokenNs.size()); ++c) {
      const int64_t gap = cycleWokenNs[c] - cycleWokenNs[c - 1];
      if (cycleWokenNs[c] == 0 || cycleWokenNs[c - 1] == 0 || 2 * gap > 3 * PERIOD_NS || 2 * gap < PERIOD_NS)
        return true;
    }
    return false;
  }

  // The server frame of the first recorded frame at or after `from` louder
  // than the probe's quietest, or -1.
  int64_t onsetAfter(int64_t from) const {
    const int64_t start = recordStart;
    for (int64_t f = std::max<int64_t>(0, from - start); f < static_cast<int64_t>(frames); ++f) {
      if (std::abs(recorded[f]) > 0.02f) return start + f;
    }
    return -1;
  }
};

std::string serverName() { return "batterlark-midi-test-" + std::to_string(getpid() % 100000); }

class JackMidiInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name = serverName();
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    const std::string rate = std::to_string(RATE), period = std::to_string(PERIOD);
    const char* argv[] = {"jackd", "-n", name.c_str(), "-r", "-S", "-d", "dummy", "-r", rate.c_str(),
                          "-p", period.c_str(), "-C", "0", "-P", "2", nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawnp(&server, "jackd", &quiet, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_TRUE(rig.open()) << "the JACK server did not start";
    ASSERT_EQ(allegro_init(), 0) << "allegro_init failed (no X display?): " << allegro_error;
    registerJackDriver();
    config = ::testing::TempDir() + "jackMidi_" + std::to_string(getpid()) + ".cfg";
    std::ofstream(config) << "[sound]\ndigi_card = JSTR\nsound_freq = " << RATE
                          << "\njack_connect = rigrec:in_left\n[midi]\nconnect = rig:midi_out\n";
    set_config_file(config.c_str());
    ASSERT_EQ(install_sound(DIGI_AUTODETECT, MIDI_NONE, NULL), 0) << allegro_error;
    ASSERT_EQ(digi_card, DIGI_JACK_STREAM);
    probe.adopt(makeProbeSample(RATE, RATE / 20));
    // Each note played at the moment the input gives, as the drum program's
    // MIDI thread plays it.
    listener = std::make_unique<MidiListener>([this](const MidiMessage& m) {
      if ((m.bytes[0] & 0xF0) == 0x90) probe.playAt(0, 255, 128, 1000, m.dueNs);
    });
  }

  void TearDown() override {
    listener.reset();
    probe.destroy();
    remove_sound();
    rig.close();
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
    std::remove(config.c_str());
  }

  std::string name, config;
  pid_t server = 0;
  Rig rig;
  Sound probe;
  std::unique_ptr<MidiListener> listener;

  // Sends a note at `frame` of a cycle and waits for it and its sound's
  // end: `sent` gets its server frame, `onset` that of its sound.
  void sendAndHear(int frame, int i, int64_t& sent, int64_t& onset) {
    rig.sentAt = -1;
    rig.sendAtFrame = frame;
    ASSERT_TRUE(eventually(milliseconds(2000), [&] { return rig.sentAt >= 0; })) << "the rig sent nothing";
    sent = rig.sentAt;
    ASSERT_TRUE(eventually(milliseconds(2000), [&] { return (onset = rig.onsetAfter(sent)) >= 0; }))
        << "note " << i << " never sounded";
    // The probe ends before the next note: 50 ms.
    const int64_t heard = onset;
    ASSERT_TRUE(eventually(milliseconds(2000), [&] {
      return rig.frames > static_cast<size_t>(heard - rig.recordStart + RATE / 10);
    }));
  }
};

TEST_F(JackMidiInputTest, ANoteSoundsOnePeriodAfterTheFrameItWasSentAt) {
  ASSERT_TRUE(eventually(milliseconds(3000), [&] {
    return jack_port_connected_to(jack_port_by_name(rig.sender, "rig:midi_out"), "batterlark:midi_in");
  })) << "[midi] connect did not connect the input";
  std::vector<std::string> lates;
  int retaken = 0;
  // Note 0 is not judged: the first note after start-up pays for the first
  // run of the play path (its pages, the library's lazy binding) and may
  // miss its period.
  for (int i = 0; i <= 40; ++i) {
    const int frame = (i * 23) % PERIOD;
    for (int take = 1;; ++take) {
      const int xrunsBefore = rig.xruns;
      int64_t sent = -1, onset = -1;
      ASSERT_NO_FATAL_FAILURE(sendAndHear(frame, i, sent, onset));
      const int64_t late = onset - sent;
      if (i == 0 || (late >= PERIOD - TOLERANCE && late <= PERIOD + TOLERANCE)) break;
      // The note is sent again only where the server stumbled in its
      // cycles (the one it was sent in to the one after it was to sound):
      // a fault of the driver's shows on every take.
      const bool stumbled = rig.xruns != xrunsBefore || rig.stumbledBetween(sent, sent - frame + 2 * PERIOD);
      if (stumbled && take < TAKES) {
        ++retaken;
        continue;
      }
      lates.push_back("note " + std::to_string(i) + " at frame " + std::to_string(frame) + ": " +
                      std::to_string(late) + " frames" + (stumbled ? " (the server stumbled on every take)" : ""));
      break;
    }
  }
  std::printf("notes sent again where the server stumbled: %d\n", retaken);
  std::string all;
  for (const std::string& late : lates) all += late + "; ";
  EXPECT_TRUE(lates.empty()) << lates.size() << " notes off one period +-" << TOLERANCE << ": " << all;
  EXPECT_EQ(midiInbox().dropped(), 0);
}

}  // namespace
