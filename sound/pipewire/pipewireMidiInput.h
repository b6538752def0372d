#ifndef BATTERLARK_SOUND_PIPEWIRE_PIPEWIREMIDIINPUT_H
#define BATTERLARK_SOUND_PIPEWIRE_PIPEWIREMIDIINPUT_H

#include <string>
#include <vector>

#include "pipewireLibrary.h"

// The PipeWire driver's MIDI input: a filter node of the graph with one MIDI
// input port, midi_in, whose events go to the MIDI inbox (midiInbox.h) while
// the program listens to MIDI, each due at its own frame of the cycle after
// the one it arrived in, so that every note sounds exactly one cycle after it
// was sent. Its node is named "batterlark-midi" and described as
// "batterlark" (with that application name), so that programs on PipeWire's
// JACK library see the port as batterlark:midi_in.
//
// It links its port itself, through the daemon's link factory, as a session
// manager does not link MIDI to a program: to the output ports [midi]
// connect names (as node:port, the node's node.name and the port's
// port.name, as pw-link lists them, or by a port's port.alias), or, where
// the entry is absent, to every MIDI output port marked port.physical (the
// ALSA MIDI bridge marks its devices' ports so), those there at start and
// those that appear later. Present but empty, it links none. Its links end
// with its connection to the daemon.

// The ports to link midi_in to: the named ones, and every physical MIDI
// output when `physical`.
struct PipewireMidiTargets {
  std::vector<std::string> named;
  bool physical = true;
};

// The [midi] connect entry; on the thread that installs the sound, as the
// library's settings are read nowhere else.
PipewireMidiTargets readPipewireMidiTargets();

struct PipewireMidiInput;

// Makes the input on a connection that has answered, under its loop's lock;
// null when the daemon refuses the filter (the driver then plays on without
// MIDI input). Its registry events and links run on the connection's loop
// thread, its cycle on the graph's real-time thread.
PipewireMidiInput* openPipewireMidiInput(PipewireLibrary& pw, pw_core* core, const PipewireMidiTargets& targets);

// Ends the input and its links; with the connection's loop stopped, before
// its core goes.
void closePipewireMidiInput(PipewireLibrary& pw, PipewireMidiInput* input);

// Whether a port, by its node's name and its own properties, is one that
// targets names, or one of the physical ports it takes by default.
struct PipewireGraphPort {
  std::string node;   // its node's node.name
  std::string name;   // port.name
  std::string alias;  // port.alias, empty when it has none
  bool physical = false;
};
bool isMidiTarget(const PipewireGraphPort& port, const PipewireMidiTargets& targets);

#endif
