#include "jackDriver.h"

#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chunkedMixer.h"
#include "jackClient.h"
#include "jackLibrary.h"
#include "mixerDriver.h"
#include "scheduledVoices.h"
#include "soundDiagnostics.h"
#include "startSchedule.h"
#include "watcherWake.h"

namespace {

const char* const CLIENT_NAME = "batterlark";
// How often the watching thread looks at the connection while connected.
const auto WATCH_TICK = std::chrono::milliseconds(100);
const int64_t NS_PER_S = 1000000000;

// The one installed driver. The library installs at most one digital
// driver at a time, so a single instance serves.
struct Driver {
  JackLibrary jack;
  bool libraryTried = false;
  std::string libraryName;

  ChunkedMixer mixer;
  MixOwner owner;
  StartSchedule starts;
  // When the first frame of the run being rendered sounds, on CLOCK_MONOTONIC:
  // set by whichever thread renders, before it renders (see MixOwner).
  int64_t runStartNs = 0;
  unsigned rate = 0;
  // Read at install, on the main thread: the library's settings are not to
  // be read from another.
  std::vector<std::string> targets;  // jack_connect; empty with physical set
  bool physicalTargets = true;
  // The name the server gave the client at install, asked for again on
  // every later connection.
  std::string clientName;

  // Owned by the watching thread once it runs; read by the exit after the
  // thread is joined.
  JackConnection* connection = nullptr;
  std::vector<JackLink> pending;  // links whose target is not there yet
  std::vector<JackLink> routing;  // the ports' links as last seen
  std::vector<std::unique_ptr<JackConnection>> abandoned;
  WatcherWake watch;
  // Set by the server's threads, which only set these and wake the watcher.
  std::atomic<bool> serverGone{false};
  std::atomic<bool> ejected{false};
  std::atomic<bool> portsAppeared{false};
  std::atomic<bool> routingChanged{false};
};

Driver driver;
std::atomic<int> xruns{0};
std::atomic<int> reconnects{0};
std::atomic<int> serversRefused{0};
std::atomic<unsigned> serverPeriod{0};
int threadPriority = 0;
char description[256] = "";

void mixBlock(int16_t* block, size_t offset) {
  driver.starts.startForBlock(driver.runStartNs, offset, JACK_BLOCK_FRAMES, driver.rate, _mixer_start_voice,
                              _mixer_stop_voice);
  mixAndTap(block, driver.mixer.blockFrames());
}

// When this cycle's first frame sounds, on CLOCK_MONOTONIC.
int64_t cycleStart(jack_client_t* client, jack_nframes_t frames) {
  const int64_t now = monotonicNowNs();
  jack_nframes_t cycleFrame;
  jack_time_t startUs, nextUs;
  float periodUs;
  if (driver.jack.getCycleTimes(client, &cycleFrame, &startUs, &nextUs, &periodUs) != 0) return now;
  return cycleStartNs(now, driver.jack.getTime(), startUs, static_cast<int64_t>(frames) * NS_PER_S / driver.rate);
}

// The server's cycle: the mixer's output goes straight into the port
// buffers. No allocation, no lock but the mixer's own, no system call (the
// clocks are read through the vDSO). Until the watching thread hands the
// mix over (after a reconnection), the ports carry silence.
int process(jack_nframes_t frames, void* arg) {
  auto* connection = static_cast<JackConnection*>(arg);
  auto* left = static_cast<float*>(driver.jack.portGetBuffer(connection->ports[0], frames));
  auto* right = static_cast<float*>(driver.jack.portGetBuffer(connection->ports[1], frames));
  if (!driver.owner.beginServerRender()) {
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    return 0;
  }
  driver.runStartNs = cycleStart(connection->client, frames);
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

void portRegistered(jack_port_id_t, int registered, void*) {
  if (!registered) return;
  driver.portsAppeared = true;
  driver.watch.notify();
}

void portConnected(jack_port_id_t, jack_port_id_t, int, void*) {
  driver.routingChanged = true;
  driver.watch.notify();
}

const JackCallbacks CALLBACKS = {
    .process = process,
    .periodChanged = periodChanged,
    .xrun = countXrun,
    .portRegistered = portRegistered,
    .portConnected = portConnected,
    .shutDown = serverShutDown,
};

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

// Closes a client whose server still runs. A client whose server went
// away is left as it is: JACK 2's jack_client_close can wait for ever on a
// lock that the client's own thread took to its end (seen here in about
// one server loss in ten), and the driver must never hang. What is left,
// a few kilobytes a loss, is kept reachable until the process ends.
void closeConnection(JackConnection*& connection, bool serverAlive) {
  if (!connection) return;
  if (serverAlive) {
    driver.jack.deactivate(connection->client);
    driver.jack.clientClose(connection->client);
    delete connection;
  } else {
    driver.abandoned.emplace_back(connection);
  }
  connection = nullptr;
}

// The ports named by jack_connect, read once at install. Absent: the
// physical playback ports, looked up at every connection; present but
// empty: none.
void readTargets() {
  const char** entries = nullptr;
  const int count = list_config_entries("sound", &entries);
  bool present = false;
  for (int i = 0; i < count; ++i) present = present || ustricmp(entries[i], "jack_connect") == 0;
  free_config_entries(&entries);
  driver.physicalTargets = !present;
  driver.targets = present ? jackTargetsOf(get_config_string("sound", "jack_connect", "")) : std::vector<std::string>();
}

// The links the settings ask for.
std::vector<JackLink> configuredLinks(const JackConnection& connection) {
  std::vector<std::string> targets = driver.targets;
  if (driver.physicalTargets) targets = jackPhysicalOutputs(driver.jack, connection);
  return jackLinksTo(targets);
}

// Activates the client and makes its links: a target that is not there yet
// (a recorder started after the program, or after the server came back) is
// linked when its port appears.
bool activate(JackConnection& connection, const std::vector<JackLink>& links, const char*& why) {
  if (driver.jack.activate(connection.client) != 0) {
    why = "Can not activate the JACK client";
    return false;
  }
  driver.pending = makeJackLinks(driver.jack, connection, links, true);
  driver.routing = jackLinksOf(driver.jack, connection);
  return true;
}

// The links to make again after an ejection: those last seen, those the
// ports still have (an ejected client's ports can be gone already, or not
// yet), and those still to be made.
std::vector<JackLink> linksToRestore() {
  std::vector<JackLink> links = driver.routing;
  const auto add = [&](const std::vector<JackLink>& more) {
    for (const JackLink& link : more) {
      if (std::find(links.begin(), links.end(), link) == links.end()) links.push_back(link);
    }
  };
  add(driver.pending);
  add(jackLinksOf(driver.jack, *driver.connection));
  return links;
}

// A new client, active and linked, or null. It asks for the client's own
// name, so that a patchbay that routes by name finds it again, and takes
// another only if that one is held by someone else. A server at another
// rate would play every sound at the wrong pitch: it is reported once and
// left alone.
JackConnection* reconnect(const std::vector<JackLink>* restore, bool& rateReported) {
  const char* why = nullptr;
  JackConnection* connection = openJackConnection(driver.jack, driver.clientName.c_str(), true, CALLBACKS, why);
  if (!connection) connection = openJackConnection(driver.jack, CLIENT_NAME, false, CALLBACKS, why);
  if (!connection) return nullptr;
  const unsigned rate = driver.jack.getSampleRate(connection->client);
  if (rate != driver.rate) {
    if (!rateReported) {
      postDriverMessage("the JACK server runs at " + std::to_string(rate) + " Hz, the sound at " +
                        std::to_string(driver.rate) + " Hz: restart to play on it");
    }
    rateReported = true;
    ++serversRefused;
    closeConnection(connection, true);
    return nullptr;
  }
  serverPeriod = driver.jack.getBufferSize(connection->client);
  if (!activate(*connection, restore ? *restore : configuredLinks(*connection), why)) {
    closeConnection(connection, true);
    return nullptr;
  }
  return connection;
}

// While connected: links waiting for their target are tried when a port
// appears, and the ports' links are read again when they change.
void lookAtConnection() {
  driver.watch.waitFor(WATCH_TICK,
                       [] { return driver.serverGone || driver.portsAppeared || driver.routingChanged; });
  if (driver.serverGone) return;
  if (driver.portsAppeared.exchange(false) && !driver.pending.empty()) {
    driver.pending = makeJackLinks(driver.jack, *driver.connection, driver.pending, false);
  }
  if (driver.routingChanged.exchange(false)) {
    driver.routing = jackLinksOf(driver.jack, *driver.connection);
  }
}

// The client lost: the old one is closed (or, with its server gone, left),
// and a new one is tried until one answers. A client ejected by a server
// that lives on gets back the links it had, those made by hand among them;
// a new server gets those the settings ask for.
void rejoin() {
  const bool ejected = driver.ejected.exchange(false);
  const std::vector<JackLink> restore = ejected ? linksToRestore() : std::vector<JackLink>();
  closeConnection(driver.connection, ejected);
  bool rateReported = false;
  const WatchedServer names = {ejected ? "the JACK server dropped the client" : "the JACK server went away", "JACK"};
  driver.watch.reconnect(
      names, {driver.mixer, driver.owner, driver.runStartNs, driver.rate, mixBlock}, driver.serverGone,
      [&] { return reconnect(ejected ? &restore : nullptr, rateReported); },
      [](JackConnection* connection) {
        driver.connection = connection;
        ++reconnects;
      });
}

// Watches the connection: when the server goes away, or ejects the client,
// keeps the mixer on time in silence, and tries a new client with back-off
// until one answers. It never waits on a server for long: the exit waits
// for this thread.
void* watch(void*) {
  while (!driver.watch.stopping()) {
    if (driver.serverGone) {
      rejoin();
    } else {
      lookAtConnection();
    }
  }
  return nullptr;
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

int jackDriverServersRefused() { return serversRefused; }

void reportJackEjection() { serverShutDown(static_cast<jack_status_t>(JackFailure | JackClientZombie), "", nullptr); }
