#ifndef BATTERLARK_TESTS_SUPPORT_EVENTUALLY_H
#define BATTERLARK_TESTS_SUPPORT_EVENTUALLY_H

#include <chrono>
#include <thread>

// Waits for a condition, checking every 10 ms; false if it never held. A
// test waits for what would show that something happened, with a deadline,
// rather than sleeping a fixed time.
template <typename Condition>
bool eventually(std::chrono::milliseconds longest, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + longest;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

#endif
