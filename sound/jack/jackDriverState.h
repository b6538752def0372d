#ifndef BATTERLARK_SOUND_JACKDRIVERSTATE_H
#define BATTERLARK_SOUND_JACKDRIVERSTATE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chunkedMixer.h"
#include "jackClient.h"
#include "jackLibrary.h"
#include "startSchedule.h"
#include "watcherWake.h"

// What the JACK driver's two halves share: its state, the part that plays
// (jackDriver.cpp: the driver table, its callbacks, install and exit) and
// the part that watches the connection (jackWatcher.cpp).
namespace jackDriverState {

extern const char* const CLIENT_NAME;
extern const JackCallbacks CALLBACKS;

// The one installed driver. The library installs at most one digital
// driver at a time, so a single instance serves.
struct Driver : ServerDriverMix {
  JackLibrary jack;
  bool libraryTried = false;
  std::string libraryName;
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

extern Driver driver;
extern std::atomic<int> reconnects;
extern std::atomic<int> serversRefused;
extern std::atomic<unsigned> serverPeriod;

// The driver's mix of one block, on whichever thread renders.
void mixBlock(int16_t* block, size_t offset);

// The links the settings ask for.
std::vector<JackLink> configuredLinks(const JackConnection& connection);

// Activates the client and makes its links; false with the reason in `why`.
bool activate(JackConnection& connection, const std::vector<JackLink>& links, const char*& why);

// Closes a client, or, with its server gone, leaves it (see jackWatcher.cpp).
void closeConnection(JackConnection*& connection, bool serverAlive);

// The watching thread's body.
void* watch(void*);

}  // namespace jackDriverState

#endif
