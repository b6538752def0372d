#ifndef BATTERLARK_SOUND_MIDI_MIDIINBOX_H
#define BATTERLARK_SOUND_MIDI_MIDIINBOX_H

#include <atomic>
#include <cstddef>
#include <cstdint>

// One short MIDI message (status byte first, up to three bytes) and the
// moment it is to sound at (CLOCK_MONOTONIC ns).
struct MidiMessage {
  uint8_t bytes[3];
  uint8_t size;
  int64_t dueNs;
};

// The MIDI input's messages on their way from where they arrive (the JACK
// process callback, the ALSA sequencer's thread) to the thread that plays
// them: a ring of one writer and one reader, without a lock or an
// allocation, and an eventfd that turns readable when messages wait, for
// the reader to poll on. A message that finds the ring full is dropped and
// counted: a burst of thousands within one period is no drumming.
class MidiInbox {
 public:
  static const size_t CAPACITY = 1024;

  MidiInbox();
  ~MidiInbox();
  MidiInbox(const MidiInbox&) = delete;
  MidiInbox& operator=(const MidiInbox&) = delete;

  // Writer. Messages other than channel messages of two data bytes (note-on,
  // note-off, aftertouch, controller) are not kept: nothing plays them.
  void push(const uint8_t* bytes, size_t size, int64_t dueNs);
  // Writer, after a run of pushes: one write to the eventfd when any was
  // kept. Notes the processor the writer runs on (writerCpu).
  void wakeReader();

  // Reader: the oldest message waiting, false when none.
  bool pop(MidiMessage& message);
  // Reader: the descriptor to poll on; reading it clears it.
  int descriptor() const { return wakeFd; }
  void clearWake();

  // Reader: the processor the writer last woke the reader from, -1 before.
  int writerCpu() const { return writerCpu_.load(std::memory_order_relaxed); }

  int dropped() const { return dropped_; }

 private:
  MidiMessage ring[CAPACITY];
  std::atomic<size_t> head{0};  // the next slot the writer fills
  std::atomic<size_t> tail{0};  // the next slot the reader takes
  std::atomic<bool> pushed{false};
  std::atomic<int> dropped_{0};
  std::atomic<int> writerCpu_{-1};
  int wakeFd;
};

// The moment an event at frame `at` of a cycle of `frames` frames that
// began at cycleStartNs is to sound: the same frame of the next cycle, so
// that every note from a sound server's graph sounds one cycle after it was
// sent, whatever frame of its cycle it came at.
int64_t midiEventDueNs(int64_t cycleStartNs, uint32_t frames, uint32_t at, unsigned rate);

// The one inbox of the process, which the drivers' MIDI input fills while
// it is listened to.
MidiInbox& midiInbox();
void listenToMidi(bool listening);
bool midiListened();

#endif
