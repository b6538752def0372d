#include "realtime.h"

#include <sched.h>
#include <sys/resource.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

const char* const RTKIT_SERVICE = "org.freedesktop.RealtimeKit1";
const char* const RTKIT_PATH = "/org/freedesktop/RealtimeKit1";
// A start-up must not hang on a bus that does not answer.
const uint64_t BUS_TIMEOUT_US = 1000000;
// The nice level asked of RealtimeKit when real-time is refused; the one
// PulseAudio's clients ask for.
const int HIGH_PRIORITY_NICE = -11;

struct Bus {
  sd_bus* bus = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~Bus() {
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
  }
  std::string failure(int result) const {
    if (sd_bus_error_is_set(&error)) return error.message ? error.message : error.name;
    return std::strerror(-result);
  }
};

// Reads one property of RealtimeKit's object; false with the reason in
// bus.error or the result.
int readProperty(Bus& bus, const char* name, char type, void* value) {
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  int result = sd_bus_message_new_method_call(bus.bus, &call, RTKIT_SERVICE, RTKIT_PATH,
                                              "org.freedesktop.DBus.Properties", "Get");
  if (result >= 0) result = sd_bus_message_append(call, "ss", RTKIT_SERVICE, name);
  if (result >= 0) result = sd_bus_call(bus.bus, call, BUS_TIMEOUT_US, &bus.error, &reply);
  if (result >= 0) {
    const char contents[2] = {type, 0};
    result = sd_bus_message_enter_container(reply, 'v', contents);
  }
  if (result >= 0) result = sd_bus_message_read_basic(reply, type, value);
  sd_bus_message_unref(call);
  sd_bus_message_unref(reply);
  return result;
}

// A call of one of RealtimeKit's methods, for its arguments to be appended.
sd_bus_message* rtkitCall(Bus& bus, const char* method) {
  sd_bus_message* call = nullptr;
  sd_bus_message_new_method_call(bus.bus, &call, RTKIT_SERVICE, RTKIT_PATH, RTKIT_SERVICE, method);
  return call;
}

// Sends a call made by rtkitCall, whose appending gave the result, and
// waits for its answer.
int send(Bus& bus, sd_bus_message* call, int result) {
  if (!call) return -ENOMEM;
  sd_bus_message* reply = nullptr;
  if (result >= 0) result = sd_bus_call(bus.bus, call, BUS_TIMEOUT_US, &bus.error, &reply);
  sd_bus_message_unref(call);
  sd_bus_message_unref(reply);
  return result;
}

// RealtimeKit grants real-time only to a process that has bounded the CPU
// time a real-time thread may take without sleeping, to no more than it
// allows: a runaway thread then gets a signal instead of freezing the
// desktop.
int limitRealtimeRun(int64_t longestUs) {
  rlimit limit;
  if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return -errno;
  const rlim_t allowed = static_cast<rlim_t>(longestUs);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= allowed && limit.rlim_cur <= limit.rlim_max)
    return 0;
  limit.rlim_cur = limit.rlim_max = std::min(limit.rlim_max, allowed);
  return setrlimit(RLIMIT_RTTIME, &limit) == 0 ? 0 : -errno;
}

// Asks RealtimeKit for real-time scheduling of the calling thread; at plain
// priority, asks it for a raised one instead.
Scheduling askRealtimeKit(int priority, const std::string& refused) {
  Scheduling plain{SCHEDULING_PLAIN, 0, refused};
  Bus bus;
  int result = sd_bus_open_system(&bus.bus);
  if (result < 0) {
    plain.why += "; no system bus for RealtimeKit (" + bus.failure(result) + ")";
    return plain;
  }
  const uint64_t pid = static_cast<uint64_t>(getpid());
  const uint64_t tid = static_cast<uint64_t>(gettid());
  int32_t maxPriority = 0;
  int64_t maxRunUs = 0;
  result = readProperty(bus, "MaxRealtimePriority", 'i', &maxPriority);
  if (result >= 0) result = readProperty(bus, "RTTimeUSecMax", 'x', &maxRunUs);
  if (result >= 0) result = limitRealtimeRun(maxRunUs);
  const int granted = std::min<int>(priority, maxPriority);
  if (result >= 0 && granted > 0) {
    sd_bus_message* call = rtkitCall(bus, "MakeThreadRealtimeWithPID");
    result = send(bus, call,
                  call ? sd_bus_message_append(call, "ttu", pid, tid, static_cast<uint32_t>(granted)) : 0);
  } else if (result >= 0) {
    result = -EPERM;
  }
  if (result >= 0) return {SCHEDULING_REALTIMEKIT, granted, ""};
  plain.why += "; RealtimeKit: " + bus.failure(result);
  sd_bus_error_free(&bus.error);
  sd_bus_message* call = rtkitCall(bus, "MakeThreadHighPriority");
  const int32_t nice = HIGH_PRIORITY_NICE;
  if (send(bus, call, call ? sd_bus_message_append(call, "tti", pid, tid, nice) : 0) >= 0) {
    plain.why += "; raised to nice " + std::to_string(HIGH_PRIORITY_NICE) + " by RealtimeKit";
  }
  return plain;
}

}  // namespace

Scheduling makeThisThreadRealtime(int priority) {
  if (priority <= 0) return {SCHEDULING_PLAIN, 0, "real-time scheduling is turned off"};
  priority = std::clamp(priority, sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO));
  sched_param param = {};
  param.sched_priority = priority;
  // Pid 0 is the calling thread, not the whole process. Without the reset,
  // every thread a library starts from here would run at this priority.
  if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0) {
    return {SCHEDULING_REALTIME, priority, ""};
  }
  return askRealtimeKit(priority, std::string("real-time refused (") + std::strerror(errno) + ")");
}

std::string describeScheduling(const Scheduling& scheduling) {
  switch (scheduling.mode) {
    case SCHEDULING_REALTIME:
      return "real-time priority " + std::to_string(scheduling.priority);
    case SCHEDULING_REALTIMEKIT:
      return "real-time priority " + std::to_string(scheduling.priority) + " from RealtimeKit";
    case SCHEDULING_PLAIN:
      break;
  }
  return "plain priority";
}
