#ifndef BATTERLARK_SOUND_REALTIME_H
#define BATTERLARK_SOUND_REALTIME_H

#include <string>

// How a thread came to be scheduled.
enum SchedulingMode {
  // SCHED_FIFO, granted by the system to a privileged user.
  SCHEDULING_REALTIME,
  // SCHED_RR, granted by the desktop's RealtimeKit service to a user who may
  // not set it directly.
  SCHEDULING_REALTIMEKIT,
  // Neither: the thread runs at plain priority (raised as far as
  // RealtimeKit allows, where it runs).
  SCHEDULING_PLAIN,
};

struct Scheduling {
  SchedulingMode mode = SCHEDULING_PLAIN;
  // The real-time priority granted; 0 at plain priority.
  int priority = 0;
  // What was refused, and why, for the plain mode; empty otherwise.
  std::string why;
};

// Asks real-time scheduling at the given priority (1 to 99) for the calling
// thread, as desktop audio programs do: first from the system directly, then,
// where the user lacks the privilege, from RealtimeKit over the system bus,
// at no more than the priority it allows. A priority of 0 or less asks for
// nothing. Processes the thread starts, and threads it creates (those that
// ALSA's sound server plugins start inside snd_pcm_open, the library's
// message boxes), begin at plain priority, as they do from a thread that
// RealtimeKit raised.
Scheduling makeThisThreadRealtime(int priority);

// The words for a mode in the driver's description and status line.
std::string describeScheduling(const Scheduling& scheduling);

#endif
