// What the bench's C tools share: opening their output files in the
// directory they were given.
#ifndef BENCH_LATENCY_BENCHFILES_H
#define BENCH_LATENCY_BENCHFILES_H

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Opens DIR/NAME, or ends the program with a line naming the file and the
// program (a tool that cannot write its figures has nothing to give).
static inline FILE* openInDir(const char* program, const char* dir, const char* name, const char* mode) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  FILE* file = fopen(path, mode);
  if (!file) {
    fprintf(stderr, "%s: cannot open %s: %s\n", program, path, strerror(errno));
    exit(1);
  }
  return file;
}

#endif
