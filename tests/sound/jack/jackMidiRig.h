#ifndef BATTERLARK_TESTS_SOUND_JACK_JACKMIDIRIG_H
#define BATTERLARK_TESTS_SOUND_JACK_JACKMIDIRIG_H

// The rig of the JACK driver's MIDI input tests: a jackd of the test's own
// (dummy backend, 64 frames at 48 kHz, started and ended here), a client
// that sends notes at chosen frames and one that records where they sound,
// and the fixture that installs the driver on them with the notes played
// as the drum program plays them (Sound::playAt at the moment the input
// gives). The library needs an X display to start (run these under
// withXvfb.sh).

#include <allegro.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Sound.h"
#include "jackDriver.h"
#include "jackServerParts.h"
#include "jackGraphReads.h"
#include "midiInbox.h"
#include "midiListener.h"
#include "probeSample.h"
#include "serverDriverTest.h"


// The library, started once for all the cases of every file of the tests
// (it is not to be started again in one process): allegro_init's result.
inline int allegroStartedOnce() {
  static const int started = allegro_init();
  return started;
}

namespace {

using std::chrono::milliseconds;

const int RATE = 48000;
const int PERIOD = 64;
const int RECORD_FRAMES = 60 * RATE;
const double PERIOD_US = 1e6 * PERIOD / RATE;
// How far the server's own time of a cycle may lie from one period after
// the cycle before's while it runs evenly. Its clock is a filter of its
// wake-ups (a tenth of a microsecond per ten microseconds of lateness):
// idle here the step keeps within 6 us of the period; a wake-up a
// millisecond late moves it by some 10 us, and one late by more than a
// period the server meets by starting its clock again from it.
const double CYCLE_STEP_TOLERANCE_US = 10;

// The server's figures for one cycle (jack_get_cycle_times), read by the
// recorder in it.
struct CycleTimes {
  bool seen = false;  // false for a cycle the recorder never had
  jack_nframes_t frames = 0;
  jack_time_t currentUs = 0, nextUs = 0;
  float periodUs = 0;
};

// Whether the server kept its time from cycle `before` to `after`: the
// frames went on by one period, and the second cycle began where the first
// said the next would, one period on.
inline bool keptTime(const CycleTimes& before, const CycleTimes& after) {
  if (!before.seen || !after.seen || after.frames - before.frames != PERIOD) return false;
  const double step = static_cast<double>(after.currentUs - before.currentUs);
  return after.currentUs == before.nextUs && std::abs(step - PERIOD_US) <= CYCLE_STEP_TOLERANCE_US;
}

// The test clients: "rig" sends a note at a chosen frame of a cycle from
// midi_out, and "rigrec" records in_left with each frame's place on the
// server's frame clock. Sending and recording in one client would close a
// loop in the graph; two clients keep the order send, program, record.
struct Rig {
  jack_client_t* sender = nullptr;
  jack_client_t* recorder = nullptr;
  std::atomic<jack_port_t*> midiOut{nullptr};
  jack_port_t* in = nullptr;
  std::atomic<int> sendAtFrame{-1};  // the frame of the next cycle to send at; -1 none
  std::atomic<int64_t> sentAt{-1};   // the server frame it was sent at
  std::vector<float> recorded = std::vector<float>(RECORD_FRAMES);
  std::atomic<int64_t> recordStart{-1};  // the server frame of recorded[0]
  std::atomic<size_t> frames{0};
  // The server's times of each cycle, by the cycle's place from recordStart.
  std::vector<CycleTimes> cycles = std::vector<CycleTimes>(RECORD_FRAMES / PERIOD + 1);
  std::atomic<int> xruns{0};

  static int send(jack_nframes_t n, void* arg) {
    Rig& rig = *static_cast<Rig*>(arg);
    jack_port_t* port = rig.midiOut;
    if (!port) return 0;
    void* buffer = jack_port_get_buffer(port, n);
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
    CycleTimes times;
    times.seen = true;
    if (jack_get_cycle_times(rig.recorder, &times.frames, &times.currentUs, &times.nextUs, &times.periodUs) != 0)
      times.frames = jack_last_frame_time(rig.recorder);
    if (rig.recordStart < 0) rig.recordStart = times.frames;
    // Placed by the server's frame clock: a cycle the server skipped leaves
    // its frames silent rather than moving every later one.
    const int64_t from = static_cast<int64_t>(times.frames) - rig.recordStart;
    if (n == PERIOD && from % PERIOD == 0 && from / PERIOD < static_cast<int64_t>(rig.cycles.size()))
      rig.cycles[from / PERIOD] = times;
    ignoreReadsBegin();
    for (jack_nframes_t i = 0; i < n && from + i < static_cast<int64_t>(rig.recorded.size()); ++i)
      rig.recorded[from + i] = samples[i];
    ignoreReadsEnd();
    rig.frames = from + n;
    return 0;
  }

