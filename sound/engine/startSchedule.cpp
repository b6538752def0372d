#include "startSchedule.h"

#include <thread>

namespace {

const int64_t NONE = INT64_MIN;
// Held by the mixing thread while it starts the voice.
const int64_t STARTING = INT64_MIN + 1;
const int64_t NS_PER_S = 1000000000;

bool isVoice(int voice) { return voice >= 0 && voice < StartSchedule::VOICES; }

}  // namespace

StartSchedule::StartSchedule() {
  for (auto& due : due_) due.store(NONE, std::memory_order_relaxed);
}

void StartSchedule::defer(int voice, int64_t dueNs) {
  if (!isVoice(voice)) return;
  cancel(voice);
  due_[voice].store(dueNs, std::memory_order_release);
}

bool StartSchedule::cancel(int voice) {
  if (!isVoice(voice)) return false;
  while (true) {
    int64_t due = due_[voice].load(std::memory_order_acquire);
    if (due == NONE) return false;
    if (due == STARTING) {
      // The mixing thread runs above this one: it is between two
      // instructions, and done as soon as it runs again.
      std::this_thread::yield();
      continue;
    }
    if (due_[voice].compare_exchange_weak(due, NONE, std::memory_order_acq_rel)) return true;
  }
}

bool StartSchedule::pending(int voice) const {
  if (!isVoice(voice)) return false;
  const int64_t due = due_[voice].load(std::memory_order_acquire);
  return due != NONE && due != STARTING;
}

void StartSchedule::startForBlock(int64_t runStartNs, size_t offset, size_t blockFrames, unsigned rate,
                                  Start start) {
  if (rate == 0) return;
  const int64_t middle = static_cast<int64_t>(2 * offset + blockFrames) * NS_PER_S / (2 * rate);
  const int64_t until = runStartNs + middle;
  for (int voice = 0; voice < VOICES; ++voice) {
    int64_t due = due_[voice].load(std::memory_order_acquire);
    if (due == NONE || due == STARTING || due >= until) continue;
    if (!due_[voice].compare_exchange_strong(due, STARTING, std::memory_order_acq_rel)) continue;
    start(voice);
    due_[voice].store(NONE, std::memory_order_release);
  }
}

void StartSchedule::clear() {
  for (auto& due : due_) due.store(NONE, std::memory_order_release);
}

int64_t cycleStartNs(int64_t monotonicNowNs, uint64_t jackNowUs, uint64_t jackStartUs, int64_t periodNs) {
  if (jackStartUs > jackNowUs) return monotonicNowNs;
  const int64_t sinceNs = static_cast<int64_t>(jackNowUs - jackStartUs) * 1000;
  if (4 * sinceNs > periodNs) return monotonicNowNs;
  return monotonicNowNs - sinceNs;
}
