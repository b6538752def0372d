#include "chunkedMixer.h"

#include <algorithm>

namespace {

const size_t CHANNELS = 2;
const float FULL_SCALE = 32768.0f;

}  // namespace

void ChunkedMixer::reset(size_t blockFrames) {
  blockFrames_ = blockFrames;
  block_.assign(blockFrames * CHANNELS, 0);
  used_ = blockFrames;
}

void ChunkedMixer::render(float* left, float* right, size_t frames, Mix mix) {
  if (blockFrames_ == 0) return;
  size_t done = 0;
  while (done < frames) {
    if (used_ == blockFrames_) {
      mix(block_.data(), done);
      used_ = 0;
    }
    const size_t run = std::min(blockFrames_ - used_, frames - done);
    if (left && right) {
      const int16_t* from = block_.data() + used_ * CHANNELS;
      for (size_t i = 0; i < run; ++i) {
        left[done + i] = from[CHANNELS * i] / FULL_SCALE;
        right[done + i] = from[CHANNELS * i + 1] / FULL_SCALE;
      }
    }
    used_ += run;
    done += run;
  }
}
