#ifndef BATTERLARK_TESTS_SOUND_JACK_JACKGRAPHREADS_H
#define BATTERLARK_TESTS_SOUND_JACK_JACKGRAPHREADS_H

// The server runs its clients one after another in each cycle, handing on
// through futexes in its shared memory, so the recorder reads its inputs only
// after the driver has written them. The race detector cannot see that
// handshake (libjack is not instrumented) and would take these reads for a
// race with the driver's writes; they alone are left out of its view. So
// are a sending client's writes of the buffers that the driver reads.
#ifdef __SANITIZE_THREAD__
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
inline void ignoreReadsBegin() { AnnotateIgnoreReadsBegin(__FILE__, __LINE__); }
inline void ignoreReadsEnd() { AnnotateIgnoreReadsEnd(__FILE__, __LINE__); }
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
inline void ignoreWritesBegin() { AnnotateIgnoreWritesBegin(__FILE__, __LINE__); }
inline void ignoreWritesEnd() { AnnotateIgnoreWritesEnd(__FILE__, __LINE__); }
#else
inline void ignoreReadsBegin() {}
inline void ignoreReadsEnd() {}
inline void ignoreWritesBegin() {}
inline void ignoreWritesEnd() {}
#endif

#endif
