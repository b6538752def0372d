#ifndef BATTERLARK_TESTS_SOUND_JACK_JACKSERVERPARTS_H
#define BATTERLARK_TESTS_SOUND_JACK_JACKSERVERPARTS_H

#include <fcntl.h>
#include <jack/jack.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char** environ;

// What the JACK tests' rigs share: a jackd of their own and a look at its
// connections.

// Starts jackd named `name` with its dummy backend at `rate` and `period`,
// its clients run synchronously, its output out of sight: without real-time
// scheduling, or with it at `realtimePriority` where that is above 0 (the
// server itself may be refused it, and goes on without; its clients are
// still told to be real-time). The process's id, or 0 where it could not
// be started.
inline pid_t spawnDummyJackd(const std::string& name, int rate, int period, int realtimePriority = 0) {
  const std::string rateArg = std::to_string(rate), periodArg = std::to_string(period);
  const std::string priorityArg = std::to_string(realtimePriority);
  std::vector<const char*> argv = {"jackd", "-n", name.c_str()};
  if (realtimePriority > 0) {
    argv.insert(argv.end(), {"-R", "-P", priorityArg.c_str()});
  } else {
    argv.push_back("-r");
  }
  argv.insert(argv.end(), {"-S", "-d", "dummy", "-r", rateArg.c_str(), "-p", periodArg.c_str(), "-C", "0",
                           "-P", "2", nullptr});
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "jackd", &quiet, nullptr, const_cast<char**>(argv.data()), environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&quiet);
  return pid;
}

// The ports that `port` is connected to now, as `client` sees them, in
// order; one entry that says so where there is no such port.
inline std::vector<std::string> connectionsOf(jack_client_t* client, const char* port) {
  std::vector<std::string> names;
  jack_port_t* handle = jack_port_by_name(client, port);
  if (!handle) return {"(no port " + std::string(port) + ")"};
  const char** connections = jack_port_get_all_connections(client, handle);
  for (int i = 0; connections && connections[i]; ++i) names.push_back(connections[i]);
  if (connections) jack_free(connections);
  std::sort(names.begin(), names.end());
  return names;
}

#endif
