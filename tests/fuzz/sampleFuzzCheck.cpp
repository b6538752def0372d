/*
 * Runs the kit's sample loader on arbitrary bytes and judges the outcome: either no sample but a
 * stated reason, or a 16-bit sample at RATE whose length lies within bounds.
 */
#include "sampleFuzzCheck.h"

#include <allegro.h>

#include <fstream>

#include "sampleFile.h"

namespace {

const int RATE = 44100;

}  // namespace

std::string checkSampleBytes(const std::string& bytes, const std::string& path) {
  {
    // The inner scope closes the file before the loader opens it.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    if (!file.flush()) return "cannot write the sample to " + path;
  }
  sampleFileLoad loaded = loadSampleFile(path, RATE);
  if (!loaded.sample) return loaded.problem.empty() ? "no sample and no reason" : "";
  std::string failure;
  // The resampler may add a few frames at the end of the longest sound.
  const unsigned long longest = static_cast<unsigned long>(RATE) * MAX_SAMPLE_SECONDS + 64;
  if (!loaded.problem.empty()) failure = "a sample with a problem: " + loaded.problem;
  if (loaded.sample->bits != 16 || loaded.sample->freq != RATE)
    failure = "a sample not in the mixer's format";
  if (loaded.sample->len == 0 || loaded.sample->len > longest) {
    failure = "a sample of " + std::to_string(loaded.sample->len) + " frames";
  }
  // Freed only now, after the messages have copied what they need from it.
  destroy_sample(loaded.sample);
  return failure;
}
