#ifndef BATTERLARK_SOUND_CHUNKEDMIXER_H
#define BATTERLARK_SOUND_CHUNKEDMIXER_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Hands out the library's mixer output, which comes in blocks of a size
// fixed when the mixer starts, in runs of whatever length a sound server
// asks for in each cycle: a period that differs from the block, or that the
// server changes while playing, takes the rest of the last block first and
// mixes new blocks only as they are needed. The output is two float
// channels in [-1, 1), as a JACK port carries it.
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

  size_t blockFrames() const { return blockFrames_; }

 private:
  std::vector<int16_t> block_;
  size_t blockFrames_ = 0;
  size_t used_ = 0;  // frames of the current block already handed out
};

#endif
