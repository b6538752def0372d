#include "sampleFile.h"

#include <allegro.h>
#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// Whatever the file's rate and channels, no more frames than a minute at
// 192 kHz are decoded: a FLAC of silence can claim any length in a few bytes.
const int64_t MAX_DECODED_FRAMES = 192000LL * MAX_SAMPLE_SECONDS;
const int MAX_CHANNELS = 64;
const sf_count_t CHUNK_FRAMES = 4096;
// A sample made longer than its file turned out keeps this much room
// rather than be copied (memory never touched costs nothing).
const size_t UNUSED_FRAMES_KEPT = 65536;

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

// Fills a library sample with converted frames as they come, so that a
// file is held once, at 16 bits, and never as a whole in floats. It is made
// as long as the header says and grows when the file holds more (a header
// may lie); finish trims it to the frames written.
class sampleWriter {
 public:
  sampleWriter(int channels, int rate, size_t expectedFrames)
      : channels_(channels), rate_(rate), capacity_(std::max<size_t>(expectedFrames, 1)) {
    sample_ = create_sample(16, channels == 2, rate, static_cast<int>(capacity_));
  }
  ~sampleWriter() {
    if (sample_) destroy_sample(sample_);
  }
  sampleWriter(const sampleWriter&) = delete;
  sampleWriter& operator=(const sampleWriter&) = delete;

  // False when there is no memory for them.
  bool append(const float* frames, size_t count) {
    if (!sample_) return false;
    if (used_ + count > capacity_ && !resize(std::max(capacity_ * 2, used_ + count))) return false;
    uint16_t* data = static_cast<uint16_t*>(sample_->data) + used_ * channels_;
    for (size_t i = 0; i < count * channels_; ++i) data[i] = toLibraryValue(frames[i]);
    used_ += count;
    return true;
  }

  size_t written() const { return used_; }

  // The sample, owned by the caller from now on; null when there was no
  // memory. A sample much shorter than made is copied to its own length,
  // so that a lying header holds no memory.
  SAMPLE* finish() {
    const size_t unused = capacity_ - used_;
    if (sample_ && unused > capacity_ / 16 && unused > UNUSED_FRAMES_KEPT && !resize(used_)) return nullptr;
    if (sample_) sample_->len = sample_->loop_end = static_cast<unsigned long>(used_);
    SAMPLE* done = sample_;
    sample_ = nullptr;
    return done;
  }

 private:
  // The library's 16-bit samples are unsigned: silence is 0x8000.
  static uint16_t toLibraryValue(float value) {
    float scaled = std::nearbyint(value * 32767.0f);
    if (!(scaled >= -32768.0f)) scaled = scaled > 0 ? 32767.0f : -32768.0f;  // NaN too
    scaled = std::min(scaled, 32767.0f);
    return static_cast<uint16_t>(static_cast<int>(scaled) + 0x8000);
  }

  bool resize(size_t frames) {
    SAMPLE* other = create_sample(16, channels_ == 2, rate_, static_cast<int>(std::max<size_t>(frames, 1)));
    if (other) std::memcpy(other->data, sample_->data, used_ * channels_ * sizeof(uint16_t));
    destroy_sample(sample_);
    sample_ = other;
    capacity_ = frames;
    return sample_ != nullptr;
  }

  const int channels_, rate_;
  size_t capacity_, used_ = 0;
  SAMPLE* sample_;
};

// Brings frames from one rate to another as they come, with libsoxr's
// high-quality converter (20 bits of precision, flat to 91 % of the band):
// fast enough for a kit of hundreds of megabytes at start-up.
class rateConverter {
 public:
  rateConverter(int channels, int fromRate, int toRate) : channels_(channels) {
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    if (fromRate != toRate) soxr_ = soxr_create(fromRate, toRate, channels, &error, nullptr, &quality, nullptr);
    if (error) soxr_ = nullptr;
    failed_ = fromRate != toRate && !soxr_;
  }
  ~rateConverter() {
    if (soxr_) soxr_delete(soxr_);
  }
  rateConverter(const rateConverter&) = delete;
  rateConverter& operator=(const rateConverter&) = delete;

  bool failed() const { return failed_; }

