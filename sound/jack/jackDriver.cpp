#include "jackDriver.h"

#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chunkedMixer.h"
#include "jackLibrary.h"
#include "mixerDriver.h"
#include "scheduledVoices.h"
#include "soundDiagnostics.h"
#include "startSchedule.h"
#include "watcherWake.h"

namespace {

const char* const CLIENT_NAME = "batterlark";
const char* const PORT_NAMES[2] = {"out_left", "out_right"};
// How often the watching thread looks at the connection while connected.
const auto WATCH_TICK = std::chrono::milliseconds(100);
const int64_t NS_PER_S = 1000000000;

// One client and its ports: a new one for every connection, so that the
// callbacks of a client that is gone can never touch the next one's ports.
// A connection still to be made from one of the output ports.
struct Link {
  int channel;
  std::string target;
};

struct Connection {
  jack_client_t* client = nullptr;
  jack_port_t* ports[2] = {nullptr, nullptr};
};

// The one installed driver. The library installs at most one digital
// driver at a time, so a single instance serves.
struct Driver {
  JackLibrary jack;
  bool libraryTried = false;
  std::string libraryName;

  ChunkedMixer mixer;
  StartSchedule starts;
  // When the first frame of the run being rendered sounds, on CLOCK_MONOTONIC:
  // set by whichever thread renders, before it renders.
  int64_t runStartNs = 0;
  unsigned rate = 0;
  std::vector<std::string> targets;  // jack_connect; empty with physical set
  bool physicalTargets = true;

  // Owned by the watching thread once it runs; read by the exit after the
  // thread is joined.
  Connection* connection = nullptr;
  WatcherWake watch;
  std::atomic<bool> serverGone{false};
  std::vector<Link> pending;  // used by one thread at a time, as connection
  std::atomic<bool> portsAppeared{false};
  std::vector<std::unique_ptr<Connection>> abandoned;
};

Driver driver;
std::atomic<int> xruns{0};
std::atomic<int> reconnects{0};
std::atomic<unsigned> serverPeriod{0};
int threadPriority = 0;
char description[256] = "";

void mixBlock(int16_t* block, size_t offset) {
  // The block's starts and its mix under one hold of the lock: a start the
  // main thread takes back is then either made or never made (mixerLock.h).
  const MixerLock lock;
  driver.starts.startForBlock(driver.runStartNs, offset, JACK_BLOCK_FRAMES, driver.rate, _mixer_start_voice);
  mixAndTap(block, driver.mixer.blockFrames());
}

// The server's cycle: the mixer's output goes straight into the port
// buffers. No allocation, no lock but the mixer's own, no system call (the
// clocks are read through the vDSO).
int process(jack_nframes_t frames, void* arg) {
  auto* connection = static_cast<Connection*>(arg);
  const int64_t now = monotonicNowNs();
  jack_nframes_t cycleFrame;
  jack_time_t startUs, nextUs;
  float periodUs;
  driver.runStartNs = now;
  if (driver.jack.getCycleTimes(connection->client, &cycleFrame, &startUs, &nextUs, &periodUs) == 0) {
    driver.runStartNs = cycleStartNs(now, driver.jack.getTime(), startUs,
                                     static_cast<int64_t>(frames) * NS_PER_S / driver.rate);
  }
  auto* left = static_cast<float*>(driver.jack.portGetBuffer(connection->ports[0], frames));
  auto* right = static_cast<float*>(driver.jack.portGetBuffer(connection->ports[1], frames));
  driver.mixer.render(left, right, frames, mixBlock);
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

// Runs on a thread of the JACK library, which may not call back into it:
// the watching thread is told, and does the rest.
void serverShutDown(void*) {
  driver.serverGone = true;
  driver.watch.notify();
}

// Runs on a thread of the JACK library, as above.
void portRegistered(jack_port_id_t, int registered, void*) {
  if (!registered) return;
  driver.portsAppeared = true;
  driver.watch.notify();
}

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

// Opens a client of a running server, without starting one, or gives null.
jack_client_t* openClient() {
  jack_status_t status;
  return driver.jack.clientOpen(CLIENT_NAME, JackNoStartServer, &status);
}

// A client with its ports and callbacks, not yet active, or null with the
// reason in allegro_error.
Connection* openConnection() {
  jack_client_t* client = openClient();
  if (!client) {
    ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("No JACK server is running"));
    return nullptr;
  }
  auto* connection = new Connection;
  connection->client = client;
  bool ready = true;
  for (int channel = 0; channel < 2; ++channel) {
    connection->ports[channel] = driver.jack.portRegister(
        client, PORT_NAMES[channel], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | JackPortIsTerminal, 0);
    ready = ready && connection->ports[channel];
  }
  ready = ready && driver.jack.setProcessCallback(client, process, connection) == 0 &&
          driver.jack.setBufferSizeCallback(client, periodChanged, nullptr) == 0 &&
          driver.jack.setXrunCallback(client, countXrun, nullptr) == 0 &&
          driver.jack.setPortRegistrationCallback(client, portRegistered, nullptr) == 0;
  if (!ready) {
    ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("Can not register the JACK ports"));
    driver.jack.clientClose(client);
    delete connection;
    return nullptr;
  }
  driver.jack.onShutdown(client, serverShutDown, nullptr);
  return connection;
}

