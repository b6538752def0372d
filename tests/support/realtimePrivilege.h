#ifndef BATTERLARK_TESTS_REALTIMEPRIVILEGE_H
#define BATTERLARK_TESTS_REALTIMEPRIVILEGE_H

#include <sys/resource.h>

#include <fstream>
#include <string>

// Whether this process may set real-time scheduling itself: it holds
// CAP_SYS_NICE (root does, unless it was dropped, as capsh --drop and
// setpriv do), or its RLIMIT_RTPRIO allows a priority. Not being root
// decides nothing either way.
inline bool processMaySetRealtime() {
  const int CAP_SYS_NICE_BIT = 23;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) >> CAP_SYS_NICE_BIT & 1))
      return true;
  }
  rlimit limit;
  return getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0;
}

#endif
