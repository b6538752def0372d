#ifndef BATTERLARK_SOUND_CHUNKEDMIXER_H
#define BATTERLARK_SOUND_CHUNKEDMIXER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// Hands out the library's mixer output, which comes in blocks of a size
// fixed when the mixer starts, in runs of whatever length a sound server
// asks for in each cycle: a period that differs from the block, or that the
// server changes while playing, takes the rest of the last block first and
// mixes new blocks only as they are needed. The output is two float
// channels in [-1, 1), as a JACK port carries it, or interleaved 16-bit
// stereo, as an ALSA device takes it: there the block stays short whatever
// the device's period, so that volume ramps and timed starts keep the
// block's resolution.
class ChunkedMixer {
 public:
  // Fills `block` with one block of interleaved signed 16-bit stereo. The
  // block's first frame goes out `offset` frames into the current run.
  using Mix = void (*)(int16_t* block, size_t offset);

  // Sets the block size and drops what is left of the last block. The only
  // call that allocates: make it before the first render.
  void reset(size_t blockFrames);

  // Writes `frames` frames into the two channels, mixing blocks as needed.
  // Null channels take the sound and drop it, so that voices move on while
  // nothing listens. Neither allocates nor waits beyond what `mix` does.
  void render(float* left, float* right, size_t frames, Mix mix);
  // The same run as interleaved signed 16-bit stereo.
  void renderInterleaved(int16_t* out, size_t frames, Mix mix);

  size_t blockFrames() const { return blockFrames_; }

 private:
  // The frames of the current block that go out next, done frames into
  // the run, at most left of them: a new block is mixed once the last is
  // used up.
  const int16_t* nextRun(size_t done, size_t left, Mix mix, size_t& run);

  std::vector<int16_t> block_;
  size_t blockFrames_ = 0;
  size_t used_ = 0;  // frames of the current block already handed out
};

// Which thread renders a sound server driver's mix: the server's thread
// while a connection plays, the driver's watching thread while none does.
// The mixer's state, and what goes with it (the start time of the run being
// rendered), pass between the two only through this: each hand-over is a
// release by the thread that gives the mix and an acquire by the one that
// takes it. Neither waits: the watching thread takes the mix only between
// two renders of the server's thread, and tries again later when it finds
// one under way; the server's thread renders nothing (and plays silence)
// until the mix is handed to it.
class MixOwner {
 public:
  // Server's thread, at each cycle: true if it renders this cycle, and then
  // calls endServerRender() once it has.
  bool beginServerRender() {
    int expected = SERVER;
    return state_.compare_exchange_strong(expected, SERVER_RENDERING, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }
  void endServerRender() { state_.store(SERVER, std::memory_order_release); }

  // Watching thread: takes the mix, or finds it taken already; false while
  // the server's thread renders.
  bool takeForWatcher() {
    int expected = SERVER;
    return state_.compare_exchange_strong(expected, WATCHER, std::memory_order_acquire,
                                          std::memory_order_acquire) ||
           expected == WATCHER;
  }
  // Watching thread with the mix, or any thread before the server's thread
  // runs: the server's thread renders from its next cycle on.
  void giveToServer() { state_.store(SERVER, std::memory_order_release); }

 private:
  enum { SERVER, SERVER_RENDERING, WATCHER };
  std::atomic<int> state_{WATCHER};
};

#endif
