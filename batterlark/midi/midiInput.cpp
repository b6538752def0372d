#include "midiInput.h"

#include <allegro.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "alsaSequencerInput.h"
#include "drumkit.h"
#include "jackDriver.h"
#include "midiInbox.h"

namespace {

const char* const SEQUENCER_CLIENT = "Batterlark";

}  // namespace

std::string unplayedText(int note, int count) {
  std::string text = "note " + std::to_string(note) + ": no instrument";
  if (count > 1) text += " (" + std::to_string(count) + " notes)";
  return text;
}

midiInput::midiInput(instrument* instr, int instruments, void (*wake)())
    : player(instr, instruments, {midiHit, chokeInstrument}), wake(wake) {
  MidiInbox& inbox = midiInbox();
  MidiMessage stale;
  while (inbox.pop(stale)) {
  }
  // Without a sequencer (no /dev/snd/seq) and without JACK, nothing
  // listens: the keys play as ever.
  std::string why;
  if (digi_card != DIGI_JACK_STREAM && !startSequencerInput(SEQUENCER_CLIENT, SEQUENCER_LEAD_NS, why)) return;
  stopFd = eventfd(0, EFD_CLOEXEC);
  if (stopFd < 0) return;
  listenToMidi(true);
  thread = std::thread(&midiInput::run, this);
}

midiInput::~midiInput() {
  listenToMidi(false);
  if (thread.joinable()) {
    const uint64_t one = 1;
    ssize_t written = write(stopFd, &one, sizeof one);
    (void)written;
    thread.join();
  }
  stopSequencerInput();
  if (stopFd >= 0) close(stopFd);
}

void midiInput::run() {
  MidiInbox& inbox = midiInbox();
  pollfd fds[2] = {{inbox.descriptor(), POLLIN, 0}, {stopFd, POLLIN, 0}};
  while (true) {
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    inbox.clearWake();
    MidiMessage m;
    bool any = false;
    while (inbox.pop(m)) {
      player.play(m.bytes, m.size, m.dueNs);
      any = true;
    }
    if (any && wake) wake();
  }
}

void midiInput::heard(const instrument& r, int when) {
  std::lock_guard<std::mutex> hold(heardLock);
  heardHits.emplace_back(&r, when);
}

std::vector<std::pair<const instrument*, int>> midiInput::takeHeard() {
  std::lock_guard<std::mutex> hold(heardLock);
  std::vector<std::pair<const instrument*, int>> taken;
  taken.swap(heardHits);
  return taken;
}

std::string midiInput::unplayedLine() const {
  int note = 0, count = 0;
  if (!player.lastUnplayed(note, count)) return "";
  return unplayedText(note, count);
}
