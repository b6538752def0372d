/*
 * Routes MIDI messages to a kit's instruments through a table from note to instrument indices,
 * built once in the constructor. play splits a message and hands it to a handler, which picks the
 * instruments and calls the actions. The pedal position kept from the last CC 4 decides which
 * later notes sound.
 */
#include "midiPlayer.h"

#include "drumkit.h"
#include "midiKit.h"

namespace {

const uint8_t NOTE_ON = 0x90;
const uint8_t POLY_AFTERTOUCH = 0xA0;
const uint8_t CONTROL_CHANGE = 0xB0;

bool isNote(int note) { return note >= 0 && note < 128; }

}  // namespace

midiPlayer::midiPlayer(instrument* instr, int instruments, midiActions actions)
    : instr(instr), instruments(instruments), actions(actions) {
  for (int i = 0; instr && i < instruments; ++i) {
    if (isNote(instr[i].note)) byNote[instr[i].note].push_back(i);
  }
  // A fallback note is taken only where no instrument has it as its own.
  std::vector<int> fallbacks[128];
  // Runs once all own notes are in the table, and gathers separately so that instruments sharing a
  // fallback note all get it.
  for (int i = 0; instr && i < instruments; ++i) {
    const int extra = fallbackNoteOf(instr[i]);
    if (extra > 0 && byNote[extra].empty()) fallbacks[extra].push_back(i);
  }
  for (int n = 0; n < 128; ++n) {
    if (!fallbacks[n].empty()) byNote[n] = fallbacks[n];
  }
}

void midiPlayer::play(const uint8_t* bytes, size_t size, int64_t dueNs) {
  if (size < 3) return;
  const uint8_t kind = bytes[0] & 0xF0;
  const int channel = (bytes[0] & 0x0F) + 1;
  const int data1 = bytes[1] & 0x7F, data2 = bytes[2] & 0x7F;
  // Note-offs, and note-ons of velocity 0 (the same in running status), end
  // nothing: a drum sounds out.
  if (kind == NOTE_ON && data2 > 0) noteOn(channel, data1, data2, dueNs);
  if (kind == POLY_AFTERTOUCH && data2 > 0) aftertouch(channel, data1, data2, dueNs);
  if (kind == CONTROL_CHANGE && data1 == PEDAL_CONTROLLER) pedalMoved(data2, dueNs);
}

void midiPlayer::noteOn(int channel, int note, int velocity, int64_t dueNs) {
  bool answered = false;
  for (int i : byNote[note]) {
    instrument& r = instr[i];
    if (!answersChannel(r.midi, channel)) continue;
    // Set before the pedal check: a note the pedal holds back does not count as unplayed.
    answered = true;
    if (answersPedal(r.midi, pedal)) actions.hit(r, velocity, dueNs);
  }
  if (answered) return;
  // Stored before the count, while lastUnplayed reads the count first, so a count above 0 never
  // comes with note -1.
  unplayedNote = note;
  ++unplayedCount;
}

void midiPlayer::aftertouch(int channel, int note, int, int64_t dueNs) {
  for (int i : byNote[note]) {
    if (answersChannel(instr[i].midi, channel)) actions.choke(instr[i], dueNs);
  }
}

// Closing is moving into a pedal note's range from outside it.
void midiPlayer::pedalMoved(int position, int64_t dueNs) {
  const int before = pedal;
  pedal = position;
  for (int i = 0; instr && i < instruments; ++i) {
    instrument& r = instr[i];
    // With a range of 90 to 127, moving from 60 to 100 plays it, from 100 to 110 does not.
    if (r.midi.pedalNote && answersPedal(r.midi, position) && !answersPedal(r.midi, before))
      actions.hit(r, 127, dueNs);
  }
}

bool midiPlayer::lastUnplayed(int& note, int& count) const {
  count = unplayedCount;
  note = unplayedNote;
  return note >= 0;
}
