/*
 * Opens a client on a running JACK server and handles the links from its two output ports.
 * openJackConnection returns a heap-allocated connection, which the caller then owns. The link
 * functions exchange plain lists of channel and port name: jackLinksTo builds a list from names
 * such as jackPhysicalOutputs finds, makeJackLinks tries one and returns what remains, and
 * jackLinksOf reads back what exists. No state is kept here between calls.
 */
#include "jackClient.h"

#include <cerrno>

#include "driverMessages.h"

namespace {

const char* const PORT_NAMES[2] = {"out_left", "out_right"};

// The connection's address is handed over as the argument of each callback, so it must stay valid
// until the client is closed. The first refusal skips the remaining registrations.
bool registerCallbacks(const JackLibrary& jack, JackConnection& connection, const JackCallbacks& callbacks) {
  jack_client_t* client = connection.client;
  return jack.setProcessCallback(client, callbacks.process, &connection) == 0 &&
         jack.setBufferSizeCallback(client, callbacks.periodChanged, &connection) == 0 &&
         jack.setXrunCallback(client, callbacks.xrun, &connection) == 0 &&
         jack.setThreadInitCallback(client, callbacks.processThreadStarted, &connection) == 0 &&
         jack.setPortRegistrationCallback(client, callbacks.portRegistered, &connection) == 0 &&
         jack.setPortConnectCallback(client, callbacks.portConnected, &connection) == 0;
}

}  // namespace

JackConnection* openJackConnection(const JackLibrary& jack, const char* name, bool exactName,
                                   const JackCallbacks& callbacks, const char*& why) {
  const int options = JackNoStartServer | (exactName ? JackUseExactName : 0);
  jack_status_t status;
  jack_client_t* client = jack.clientOpen(name, static_cast<jack_options_t>(options), &status);
  if (!client) {
    why = status & JackNameNotUnique ? "The JACK client's name is taken" : "No JACK server is running";
    return nullptr;
  }
  auto* connection = new JackConnection;
  connection->client = client;
  bool ready = true;
  for (int channel = 0; channel < 2; ++channel) {
    connection->ports[channel] = jack.portRegister(client, PORT_NAMES[channel], JACK_DEFAULT_AUDIO_TYPE,
                                                   JackPortIsOutput | JackPortIsTerminal, 0);
    ready = ready && connection->ports[channel];
  }
  if (!ready || !registerCallbacks(jack, *connection, callbacks)) {
    why = "Can not register the JACK ports";
    // The client is closed before the connection is deleted, since callbacks already registered
    // hold its address.
    jack.clientClose(client);
    delete connection;
    return nullptr;
  }
  jack.onInfoShutdown(client, callbacks.shutDown, connection);
  return connection;
}

std::string jackClientName(const JackLibrary& jack, const JackConnection& connection) {
  return jack.getClientName(connection.client);
}

std::vector<JackLink> jackLinksTo(const std::vector<std::string>& targets) {
  std::vector<JackLink> links;
  // A single name is used twice: {a} gives 0 to a and 1 to a, while {a, b, c} gives channels 0, 1,
  // 0. With no names the count is 0, so the modulo by the size is never reached.
  const size_t count = targets.size() == 1 ? 2 : targets.size();
  for (size_t i = 0; i < count; ++i) links.push_back({static_cast<int>(i % 2), targets[i % targets.size()]});
  return links;
}

std::vector<std::string> jackPhysicalOutputs(const JackLibrary& jack, const JackConnection& connection) {
  std::vector<std::string> targets;
  // A playback port takes sound in, hence the input flag. The array ends with a null entry and may
  // itself be null; its names are copied into strings before it is freed.
  const char** physical = jack.getPorts(connection.client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsPhysical | JackPortIsInput);
  for (int i = 0; physical && physical[i] && i < 2; ++i) targets.push_back(physical[i]);
  if (physical) jack.free(physical);
  return targets;
}

std::vector<JackLink> jackLinksOf(const JackLibrary& jack, const JackConnection& connection) {
  std::vector<JackLink> links;
  for (int channel = 0; channel < 2; ++channel) {
    const char** targets = jack.portGetAllConnections(connection.client, connection.ports[channel]);
    for (int i = 0; targets && targets[i]; ++i) links.push_back({channel, targets[i]});
    if (targets) jack.free(targets);
  }
  return links;
}

std::vector<JackLink> makeJackLinks(const JackLibrary& jack, const JackConnection& connection,
                                    const std::vector<JackLink>& links, bool firstTry) {
  std::vector<JackLink> still;
  for (const JackLink& link : links) {
    const char* source = jack.portName(connection.ports[link.channel]);
    const int result = jack.connect(connection.client, source, link.target.c_str());
    // EEXIST means the link is already made, so it counts as done; any other error keeps the link
    // in the returned list.
    if (result == 0 || result == EEXIST) continue;
    if (firstTry) {
      postDriverMessage("JACK port " + link.target + " is not there; " + source +
                        " is connected to it once it is");
    }
    still.push_back(link);
  }
  return still;
}
