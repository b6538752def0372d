#include "mixerLock.h"

#include <pthread.h>

namespace {

pthread_mutex_t* makeMixerMutex() {
  static pthread_mutex_t mutex;
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
  pthread_mutex_init(&mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  return &mutex;
}

// Made on first use, which the language makes safe from any thread.
pthread_mutex_t* mixerMutex() {
  static pthread_mutex_t* const mutex = makeMixerMutex();
  return mutex;
}

}  // namespace

MixerLock::MixerLock() { pthread_mutex_lock(mixerMutex()); }

MixerLock::~MixerLock() { pthread_mutex_unlock(mixerMutex()); }
