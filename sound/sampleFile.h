#ifndef BATTERLARK_SOUND_SAMPLEFILE_H
#define BATTERLARK_SOUND_SAMPLEFILE_H

#include <cstdint>
#include <string>
#include <vector>

struct SAMPLE;

// The user's own sample files: any format libsndfile reads (WAV of every
// width, integer or float, extensible headers; AIFF; FLAC; Ogg Vorbis and
// Opus), decoded and converted once, as they load, to the mixer's own rate
// and to 16 bits, mono or stereo as the file is. Files may load on several
// threads at once. The mixer then plays them
// at freq 1000 without resampling, so they sound at their own pitch.

// A file longer than this is refused before anything is read: a drum hit is
// a few seconds, and a mistaken name must not fill the memory.
const int64_t MAX_SAMPLE_FILE_BYTES = 256LL * 1024 * 1024;
// Nor is more than this much sound kept from a file, whatever its header says.
const int MAX_SAMPLE_SECONDS = 60;
// Rates a real file has; a header outside them lies.
const int MIN_SAMPLE_RATE = 1000;
const int MAX_SAMPLE_RATE = 768000;

// What loading a file gave: the sample (owned by the caller, freed with
// destroy_sample), or null and why not; note tells of a change made to load
// it (channels folded to stereo), empty when there was none.
struct sampleFileLoad {
  SAMPLE* sample = nullptr;
  std::string problem;
  std::string note;
};

// Loads the file at path for a mixer that runs at rate Hz.
sampleFileLoad loadSampleFile(const std::string& path, int rate);

// The mixer's rate, or 44100 (the library's default) before sound is
// installed.
int mixerRate();

// More than two channels as two: the even ones to the left, the odd ones
// to the right, each side their mean.
std::vector<float> foldToStereo(const std::vector<float>& frames, int channels);

#endif