// Tries each link still to be made, and keeps those whose target is not
// there yet.
void connectPending(const Connection& connection, bool firstTry) {
  std::vector<Link> still;
  for (const Link& link : driver.pending) {
    const char* source = driver.jack.portName(connection.ports[link.channel]);
    const int result = driver.jack.connect(connection.client, source, link.target.c_str());
    if (result == 0 || result == EEXIST) continue;
    if (firstTry) {
      std::fprintf(stderr, "batterlark: JACK port %s is not there; %s is connected to it once it is\n",
                   link.target.c_str(), source);
    }
    still.push_back(link);
  }
  driver.pending = still;
}

// Closes a client whose server still runs. A client whose server went
// away is left as it is: JACK 2's jack_client_close can wait for ever on a
// lock that the client's own thread took to its end (seen here in about
// one server loss in ten), and the driver must never hang. What is left,
// a few kilobytes a loss, is kept reachable until the process ends.
void closeConnection(Connection*& connection, bool serverAlive) {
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

// The ports named by jack_connect, read once at start-up (the library's
// settings are not to be read from another thread). Absent: the physical
// playback ports, looked up at every connection; present but empty: none.
void readTargets() {
  driver.targets.clear();
  const char** entries = nullptr;
  const int count = list_config_entries("sound", &entries);
  bool present = false;
  for (int i = 0; i < count; ++i) present = present || ustricmp(entries[i], "jack_connect") == 0;
  free_config_entries(&entries);
  driver.physicalTargets = !present;
  if (!present) return;

  std::string list = get_config_string("sound", "jack_connect", "");
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const size_t first = list.find_first_not_of(" \t", start);
    const size_t last = list.find_last_not_of(" \t", end == 0 ? 0 : end - 1);
    if (first != std::string::npos && first < end && last != std::string::npos && last >= first) {
      driver.targets.push_back(list.substr(first, last - first + 1));
    }
    start = end + 1;
  }
}

// Connects the output ports to the targets: the first to out_left, the
// second to out_right, and so on in turn; a single target takes both. A
// target that is not there yet (a recorder started after the program, or
// after the server came back) is connected when its port appears.
void connectPorts(const Connection& connection) {
  std::vector<std::string> targets = driver.targets;
  if (driver.physicalTargets) {
    const char** physical = driver.jack.getPorts(connection.client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                                 JackPortIsPhysical | JackPortIsInput);
    for (int i = 0; physical && physical[i] && i < 2; ++i) targets.push_back(physical[i]);
    if (physical) driver.jack.free(physical);
  }
  driver.pending.clear();
  const size_t links = targets.size() == 1 ? 2 : targets.size();
  for (size_t i = 0; i < links; ++i)
    driver.pending.push_back({static_cast<int>(i % 2), targets[i % targets.size()]});
  connectPending(connection, true);
}

