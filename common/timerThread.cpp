#include "timerThread.h"

#include <allegro.h>
#include <allegro/internal/aintern.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

TIMER_DRIVER sleepyDriver;

// Held by the thread while it runs the library's tick, and by every change
// of the queue: a callback removed is not running once remove_int returns.
// Recursive, as a callback may install or remove a timer itself (the MIDI
// player changes its own speed).
std::recursive_mutex queueLock;
std::condition_variable_any queueChanged;
bool threadAlive = false;
pthread_t thread;

bool active(const TIMER_QUEUE& t) { return (t.proc || t.param_proc) && t.speed > 0; }

// The ticks until the next timer is due; -1 with none installed.
long nextDueTicks() {
  long next = -1;
  for (int i = 0; i < MAX_TIMERS; ++i) {
    const TIMER_QUEUE& t = _timer_queue[i];
    if (active(t) && (next < 0 || t.counter < next)) next = t.counter > 0 ? t.counter : 0;
  }
  return next;
}

Clock::duration ticksToDuration(int64_t ticks) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ticks * 1000000000 / TIMERS_PER_SECOND));
}

int64_t ticksSince(Clock::time_point start) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return ns / 1000 * TIMERS_PER_SECOND / 1000000;
}

void* runTimers(void*) {
  // As the library's own threads: every signal goes to the main thread.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::unique_lock<std::recursive_mutex> lock(queueLock);
  const Clock::time_point start = Clock::now();
  int64_t handled = 0;  // ticks since start handed to the library's tick
  while (threadAlive) {
    int64_t elapsed = ticksSince(start) - handled;
    handled += elapsed;
    // The tick takes an int: a long sleep is handed over in pieces.
    do {
      const int piece = static_cast<int>(std::min<int64_t>(elapsed, 1 << 30));
      _handle_timer_tick(piece);
      elapsed -= piece;
    } while (elapsed > 0);
    const long next = nextDueTicks();
    if (next < 0) {
      queueChanged.wait(lock);
    } else {
      queueChanged.wait_until(lock, start + ticksToDuration(handled + next));
    }
  }
  return nullptr;
}

int startThread() {
  std::lock_guard<std::recursive_mutex> lock(queueLock);
  threadAlive = true;
  if (pthread_create(&thread, nullptr, runTimers, nullptr) != 0) {
    threadAlive = false;
    return -1;
  }
  return 0;
}

void stopThread() {
  {
    std::lock_guard<std::recursive_mutex> lock(queueLock);
    if (!threadAlive) return;
    threadAlive = false;
  }
  queueChanged.notify_all();
  pthread_join(thread, nullptr);
}

// The library's own rules for its queue (a timer installed again keeps its
// slot and takes its new speed from the time already counted), under our
// lock, and the thread woken to look at the queue again.
int findSlot(void* proc, void* param, bool withParam) {
  for (int i = 0; i < MAX_TIMERS; ++i) {
    const TIMER_QUEUE& t = _timer_queue[i];
    if (withParam ? (reinterpret_cast<void*>(t.param_proc) == proc && t.param == param)
                  : reinterpret_cast<void*>(t.proc) == proc)
      return i;
  }
  for (int i = 0; i < MAX_TIMERS; ++i) {
    if (!_timer_queue[i].proc && !_timer_queue[i].param_proc) return i;
  }
  return -1;
}

int installTimer(void* proc, void* param, long speed, bool withParam) {
  {
    std::lock_guard<std::recursive_mutex> lock(queueLock);
    const int x = findSlot(proc, param, withParam);
    if (x < 0) return -1;
    TIMER_QUEUE& t = _timer_queue[x];
    const bool same = withParam ? reinterpret_cast<void*>(t.param_proc) == proc && t.param == param
                                : reinterpret_cast<void*>(t.proc) == proc;
    if (same) {
      t.counter += speed - t.speed;
    } else {
      t.counter = speed;
      if (withParam) {
        t.param = param;
        t.param_proc = reinterpret_cast<void (*)(void*)>(proc);
      } else {
        t.proc = reinterpret_cast<void (*)()>(proc);
      }
    }
    t.speed = speed;
  }
  queueChanged.notify_all();
  return 0;
}

void removeTimer(void* proc, void* param, bool withParam) {
  std::lock_guard<std::recursive_mutex> lock(queueLock);
  for (int i = 0; i < MAX_TIMERS; ++i) {
    TIMER_QUEUE& t = _timer_queue[i];
    const bool match = withParam ? reinterpret_cast<void*>(t.param_proc) == proc && t.param == param
                                 : reinterpret_cast<void*>(t.proc) == proc;
    if (match) t = TIMER_QUEUE{};
  }
}

int installInt(void (*proc)(), long speed) {
  return installTimer(reinterpret_cast<void*>(proc), nullptr, speed, false);
}
void removeInt(void (*proc)()) { removeTimer(reinterpret_cast<void*>(proc), nullptr, false); }
int installParamInt(void (*proc)(void*), void* param, long speed) {
  return installTimer(reinterpret_cast<void*>(proc), param, speed, true);
}
void removeParamInt(void (*proc)(void*), void* param) { removeTimer(reinterpret_cast<void*>(proc), param, true); }

}  // namespace

void sleepTimerUntilDue() {
  if (!timer_driver || timer_driver == &sleepyDriver || timer_driver->id != TIMERDRV_UNIX_PTHREADS) return;
  // Ours is the library's driver with its thread and its queue changes
  // replaced; the library's thread is joined first, so only one thread ever
  // runs the tick. The counters keep what they had counted.
  TIMER_DRIVER* library = timer_driver;
  sleepyDriver = *library;
  sleepyDriver.init = startThread;
  sleepyDriver.exit = stopThread;
  sleepyDriver.install_int = installInt;
  sleepyDriver.remove_int = removeInt;
  sleepyDriver.install_param_int = installParamInt;
  sleepyDriver.remove_param_int = removeParamInt;
  library->exit();
  timer_driver = &sleepyDriver;
  if (startThread() != 0) {
    // Back to the library's own, as it was.
    timer_driver = library;
    library->init();
  }
}
