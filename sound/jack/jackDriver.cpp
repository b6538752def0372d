#include "jackDriver.h"

#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "jackDriverState.h"
#include "jackMidiInput.h"
#include "midiSettings.h"
#include "mixerDriver.h"
#include "mixerLock.h"
#include "realtime.h"
#include "scheduledVoices.h"
#include "soundDiagnostics.h"

namespace jackDriverState {

const char* const CLIENT_NAME = "batterlark";
Driver driver;
std::atomic<int> reconnects{0};
std::atomic<int> serversRefused{0};
std::atomic<unsigned> serverPeriod{0};

}  // namespace jackDriverState

using namespace jackDriverState;

namespace {

const int64_t NS_PER_S = 1000000000;
std::atomic<int> xruns{0};
int threadPriority = 0;
std::atomic<SchedulingMode> processThreadMode{SCHEDULING_PLAIN};

char description[256] = "";

}  // namespace

void jackDriverState::mixBlock(int16_t* block, size_t offset) {
  // The block's starts and its mix under one hold of the lock: a start the
  // main thread takes back is then either made or never made (mixerLock.h).
  const MixerLock lock;
  driver.starts.startForBlock(driver.runStartNs, offset, JACK_BLOCK_FRAMES, driver.rate, _mixer_start_voice,
                              _mixer_stop_voice);
  mixAndTap(block, driver.mixer.blockFrames());
}

namespace {

// Where the cycle after the last one starts by the frame count: its
// moment and its first frame. Only the server's thread keeps it.
struct NextCycle {
  int64_t ns = 0;
  jack_nframes_t frame = 0;
};
NextCycle nextCycle;

// When this cycle's first frame sounds, on CLOCK_MONOTONIC, kept on from
// the cycle before while one follows another (steadyCycleStartNs).
int64_t cycleStart(jack_client_t* client, jack_nframes_t frames) {
  const int64_t now = monotonicNowNs();
  const int64_t periodNs = static_cast<int64_t>(frames) * NS_PER_S / driver.rate;
  jack_nframes_t cycleFrame;
  jack_time_t startUs, nextUs;
  float periodUs;
  int64_t startNs = now;
  bool follows = false;
  if (driver.jack.getCycleTimes(client, &cycleFrame, &startUs, &nextUs, &periodUs) == 0) {
    startNs = cycleStartNs(now, driver.jack.getTime(), startUs, periodNs);
    follows = cycleFrame == nextCycle.frame;
    nextCycle.frame = cycleFrame + frames;
  }
  startNs = steadyCycleStartNs(startNs, nextCycle.ns, periodNs, follows);
  nextCycle.ns = startNs + periodNs;
  return startNs;
}

// The server's cycle: the mixer's output goes straight into the port
// buffers. No allocation, no lock but the mixer's own, no system call (the
// clocks are read through the vDSO). Until the watching thread hands the
// mix over (after a reconnection), the ports carry silence. The cycle's
// MIDI events go to the MIDI input's inbox either way, each due at its
// frame of the next period.
int process(jack_nframes_t frames, void* arg) {
  auto* connection = static_cast<JackConnection*>(arg);
  const int64_t startNs = cycleStart(connection->client, frames);
  if (connection->midiIn) readMidiInput(driver.jack, connection->midiIn, frames, startNs, driver.rate);
  auto* left = static_cast<float*>(driver.jack.portGetBuffer(connection->ports[0], frames));
  auto* right = static_cast<float*>(driver.jack.portGetBuffer(connection->ports[1], frames));
  if (!driver.owner.beginServerRender()) {
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    return 0;
  }
  driver.runStartNs = startNs;
  driver.mixer.render(left, right, frames, mixBlock);
  driver.owner.endServerRender();
  return 0;
}

// The mixer keeps its block size; a new period is served in chunks of it.
int periodChanged(jack_nframes_t frames, void*) {
  serverPeriod = frames;
  return 0;
}

int countXrun(void*) {
  ++xruns;
  return 0;
}

// The callbacks below run on threads of the JACK library, which may not
// call back into it, nor take a lock or wait (jack.h, jack_on_info_shutdown):
// they set a flag and wake the watching thread, which does the rest.

// JackClientZombie: the server lives on and has ejected the client (too
// slow for its cycles, or removed by a patchbay); any other shutdown is the
// server's end.
void serverShutDown(jack_status_t code, const char*, void*) {
  if (code & JackClientZombie) driver.ejected = true;
  driver.serverGone = true;
  driver.watch.notify();
}

// libjack starts the process thread at the server's real-time priority
// where the user may set it, and at plain priority where not; a cycle that
// thread is late for loses its sound and the MIDI that came in it. Where
// the server runs real-time and the thread did not get it, it asks the
// desktop's RealtimeKit, as the ALSA engine's thread does. Once, before the
// first cycle: the request may wait on the system bus.
void processThreadStarted(void* data) {
  const auto* connection = static_cast<const JackConnection*>(data);
  if (sched_getscheduler(0) != SCHED_OTHER) {
    processThreadMode = SCHEDULING_REALTIME;
    return;
  }
  const int priority = driver.jack.realTimePriority(connection->client);
  processThreadMode = priority > 0 ? makeThisThreadRealtime(priority).mode : SCHEDULING_PLAIN;
}

void portRegistered(jack_port_id_t, int registered, void*) {
  if (!registered) return;
  driver.portsAppeared = true;
  driver.watch.notify();
}

void portConnected(jack_port_id_t, jack_port_id_t, int, void*) {
  driver.routingChanged = true;
  driver.watch.notify();
}

}  // namespace