  // Registers midi_out with `midiFlags` beside JackPortIsOutput
  // (JackPortIsPhysical makes it a port such as a MIDI bridge gives a
  // device).
  bool addMidiOut(unsigned long midiFlags) {
    midiOut = jack_port_register(sender, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput | midiFlags, 0);
    return midiOut != nullptr;
  }

  // Opens both clients, with midi_out unless `midiOutLater`.
  bool open(unsigned long midiFlags, bool midiOutLater) {
    jack_status_t status;
    const auto options = static_cast<jack_options_t>(JackNoStartServer | JackUseExactName);
    if (!eventually(milliseconds(10000), [&] { return (sender = jack_client_open("rig", options, &status)); }))
      return false;
    recorder = jack_client_open("rigrec", options, &status);
    if (!recorder) return false;
    if (!midiOutLater && !addMidiOut(midiFlags)) return false;
    in = jack_port_register(recorder, "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(sender, send, this);
    jack_set_process_callback(recorder, record, this);
    jack_set_xrun_callback(recorder, [](void* arg) { return ++static_cast<Rig*>(arg)->xruns, 0; }, this);
    return in && jack_activate(sender) == 0 && jack_activate(recorder) == 0;
  }

  void close() {
    if (sender) jack_client_close(sender);
    if (recorder) jack_client_close(recorder);
    sender = recorder = nullptr;
  }

  // Whether the server stumbled on a cycle from the one that holds server
  // frame `from` to the one that holds `to`, by its own times: one did not
  // keep them (keptTime) or never came. The dummy backend's cycles come on
  // the system timer, and a machine that holds up the server (no real-time
  // scheduling, other work) makes one late; every client's part of it is
  // late, and a start the driver placed by the clock lands elsewhere in it.
  bool stumbledBetween(int64_t from, int64_t to) const {
    const int64_t first = (from - recordStart) / PERIOD, last = (to - recordStart) / PERIOD;
    for (int64_t c = std::max<int64_t>(first, 1); c <= last && c < static_cast<int64_t>(cycles.size()); ++c) {
      if (!keptTime(cycles[c - 1], cycles[c])) return true;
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

inline std::string serverName() { return "batterlark-midi-test-" + std::to_string(getpid() % 100000); }

class JackMidiRigTest : public ::testing::Test {
 protected:
  // Starts the server and opens the rig, its midi_out with `midiFlags`
  // unless `midiOutLater` (rig.addMidiOut then adds it).
  void startRig(unsigned long midiFlags = 0, bool midiOutLater = false) {
    name = serverName();
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    server = spawnDummyJackd(name, RATE, PERIOD);
    ASSERT_NE(server, 0);
    ASSERT_TRUE(rig.open(midiFlags, midiOutLater)) << "the JACK server did not start";
    ASSERT_EQ(allegroStartedOnce(), 0) << "allegro_init failed (no X display?): " << allegro_error;
    registerJackDriver();
  }

  // Installs the driver, its output to the recorder, with `midiLines` as
  // the settings' [midi] section.
  void installDriver(const std::string& midiLines) {
    config = ::testing::TempDir() + "jackMidi_" + std::to_string(getpid()) + ".cfg";
    std::ofstream(config) << "[sound]\ndigi_card = JSTR\nsound_freq = " << RATE
                          << "\njack_connect = rigrec:in_left\n[midi]\n"
                          << midiLines;
    set_config_file(config.c_str());
    ASSERT_EQ(install_sound(DIGI_AUTODETECT, MIDI_NONE, NULL), 0) << allegro_error;
    ASSERT_EQ(digi_card, DIGI_JACK_STREAM);
    probe.adopt(makeProbeSample(RATE, RATE / 20));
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
    if (!config.empty()) std::remove(config.c_str());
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

}  // namespace

#endif