  // Converts count frames, or with null frames what is still held, and
  // writes what comes out; false when it cannot.
  bool convert(const float* frames, size_t count, double ratio, sampleWriter& out) {
    if (!soxr_) return !frames || out.append(frames, count);
    converted_.resize((static_cast<size_t>(count * ratio) + 64) * channels_);
    size_t offered = 0;
    do {
      size_t taken = 0, made = 0;
      const size_t room = converted_.size() / channels_;
      if (soxr_process(soxr_, frames ? frames + offered * channels_ : nullptr, count - offered, &taken,
                       converted_.data(), room, &made)) {
        return false;
      }
      offered += taken;
      if (!out.append(converted_.data(), made)) return false;
      // Flushing goes on while the converter still gives a full buffer.
      if (!frames && made < room) return true;
    } while (offered < count || !frames);
    return true;
  }

 private:
  const int channels_;
  soxr_t soxr_ = nullptr;
  bool failed_ = false;
  std::vector<float> converted_;
};

// Decodes the file chunk by chunk, folding more than two channels to two and
// converting to the mixer's rate as it goes; stops at the decoding limit,
// whatever the header claims. Null and why not when it cannot.
SAMPLE* decode(SNDFILE* file, const SF_INFO& info, int rate, bool& cut, std::string& problem) {
  const int channels = std::min(info.channels, 2);
  const int64_t limit =
      std::min<int64_t>(MAX_DECODED_FRAMES, static_cast<int64_t>(info.samplerate) * MAX_SAMPLE_SECONDS);
  const double ratio = static_cast<double>(rate) / info.samplerate;
  const int64_t claimed = info.frames > 0 ? std::min<int64_t>(info.frames, limit) : info.samplerate;
  // Converted, the file gives a frame or two more than its length at the new rate.
  const size_t expected = rate == info.samplerate ? claimed : static_cast<size_t>(std::ceil(claimed * ratio)) + 16;
  sampleWriter out(channels, rate, expected);
  rateConverter converter(channels, info.samplerate, rate);
  if (converter.failed()) {
    problem = "it cannot be converted to " + std::to_string(rate) + " Hz";
    return nullptr;
  }
  std::vector<float> chunk(static_cast<size_t>(CHUNK_FRAMES) * info.channels);
  int64_t total = 0;
  cut = false;
  bool fine = true;
  while (fine && !cut) {
    sf_count_t got = sf_readf_float(file, chunk.data(), CHUNK_FRAMES);
    if (got <= 0) break;
    if (total + got > limit) {
      got = limit - total;
      cut = true;
    }
    total += got;
    std::vector<float> folded;
    const float* frames = chunk.data();
    if (info.channels > 2) {
      chunk.resize(static_cast<size_t>(got) * info.channels);
      folded = foldToStereo(chunk, info.channels);
      chunk.resize(static_cast<size_t>(CHUNK_FRAMES) * info.channels);
      frames = folded.data();
    }
    fine = converter.convert(frames, static_cast<size_t>(got), ratio, out);
  }
  if (fine && total > 0) fine = converter.convert(nullptr, 0, ratio, out);
  if (total == 0 || (fine && out.written() == 0)) {
    problem = "it holds no sound";
    return nullptr;
  }
  SAMPLE* sample = fine ? out.finish() : nullptr;
  if (!sample) problem = fine ? "no memory for it" : "it cannot be converted to " + std::to_string(rate) + " Hz";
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
  SNDFILE* file = nullptr;
  {
    // libsndfile keeps the reason an open failed in one place for every
    // thread: opens take turns, decoding does not.
    static std::mutex opening;
    std::lock_guard<std::mutex> turn(opening);
    file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (!file) result.problem = sf_strerror(nullptr);
  }
  if (!file) {
    close(fd);
    return result;
  }
  result.problem = headerProblem(info);
  if (!result.problem.empty()) {
    sf_close(file);
    close(fd);
    return result;
  }
  bool cut = false;
  result.sample = decode(file, info, rate, cut, result.problem);
  sf_close(file);
  close(fd);
  if (!result.sample) return result;
  if (info.channels > 2) result.note = std::to_string(info.channels) + " channels folded to stereo";
  if (cut) {
    if (!result.note.empty()) result.note += ", ";
    result.note += "cut to its first " + std::to_string(MAX_SAMPLE_SECONDS) + " s";
  }
  return result;
}
