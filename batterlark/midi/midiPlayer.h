#ifndef BATTERLARK_BATTERLARK_MIDI_MIDIPLAYER_H
#define BATTERLARK_BATTERLARK_MIDI_MIDIPLAYER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

struct instrument;

// The foot controller: the hi-hat pedal's position, 0 to 127.
const int PEDAL_CONTROLLER = 4;

// What the player does with the kit; the program's are midiHit and
// chokeInstrument (drumkit.h), a test gives its own.
struct midiActions {
  void (*hit)(instrument& r, int velocity, int64_t dueNs);
  void (*choke)(instrument& r, int64_t dueNs);
};

// Turns MIDI messages into hits of the kit, as drum modules do: a note-on
// plays every instrument of its note that answers its channel and the
// pedal's position; note-offs are ignored; CC 4 moves the pedal, and
// closing it into the range of an instrument with pedalnote plays that;
// polyphonic aftertouch above 0 chokes the instruments of its note.
// Messages come from one thread at a time; the counts of notes that played
// nothing may be read from any.
class midiPlayer {
 public:
  midiPlayer(instrument* instr, int instruments, midiActions actions);

  // One whole message (status byte first) that is to sound at dueNs
  // (CLOCK_MONOTONIC ns).
  void play(const uint8_t* bytes, size_t size, int64_t dueNs);

  // The latest note that played no instrument and how many times such notes
  // came; false while none has.
  bool lastUnplayed(int& note, int& count) const;
  int pedalPosition() const { return pedal; }

 private:
  void noteOn(int channel, int note, int velocity, int64_t dueNs);
  void aftertouch(int channel, int note, int pressure, int64_t dueNs);
  void pedalMoved(int position, int64_t dueNs);

  instrument* instr;
  int instruments;
  midiActions actions;
  std::vector<int> byNote[128];  // indices of the instruments of each note
  int pedal = 0;                 // a pedal never moved counts as at 0
  std::atomic<int> unplayedNote{-1};
  std::atomic<int> unplayedCount{0};
};

#endif
