/*
 * Wraps a pthread mutex whose priority inheritance is set in the attributes, since these take
 * effect only when the mutex is initialised.
 */
#include "inheritingMutex.h"

InheritingMutex::InheritingMutex(Kind kind) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // A recursive holder may lock again, and must unlock once for each lock.
  if (kind == RECURSIVE) pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
  pthread_mutex_init(&mutex_, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

InheritingMutex::~InheritingMutex() { pthread_mutex_destroy(&mutex_); }

void InheritingMutex::lock() { pthread_mutex_lock(&mutex_); }

void InheritingMutex::unlock() { pthread_mutex_unlock(&mutex_); }
