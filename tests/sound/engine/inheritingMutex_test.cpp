// The mutex that lends a waiter's priority to its holder, in the classic
// inversion: on one processor, a low real-time thread holds it, a high one
// waits for it, and a middle one that wants only the processor runs for a
// long while. Lent the high thread's priority, the holder runs over the
// middle thread, lets go, and the high thread gets the mutex before the
// middle one ends; without it the holder waits until the middle one ends.
// Needs real-time scheduling, and is skipped without it.

#include "inheritingMutex.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>

namespace {

const int LOW = 10, MIDDLE = 20, HIGH = 30;
// The holder's work (its own processor time) and the middle thread's run
// (on the clock): the holder has to be lifted over the middle thread to be
// done before it.
const int64_t HOLDER_WORK_NS = 40000000;
const int64_t MIDDLE_RUN_NS = 300000000;

int64_t nowOn(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

void spinFor(clockid_t clock, int64_t ns) {
  const int64_t until = nowOn(clock) + ns;
  while (nowOn(clock) < until) {
  }
}

int lastAllowedCpu() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  int last = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) last = cpu;
  return last;
}

// A thread at FIFO `priority` on processor `cpu` running `body`; false
// (with the reason) where the system refuses.
class RealtimeThread {
 public:
  RealtimeThread(int priority, int cpu, std::function<void()> body) : body_(std::move(body)) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attributes, SCHED_FIFO);
    sched_param param{};
    param.sched_priority = priority;
    pthread_attr_setschedparam(&attributes, &param);
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(cpu, &only);
    pthread_attr_setaffinity_np(&attributes, sizeof only, &only);
    error_ = pthread_create(&thread_, &attributes, run, this);
    pthread_attr_destroy(&attributes);
  }
  ~RealtimeThread() {
    if (error_ == 0) pthread_join(thread_, nullptr);
  }
  int error() const { return error_; }

 private:
  static void* run(void* self) {
    static_cast<RealtimeThread*>(self)->body_();
    return nullptr;
  }
  std::function<void()> body_;
  pthread_t thread_{};
  int error_ = 0;
};

TEST(InheritingMutexTest, AHolderWaitedForByAHigherThreadRunsAtItsPriority) {
  for (InheritingMutex::Kind kind : {InheritingMutex::PLAIN, InheritingMutex::RECURSIVE}) {
    SCOPED_TRACE(kind == InheritingMutex::PLAIN ? "plain" : "recursive");
    InheritingMutex mutex;
    std::atomic<bool> held{false}, middleDone{false}, highGotIt{false}, middleDoneFirst{false};
    const int cpu = lastAllowedCpu();
    {
      RealtimeThread low(LOW, cpu, [&] {
        const std::lock_guard<InheritingMutex> hold(mutex);
        held = true;
        spinFor(CLOCK_THREAD_CPUTIME_ID, HOLDER_WORK_NS);
      });
      if (low.error() == EPERM) GTEST_SKIP() << "no real-time scheduling for this user";
      ASSERT_EQ(low.error(), 0) << std::strerror(low.error());
      while (!held) sched_yield();
      RealtimeThread high(HIGH, cpu, [&] {
        const std::lock_guard<InheritingMutex> hold(mutex);
        middleDoneFirst = middleDone.load();
        highGotIt = true;
      });
      RealtimeThread middle(MIDDLE, cpu, [&] {
        spinFor(CLOCK_MONOTONIC, MIDDLE_RUN_NS);
        middleDone = true;
      });
      ASSERT_EQ(high.error(), 0) << std::strerror(high.error());
      ASSERT_EQ(middle.error(), 0) << std::strerror(middle.error());
    }
    EXPECT_TRUE(highGotIt);
    EXPECT_FALSE(middleDoneFirst) << "the holder waited behind a thread below the one waiting for it";
  }
}

}  // namespace
