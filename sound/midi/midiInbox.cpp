/*
 * Carries MIDI messages from the thread where they arrive to the one that plays them. push fills a
 * slot and then moves head, wakeReader signals the eventfd after a batch, and the reader answers
 * with clearWake and pop, which moves tail. No lock guards the ring, so there may be just one
 * pushing and one popping thread at a time.
 */
#include "midiInbox.h"

#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

std::atomic<bool> listened{false};

// The channel messages a kit can play: note-off, note-on, polyphonic
// aftertouch and controller, each a status byte and two data bytes.
bool isPlayable(const uint8_t* bytes, size_t size) {
  if (size != 3) return false;
  const uint8_t kind = bytes[0] & 0xF0;
  return kind == 0x80 || kind == 0x90 || kind == 0xA0 || kind == 0xB0;
}

}  // namespace

int64_t midiEventDueNs(int64_t cycleStartNs, uint32_t frames, uint32_t at, unsigned rate) {
  const int64_t nsPerS = 1000000000;
  // With 256 frames at 48000 Hz, an event at frame 64 is due 320 frames after the cycle's start,
  // 6666666 ns later.
  return cycleStartNs + static_cast<int64_t>(frames + at) * nsPerS / rate;
}

MidiInbox::MidiInbox() : ring(), wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

MidiInbox::~MidiInbox() {
  if (wakeFd >= 0) close(wakeFd);
}

void MidiInbox::push(const uint8_t* bytes, size_t size, int64_t dueNs) {
  if (!isPlayable(bytes, size)) return;
  const size_t h = head.load(std::memory_order_relaxed);
  // head and tail only count up, and the modulo turns them into slots: head 1030 and tail 6 are
  // 1024 apart, a full ring.
  if (h - tail.load(std::memory_order_acquire) >= CAPACITY) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  MidiMessage& slot = ring[h % CAPACITY];
  for (size_t i = 0; i < 3; ++i) slot.bytes[i] = bytes[i];
  slot.size = static_cast<uint8_t>(size);
  slot.dueNs = dueNs;
  // The release store publishes the slot: once pop has loaded this head, it sees the message
  // complete.
  head.store(h + 1, std::memory_order_release);
  pushed.store(true, std::memory_order_relaxed);
}

void MidiInbox::wakeReader() {
  if (!pushed.exchange(false, std::memory_order_relaxed)) return;
  // sched_getcpu reads the processor without a system call (the vDSO).
  writerCpu_.store(sched_getcpu(), std::memory_order_relaxed);
  const uint64_t one = 1;
  // Never blocks: the descriptor is non-blocking and only counts.
  ssize_t written = write(wakeFd, &one, sizeof one);
  (void)written;
}

bool MidiInbox::pop(MidiMessage& message) {
  const size_t t = tail.load(std::memory_order_relaxed);
  if (t == head.load(std::memory_order_acquire)) return false;
  message = ring[t % CAPACITY];
  tail.store(t + 1, std::memory_order_release);
  return true;
}

void MidiInbox::clearWake() {
  uint64_t count;
  ssize_t taken = read(wakeFd, &count, sizeof count);
  (void)taken;
}

MidiInbox& midiInbox() {
  static MidiInbox inbox;
  return inbox;
}

void listenToMidi(bool listening) { listened = listening; }

bool midiListened() { return listened; }
