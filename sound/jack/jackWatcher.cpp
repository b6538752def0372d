#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "driverMessages.h"
#include "jackDriverState.h"
#include "jackMidiInput.h"

// The JACK driver's watching thread: while connected, it makes the links
// whose target appears and keeps the ports' links in view; when the
// connection is lost, it reconnects.

namespace jackDriverState {

namespace {

// How often the watching thread looks at the connection while connected.
const auto WATCH_TICK = std::chrono::milliseconds(100);

}  // namespace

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

// The links the settings ask for.
std::vector<JackLink> configuredLinks(const JackConnection& connection) {
  std::vector<std::string> targets = driver.targets;
  if (driver.physicalTargets) targets = jackPhysicalOutputs(driver.jack, connection);
  return jackLinksTo(targets);
}

// Activates the client and makes its links: a target that is not there yet
// (a recorder started after the program, or after the server came back) is
// linked when its port appears. The MIDI input's port is registered first,
// so that the server's first cycle finds it.
bool activate(JackConnection& connection, const std::vector<JackLink>& links, const char*& why) {
  connection.midiIn = registerMidiInput(driver.jack, connection.client);
  if (driver.jack.activate(connection.client) != 0) {
    why = "Can not activate the JACK client";
    return false;
  }
  driver.pending = makeJackLinks(driver.jack, connection, links, true);
  driver.routing = jackLinksOf(driver.jack, connection);
  connectMidiInput(driver.jack, connection.client, connection.midiIn, true);
  return true;
}

// The links to make again after an ejection: those last seen, those the
// ports still have (an ejected client's ports can be gone already, or not
// yet), and those still to be made.
static std::vector<JackLink> linksToRestore() {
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
static JackConnection* reconnect(const std::vector<JackLink>* restore, bool& rateReported) {
  const char* why = nullptr;
  JackConnection* connection =
      openJackConnection(driver.jack, driver.clientName.c_str(), true, CALLBACKS, why);
  if (!connection) connection = openJackConnection(driver.jack, CLIENT_NAME, false, CALLBACKS, why);
  if (!connection) return nullptr;
  const unsigned rate = driver.jack.getSampleRate(connection->client);
  if (rate != driver.rate) {
    if (!rateReported) {
      postDriverMessage("the JACK server runs at " + std::to_string(rate) + " Hz, the sound at " +
                        std::to_string(driver.rate) + " Hz: restart to play on it");
    }
    rateReported = true;
    // Counted once the refused client is gone, so that whoever reads the
    // count finds none of its ports left.
    closeConnection(connection, true);
    ++serversRefused;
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
static void lookAtConnection() {
  driver.watch.waitFor(WATCH_TICK,
                       [] { return driver.serverGone || driver.portsAppeared || driver.routingChanged; });
  if (driver.serverGone) return;
  if (driver.portsAppeared.exchange(false)) {
    if (!driver.pending.empty()) driver.pending = makeJackLinks(driver.jack, *driver.connection, driver.pending, false);
    connectMidiInput(driver.jack, driver.connection->client, driver.connection->midiIn, false);
  }
  if (driver.routingChanged.exchange(false)) {
    driver.routing = jackLinksOf(driver.jack, *driver.connection);
  }
}

// The client lost: the old one is closed (or, with its server gone, left),
// and a new one is tried until one answers. A client ejected by a server
// that lives on gets back the links it had, those made by hand among them;
// a new server gets those the settings ask for.
static void rejoin() {
  const bool ejected = driver.ejected.exchange(false);
  const std::vector<JackLink> restore = ejected ? linksToRestore() : std::vector<JackLink>();
  closeConnection(driver.connection, ejected);
  bool rateReported = false;
  const WatchedServer names = {ejected ? "the JACK server dropped the client" : "the JACK server went away",
                               "JACK"};
  driver.watch.reconnect(
      names, driver.withMix(mixBlock), driver.serverGone,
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

}  // namespace jackDriverState
