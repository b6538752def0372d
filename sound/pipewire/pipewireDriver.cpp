#include "pipewireDriver.h"

#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/dict.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "chunkedMixer.h"
#include "mixerDriver.h"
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
// How long a daemon has to answer a connection before it counts as absent:
// one that accepts but never answers would hang the program's start.
const int64_t ANSWER_TIMEOUT_NS = 1000000000;
// How often the watching thread looks at the connection while connected.
const auto WATCH_TICK = std::chrono::milliseconds(100);
const int64_t NS_PER_S = 1000000000;
const int CHANNELS = 2;

// One connection to a daemon with its stream: a new one for every
// connection, so that the callbacks of one that is gone can never touch the
// next one's stream. Its fields are the loop thread's, under its lock.
struct Connection {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook coreListener = {};
  spa_hook streamListener = {};
  int syncSeq = 0;
  bool answered = false;
  bool gone = false;
  // The driver's own connection, whose loss it is to be told of (not the
  // one detection opens to look).
  bool watched = false;
  unsigned graphRate = 0;
};

// The one installed driver. The library installs at most one digital
// driver at a time, so a single instance serves.
struct Driver {
  PipewireLibrary pw;
  bool libraryTried = false;
  std::string libraryName;

  ChunkedMixer mixer;
  StartSchedule starts;
  // When the first frame of the run being rendered sounds, on CLOCK_MONOTONIC:
  // set by whichever thread renders, before it renders.
  int64_t runStartNs = 0;
  unsigned rate = 0;
  std::string latency;
  int64_t idleNs = 0;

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
                              _mixer_start_voice);
  if (mixAndTap(block, PIPEWIRE_BLOCK_FRAMES) && holdsSound(block, PIPEWIRE_BLOCK_FRAMES)) {
    driver.lastSoundNs.store(driver.runStartNs + static_cast<int64_t>(offset) * NS_PER_S / driver.rate,
                             std::memory_order_relaxed);
  }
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
  const int64_t now = monotonicNowNs();
  driver.runStartNs = now;
  pw_time time = {};
  if (driver.pw.streamGetTimeN(connection->stream, &time, sizeof(time)) == 0 && time.now > 0) {
    driver.runStartNs =
        cycleStartNs(now, static_cast<uint64_t>(now) / 1000, static_cast<uint64_t>(time.now) / 1000,
                     static_cast<int64_t>(frames) * NS_PER_S / driver.rate);
  }
  driver.mixer.render(static_cast<float*>(planes->datas[0].data), static_cast<float*>(planes->datas[1].data),
                      frames, mixBlock);
  for (int channel = 0; channel < CHANNELS; ++channel) {
    spa_chunk* chunk = planes->datas[channel].chunk;
    chunk->offset = 0;
    chunk->stride = sizeof(float);
    chunk->size = static_cast<uint32_t>(frames * sizeof(float));
  }
  driver.pw.streamQueueBuffer(connection->stream, buffer);
}

// On the connection's loop thread, as every event below.
void connectionLost(Connection& connection) {
  connection.gone = true;
  driver.pw.threadLoopSignal(connection.loop, false);
  if (!connection.watched) return;
  driver.serverGone = true;
  driver.watch.notify();
}

void streamStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
  if (state == PW_STREAM_STATE_ERROR) connectionLost(*static_cast<Connection*>(data));
}

const pw_stream_events streamEvents = {
    .version = PW_VERSION_STREAM_EVENTS,
    .destroy = nullptr,
    .state_changed = streamStateChanged,
    .control_info = nullptr,
    .io_changed = nullptr,
    .param_changed = nullptr,
    .add_buffer = nullptr,
    .remove_buffer = nullptr,
    .process = process,
    .drained = nullptr,
    .command = nullptr,
    .trigger_done = nullptr,
};

// The daemon states its graph's rate among the properties of its core.
void coreInfo(void* data, const pw_core_info* info) {
  auto* connection = static_cast<Connection*>(data);
  const char* rate = info->props ? spa_dict_lookup(info->props, "default.clock.rate") : nullptr;
  if (rate) connection->graphRate = static_cast<unsigned>(std::strtoul(rate, nullptr, 10));
}

void coreDone(void* data, uint32_t id, int seq) {
  auto* connection = static_cast<Connection*>(data);
  if (id != PW_ID_CORE || seq != connection->syncSeq) return;
  connection->answered = true;
  driver.pw.threadLoopSignal(connection->loop, false);
}

// A broken connection (the daemon gone) is told as EPIPE on the core.
void coreError(void* data, uint32_t id, int, int result, const char*) {
  if (id == PW_ID_CORE && result == -EPIPE) connectionLost(*static_cast<Connection*>(data));
}

const pw_core_events coreEvents = {
    .version = PW_VERSION_CORE_EVENTS,
    .info = coreInfo,
    .done = coreDone,
    .ping = nullptr,
    .error = coreError,
    .remove_id = nullptr,
    .bound_id = nullptr,
    .add_mem = nullptr,
    .remove_mem = nullptr,
};

