/*
 * Feeds each MIDI message the listener delivers to player, and keeps the hits reported back
 * through heard until the main loop collects them with takeHeard. The two threads share heardHits,
 * guarded by heardLock.
 */
#include "midiInput.h"

#include <allegro.h>

#include "alsaSequencerInput.h"
#include "drumkit.h"
#include "jackDriver.h"
#include "pipewireDriver.h"

namespace {

const char* const SEQUENCER_CLIENT = "Batterlark";

}  // namespace

std::string unplayedText(int note, int count) {
  std::string text = "note " + std::to_string(note) + ": no instrument";
  // Three unplayed notes, the latest 49, give "note 49: no instrument (3 notes)".
  if (count > 1) text += " (" + std::to_string(count) + " notes)";
  return text;
}

midiInput::midiInput(instrument* instr, int instruments, void (*wake)())
    : player(instr, instruments, {midiHit, chokeInstrument}) {
  // Under JACK and PipeWire the driver's port in the graph serves. Without
  // either, and without a sequencer (no /dev/snd/seq), nothing listens: the
  // keys play as ever.
  std::string why;
  const bool graphPort = digi_card == DIGI_JACK_STREAM || digi_card == DIGI_PIPEWIRE_STREAM;
  if (!graphPort && !startSequencerInput(SEQUENCER_CLIENT, SEQUENCER_LEAD_NS, why)) return;
  listener = std::make_unique<MidiListener>(
      [this](const MidiMessage& m) { player.play(m.bytes, m.size, m.dueNs); }, wake);
}

midiInput::~midiInput() {
  // Reset by hand because members are destroyed in reverse order: heardHits and heardLock would
  // otherwise go before the listener, whose callback can still lead to heard.
  listener.reset();
  stopSequencerInput();
}

void midiInput::heard(const instrument& r, int when) {
  std::lock_guard<std::mutex> hold(heardLock);
  heardHits.emplace_back(&r, when);
}

std::vector<std::pair<const instrument*, int>> midiInput::takeHeard() {
  std::lock_guard<std::mutex> hold(heardLock);
  std::vector<std::pair<const instrument*, int>> taken;
  // The swap leaves heardHits empty, so each hit is handed over once.
  taken.swap(heardHits);
  return taken;
}

std::string midiInput::unplayedLine() const {
  int note = 0, count = 0;
  if (!player.lastUnplayed(note, count)) return "";
  return unplayedText(note, count);
}
