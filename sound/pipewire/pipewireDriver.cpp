#include "pipewireDriver.h"

#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "chunkedMixer.h"
#include "mixerDriver.h"
#include "pipewireConnection.h"
#include "pipewireLibrary.h"
#include "scheduledVoices.h"
#include "soundDiagnostics.h"
#include "startSchedule.h"
#include "watcherWake.h"

namespace {

const char* const NODE_NAME = "batterlark";
const char* const DEFAULT_LATENCY = "64/48000";
const float DEFAULT_IDLE_SECONDS = 30;
// The rate of a daemon that does not state its graph's: PipeWire's default.
const unsigned DEFAULT_RATE = 48000;
// How often the watching thread looks at the connection while connected.
const auto WATCH_TICK = std::chrono::milliseconds(100);
const int64_t NS_PER_S = 1000000000;
const int CHANNELS = 2;

using Connection = PipewireConnection;

// The one installed driver. The library installs at most one digital
// driver at a time, so a single instance serves.
struct Driver : ServerDriverMix {
  PipewireLibrary pw;
  bool libraryTried = false;
  std::string libraryName;
  std::string latency;
  int64_t idleNs = 0;
  PipewireMidiTargets midiTargets;

  // Replaced by the watching thread, under connectionLock; the main thread
  // takes the lock only to wake an inactive stream.
  Connection* connection = nullptr;
  std::mutex connectionLock;
  WatcherWake watch;
  std::atomic<bool> serverGone{false};
  // The last moment a mixed block held sound or a voice was started, and
  // whether the stream is active: changed under the connection's loop lock.
  std::atomic<int64_t> lastSoundNs{0};
  std::atomic<bool> streamActive{false};
};

Driver driver;
std::atomic<int> reconnects{0};
char description[256] = "";

bool holdsSound(const int16_t* block, size_t frames) {
  return std::any_of(block, block + CHANNELS * frames, [](int16_t sample) { return sample != 0; });
}

void mixBlock(int16_t* block, size_t offset) {
  // The block's starts and its mix under one hold of the lock: a start the
  // main thread takes back is then either made or never made (mixerLock.h).
  const MixerLock lock;
  driver.starts.startForBlock(driver.runStartNs, offset, PIPEWIRE_BLOCK_FRAMES, driver.rate,
                              _mixer_start_voice, _mixer_stop_voice);
  if (mixAndTap(block, PIPEWIRE_BLOCK_FRAMES) && holdsSound(block, PIPEWIRE_BLOCK_FRAMES)) {
    driver.lastSoundNs.store(driver.runStartNs + static_cast<int64_t>(offset) * NS_PER_S / driver.rate,
                             std::memory_order_relaxed);
  }
}

// When this cycle's first frame sounds, on CLOCK_MONOTONIC: the graph's
// driver's own time for the cycle (its clock.nsec, which the MIDI input
// takes too), however late this callback was woken within the cycle, so
// that a start due at a frame lands on it; the time now only when the
// graph gives none, or one that is not this cycle's.
int64_t cycleStart(pw_stream* stream, uint64_t frames) {
  const int64_t now = monotonicNowNs();
  pw_time time = {};
  if (driver.pw.streamGetTimeN(stream, &time, sizeof(time)) != 0 || time.now <= 0 || time.now > now) return now;
  const int64_t cycleNs = static_cast<int64_t>(frames) * NS_PER_S / driver.rate;
  return now - time.now < cycleNs ? time.now : now;
}

// Fills the two planes: with the mix, or with silence until the watching
// thread hands the mix over (after a reconnection).
void fill(float* left, float* right, uint64_t frames, pw_stream* stream) {
  if (!driver.owner.beginServerRender()) {
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    return;
  }
  driver.runStartNs = cycleStart(stream, frames);
  driver.mixer.render(left, right, frames, mixBlock);
  driver.owner.endServerRender();
}

// The graph's cycle, on its real-time thread: the mixer fills exactly the
// frames the graph asks for, straight into the buffer's two planes. No
// allocation, no lock but the mixer's own, no system call (the clock is
// read through the vDSO).
void process(void* data) {
  auto* connection = static_cast<Connection*>(data);
  pw_buffer* buffer = driver.pw.streamDequeueBuffer(connection->stream);
  if (!buffer) return;
  spa_buffer* planes = buffer->buffer;
  if (planes->n_datas < CHANNELS || !planes->datas[0].data || !planes->datas[1].data) {
    driver.pw.streamQueueBuffer(connection->stream, buffer);
    return;
  }
  const uint64_t room = std::min(planes->datas[0].maxsize, planes->datas[1].maxsize) / sizeof(float);
  const uint64_t frames = std::min(buffer->requested ? buffer->requested : room, room);
  fill(static_cast<float*>(planes->datas[0].data), static_cast<float*>(planes->datas[1].data), frames,
       connection->stream);
  for (int channel = 0; channel < CHANNELS; ++channel) {
    spa_chunk* chunk = planes->datas[channel].chunk;
    chunk->offset = 0;
    chunk->stride = sizeof(float);
    chunk->size = static_cast<uint32_t>(frames * sizeof(float));
  }
  driver.pw.streamQueueBuffer(connection->stream, buffer);
}

void serverLost() {
  driver.serverGone = true;
  driver.watch.notify();
}

// Starts the driver's stream on a connection that has answered; false, with
// the connection closed, when it cannot.
bool startStream(Connection* connection) {
  return startPipewireStream(connection,
                             {NODE_NAME, driver.latency, driver.rate, process, serverLost, driver.midiTargets});
}

// Opens libpipewire the first time it is asked for, and keeps it open for
// the rest of the process. A daemon that is not running, or lost, is an
// ordinary outcome here: the library's own lines about it are printed only
// when asked for (soundLibrariesSpeak), and the program says in one line
// what happened.
bool libraryLoaded() {
  const char* name = get_config_string("sound", "pipewire_library", PIPEWIRE_LIBRARY_NAME);
  if (driver.libraryTried && driver.libraryName == name) return driver.pw.handle != nullptr;
  driver.libraryTried = true;
  driver.libraryName = name;
  if (!loadPipewireLibrary(driver.pw, name)) return false;
  driver.pw.init(nullptr, nullptr);
  driver.pw.logSetLevel(soundLibrariesSpeak() ? SPA_LOG_LEVEL_WARN : SPA_LOG_LEVEL_NONE);
  return true;
}

void replaceConnection(Connection* connection) {
  Connection* old;
  {
    std::lock_guard<std::mutex> hold(driver.connectionLock);
    old = driver.connection;
    driver.connection = connection;
    driver.lastSoundNs = monotonicNowNs();
    driver.streamActive = connection != nullptr;
  }
  closePipewireConnection(old);
}

// After the idle time without sound the stream is made inactive: the graph
// then no longer runs it, nor keeps the quantum it asked for, and may
// suspend. A start that comes meanwhile (see wakeStream) sees either the
// stream still active or the flag down, and wakes it.
void idleWhenSilent() {
  if (driver.idleNs <= 0 || !driver.streamActive || monotonicNowNs() - driver.lastSoundNs < driver.idleNs)
    return;
  std::lock_guard<std::mutex> hold(driver.connectionLock);
  Connection* connection = driver.connection;
  if (!connection) return;
  driver.pw.threadLoopLock(connection->loop);
  driver.streamActive = false;
  if (monotonicNowNs() - driver.lastSoundNs < driver.idleNs) {
    driver.streamActive = true;
  } else {
    driver.pw.streamSetActive(connection->stream, false);
  }
  driver.pw.threadLoopUnlock(connection->loop);
}

// Main thread, at every start: the stream counts as sounding from now on,
// and an inactive one is made active again.
void wakeStream() {
  driver.lastSoundNs = monotonicNowNs();
  if (driver.streamActive) return;
  std::lock_guard<std::mutex> hold(driver.connectionLock);
  Connection* connection = driver.connection;
  if (!connection || driver.serverGone) return;
  driver.pw.threadLoopLock(connection->loop);
  if (!driver.streamActive) {
    driver.pw.streamSetActive(connection->stream, true);
    driver.streamActive = true;
  }
  driver.pw.threadLoopUnlock(connection->loop);
}

// Watches the connection: makes the stream inactive when it has been silent
// for the idle time; when the daemon goes away, closes the connection,
// keeps the mixer on time in silence, and tries a new one with back-off
// until a daemon answers. It never waits on a daemon for long: the exit
// waits for this thread.
void* watch(void*) {
  while (!driver.watch.stopping()) {
    if (!driver.serverGone) {
      driver.watch.waitFor(WATCH_TICK, [] { return driver.serverGone.load(); });
      if (!driver.serverGone) idleWhenSilent();
      continue;
    }
    replaceConnection(nullptr);
    driver.watch.reconnect(
        {"the PipeWire daemon went away", "PipeWire"}, driver.withMix(mixBlock), driver.serverGone,
        [] {
          const char* why = nullptr;
          Connection* connection = openPipewireCore(driver.pw, why);
          return connection && startStream(connection) ? connection : nullptr;
        },
        [](Connection* connection) {
          replaceConnection(connection);
          ++reconnects;
        });
  }
  return nullptr;
}

int noDaemon(const char* why) { return deviceNotFound(std::string("PipeWire: ") + why); }

int pipewireDetect(int input) {
  if (input) return FALSE;
  if (!libraryLoaded()) return noDaemon("not installed");
  const char* why = nullptr;
  Connection* connection = openPipewireCore(driver.pw, why);
  if (!connection) return noDaemon(why);
  closePipewireConnection(connection);
  return TRUE;
}

int pipewireInit(int input, int voices);
void pipewireExit(int input);

int pipewireBufferSize() { return static_cast<int>(driver.mixer.blockFrames()); }

// Every start wakes an idle stream.
void pipewireStartVoice(int voice) {
  wakeStream();
  startScheduledVoice(driver.starts, voice);
}

void pipewireStopVoice(int voice) { stopScheduledVoice(driver.starts, voice); }

void pipewireReleaseVoice(int voice) { releaseScheduledVoice(driver.starts, voice); }

void pipewireInitVoice(int voice, AL_CONST SAMPLE* sample) {
  initScheduledVoice(driver.starts, voice, sample);
}

int pipewireVoicePosition(int voice) { return scheduledVoicePosition(driver.starts, voice); }

DIGI_DRIVER pipewireDriver = mixerDriverTable({
    .id = DIGI_PIPEWIRE_STREAM,
    .asciiName = "PipeWire stream",
    .detect = pipewireDetect,
    .init = pipewireInit,
    .exit = pipewireExit,
    .bufferSize = pipewireBufferSize,
    .startVoice = pipewireStartVoice,
    .initVoice = pipewireInitVoice,
    .releaseVoice = pipewireReleaseVoice,
    .stopVoice = pipewireStopVoice,
    .getPosition = pipewireVoicePosition,
});

// The settings, read here: the library's settings are not to be read from
// another thread.
void readSettings() {
  driver.latency = get_config_string("sound", "pipewire_latency", DEFAULT_LATENCY);
  const float idleSeconds = get_config_float("sound", "pipewire_idle", DEFAULT_IDLE_SECONDS);
  driver.idleNs = idleSeconds > 0 ? static_cast<int64_t>(idleSeconds * NS_PER_S) : 0;
  driver.midiTargets = readPipewireMidiTargets();
}

int failInit(const char* why, Connection* connection) {
  ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text(why));
  closePipewireConnection(connection);
  return -1;
}

