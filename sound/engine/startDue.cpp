/*
 * Holds one flag shared by all threads, stored with release and loaded with acquire, and a due
 * time per thread that taking resets to 0.
 */
#include "startDue.h"

#include <atomic>

namespace {

std::atomic<bool> startsWait{false};
thread_local int64_t nextStartDue = 0;

}  // namespace

bool startsCanWait() { return startsWait.load(std::memory_order_acquire); }

void setStartsCanWait(bool can) { startsWait.store(can, std::memory_order_release); }

void setNextStartDue(int64_t dueNs) { nextStartDue = dueNs; }

int64_t takeNextStartDue() {
  const int64_t due = nextStartDue;
  nextStartDue = 0;
  return due;
}