const JackCallbacks jackDriverState::CALLBACKS = {
    .process = process,
    .periodChanged = periodChanged,
    .xrun = countXrun,
    .processThreadStarted = processThreadStarted,
    .portRegistered = portRegistered,
    .portConnected = portConnected,
    .shutDown = serverShutDown,
};

namespace {

void jackMessage(const char* text) { soundLibraryMessage("JACK", text); }

// Opens the JACK library the first time it is asked for, and keeps it open
// for the rest of the process: unloading it under its own threads' feet is
// not worth the few pages it holds.
bool libraryLoaded() {
  const char* name = get_config_string("sound", "jack_library", JACK_LIBRARY_NAME);
  if (driver.libraryTried && driver.libraryName == name) return driver.jack.handle != nullptr;
  driver.libraryTried = true;
  driver.libraryName = name;
  if (!loadJackLibrary(driver.jack, name)) return false;
  // Looking for a server that is not running, or losing one, is an ordinary
  // outcome here: the library's own complaints about it (several lines a
  // try) are printed only when asked for (soundLibrariesSpeak), and the
  // program says in one line what happened.
  driver.jack.setInfoFunction(jackMessage);
  driver.jack.setErrorFunction(jackMessage);
  return true;
}

// The ports named by jack_connect, read once at install. Absent: the
// physical playback ports, looked up at every connection; present but
// empty: none.
void readTargets() {
  bool present = false;
  driver.targets = portListSetting("sound", "jack_connect", present);
  driver.physicalTargets = !present;
}

int noServer(const char* why) { return deviceNotFound(std::string("JACK: ") + why); }

int jackDetect(int input) {
  if (input) return FALSE;
  if (!libraryLoaded()) return noServer("not installed");
  jack_status_t status;
  jack_client_t* client = driver.jack.clientOpen(CLIENT_NAME, JackNoStartServer, &status);
  if (!client) return noServer("no server");
  driver.jack.clientClose(client);
  return TRUE;
}

int jackInit(int input, int voices);
void jackExit(int input);

int jackBufferSize() { return static_cast<int>(driver.mixer.blockFrames()); }

void jackStartVoice(int voice) { startScheduledVoice(driver.starts, voice); }

void jackStopVoice(int voice) { stopScheduledVoice(driver.starts, voice); }

void jackReleaseVoice(int voice) { releaseScheduledVoice(driver.starts, voice); }

void jackInitVoice(int voice, AL_CONST SAMPLE* sample) { initScheduledVoice(driver.starts, voice, sample); }

int jackVoicePosition(int voice) { return scheduledVoicePosition(driver.starts, voice); }

DIGI_DRIVER jackDriver = mixerDriverTable({
    .id = DIGI_JACK_STREAM,
    .asciiName = "JACK client",
    .detect = jackDetect,
    .init = jackInit,
    .exit = jackExit,
    .bufferSize = jackBufferSize,
    .startVoice = jackStartVoice,
    .initVoice = jackInitVoice,
    .releaseVoice = jackReleaseVoice,
    .stopVoice = jackStopVoice,
    .getPosition = jackVoicePosition,
});

int failInit(const char* why, JackConnection* connection, bool mixerUp) {
  ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text(why));
  closeConnection(connection, true);
  if (mixerUp) _mixer_exit();
  return -1;
}

