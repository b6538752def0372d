/*
 * Opens, fills and closes one client connection to a PipeWire daemon. openPipewireCore starts a
 * loop thread and waits for the daemon to answer, startPipewireStream adds the playback stream and
 * the MIDI input, and closePipewireConnection undoes whatever has been made, which is also how
 * failed attempts end. The core and stream-state callbacks set flags in the connection on the loop
 * thread, and the opening code reads them under the loop's lock.
 */
#include "pipewireConnection.h"

#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/dict.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

// How long a daemon has to answer a connection before it counts as absent:
// one that accepts but never answers would hang the program's start.
const int64_t ANSWER_TIMEOUT_NS = 1000000000;
const int CHANNELS = 2;

// On the connection's loop thread, as every event below.
void connectionLost(PipewireConnection& connection) {
  // Setting the flag and signalling ends a wait in `answered` early. `lost` is null until
  // startPipewireStream, so a failure while opening goes no further. A stream error and a broken
  // core both lead here, so `lost` can be called more than once.
  connection.gone = true;
  connection.pw->threadLoopSignal(connection.loop, false);
  if (connection.lost) connection.lost();
}

void streamStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
  if (state == PW_STREAM_STATE_ERROR) connectionLost(*static_cast<PipewireConnection*>(data));
}

// The daemon states its graph's rate among the properties of its core.
void coreInfo(void* data, const pw_core_info* info) {
  auto* connection = static_cast<PipewireConnection*>(data);
  const char* rate = info->props ? spa_dict_lookup(info->props, "default.clock.rate") : nullptr;
  if (rate) connection->graphRate = static_cast<unsigned>(std::strtoul(rate, nullptr, 10));
}

void coreDone(void* data, uint32_t id, int seq) {
  auto* connection = static_cast<PipewireConnection*>(data);
  if (id != PW_ID_CORE || seq != connection->syncSeq) return;
  connection->answered = true;
  connection->pw->threadLoopSignal(connection->loop, false);
}

// A broken connection (the daemon gone) is reported as EPIPE on the core.
void coreError(void* data, uint32_t id, int, int result, const char*) {
  if (id == PW_ID_CORE && result == -EPIPE) connectionLost(*static_cast<PipewireConnection*>(data));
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

// Waits, under the loop's lock, for the daemon's answer to a sync.
bool answered(PipewireConnection& connection) {
  PipewireLibrary& pw = *connection.pw;
  pw_core_add_listener(connection.core, &connection.coreListener, &coreEvents, &connection);
  // The lock is held from before the sync until the wait lets it go, so coreDone cannot run before
  // syncSeq is stored.
  connection.syncSeq = pw_core_sync(connection.core, PW_ID_CORE, 0);
  timespec deadline;
  // The deadline is a fixed moment, so a wake-up for another reason goes round the loop again
  // without lengthening the time allowed in all.
  pw.threadLoopGetTime(connection.loop, &deadline, ANSWER_TIMEOUT_NS);
  while (!connection.answered && !connection.gone) {
    if (pw.threadLoopTimedWaitFull(connection.loop, &deadline) != 0) break;
  }
  return connection.answered && !connection.gone;
}

// The playback stream, in the graph's own sample format (two planes of
// 32-bit floats), connected and active. Under the loop's lock.
bool openStream(PipewireConnection& connection, const PipewireStreamSetup& setup) {
  PipewireLibrary& pw = *connection.pw;
  pw_properties* properties =
      pw.propertiesNew(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE,
                       "Production", PW_KEY_NODE_NAME, setup.nodeName, PW_KEY_NODE_DESCRIPTION, "Batterlark",
                       PW_KEY_APP_NAME, "Batterlark", PW_KEY_NODE_LATENCY, setup.latency.c_str(), nullptr);
  connection.stream = pw.streamNew(connection.core, setup.nodeName, properties);
  if (!connection.stream) return false;
  connection.streamEvents.version = PW_VERSION_STREAM_EVENTS;
  connection.streamEvents.state_changed = streamStateChanged;
  connection.streamEvents.process = setup.process;
  // The listener keeps pointers to streamEvents and streamListener, which is why both live in the
  // connection and not on this stack.
  pw.streamAddListener(connection.stream, &connection.streamListener, &connection.streamEvents, &connection);
  uint8_t space[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof(space));
  spa_audio_info_raw format = {};
  format.format = SPA_AUDIO_FORMAT_F32P;
  format.rate = setup.rate;
  format.channels = CHANNELS;
  format.position[0] = SPA_AUDIO_CHANNEL_FL;
  format.position[1] = SPA_AUDIO_CHANNEL_FR;
  // Only one format is offered, at the rate of the setup. It is built inside `space`, which must
  // last until streamConnect has returned.
  const spa_pod* formats[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
  // RT_PROCESS has `process` called on the graph's data thread rather than the loop thread, so the
  // loop's lock does not hold it off.
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                  PW_STREAM_FLAG_RT_PROCESS);
  return pw.streamConnect(connection.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, formats, 1) == 0;
}

}  // namespace

void closePipewireConnection(PipewireConnection* connection) {
  if (!connection) return;
  PipewireLibrary& pw = *connection->pw;
  // Stopping joins the loop thread, so this function must be called neither on that thread nor
  // with its lock held. The rest goes in reverse order of making, as each object depends on those
  // made before it.
  if (connection->loop) pw.threadLoopStop(connection->loop);
  closePipewireMidiInput(pw, connection->midi);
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

PipewireConnection* openPipewireCore(PipewireLibrary& pw, const char*& why) {
  auto* connection = new PipewireConnection;
  connection->pw = &pw;
  connection->loop = pw.threadLoopNew("pipewire-loop", nullptr);
  if (connection->loop) {
    connection->context = pw.contextNew(pw.threadLoopGetLoop(connection->loop),
                                        pw.propertiesNew(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
  }
  // A loop that could not be made leaves the context null too, so this one test covers both.
  if (!connection->context || pw.threadLoopStart(connection->loop) < 0) {
    why = "cannot start a client";
    closePipewireConnection(connection);
    return nullptr;
  }
  pw.threadLoopLock(connection->loop);
  connection->core = pw.contextConnect(connection->context, nullptr, 0);
  const bool ok = connection->core && answered(*connection);
  pw.threadLoopUnlock(connection->loop);
  if (!ok) {
    // Chosen before the close, which frees the connection.
    why = connection->core ? "no answer" : "no daemon";
    closePipewireConnection(connection);
    return nullptr;
  }
  return connection;
}

bool startPipewireStream(PipewireConnection* connection, const PipewireStreamSetup& setup) {
  PipewireLibrary& pw = *connection->pw;
  pw.threadLoopLock(connection->loop);
  // `lost` is set before `gone` is read, under one lock: an earlier loss shows in `gone`, and a
  // later one calls `lost`.
  connection->lost = setup.lost;
  const bool playing = !connection->gone && openStream(*connection, setup);
  if (playing) connection->midi = openPipewireMidiInput(pw, connection->core, setup.midiTargets);
  pw.threadLoopUnlock(connection->loop);
  // Comes after the unlock, as closing needs the lock free. The caller's pointer is dead once this
  // returns false.
  if (!playing) closePipewireConnection(connection);
  return playing;
}
