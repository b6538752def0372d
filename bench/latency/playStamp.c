// A shim loaded with LD_PRELOAD into the program under test.
//
// PLAYSTAMP_FILE=PATH  every play_sample call appends a line to PATH:
//                      CLOCK_MONOTONIC in nanoseconds at the call, then the
//                      call's volume and pan. The call then goes on to the
//                      library unchanged.
// PLAYSTAMP_NO_PUMP=1  calls of _xwin_handle_input made by the program's own
//                      code do nothing, while the library's background tick
//                      still makes its own: the program then takes X input
//                      the way the stock library does.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <time.h>
#include <unistd.h>

typedef int (*PlaySample)(const void*, int, int, int, int);
typedef void (*HandleInput)(void);

static int stampFile = -1;
static int noPump;
static const void* programBase;

__attribute__((constructor)) static void start(void) {
  const char* path = getenv("PLAYSTAMP_FILE");
  if (path) stampFile = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  noPump = getenv("PLAYSTAMP_NO_PUMP") && strcmp(getenv("PLAYSTAMP_NO_PUMP"), "1") == 0;
  Dl_info info;
  if (dladdr((const void*)getauxval(AT_PHDR), &info)) programBase = info.dli_fbase;
}

int play_sample(const void* sample, int vol, int pan, int freq, int loop) {
  static PlaySample real;
  if (!real) real = (PlaySample)dlsym(RTLD_NEXT, "play_sample");
  if (stampFile >= 0) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    char line[64];
    int n =
        snprintf(line, sizeof line, "%lld %d %d\n", (long long)t.tv_sec * 1000000000 + t.tv_nsec, vol, pan);
    if (write(stampFile, line, (size_t)n) != n) stampFile = -1;
  }
  return real(sample, vol, pan, freq, loop);
}

static int calledByProgram(const void* returnAddress) {
  Dl_info info;
  return programBase && dladdr(returnAddress, &info) && info.dli_fbase == programBase;
}

void _xwin_handle_input(void) {
  static HandleInput real;
  if (!real) real = (HandleInput)dlsym(RTLD_NEXT, "_xwin_handle_input");
  if (noPump && calledByProgram(__builtin_return_address(0))) return;
  real();
}
