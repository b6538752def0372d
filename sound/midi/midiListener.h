#ifndef BATTERLARK_SOUND_MIDI_MIDILISTENER_H
#define BATTERLARK_SOUND_MIDI_MIDILISTENER_H

#include <functional>
#include <thread>

#include "midiInbox.h"

// The real-time priority of the thread that plays MIDI input: below the
// mixing threads (JACK's run at 70 and more by default, ours near it), above
// everything else, as a note must be in the start table before the mix
// reaches its frame, one period after it arrived.
const int MIDI_THREAD_PRIORITY = 60;

// A thread that hands every message of the MIDI inbox (midiInbox.h) to
// `play` as soon as it arrives, at real-time priority where the system or
// RealtimeKit grants it, and listens to MIDI while it runs.
class MidiListener {
 public:
  using Play = std::function<void(const MidiMessage&)>;
  // after, when given, runs once a run of messages has been played.
  explicit MidiListener(Play play, std::function<void()> after = nullptr);
  ~MidiListener();  // stops listening and ends the thread
  MidiListener(const MidiListener&) = delete;
  MidiListener& operator=(const MidiListener&) = delete;

  bool running() const { return thread.joinable(); }

 private:
  void run();

  Play play;
  std::function<void()> after;
  int stopFd;
  std::thread thread;
};

#endif
