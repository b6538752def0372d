#ifndef BATTERLARK_BENCH_HEAPCOUNTER_H
#define BATTERLARK_BENCH_HEAPCOUNTER_H

#include <cstddef>

// Heap use of the whole program, counted by the replaced global operator new
// and delete (in malloc's usable sizes): the bytes live now, and the most
// that were live since the last resetPeak.
namespace heap {
extern size_t live;
extern size_t peak;

inline void resetPeak() { peak = live; }
}  // namespace heap

#endif
