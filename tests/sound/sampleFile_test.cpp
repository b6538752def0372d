#include "sampleFile.h"

#include <allegro.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

const int MIXER_RATE = 44100;
const double TONE_HZ = 1000;
const double TONE_SECONDS = 0.5;
const double AMPLITUDE = 0.5;

std::string scratch(const std::string& name) {
  return ::testing::TempDir() + "sampleFile_" + std::to_string(getpid()) + "_" + name;
}

// A 1 kHz tone of the given channels (each the same), written by libsndfile
// in the given format; empty when this libsndfile cannot write it.
std::string writeTone(const std::string& name, int format, int rate, int channels) {
  std::string path = scratch(name);
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return "";
  const int frames = static_cast<int>(rate * TONE_SECONDS);
  std::vector<float> values;
  for (int i = 0; i < frames; ++i) {
    float v = static_cast<float>(AMPLITUDE * std::sin(2 * M_PI * TONE_HZ * i / rate));
    for (int c = 0; c < channels; ++c) values.push_back(v);
  }
  sf_writef_float(file, values.data(), frames);
  sf_close(file);
  return path;
}

// The first channel of a loaded sample as -1..1.
std::vector<double> firstChannel(const SAMPLE* sample) {
  const uint16_t* data = static_cast<const uint16_t*>(sample->data);
  const int step = sample->stereo ? 2 : 1;
  std::vector<double> values;
  for (unsigned long i = 0; i < sample->len; ++i) values.push_back((data[i * step] - 0x8000) / 32768.0);
  return values;
}

// The pitch from the rising zero crossings of the middle half, where a
// codec's start and end do not reach.
double pitchOf(const std::vector<double>& v, int rate) {
  std::vector<double> crossings;
  for (size_t i = v.size() / 4; i + 1 < v.size() * 3 / 4; ++i) {
    if (v[i] < 0 && v[i + 1] >= 0) crossings.push_back(i + v[i] / (v[i] - v[i + 1]));
  }
  if (crossings.size() < 2) return 0;
  return (crossings.size() - 1) * rate / (crossings.back() - crossings.front());
}

double peakOf(const std::vector<double>& v) {
  double peak = 0;
  for (size_t i = v.size() / 4; i < v.size() * 3 / 4; ++i) peak = std::max(peak, std::fabs(v[i]));
  return peak;
}

struct FormatCase {
  const char* name;
  int format;
  int rate;
  int channels;
  bool stereo;        // as loaded
  double levelSlack;  // lossy codecs change the level a little
};

