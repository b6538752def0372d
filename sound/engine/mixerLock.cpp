#include "mixerLock.h"

#include "inheritingMutex.h"

namespace {

// Made on first use, which the language makes safe from any thread, and
// never destroyed: a driver's thread may still take it while the process
// ends.
InheritingMutex& mixerMutex() {
  static InheritingMutex* const mutex = new InheritingMutex(InheritingMutex::RECURSIVE);
  return *mutex;
}

}  // namespace

MixerLock::MixerLock() { mixerMutex().lock(); }

MixerLock::~MixerLock() { mixerMutex().unlock(); }