int pipewireInit(int input, int voices) {
  if (input) return failInit("Input is not supported", nullptr);
  if (!libraryLoaded()) return failInit("PipeWire's library is not installed", nullptr);
  readSettings();
  const char* why = nullptr;
  Connection* connection = openPipewireCore(driver.pw, why);
  if (!connection) return failInit(why, nullptr);
  driver.rate = connection->graphRate ? connection->graphRate : DEFAULT_RATE;
  const int block = PIPEWIRE_BLOCK_FRAMES;
  driver.mixer.reset(block);
  driver.starts.clear();

  pipewireDriver.voices = voices;
  if (_mixer_init(block * 2, static_cast<int>(driver.rate), TRUE, TRUE, &pipewireDriver.voices) != 0)
    return failInit("Can not init software mixer", connection);
  reconnects = 0;
  driver.serverGone = false;
  driver.lastSoundNs = monotonicNowNs();
  // Before the graph's thread first runs: it renders from the start.
  driver.owner.giveToServer();
  if (!startStream(connection)) {
    _mixer_exit();
    return failInit("Can not open a PipeWire stream", nullptr);
  }
  driver.connection = connection;
  driver.streamActive = true;
  if (!driver.watch.startThread(watch, "pipewire-watch")) {
    driver.connection = nullptr;
    closePipewireConnection(connection);
    _mixer_exit();
    return failInit("Can not start the PipeWire watching thread", nullptr);
  }

  uszprintf(description, sizeof(description), "PipeWire stream '%s': %u Hz, %d-frame blocks, latency %s",
            NODE_NAME, driver.rate, block, driver.latency.c_str());
  pipewireDriver.desc = description;
  setMixedBlockRate(driver.rate);
  setStartsCanWait(true);
  return 0;
}

void pipewireExit(int input) {
  if (input) return;
  setMixedBlockRate(0);
  setStartsCanWait(false);
  driver.watch.endThread();
  // The stream goes before the mixer that its callback runs.
  replaceConnection(nullptr);
  driver.starts.clear();
  _mixer_exit();
}

}  // namespace

void registerPipewireDriver() { registerDriverFirst(pipewireDriver); }

int pipewireDriverReconnects() { return reconnects; }

bool pipewireStreamActive() { return driver.streamActive; }
