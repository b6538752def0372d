#ifndef BATTERLARK_BATTERLARK_MIDI_MIDIINPUT_H
#define BATTERLARK_BATTERLARK_MIDI_MIDIINPUT_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "midiListener.h"
#include "midiPlayer.h"

struct instrument;

// ALSA sequencer events are played this long after they arrive: a period
// of a small server quantum (64 to 96 frames) and the hand-over to the
// playing thread, so that each sounds the same time after its pad was
// struck rather than at the start of whatever block is mixed next.
const int64_t SEQUENCER_LEAD_NS = 2000000;

// The drum program's MIDI input: under our JACK driver its port
// batterlark:midi_in, under our PipeWire driver its filter's port midi_in
// (batterlark:midi_in to JACK programs), under any other the ALSA sequencer client
// "Batterlark". A thread of its own plays what arrives through the hit path
// (midiHit), never waiting on the main loop, and tells the main loop (wake)
// when the window has something to show.
class midiInput {
 public:
  // instr must outlive this; wake is called from the input's thread.
  midiInput(instrument* instr, int instruments, void (*wake)());
  ~midiInput();
  midiInput(const midiInput&) = delete;
  midiInput& operator=(const midiInput&) = delete;

  // A MIDI hit as the hit listener is told of it (on the input's thread):
  // kept for the window until the main loop asks.
  void heard(const instrument& r, int when);
  // Main thread: the hits heard since the last call, as (instrument, clock time).
  std::vector<std::pair<const instrument*, int>> takeHeard();
  // "note 49: no instrument" for the latest note that played nothing, with
  // how many such notes came when more than one; empty while none has.
  std::string unplayedLine() const;

 private:
  midiPlayer player;
  std::unique_ptr<MidiListener> listener;
  std::mutex heardLock;
  std::vector<std::pair<const instrument*, int>> heardHits;
};

// The window's line for the latest unplayed note and the count of them.
std::string unplayedText(int note, int count);

#endif