bool activate(Connection& connection) {
  if (driver.jack.activate(connection.client) != 0) {
    ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("Can not activate the JACK client"));
    return false;
  }
  connectPorts(connection);
  return true;
}

// A new client of whatever server answers, active and connected, or null.
// A server at another rate would play every sound at the wrong pitch: it
// is told once and left alone.
Connection* reconnect(bool& rateTold) {
  Connection* connection = openConnection();
  if (!connection) return nullptr;
  const unsigned rate = driver.jack.getSampleRate(connection->client);
  if (rate != driver.rate) {
    if (!rateTold) {
      std::fprintf(stderr,
                   "batterlark: the JACK server runs at %u Hz, the sound at %u Hz: restart to play on it\n",
                   rate, driver.rate);
    }
    rateTold = true;
    closeConnection(connection, true);
    return nullptr;
  }
  serverPeriod = driver.jack.getBufferSize(connection->client);
  if (!activate(*connection)) {
    closeConnection(connection, true);
    return nullptr;
  }
  return connection;
}

// Watches the connection: when the server goes away, closes the client,
// keeps the mixer on time in silence, and tries a new client with back-off
// until one answers. It never waits on a server for long: the exit waits
// for this thread.
void* watch(void*) {
  while (!driver.watch.stopping()) {
    if (!driver.serverGone) {
      driver.watch.waitFor(WATCH_TICK, [] { return driver.serverGone || driver.portsAppeared; });
      if (driver.portsAppeared.exchange(false) && !driver.pending.empty() && !driver.serverGone) {
        connectPending(*driver.connection, false);
      }
      continue;
    }
    closeConnection(driver.connection, false);
    bool rateTold = false;
    driver.watch.reconnect(
        {"the JACK server", "JACK"}, driver.mixer, driver.rate, driver.runStartNs, mixBlock,
        driver.serverGone, [&] { return reconnect(rateTold); },
        [](Connection* connection) {
          driver.connection = connection;
          ++reconnects;
        });
  }
  return nullptr;
}

int noServer(const char* why) { return deviceNotFound(std::string("JACK: ") + why); }

int jackDetect(int input) {
  if (input) return FALSE;
  if (!libraryLoaded()) return noServer("not installed");
  jack_client_t* client = openClient();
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

int jackInit(int input, int voices) {
  if (input) {
    ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("Input is not supported"));
    return -1;
  }
  if (!libraryLoaded()) {
    ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("The JACK library is not installed"));
    return -1;
  }
  Connection* connection = openConnection();
  if (!connection) return -1;
  driver.rate = driver.jack.getSampleRate(connection->client);
  serverPeriod = driver.jack.getBufferSize(connection->client);
  const int block = JACK_BLOCK_FRAMES;
  driver.mixer.reset(block);
  driver.starts.clear();
  readTargets();

  jackDriver.voices = voices;
  if (_mixer_init(block * 2, static_cast<int>(driver.rate), TRUE, TRUE, &jackDriver.voices) != 0) {
    ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("Can not init software mixer"));
    closeConnection(connection, true);
    return -1;
  }
  if (!activate(*connection)) {
    closeConnection(connection, true);
    _mixer_exit();
    return -1;
  }

  xruns = 0;
  reconnects = 0;
  driver.serverGone = false;
  driver.connection = connection;
  if (!driver.watch.startThread(watch, "jack-watch")) {
    ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("Can not start the JACK watching thread"));
    closeConnection(driver.connection, true);
    _mixer_exit();
    return -1;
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