TEST(SampleFileTest, EveryFormatPlaysItsOwnPitchAtTheMixersRate) {
  const FormatCase CASES[] = {
      {"8-bit.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 44100, 1, false, 0.01},
      {"16-bit.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, false, 0.01},
      {"24-bit.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2, true, 0.01},
      {"32-bit.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 96000, 1, false, 0.01},
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 96000, 2, true, 0.01},
      {"extensible.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 48000, 2, true, 0.01},
      {"six-channel.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 48000, 6, true, 0.01},
      {"16-bit.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 2, true, 0.01},
      {"24-bit.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, 1, false, 0.01},
      {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2, true, 0.05},
      {"opus.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 1, false, 0.05},
  };
  for (const FormatCase& c : CASES) {
    std::string path = writeTone(c.name, c.format, c.rate, c.channels);
    ASSERT_FALSE(path.empty()) << c.name << ": libsndfile cannot write it";
    sampleFileLoad loaded = loadSampleFile(path, MIXER_RATE);
    std::remove(path.c_str());
    ASSERT_NE(loaded.sample, nullptr) << c.name << ": " << loaded.problem;
    EXPECT_EQ(loaded.sample->freq, MIXER_RATE) << c.name;
    EXPECT_EQ(loaded.sample->bits, 16) << c.name;
    EXPECT_EQ(loaded.sample->stereo != 0, c.stereo) << c.name;
    EXPECT_EQ(loaded.note.empty(), c.channels <= 2) << c.name << ": " << loaded.note;
    std::vector<double> values = firstChannel(loaded.sample);
    // A codec may add or drop a frame block at either end.
    EXPECT_NEAR(values.size(), MIXER_RATE * TONE_SECONDS, MIXER_RATE * 0.03) << c.name;
    EXPECT_NEAR(pitchOf(values, MIXER_RATE), TONE_HZ, 0.5) << c.name;
    EXPECT_NEAR(peakOf(values), AMPLITUDE, c.levelSlack) << c.name;
    destroy_sample(loaded.sample);
  }
}

TEST(SampleFileTest, FoldsChannelsToStereoSideBySide) {
  // Two frames of four channels: the even ones make the left, the odd ones the right.
  std::vector<float> frames = {1, 2, 3, 4, 0, 0, 0.5f, 1};
  EXPECT_EQ(foldToStereo(frames, 4), (std::vector<float>{2, 3, 0.25f, 0.5f}));
  // Three channels: the left has two, the right one.
  EXPECT_EQ(foldToStereo({1, 4, 3}, 3), (std::vector<float>{2, 4}));
}

struct BadFile {
  const char* what;
  std::string bytes;
  const char* problemHas;
};

std::string wavHeader(uint32_t dataBytes, uint16_t channels, uint32_t rate) {
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  return "RIFF" + le32(36 + dataBytes) + "WAVEfmt " + le32(16) + le16(1) + le16(channels) + le32(rate) +
         le32(rate * 2 * channels) + le16(2 * channels) + le16(16) + "data" + le32(dataBytes);
}

// Hostile and broken files are refused with a reason, never read past
// their end or into memory they only claim.
TEST(SampleFileTest, BrokenFilesAreRefusedWithAReason) {
  std::string tone = std::string(2000, '\x10');
  const BadFile CASES[] = {
      {"an empty file", "", ""},
      {"text named .wav", "this is no sound\n", ""},
      {"a header cut short", wavHeader(2000, 1, 44100).substr(0, 30), ""},
      {"a header that claims 2 GB", wavHeader(0x7ffff000u, 1, 44100) + tone, nullptr},
      {"a header with no channels", wavHeader(2000, 0, 44100) + tone, ""},
      {"a header with a rate of 1 Hz", wavHeader(2000, 1, 1) + tone, ""},
      {"a header with no sound after it", wavHeader(2000, 1, 44100), ""},
  };
  for (const BadFile& c : CASES) {
    std::string path = scratch("bad.wav");
    std::ofstream(path, std::ios::binary) << c.bytes;
    sampleFileLoad loaded = loadSampleFile(path, MIXER_RATE);
    std::remove(path.c_str());
    if (!c.problemHas) {
      // A lying length: what the file holds plays, and nothing more.
      ASSERT_NE(loaded.sample, nullptr) << c.what << ": " << loaded.problem;
      EXPECT_EQ(loaded.sample->len, 1000u) << c.what;
      destroy_sample(loaded.sample);
      continue;
    }
    EXPECT_EQ(loaded.sample, nullptr) << c.what;
    EXPECT_FALSE(loaded.problem.empty()) << c.what;
  }
}

TEST(SampleFileTest, WhatIsNoSampleFileIsNotRead) {
  std::string big = scratch("big.wav");
  int fd = open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // 2 GB with no block behind it: reading it would take seconds and the memory.
  ASSERT_EQ(ftruncate(fd, 2LL * 1024 * 1024 * 1024), 0);
  close(fd);
  std::string fifo = scratch("fifo.wav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* problem;
  };
  const Case CASES[] = {
      {big, "2048 MB, more than the 256 MB a sample may be"},
      {fifo, "not a regular file"},
      {::testing::TempDir(), "Is a directory"},
      {scratch("missing.wav"), "No such file or directory"},
  };
  for (const Case& c : CASES) {
    sampleFileLoad loaded = loadSampleFile(c.path, MIXER_RATE);
    EXPECT_EQ(loaded.sample, nullptr) << c.path;
    EXPECT_EQ(loaded.problem, c.problem) << c.path;
  }
  std::remove(big.c_str());
  std::remove(fifo.c_str());
}

}  // namespace
