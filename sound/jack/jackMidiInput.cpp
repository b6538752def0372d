/*
 * Takes MIDI events from a JACK input port to the inbox and keeps that port connected to its
 * sources. The targets are read from the settings first, the port is then registered, which also
 * resolves the MIDI functions, and connections are made afterwards, as often as ports appear. The
 * process callback reads the events through the pointers resolved at registration.
 */
#include "jackMidiInput.h"

#include <jack/midiport.h>

#include <cerrno>
#include <string>
#include <vector>

#include "driverMessages.h"
#include "librarySymbols.h"
#include "midiInbox.h"
#include "midiSettings.h"

namespace {

const char* const PORT_NAME = "midi_in";

// The two MIDI functions, from the library the driver opened.
struct MidiFunctions {
  // The library the two pointers came from; a different handle in the driver's table means they
  // must be resolved again.
  void* handle = nullptr;
  decltype(&jack_midi_get_event_count) eventCount = nullptr;
  decltype(&jack_midi_event_get) eventGet = nullptr;
};
MidiFunctions midi;

std::vector<std::string> targets;
bool physicalTargets = true;

bool resolved(const JackLibrary& jack) {
  if (midi.handle == jack.handle && midi.eventCount) return true;
  midi = MidiFunctions();
  if (!jack.handle) return false;
  midi.handle = jack.handle;
  return resolveSymbol(jack.handle, "jack_midi_get_event_count", midi.eventCount) &&
         resolveSymbol(jack.handle, "jack_midi_event_get", midi.eventGet);
}

}  // namespace

void readMidiInputTargets() {
  bool present = false;
  targets = midiConnectTargets(present);
  // A setting that is present but empty leaves no targets and this false, so nothing gets
  // connected.
  physicalTargets = !present;
}

jack_port_t* registerMidiInput(const JackLibrary& jack, jack_client_t* client) {
  if (!resolved(jack)) return nullptr;
  // The size is 0 because JACK ignores it for its built-in port types.
  return jack.portRegister(client, PORT_NAME, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput | JackPortIsTerminal, 0);
}

// With a period of 21333333 ns, an estimate 640000 ns late moves the start by only 10000 ns past
// the expected one; an estimate 30000000 ns late is taken as it is. The division drops fractions,
// so a difference under 64 ns changes nothing.
int64_t steadyCycleStartNs(int64_t estimateNs, int64_t expectedNs, int64_t periodNs, bool follows) {
  const int64_t off = estimateNs - expectedNs;
  if (!follows || off > periodNs || off < -periodNs) return estimateNs;
  return expectedNs + off / STEADY_PULL;
}

void readMidiInput(const JackLibrary& jack, jack_port_t* port, uint32_t frames, int64_t cycleStartNs,
                   unsigned rate) {
  void* buffer = jack.portGetBuffer(port, frames);
  // While nobody listens, the cycle's events are dropped rather than kept for later.
  if (!buffer || !midiListened() || rate == 0) return;
  MidiInbox& inbox = midiInbox();
  const uint32_t events = midi.eventCount(buffer);
  for (uint32_t i = 0; i < events; ++i) {
    jack_midi_event_t event;
    if (midi.eventGet(&event, buffer, i) != 0) continue;
    // The event's time is its frame offset within this cycle, and its data lies in the port's
    // buffer, which JACK keeps valid for this cycle only.
    inbox.push(event.buffer, event.size, midiEventDueNs(cycleStartNs, frames, event.time, rate));
  }
  inbox.wakeReader();
}

void connectMidiInput(const JackLibrary& jack, jack_client_t* client, jack_port_t* port, bool firstTry) {
  if (!port) return;
  // A copy, so that the physical ports found on this call do not pile up in the settings' list.
  std::vector<std::string> sources = targets;
  if (physicalTargets) {
    const char** physical =
        jack.getPorts(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsPhysical | JackPortIsOutput);
    for (int i = 0; physical && physical[i]; ++i) sources.push_back(physical[i]);
    // The array was allocated by the JACK library, so its own free must release it.
    if (physical) jack.free(physical);
  }
  const char* own = jack.portName(port);
  for (const std::string& source : sources) {
    const int result = jack.connect(client, source.c_str(), own);
    // EEXIST means the link is already there, which is usual on later calls, as each one goes
    // through all sources again.
    if (result != 0 && result != EEXIST && firstTry && !physicalTargets)
      postDriverMessage("JACK port " + source + " is not there; " + std::string(own) + " is connected to it once it is");
  }
}
