#ifndef BATTERLARK_SOUND_JACKCLIENT_H
#define BATTERLARK_SOUND_JACKCLIENT_H

#include <string>
#include <vector>

#include "jackLibrary.h"

// The JACK driver's client: opening one with its two output ports and its
// callbacks, and the connections from those ports. Nothing here reads the
// library's settings or writes its error text: the watching thread opens
// clients too.

// One client and its ports: a new one for every connection, so that the
// callbacks of a client that is gone can never touch the next one's ports.
struct JackConnection {
  jack_client_t* client = nullptr;
  jack_port_t* ports[2] = {nullptr, nullptr};
  jack_port_t* midiIn = nullptr;  // null where MIDI input could not be had (jackMidiInput.h)
};

// What the server calls the driver back for, each given the connection.
struct JackCallbacks {
  JackProcessCallback process;
  JackBufferSizeCallback periodChanged;
  JackXRunCallback xrun;
  JackThreadInitCallback processThreadStarted;
  JackPortRegistrationCallback portRegistered;
  JackPortConnectCallback portConnected;
  JackInfoShutdownCallback shutDown;
};

// A connection from one of the output ports (0 out_left, 1 out_right) to
// the port named `target`.
struct JackLink {
  int channel;
  std::string target;
  bool operator==(const JackLink& other) const = default;
};

// A client of a running server, without starting one, named `name` (given
// that name exactly, or failing, when `exactName`), with its ports and
// callbacks, not yet active; or null with the reason in `why`.
JackConnection* openJackConnection(const JackLibrary& jack, const char* name, bool exactName,
                                   const JackCallbacks& callbacks, const char*& why);

// The client's name as the server gave it ("batterlark", or "batterlark-01"
// beside another).
std::string jackClientName(const JackLibrary& jack, const JackConnection& connection);

// The links to targets: the first to out_left, the second to out_right,
// and so on in turn; a single target takes both.
std::vector<JackLink> jackLinksTo(const std::vector<std::string>& targets);

// The first two physical playback ports of the server.
std::vector<std::string> jackPhysicalOutputs(const JackLibrary& jack, const JackConnection& connection);

// The links the output ports have now, made by the driver or by hand.
std::vector<JackLink> jackLinksOf(const JackLibrary& jack, const JackConnection& connection);

// Makes each link it can, and gives back those whose target is not there
// yet; on the first try, says so for each of those.
std::vector<JackLink> makeJackLinks(const JackLibrary& jack, const JackConnection& connection,
                                    const std::vector<JackLink>& links, bool firstTry);

#endif
