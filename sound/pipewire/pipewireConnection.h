#ifndef BATTERLARK_SOUND_PIPEWIRECONNECTION_H
#define BATTERLARK_SOUND_PIPEWIRECONNECTION_H

#include <string>

#include "pipewireLibrary.h"
#include "pipewireMidiInput.h"

// The PipeWire driver's connection to a daemon and its playback stream.
// Nothing here reads the library's settings or writes its error text: the
// watching thread opens connections too.

// One connection to a daemon with its stream: a new one for every
// connection, so that the callbacks of one that is gone can never touch the
// next one's stream. Its fields are the loop thread's, under its lock.
struct PipewireConnection {
  PipewireLibrary* pw = nullptr;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  PipewireMidiInput* midi = nullptr;
  spa_hook coreListener = {};
  spa_hook streamListener = {};
  pw_stream_events streamEvents = {};
  int syncSeq = 0;
  bool answered = false;
  bool gone = false;
  // Called on the loop thread when the connection is lost, once its stream
  // is the driver's (not the one detection opens to look).
  void (*lost)() = nullptr;
  unsigned graphRate = 0;
};

// A connection to a daemon that has answered, its loop running, or null
// with the reason in `why`. The client's configuration is the real-time
// one, which asks for real-time scheduling of the graph's thread in this
// process.
PipewireConnection* openPipewireCore(PipewireLibrary& pw, const char*& why);

// What the driver's stream is: its node's name and latency request, the
// rate it plays at, and the graph's cycle, given the connection; and what
// the MIDI input beside it links to.
struct PipewireStreamSetup {
  const char* nodeName;
  const std::string& latency;
  unsigned rate;
  void (*process)(void* connection);
  void (*lost)();
  const PipewireMidiTargets& midiTargets;
};

// Starts the driver's stream, and its MIDI input, on a connection that has
// answered; false, with the connection closed, when the stream cannot start
// (without the MIDI input it plays on). Its loss from now on calls `lost`.
bool startPipewireStream(PipewireConnection* connection, const PipewireStreamSetup& setup);

// Ends a connection and frees it: the loop thread first, so that no event
// comes while its objects go.
void closePipewireConnection(PipewireConnection* connection);

#endif
