#ifndef BATTERLARK_SOUND_DRIVERMESSAGES_H
#define BATTERLARK_SOUND_DRIVERMESSAGES_H

#include <cstdio>
#include <string>

// A line for the user from a driver's own thread (a server lost, found
// again, a port that is not there): printed as "batterlark: <line>". For
// now it goes straight to stderr, from the thread that posts it, which is
// never a real-time one.
inline void postDriverMessage(const std::string& line) {
  std::fprintf(stderr, "batterlark: %s\n", line.c_str());
}

#endif
