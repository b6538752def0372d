/*
 * Plays the inbox's messages on a thread of its own. The constructor empties the inbox, turns
 * listening on and starts run, which sleeps in poll, drains the inbox through `play` and then
 * moves to the writer's processor; the destructor turns listening off and signals stopFd before it
 * joins. Without a stopFd no thread is started and running() stays false.
 */
#include "midiListener.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "realtime.h"

MidiListener::MidiListener(Play play, std::function<void()> after)
    : play(std::move(play)), after(std::move(after)), stopFd(eventfd(0, EFD_CLOEXEC)) {
  if (stopFd < 0) return;
  // Messages left from an earlier listener are not this one's to play.
  MidiInbox& inbox = midiInbox();
  MidiMessage stale;
  while (inbox.pop(stale)) {
  }
  listenToMidi(true);
  thread = std::thread(&MidiListener::run, this);
}

MidiListener::~MidiListener() {
  listenToMidi(false);
  if (thread.joinable()) {
    const uint64_t one = 1;
    ssize_t written = write(stopFd, &one, sizeof one);
    (void)written;
    thread.join();
  }
  if (stopFd >= 0) close(stopFd);
}

void MidiListener::run() {
  makeThisThreadRealtime(MIDI_THREAD_PRIORITY);
  MidiInbox& inbox = midiInbox();
  pollfd fds[2] = {{inbox.descriptor(), POLLIN, 0}, {stopFd, POLLIN, 0}};
  while (true) {
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    // Cleared before the drain: a message pushed once pop has found nothing raises the descriptor
    // again, whereas clearing afterwards could swallow that wake-up.
    inbox.clearWake();
    MidiMessage m;
    bool any = false;
    while (inbox.pop(m)) {
      play(m);
      any = true;
    }
    if (any && after) after();
    keepTo(inbox.writerCpu());
  }
}

void MidiListener::keepTo(int cpu) {
  if (cpu < 0 || cpu == keptTo || cpu >= CPU_SETSIZE) return;
  cpu_set_t only;
  CPU_ZERO(&only);
  CPU_SET(cpu, &only);
  // Tried once for each processor: a refusal stands.
  sched_setaffinity(0, sizeof only, &only);
  keptTo = cpu;
}
