// The thread that plays MIDI input keeps to the processor its writer woke
// it from, so that the next wake-up needs no other processor's interrupt.

#include "midiListener.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

std::vector<int> allowedCpus() {
  cpu_set_t allowed;
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  return cpus;
}

bool runOn(int cpu) {
  cpu_set_t only;
  CPU_ZERO(&only);
  CPU_SET(cpu, &only);
  return sched_setaffinity(0, sizeof only, &only) == 0;
}

TEST(MidiListenerTest, KeepsToTheProcessorItsWriterWokeItFrom) {
  const std::vector<int> cpus = allowedCpus();
  if (cpus.size() < 2) GTEST_SKIP() << "one processor: nothing to keep to";
  std::atomic<int> played{0};
  std::atomic<int> playedOn{-1};
  MidiListener listener([&](const MidiMessage&) {
    playedOn = sched_getcpu();
    ++played;
  });
  ASSERT_TRUE(listener.running());
  // The writer on one processor, then on another: from the second message
  // on each processor, the listener plays there.
  std::thread writer([&] {
    const uint8_t note[3] = {0x99, 38, 100};
    for (const int cpu : {cpus.front(), cpus.back()}) {
      ASSERT_TRUE(runOn(cpu));
      for (int message = 0; message < 2; ++message) {
        const int before = played;
        midiInbox().push(note, 3, 0);
        midiInbox().wakeReader();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (played == before && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        ASSERT_GT(played, before) << "the listener played nothing";
        // Once it has played, the listener moves itself: give it the moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_EQ(playedOn, cpu) << "the second message after the writer moved to processor " << cpu;
    }
  });
  writer.join();
}

}  // namespace
