/* The cost of the main loop's pace alone: a thread that does nothing but
 * sleep about a millisecond at a time, as each pass of the programs' loops
 * ends, for the given number of seconds. Prints its passes a second and the
 * share of one core it used, so that a run of the idle bench shows what no
 * loop at that pass rate can go below on this machine. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/select.h>
#include <time.h>

static double seconds_of(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  double length = argc > 1 ? atof(argv[1]) : 10;
  double start = seconds_of(CLOCK_MONOTONIC), used = seconds_of(CLOCK_THREAD_CPUTIME_ID);
  long passes = 0;
  while (seconds_of(CLOCK_MONOTONIC) - start < length) {
    /* The library's rest(1) on Unix: select() with no descriptors. */
    struct timeval pause = {0, 1000};
    select(0, NULL, NULL, NULL, &pause);
    ++passes;
  }
  double elapsed = seconds_of(CLOCK_MONOTONIC) - start;
  used = seconds_of(CLOCK_THREAD_CPUTIME_ID) - used;
  printf("{\"passes_per_second\": %.1f, \"share\": %.3f}\n", passes / elapsed, used / elapsed * 100);
  return 0;
}
