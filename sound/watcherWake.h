#ifndef BATTERLARK_SOUND_WATCHERWAKE_H
#define BATTERLARK_SOUND_WATCHERWAKE_H

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "chunkedMixer.h"

// The sleep of a sound server driver's watching thread: woken early by the
// driver's stop, or by news from the server's own threads; and the mixing
// it does on the system clock while no server plays.
class WatcherWake {
 public:
  void start() { stopping_ = false; }
  void stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_one();
  }
  bool stopping() const { return stopping_; }
  // For the server's threads, which may not wait: the watcher looks again.
  void notify() { wake_.notify_one(); }

  // Sleeps until the deadline, the stop, or wakeEarly(); true if woken.
  template <typename Predicate>
  bool waitFor(std::chrono::milliseconds longest, Predicate wakeEarly) {
    std::unique_lock<std::mutex> hold(lock_);
    return wake_.wait_for(hold, longest, [&] { return stopping_ || wakeEarly(); });
  }

  // With no server, the mixer still runs on the system clock, in silence,
  // so that a voice started now has ended when the sound comes back, as it
  // would have with a server. `runStartNs` is set to each run's first frame
  // before it is mixed; `mixedUntil` (CLOCK_MONOTONIC, ns) is how far the
  // mix has come. Returns once `until` is reached or the driver stops.
  void mixInSilenceUntil(ChunkedMixer& mixer, unsigned rate, int64_t& runStartNs, ChunkedMixer::Mix mix,
                         int64_t& mixedUntil, std::chrono::steady_clock::time_point until) {
    const int64_t nsPerS = 1000000000;
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      waitFor(std::chrono::milliseconds(10), [] { return false; });
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      const int64_t frames = (now.tv_sec * nsPerS + now.tv_nsec - mixedUntil) * rate / nsPerS;
      if (frames <= 0) continue;
      runStartNs = mixedUntil;
      mixer.render(nullptr, nullptr, static_cast<size_t>(frames), mix);
      mixedUntil += frames * nsPerS / rate;
    }
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  std::atomic<bool> stopping_{false};
};

#endif
