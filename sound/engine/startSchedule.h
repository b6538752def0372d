#ifndef BATTERLARK_SOUND_STARTSCHEDULE_H
#define BATTERLARK_SOUND_STARTSCHEDULE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

// Voice starts held back until their moment, for a driver that mixes in
// short blocks on a thread of its own: the main thread asks for a start at a
// time (CLOCK_MONOTONIC, ns), and the mixing thread starts the voice just
// before it mixes the block that holds that time, so that it sounds within
// half a block of it rather than at the start of the next server period.
// One slot per mixer voice; no lock, no allocation, no system call, and a
// start taken back is never heard. Neither thread ever waits for the other:
// a start taken back while the mixing thread is making it is marked, and
// that thread stops the voice again before it mixes (the main thread may
// run above the mixing thread, on the same core, and a wait for it there
// would last as long as the scheduler lets it).
class StartSchedule {
 public:
  // The library's mixer has at most this many voices (MIXER_MAX_SFX).
  static const int VOICES = 64;
  using Start = void (*)(int voice);

  StartSchedule();

  // Main thread. The voice starts once the mix reaches dueNs; a time that
  // has passed starts it with the next block. A second call for the same
  // voice moves its start.
  void defer(int voice, int64_t dueNs);
  // Main thread. Takes back a start still to come, or being made at this
  // moment, and tells whether there was one. Afterwards the voice is not
  // heard from that start: the mixing thread stops it again if it was
  // starting it.
  bool cancel(int voice);
  // Main thread, before starting the voice itself: takes back any start of
  // it, and tells whether the voice may be started at once. False while the
  // mixing thread is still taking a start back: the start is then left to
  // it, with the next block.
  bool startNowAllowed(int voice);
  // A start still to come or being made: the voice is in use.
  bool pending(int voice) const;

  // Mixing thread: starts every voice due before the middle of the block
  // that begins `offset` frames after runStartNs, the time of the first
  // frame of the current run, at `rate` frames a second. Each start is made
  // once; one taken back meanwhile is undone with `stop`.
  void startForBlock(int64_t runStartNs, size_t offset, size_t blockFrames, unsigned rate, Start start,
                     Start stop);

  // Any thread: the soonest due time among the starts still to come, so
  // that a mixing thread that sleeps between blocks wakes for it; false
  // when none waits.
  bool soonestDue(int64_t& dueNs) const;

  // Drops every start still to come (with the mixing stopped).
  void clear();

 private:
  void finishStart(int voice, Start stop);

  std::atomic<int64_t> slots_[VOICES];
};

// The start of the server's current cycle on CLOCK_MONOTONIC, from the
// cycle's start as the server gives it on its own clock (jackStartUs, on
// the clock that read jackNowUs) and the time now on both clocks, read as
// the client is woken for the cycle. PipeWire gives its timer's exact
// deadline, a few tens of us before the client wakes; JACK 2's smoothed
// estimate runs tens of ms off either way for a while after the server
// missed cycles. An estimate that lies ahead of now or more than a quarter
// period behind is not taken: the cycle starts now, when the client is
// woken, which is never further off than that from a start that was.
int64_t cycleStartNs(int64_t monotonicNowNs, uint64_t jackNowUs, uint64_t jackStartUs, int64_t periodNs);

#endif