int jackInit(int input, int voices) {
  if (input) return failInit("Input is not supported", nullptr, false);
  if (!libraryLoaded()) return failInit("The JACK library is not installed", nullptr, false);
  const char* why = nullptr;
  JackConnection* connection = openJackConnection(driver.jack, CLIENT_NAME, false, CALLBACKS, why);
  if (!connection) return failInit(why, nullptr, false);
  driver.clientName = jackClientName(driver.jack, *connection);
  driver.rate = driver.jack.getSampleRate(connection->client);
  serverPeriod = driver.jack.getBufferSize(connection->client);
  const int block = JACK_BLOCK_FRAMES;
  driver.mixer.reset(block);
  driver.starts.clear();
  readTargets();
  readMidiInputTargets();

  jackDriver.voices = voices;
  if (_mixer_init(block * 2, static_cast<int>(driver.rate), TRUE, TRUE, &jackDriver.voices) != 0)
    return failInit("Can not init software mixer", connection, false);
  // Before the server's thread first runs: it renders from the start.
  driver.owner.giveToServer();
  if (!activate(*connection, configuredLinks(*connection), why)) return failInit(why, connection, true);

  xruns = 0;
  reconnects = 0;
  driver.serverGone = false;
  driver.ejected = false;
  driver.connection = connection;
  if (!driver.watch.startThread(watch, "jack-watch")) {
    driver.connection = nullptr;
    return failInit("Can not start the JACK watching thread", connection, true);
  }
  threadPriority = std::max(0, driver.jack.realTimePriority(connection->client));

  uszprintf(description, sizeof(description), "JACK client '%s': %u Hz, %d-frame blocks",
            driver.jack.portName(connection->ports[0]), driver.rate, block);
  jackDriver.desc = description;
  setMixedBlockRate(driver.rate);
  setStartsCanWait(true);
  return 0;
}

void jackExit(int input) {
  if (input) return;
  setMixedBlockRate(0);
  setStartsCanWait(false);
  driver.watch.endThread();
  // The client goes before the mixer that its callback runs.
  closeConnection(driver.connection, !driver.serverGone);
  driver.starts.clear();
  _mixer_exit();
  threadPriority = 0;
}

}  // namespace

void registerJackDriver() { registerDriverFirst(jackDriver); }

int jackDriverXruns() { return xruns; }

int jackDriverReconnects() { return reconnects; }

int jackDriverThreadPriority() { return threadPriority; }

SchedulingMode jackProcessThreadScheduling() { return processThreadMode; }

int jackDriverServersRefused() { return serversRefused; }

void reportJackEjection() {
  serverShutDown(static_cast<jack_status_t>(JackFailure | JackClientZombie), "", nullptr);
}
