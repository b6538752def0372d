#ifndef BATTERLARK_SOUND_ENGINE_INHERITINGMUTEX_H
#define BATTERLARK_SOUND_ENGINE_INHERITINGMUTEX_H

#include <pthread.h>

// A mutex that lends its waiters' priority to its holder: a thread at
// real-time priority waiting for it lifts the thread that holds it (the main
// loop, at plain priority) until it lets go, rather than waiting behind
// whatever else the machine runs meanwhile. std::mutex gives no such
// promise, and a plain-priority holder preempted on a busy machine would
// keep the waiter for as long as the scheduler pleases. Lockable, for
// std::lock_guard.
class InheritingMutex {
 public:
  enum Kind { PLAIN, RECURSIVE };
  explicit InheritingMutex(Kind kind = PLAIN);
  ~InheritingMutex();
  InheritingMutex(const InheritingMutex&) = delete;
  InheritingMutex& operator=(const InheritingMutex&) = delete;

  void lock();
  void unlock();

 private:
  pthread_mutex_t mutex_;
};

#endif
