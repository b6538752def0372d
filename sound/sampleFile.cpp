#include "sampleFile.h"

#include <allegro.h>
#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

// Whatever the file's rate and channels, no more frames than a minute at
// 192 kHz are decoded: a FLAC of silence can claim any length in a few bytes.
const int64_t MAX_DECODED_FRAMES = 192000LL * MAX_SAMPLE_SECONDS;
const int MAX_CHANNELS = 64;
const sf_count_t CHUNK_FRAMES = 4096;

std::string megabytes(int64_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MB"; }

// Opens path for reading without waiting on it (a FIFO would hold the
// start up) and takes only a regular file of a sample's size; -1 and why not
// otherwise.
int openRegularFile(const std::string& path, std::string& problem) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    problem = std::strerror(errno);
    return -1;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    problem = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
  } else if (info.st_size > MAX_SAMPLE_FILE_BYTES) {
    problem =
        megabytes(info.st_size) + ", more than the " + megabytes(MAX_SAMPLE_FILE_BYTES) + " a sample may be";
  } else {
    return fd;
  }
  close(fd);
  return -1;
}

// Reads every frame the file holds, folding more than two channels to two
// chunk by chunk so that memory holds no more than stereo; stops at the
// decoding limit, whatever the header claims.
std::vector<float> decode(SNDFILE* file, const SF_INFO& info, int& channels, bool& cut) {
  const int kept = std::min(info.channels, 2);
  std::vector<float> frames;
  std::vector<float> chunk(static_cast<size_t>(CHUNK_FRAMES) * info.channels);
  const int64_t limit =
      std::min<int64_t>(MAX_DECODED_FRAMES, static_cast<int64_t>(info.samplerate) * MAX_SAMPLE_SECONDS);
  int64_t total = 0;
  cut = false;
  while (true) {
    sf_count_t got = sf_readf_float(file, chunk.data(), CHUNK_FRAMES);
    if (got <= 0) break;
    if (total + got > limit) {
      got = limit - total;
      cut = true;
    }
    chunk.resize(static_cast<size_t>(got) * info.channels);
    std::vector<float> folded = info.channels > 2 ? foldToStereo(chunk, info.channels) : chunk;
    frames.insert(frames.end(), folded.begin(), folded.end());
    chunk.resize(static_cast<size_t>(CHUNK_FRAMES) * info.channels);
    total += got;
    if (cut) break;
  }
  channels = kept;
  return frames;
}

// The library's 16-bit samples are unsigned: silence is 0x8000.
SAMPLE* toLibrarySample(const std::vector<float>& frames, int channels, int rate) {
  size_t count = frames.size() / channels;
  SAMPLE* sample = create_sample(16, channels == 2, rate, static_cast<int>(count));
  if (!sample) return nullptr;
  uint16_t* data = static_cast<uint16_t*>(sample->data);
  for (size_t i = 0; i < count * channels; ++i) {
    float scaled = std::nearbyint(frames[i] * 32767.0f);
    if (!(scaled >= -32768.0f)) scaled = scaled > 0 ? 32767.0f : -32768.0f;  // NaN too
    scaled = std::min(scaled, 32767.0f);
    data[i] = static_cast<uint16_t>(static_cast<int>(scaled) + 0x8000);
  }
  return sample;
}

std::string headerProblem(const SF_INFO& info) {
  if (info.channels < 1 || info.channels > MAX_CHANNELS) return std::to_string(info.channels) + " channels";
  if (info.samplerate < MIN_SAMPLE_RATE || info.samplerate > MAX_SAMPLE_RATE) {
    return "a rate of " + std::to_string(info.samplerate) + " Hz";
  }
  return "";
}

}  // namespace

std::vector<float> foldToStereo(const std::vector<float>& frames, int channels) {
  size_t count = frames.size() / channels;
  std::vector<float> stereo(count * 2);
  const int left = (channels + 1) / 2, right = channels / 2;
  for (size_t f = 0; f < count; ++f) {
    float sums[2] = {0, 0};
    for (int c = 0; c < channels; ++c) sums[c % 2] += frames[f * channels + c];
    stereo[2 * f] = sums[0] / left;
    stereo[2 * f + 1] = sums[1] / right;
  }
  return stereo;
}

std::vector<float> resampleFrames(const std::vector<float>& frames, int channels, int fromRate, int toRate) {
  if (fromRate == toRate || frames.empty()) return frames;
  const double ratio = static_cast<double>(toRate) / fromRate;
  const long inFrames = static_cast<long>(frames.size() / channels);
  std::vector<float> out((static_cast<size_t>(std::ceil(inFrames * ratio)) + 16) * channels);
  SRC_DATA data{};
  data.data_in = frames.data();
  data.input_frames = inFrames;
  data.data_out = out.data();
  data.output_frames = static_cast<long>(out.size() / channels);
  data.src_ratio = ratio;
  data.end_of_input = 1;
  if (src_simple(&data, SRC_SINC_BEST_QUALITY, channels) != 0) return {};
  out.resize(static_cast<size_t>(data.output_frames_gen) * channels);
  return out;
}

int mixerRate() {
  int rate = get_mixer_frequency();
  return rate > 0 ? rate : 44100;
}

sampleFileLoad loadSampleFile(const std::string& path, int rate) {
  sampleFileLoad result;
  int fd = openRegularFile(path, result.problem);
  if (fd < 0) return result;
  SF_INFO info{};
  // The descriptor stays ours, so that it is closed once on every way out.
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
  if (!file) {
    result.problem = sf_strerror(nullptr);
    close(fd);
    return result;
  }
  result.problem = headerProblem(info);
  if (!result.problem.empty()) {
    sf_close(file);
    close(fd);
    return result;
  }
  int channels = 0;
  bool cut = false;
  std::vector<float> frames = decode(file, info, channels, cut);
  sf_close(file);
  close(fd);
  if (frames.empty()) {
    result.problem = "it holds no sound";
    return result;
  }
  if (info.channels > 2) result.note = std::to_string(info.channels) + " channels folded to stereo";
  if (cut) {
    if (!result.note.empty()) result.note += ", ";
    result.note += "cut to its first " + std::to_string(MAX_SAMPLE_SECONDS) + " s";
  }
  frames = resampleFrames(frames, channels, info.samplerate, rate);
  if (frames.empty()) {
    result.problem = "it cannot be converted to " + std::to_string(rate) + " Hz";
    return result;
  }
  result.sample = toLibrarySample(frames, channels, rate);
  if (!result.sample) result.problem = "no memory for it";
  return result;
}
