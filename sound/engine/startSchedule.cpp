#include "startSchedule.h"

#include <algorithm>

namespace {

// A slot is one word, so that each change of it is one compare-and-swap:
// the state in its two low bits, a due time (ns, never negative) above them.
enum : int64_t {
  DUE = 0,
  // The mixing thread is starting the voice.
  STARTING = 1,
  // Taken back while the mixing thread was starting it: that thread stops
  // the voice again before it mixes.
  TAKEN_BACK = 2,
  // As TAKEN_BACK, with a new start asked for at the due time it carries.
  TAKEN_BACK_DUE_AGAIN = 3,
};
const int64_t STATE_BITS = 3;
// No start: a due time below 0, which no start is given.
const int64_t NONE = INT64_MIN;
const int64_t LATEST_DUE = INT64_MAX >> 2;
const int64_t NS_PER_S = 1000000000;

bool isVoice(int voice) { return voice >= 0 && voice < StartSchedule::VOICES; }

int64_t stateOf(int64_t slot) { return slot & STATE_BITS; }
int64_t dueOf(int64_t slot) { return slot >> 2; }
int64_t slotOf(int64_t state, int64_t dueNs) { return std::clamp<int64_t>(dueNs, 0, LATEST_DUE) * 4 + state; }

bool midStart(int64_t slot) { return slot != NONE && stateOf(slot) != DUE; }

}  // namespace

StartSchedule::StartSchedule() {
  for (auto& slot : slots_) slot.store(NONE, std::memory_order_relaxed);
}

void StartSchedule::defer(int voice, int64_t dueNs) {
  if (!isVoice(voice)) return;
  std::atomic<int64_t>& slot = slots_[voice];
  int64_t seen = slot.load(std::memory_order_acquire);
  // A start being made at this moment is taken back by the mixing thread,
  // which then makes this one: the main thread never waits for it.
  while (!slot.compare_exchange_weak(seen, slotOf(midStart(seen) ? TAKEN_BACK_DUE_AGAIN : DUE, dueNs),
                                     std::memory_order_acq_rel)) {
  }
}

bool StartSchedule::cancel(int voice) {
  if (!isVoice(voice)) return false;
  std::atomic<int64_t>& slot = slots_[voice];
  int64_t seen = slot.load(std::memory_order_acquire);
  while (true) {
    if (seen == NONE || stateOf(seen) == TAKEN_BACK) return false;
    const int64_t next = stateOf(seen) == DUE ? NONE : slotOf(TAKEN_BACK, 0);
    if (slot.compare_exchange_weak(seen, next, std::memory_order_acq_rel)) return true;
  }
}

bool StartSchedule::startNowAllowed(int voice) {
  if (!isVoice(voice)) return true;
  cancel(voice);
  if (!midStart(slots_[voice].load(std::memory_order_acquire))) return true;
  // Still being taken back by the mixing thread: the start goes after that,
  // with the next block.
  defer(voice, 0);
  return false;
}

bool StartSchedule::pending(int voice) const {
  if (!isVoice(voice)) return false;
  const int64_t slot = slots_[voice].load(std::memory_order_acquire);
  return slot != NONE && stateOf(slot) != TAKEN_BACK;
}

// The mixing thread's side of a start: after `start`, the slot is emptied,
// unless the main thread took the start back meanwhile; then the voice is
// stopped again, once, and a start asked for since is kept.
void StartSchedule::finishStart(int voice, Start stop) {
  std::atomic<int64_t>& slot = slots_[voice];
  int64_t seen = slot.load(std::memory_order_acquire);
  bool stopped = false;
  while (true) {
    const int64_t state = stateOf(seen);
    if (state != STARTING && !stopped) {
      stop(voice);
      stopped = true;
    }
    const int64_t next = state == TAKEN_BACK_DUE_AGAIN ? slotOf(DUE, dueOf(seen)) : NONE;
    if (slot.compare_exchange_weak(seen, next, std::memory_order_acq_rel)) return;
  }
}

void StartSchedule::startForBlock(int64_t runStartNs, size_t offset, size_t blockFrames, unsigned rate,
                                  Start start, Start stop) {
  if (rate == 0) return;
  const int64_t middle = static_cast<int64_t>(2 * offset + blockFrames) * NS_PER_S / (2 * rate);
  const int64_t until = runStartNs + middle;
  for (int voice = 0; voice < VOICES; ++voice) {
    int64_t seen = slots_[voice].load(std::memory_order_acquire);
    if (seen == NONE || stateOf(seen) != DUE || dueOf(seen) >= until) continue;
    if (!slots_[voice].compare_exchange_strong(seen, slotOf(STARTING, 0), std::memory_order_acq_rel))
      continue;
    start(voice);
    finishStart(voice, stop);
  }
}

bool StartSchedule::soonestDue(int64_t& dueNs) const {
  bool any = false;
  for (const auto& slot : slots_) {
    const int64_t seen = slot.load(std::memory_order_acquire);
    if (seen == NONE || stateOf(seen) != DUE) continue;
    if (!any || dueOf(seen) < dueNs) dueNs = dueOf(seen);
    any = true;
  }
  return any;
}

void StartSchedule::clear() {
  for (auto& slot : slots_) slot.store(NONE, std::memory_order_release);
}

int64_t cycleStartNs(int64_t monotonicNowNs, uint64_t jackNowUs, uint64_t jackStartUs, int64_t periodNs) {
  if (jackStartUs > jackNowUs) return monotonicNowNs;
  const int64_t sinceNs = static_cast<int64_t>(jackNowUs - jackStartUs) * 1000;
  if (4 * sinceNs > periodNs) return monotonicNowNs;
  return monotonicNowNs - sinceNs;
}
