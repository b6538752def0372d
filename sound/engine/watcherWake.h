#ifndef BATTERLARK_SOUND_WATCHERWAKE_H
#define BATTERLARK_SOUND_WATCHERWAKE_H

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "chunkedMixer.h"
#include "driverMessages.h"
#include "startSchedule.h"

// CLOCK_MONOTONIC in ns, the clock of the drivers' cycle starts; read
// through the vDSO, so that a server's real-time thread may read it too.
inline int64_t monotonicNowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// How a sound server driver's watching thread tells of a loss and of the
// sound back, in a line each way: "<lost>; silent until one answers again",
// "playing through <through> again".
struct WatchedServer {
  const char* lost;
  const char* through;
};

// What a sound server driver mixes: the mixer, who renders it, the start
// of the run being rendered (CLOCK_MONOTONIC, ns; set by whichever thread
// renders, before it renders, and so handed over with the mix), the rate,
// and the driver's mix of one block.
struct ServerMix {
  ChunkedMixer& mixer;
  MixOwner& owner;
  int64_t& runStartNs;
  unsigned rate;
  ChunkedMixer::Mix mix;
};

// The mixing state a sound server driver keeps beside its connection.
struct ServerDriverMix {
  ChunkedMixer mixer;
  MixOwner owner;
  StartSchedule starts;
  // When the first frame of the run being rendered sounds, on CLOCK_MONOTONIC:
  // set by whichever thread renders, before it renders (see MixOwner).
  int64_t runStartNs = 0;
  unsigned rate = 0;

  ServerMix withMix(ChunkedMixer::Mix mix) { return {mixer, owner, runStartNs, rate, mix}; }
};

// A sound server driver's watching thread and its sleep: woken early by
// the driver's stop, or by news from the server's own threads; and the
// mixing it does on the system clock while no server plays.
class WatcherWake {
 public:
  WatcherWake() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~WatcherWake() {
    if (wakeFd_ >= 0) close(wakeFd_);
  }
  WatcherWake(const WatcherWake&) = delete;
  WatcherWake& operator=(const WatcherWake&) = delete;

  // Starts the thread, named as `top` shows it; false if it could not.
  bool startThread(void* (*body)(void*), const char* name) {
    stopping_ = false;
    started_ = pthread_create(&thread_, nullptr, body, nullptr) == 0;
    if (started_) pthread_setname_np(thread_, name);
    return started_;
  }
  // Tells the thread to stop and waits for it to end.
  void endThread() {
    stopping_ = true;
    notify();
    if (started_) pthread_join(thread_, nullptr);
    started_ = false;
  }
  bool stopping() const { return stopping_; }
  // From any thread, a server's own among them, where a callback may take
  // no lock and wait for nothing: one write to an eventfd, and the watcher
  // looks again.
  void notify() {
    const uint64_t one = 1;
    const ssize_t written = write(wakeFd_, &one, sizeof one);
    (void)written;  // full only when the watcher has plenty to look at already
  }

  // Sleeps until the deadline, the stop, or wakeEarly(); true if woken.
  template <typename Predicate>
  bool waitFor(std::chrono::milliseconds longest, Predicate wakeEarly) {
    const auto until = std::chrono::steady_clock::now() + longest;
    while (true) {
      if (stopping_ || wakeEarly()) return true;
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd wake = {wakeFd_, POLLIN, 0};
      poll(&wake, 1, static_cast<int>(left.count()));
      uint64_t count;
      const ssize_t read_ = read(wakeFd_, &count, sizeof count);
      (void)read_;  // nothing to read when the time ran out
    }
  }

  // The watching thread's course once the server has gone (its old
  // connection already closed, or to be closed by `closeOld` once the mix
  // is the watcher's): one line to say so; the mix taken from the server's
  // thread and kept on time in silence; `connect` tried with back-off, from
  // 100 ms doubling to 1 s, until it gives a connection (a pointer, null
  // for none) or the driver stops; then `adopt` is given the connection,
  // the mix is handed back, and one line says the sound is back.
  // `serverGone` goes down before each try, so that the loss of the
  // connection being made is not missed.
  template <typename Connect, typename Adopt>
  void reconnect(const WatchedServer& names, ServerMix mix, std::atomic<bool>& serverGone, Connect connect,
                 Adopt adopt) {
    const auto firstRetry = std::chrono::milliseconds(100);
    const auto longestRetry = std::chrono::milliseconds(1000);
    postDriverMessage(std::string(names.lost) + "; silent until one answers again");
    if (!takeMix(mix.owner)) return;
    int64_t mixedUntil = monotonicNowNs();
    auto retry = firstRetry;
    decltype(connect()) connection = nullptr;
    while (!stopping_ && !connection) {
      mixInSilenceUntil(mix, mixedUntil, std::chrono::steady_clock::now() + retry);
      if (stopping_) break;
      serverGone = false;
      connection = connect();
      if (!connection) {
        serverGone = true;
        retry = std::min(retry * 2, longestRetry);
      }
    }
    if (!connection) return;
    // What was started while the connection was being made is mixed up to
    // now, as it would have been with a server: no hit waits for the new
    // connection's first cycle, however long the server took to answer.
    mixInSilence(mix, mixedUntil);
    adopt(connection);
    mix.owner.giveToServer();
    postDriverMessage(std::string("playing through ") + names.through + " again");
  }

 private:
  // Takes the mix from the server's thread, which holds it for a render at
  // most; false if the driver stops first.
  bool takeMix(MixOwner& owner) {
    while (!owner.takeForWatcher()) {
      if (stopping_) return false;
      waitFor(std::chrono::milliseconds(1), [] { return false; });
    }
    return true;
  }

  // Mixes, in silence, the frames from `mixedUntil` (CLOCK_MONOTONIC, ns)
  // to now, and moves `mixedUntil` on.
  static void mixInSilence(ServerMix& mix, int64_t& mixedUntil) {
    const int64_t nsPerS = 1000000000;
    const int64_t frames = (monotonicNowNs() - mixedUntil) * mix.rate / nsPerS;
    if (frames <= 0) return;
    mix.runStartNs = mixedUntil;
    mix.mixer.render(nullptr, nullptr, static_cast<size_t>(frames), mix.mix);
    mixedUntil += frames * nsPerS / mix.rate;
  }

  // With no server, the mixer still runs on the system clock, in silence,
  // so that a voice started now has ended when the sound comes back, as it
  // would have with a server. Returns once `until` is reached or the driver
  // stops.
  void mixInSilenceUntil(ServerMix& mix, int64_t& mixedUntil, std::chrono::steady_clock::time_point until) {
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      waitFor(std::chrono::milliseconds(10), [] { return false; });
      mixInSilence(mix, mixedUntil);
    }
  }

  int wakeFd_;
  std::atomic<bool> stopping_{false};
  pthread_t thread_ = {};
  bool started_ = false;
};

#endif
