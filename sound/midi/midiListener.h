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
//
// It keeps to the processor that the inbox's writer (the JACK process
// thread, the sequencer's thread) woke it from last. A thread woken from
// another processor starts only once that one takes the wake-up's
// interrupt, which on a virtual machine under load took up to 1.8 ms (p99
// 0.8 ms) against 0.2 ms (p99 0.04 ms) on the waker's own: longer than the
// period within which a note must reach the start table. Woken on the
// writer's processor, it runs as soon as the writer lets go of it (at once
// when the writer's priority is lower), before the next cycle.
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
  // Moves the thread onto the processor `cpu` (ignored when -1 or when the
  // system refuses).
  void keepTo(int cpu);

  Play play;
  std::function<void()> after;
  int stopFd;
  int keptTo = -1;
  std::thread thread;
};

#endif
