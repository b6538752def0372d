#ifndef BATTERLARK_SOUND_WATCHERWAKE_H
#define BATTERLARK_SOUND_WATCHERWAKE_H

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "chunkedMixer.h"

// CLOCK_MONOTONIC in ns, the clock of the drivers' cycle starts; read
// through the vDSO, so that a server's real-time thread may read it too.
inline int64_t monotonicNowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// How a sound server driver's watching thread names what it watches, in
// its line each way: "the JACK server went away; ...", "playing through
// JACK again".
struct WatchedServer {
  const char* server;
  const char* through;
};

// A sound server driver's watching thread and its sleep: woken early by
// the driver's stop, or by news from the server's own threads; and the
// mixing it does on the system clock while no server plays.
class WatcherWake {
 public:
  // Starts the thread, named as `top` shows it; false if it could not.
  bool startThread(void* (*body)(void*), const char* name) {
    stopping_ = false;
    started_ = pthread_create(&thread_, nullptr, body, nullptr) == 0;
    if (started_) pthread_setname_np(thread_, name);
    return started_;
  }
  // Tells the thread to stop and waits for it to end.
  void endThread() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (started_) pthread_join(thread_, nullptr);
    started_ = false;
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
      const int64_t frames = (monotonicNowNs() - mixedUntil) * rate / nsPerS;
      if (frames <= 0) continue;
      runStartNs = mixedUntil;
      mixer.render(nullptr, nullptr, static_cast<size_t>(frames), mix);
      mixedUntil += frames * nsPerS / rate;
    }
  }

  // The watching thread's course once the server has gone (its old
  // connection already closed): one line to say so; the mix kept on time in
  // silence; `connect` tried with back-off, from 100 ms doubling to 1 s,
  // until it gives a connection (a pointer, null for none) or the driver
  // stops; then `adopt` is given the connection, and one line says the sound
  // is back. `serverGone` goes down before each try, so that the loss of the
  // connection being made is not missed.
  template <typename Connect, typename Adopt>
  void reconnect(const WatchedServer& names, ChunkedMixer& mixer, unsigned rate, int64_t& runStartNs,
                 ChunkedMixer::Mix mix, std::atomic<bool>& serverGone, Connect connect, Adopt adopt) {
    const auto firstRetry = std::chrono::milliseconds(100);
    const auto longestRetry = std::chrono::milliseconds(1000);
    std::fprintf(stderr, "batterlark: %s went away; silent until one answers again\n", names.server);
    int64_t mixedUntil = monotonicNowNs();
    auto retry = firstRetry;
    decltype(connect()) connection = nullptr;
    while (!stopping_ && !connection) {
      mixInSilenceUntil(mixer, rate, runStartNs, mix, mixedUntil, std::chrono::steady_clock::now() + retry);
      if (stopping_) break;
      serverGone = false;
      connection = connect();
      if (!connection) {
        serverGone = true;
        retry = std::min(retry * 2, longestRetry);
      }
    }
    if (!connection) return;
    adopt(connection);
    std::fprintf(stderr, "batterlark: playing through %s again\n", names.through);
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  std::atomic<bool> stopping_{false};
  pthread_t thread_ = {};
  bool started_ = false;
};

#endif
