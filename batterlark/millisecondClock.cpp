#include "millisecondClock.h"

#include <chrono>
#include <climits>

namespace {

// Taken during static initialisation, so the clock counts from program start.
const std::chrono::steady_clock::time_point programStart = std::chrono::steady_clock::now();

// Clock times run round the int range: after INT_MAX the clock goes on from
// INT_MIN. Sums and differences of times are worked out modulo 2^32 in
// unsigned arithmetic, so they never overflow and a beat grid runs on across
// the wrap. A difference orders two times correctly while they lie less than
// 2^31 ms (24.8 days) apart.
int wrapToInt(uint32_t value) {
  if (value <= INT_MAX) return static_cast<int>(value);
  return static_cast<int>(value - 0x80000000u) + INT_MIN;
}

}  // namespace

int clockAdd(int time, int64_t ms) {
  return wrapToInt(static_cast<uint32_t>(time) + static_cast<uint32_t>(ms));
}

int clockDiff(int a, int b) { return wrapToInt(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

int clockAt(int64_t elapsedMs) { return wrapToInt(static_cast<uint32_t>(elapsedMs)); }

int64_t clockTimeNs(int clockTime) {
  const auto sinceStart = std::chrono::steady_clock::now() - programStart;
  const int64_t elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count();
  const int64_t atMs = elapsedMs + clockDiff(clockTime, clockAt(elapsedMs));
  const auto at = programStart + std::chrono::milliseconds(atMs);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

int clockTimeOf(int64_t ns) {
  const int64_t startNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(programStart.time_since_epoch()).count();
  const int64_t sinceNs = ns - startNs;
  return clockAt(sinceNs >= 0 ? sinceNs / 1000000 : -((-sinceNs + 999999) / 1000000));
}

int millisecondClock() {
  auto elapsed = std::chrono::steady_clock::now() - programStart;
  return clockAt(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Worked out at once rather than period by period, so that it ends whatever
// the period.
int catchUp(int now, int64_t behind, int period) {
  if (period <= 0) return now;
  int64_t periods = (behind + period - 1) / period;
  return clockAdd(now, periods * period - behind);
}

int firstBeatFrom(int beat, int period, int now) {
  int behind = clockDiff(now, beat);
  return behind <= 0 ? beat : catchUp(now, behind, period);
}