// Ends a connection and frees it: the loop thread first, so that no event
// comes while its objects go.
void closeConnection(Connection* connection) {
  if (!connection) return;
  PipewireLibrary& pw = driver.pw;
  if (connection->loop) pw.threadLoopStop(connection->loop);
  if (connection->stream) {
    spa_hook_remove(&connection->streamListener);
    pw.streamDestroy(connection->stream);
  }
  if (connection->core) {
    spa_hook_remove(&connection->coreListener);
    pw.coreDisconnect(connection->core);
  }
  if (connection->context) pw.contextDestroy(connection->context);
  if (connection->loop) pw.threadLoopDestroy(connection->loop);
  delete connection;
}

// A connection to a daemon that has answered, its loop running, or null
// with the reason in `why`. The client's configuration is the real-time one,
// which asks for real-time scheduling of the graph's thread in this process.
Connection* openCore(const char*& why) {
  PipewireLibrary& pw = driver.pw;
  auto* connection = new Connection;
  connection->loop = pw.threadLoopNew("pipewire-loop", nullptr);
  if (connection->loop) {
    connection->context = pw.contextNew(pw.threadLoopGetLoop(connection->loop),
                                        pw.propertiesNew(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
  }
  if (!connection->context || pw.threadLoopStart(connection->loop) < 0) {
    why = "cannot start a client";
    closeConnection(connection);
    return nullptr;
  }
  pw.threadLoopLock(connection->loop);
  connection->core = pw.contextConnect(connection->context, nullptr, 0);
  if (connection->core) {
    pw_core_add_listener(connection->core, &connection->coreListener, &coreEvents, connection);
    connection->syncSeq = pw_core_sync(connection->core, PW_ID_CORE, 0);
    timespec deadline;
    pw.threadLoopGetTime(connection->loop, &deadline, ANSWER_TIMEOUT_NS);
    while (!connection->answered && !connection->gone) {
      if (pw.threadLoopTimedWaitFull(connection->loop, &deadline) != 0) break;
    }
  }
  const bool answered = connection->answered && !connection->gone;
  pw.threadLoopUnlock(connection->loop);
  if (!answered) {
    why = connection->core ? "no answer" : "no daemon";
    closeConnection(connection);
    return nullptr;
  }
  return connection;
}

// The playback stream, in the graph's own sample format (two planes of
// 32-bit floats), connected and active. Under the loop's lock.
bool openStream(Connection& connection) {
  PipewireLibrary& pw = driver.pw;
  pw_properties* properties =
      pw.propertiesNew(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE,
                       "Production", PW_KEY_NODE_NAME, NODE_NAME, PW_KEY_NODE_DESCRIPTION, "Batterlark",
                       PW_KEY_APP_NAME, "Batterlark", PW_KEY_NODE_LATENCY, driver.latency.c_str(), nullptr);
  connection.stream = pw.streamNew(connection.core, NODE_NAME, properties);
  if (!connection.stream) return false;
  pw.streamAddListener(connection.stream, &connection.streamListener, &streamEvents, &connection);
  uint8_t space[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof(space));
  spa_audio_info_raw format = {};
  format.format = SPA_AUDIO_FORMAT_F32P;
  format.rate = driver.rate;
  format.channels = CHANNELS;
  format.position[0] = SPA_AUDIO_CHANNEL_FL;
  format.position[1] = SPA_AUDIO_CHANNEL_FR;
  const spa_pod* formats[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                  PW_STREAM_FLAG_RT_PROCESS);
  return pw.streamConnect(connection.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, formats, 1) == 0;
}

// Starts the driver's stream on a connection that has answered; false, with
// the connection closed, when it cannot. Its loss from now on wakes the
// watching thread.
bool startStream(Connection* connection) {
  driver.pw.threadLoopLock(connection->loop);
  connection->watched = true;
  const bool playing = !connection->gone && openStream(*connection);
  driver.pw.threadLoopUnlock(connection->loop);
  if (!playing) closeConnection(connection);
  return playing;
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
  closeConnection(old);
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
        {"the PipeWire daemon", "PipeWire"}, driver.mixer, driver.rate, driver.runStartNs, mixBlock,
        driver.serverGone,
        [] {
          const char* why = nullptr;
          Connection* connection = openCore(why);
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
  Connection* connection = openCore(why);
  if (!connection) return noDaemon(why);
  closeConnection(connection);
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
}

int failInit(const char* why, Connection* connection) {
  ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text(why));
  closeConnection(connection);
  return -1;
}

int pipewireInit(int input, int voices) {
  if (input) return failInit("Input is not supported", nullptr);
  if (!libraryLoaded()) return failInit("PipeWire's library is not installed", nullptr);
  readSettings();
  const char* why = nullptr;
  Connection* connection = openCore(why);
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
  if (!startStream(connection)) {
    _mixer_exit();
    return failInit("Can not open a PipeWire stream", nullptr);
  }
  driver.connection = connection;
  driver.streamActive = true;
  if (!driver.watch.startThread(watch, "pipewire-watch")) {
    driver.connection = nullptr;
    closeConnection(connection);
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
