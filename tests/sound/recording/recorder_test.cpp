#include "recorder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <thread>
#include <vector>

#include "eventually.h"

namespace {

TEST(SampleRing, PutsAllOrNoneAndTakesInOrderAcrossTheEnd) {
  SampleRing ring(6);
  ASSERT_EQ(ring.capacity(), 8u);
  std::vector<int16_t> in(8);
  std::iota(in.begin(), in.end(), 1);
  std::vector<int16_t> out(8);

  EXPECT_TRUE(ring.put(in.data(), 5));
  EXPECT_FALSE(ring.put(in.data(), 4)) << "4 more than the 3 left";
  EXPECT_EQ(ring.take(out.data(), 3), 3u);
  EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 3), (std::vector<int16_t>{1, 2, 3}));
  // Wraps round the end of the array.
  EXPECT_TRUE(ring.put(in.data() + 5, 3));
  EXPECT_TRUE(ring.put(in.data(), 3));
  EXPECT_FALSE(ring.put(in.data(), 1)) << "full";
  EXPECT_EQ(ring.take(out.data(), 8), 8u);
  EXPECT_EQ(out, (std::vector<int16_t>{4, 5, 6, 7, 8, 1, 2, 3}));
  EXPECT_EQ(ring.take(out.data(), 8), 0u);
}

// One thread puts a counting sequence, another takes it: every sample comes
// out once, in order, whatever the two threads' timing.
TEST(SampleRing, TwoThreadsPassEverySampleInOrder) {
  SampleRing ring(256);
  const int TOTAL = 200000;
  std::thread putter([&] {
    int16_t block[37];
    int next = 0;
    while (next < TOTAL) {
      int n = std::min(37, TOTAL - next);
      for (int i = 0; i < n; ++i) block[i] = static_cast<int16_t>(next + i);
      if (ring.put(block, n)) next += n;
    }
  });
  int expected = 0;
  bool inOrder = true;
  int16_t out[64];
  while (expected < TOTAL) {
    size_t n = ring.take(out, 64);
    for (size_t i = 0; i < n; ++i) inOrder &= out[i] == static_cast<int16_t>(expected++);
  }
  putter.join();
  EXPECT_TRUE(inOrder);
}

struct wavFile {
  unsigned rate = 0, channels = 0, bits = 0;
  std::vector<int16_t> samples;
};

// Reads a PCM WAV file as a reader does, checking that its sizes agree with
// the file's length.
wavFile readWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto little = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | d.at(at + i);
    return v;
  };
  wavFile w;
  EXPECT_GE(d.size(), 44u);
  if (d.size() < 44) return w;
  EXPECT_EQ(std::string(d.begin(), d.begin() + 4), "RIFF");
  EXPECT_EQ(little(4, 4), d.size() - 8) << "RIFF size";
  EXPECT_EQ(std::string(d.begin() + 8, d.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(little(20, 2), 1u) << "PCM";
  w.channels = little(22, 2);
  w.rate = little(24, 4);
  EXPECT_EQ(little(28, 4), w.rate * 4) << "byte rate";
  EXPECT_EQ(little(32, 2), 4u) << "block align";
  w.bits = little(34, 2);
  EXPECT_EQ(std::string(d.begin() + 36, d.begin() + 40), "data");
  EXPECT_EQ(little(40, 4), d.size() - 44) << "data size";
  for (size_t at = 44; at + 1 < d.size(); at += 2) w.samples.push_back(static_cast<int16_t>(little(at, 2)));
  return w;
}

// The size of the file and the data size its header gives, as bytes: equal
// to 44 + `bytes` and `bytes` once that much is on the disk.
bool holdsDataBytes(const std::string& path, size_t bytes) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || static_cast<size_t>(status.st_size) != 44 + bytes) return false;
  std::ifstream in(path, std::ios::binary);
  uint8_t size[4];
  in.seekg(40);
  in.read(reinterpret_cast<char*>(size), 4);
  return in && (size[0] | size[1] << 8 | size[2] << 16 | static_cast<uint32_t>(size[3]) << 24) == bytes;
}

// For as long as it lives, no file of the process grows beyond `bytes`: a
// write past it fails with EFBIG, as one to a full disk fails with ENOSPC.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &kept_);
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit = kept_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &kept_);
    signal(SIGXFSZ, SIG_DFL);
  }

 private:
  rlimit kept_;
};

std::string tempPath(int& fd) {
  char path[] = "/tmp/recorderTest-XXXXXX";
  fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  return path;
}

TEST(WavRecorder, FileHoldsTheBlocksAndIsWholeWhileRecording) {
  int fd;
  std::string path = tempPath(fd);
  std::vector<int16_t> sent;
  {
    WavRecorder recorder(fd, path, 48000);
    // At once a valid, empty recording.
    wavFile empty = readWav(path);
    EXPECT_EQ(empty.rate, 48000u);
    EXPECT_EQ(empty.channels, 2u);
    EXPECT_EQ(empty.bits, 16u);
    EXPECT_TRUE(empty.samples.empty());

    std::vector<int16_t> block(128);
    for (int b = 0; b < 50; ++b) {
      for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<int16_t>(b * 1000 - static_cast<int>(i) * 7);
      recorder.add(block.data(), block.size() / 2);
      sent.insert(sent.end(), block.begin(), block.end());
    }
    ASSERT_TRUE(eventually(std::chrono::milliseconds(5000), [&] {
      return holdsDataBytes(path, sent.size() * sizeof(int16_t));
    })) << "the blocks never reached the file";
    EXPECT_EQ(readWav(path).samples, sent) << "while recording";
    recorder.add(block.data(), 10);
    sent.insert(sent.end(), block.begin(), block.begin() + 20);
  }
  EXPECT_EQ(readWav(path).samples, sent) << "after the end";
  unlink(path.c_str());
}

// A device with no room at all: the header of the empty recording fails.
TEST(WavRecorder, WriteErrorEndsTheRecordingWithOneLine) {
  int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  testing::internal::CaptureStderr();
  {
    WavRecorder recorder(fd, "/dev/full", 44100);
    int16_t block[64] = {1};
    recorder.add(block, 32);
    EXPECT_TRUE(eventually(std::chrono::milliseconds(5000), [&] { return !recorder.recording(); }));
    recorder.add(block, 32);  // taken and dropped
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "batterlark: recording /dev/full stopped: No space left on device\n");
}

// The disk fills in the middle of the take, in the middle of a write: the
// recording ends with one line, and the file is a whole recording of what
// came before.
TEST(WavRecorder, DiskFullMidTakeLeavesTheFileWhole) {
  int fd;
  std::string path = tempPath(fd);
  const size_t firstBytes = 1024;
  std::vector<int16_t> first(firstBytes / sizeof(int16_t));
  std::iota(first.begin(), first.end(), 1);
  std::vector<int16_t> second(first.size(), 7);
  testing::internal::CaptureStderr();
  {
    FileSizeLimit limit(44 + firstBytes + 100);
    WavRecorder recorder(fd, path, 44100);
    recorder.add(first.data(), first.size() / 2);
    ASSERT_TRUE(eventually(std::chrono::milliseconds(5000), [&] { return holdsDataBytes(path, firstBytes); }))
        << "the first blocks never reached the file";
    EXPECT_TRUE(recorder.recording());
    recorder.add(second.data(), second.size() / 2);
    EXPECT_TRUE(eventually(std::chrono::milliseconds(5000), [&] { return !recorder.recording(); }))
        << "a write past the end of the room went unnoticed";
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "batterlark: recording " + path + " stopped: " + std::strerror(EFBIG) + "\n");
  EXPECT_EQ(readWav(path).samples, first);
  unlink(path.c_str());
}

TEST(WavRecorder, ASoundFasterThanTheDiskEndsTheRecordingWhole) {
  int fd;
  std::string path = tempPath(fd);
  testing::internal::CaptureStderr();
  size_t kept;
  {
    // A rate of 1 frame a second keeps a ring of 8 samples: the second
    // block finds no room.
    WavRecorder recorder(fd, path, 1);
    int16_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    recorder.add(block, 4);
    recorder.add(block, 4);
    recorder.add(block, 1);
    EXPECT_TRUE(eventually(std::chrono::milliseconds(5000), [&] { return !recorder.recording(); }));
    kept = readWav(path).samples.size();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "batterlark: recording " + path + " stopped: the disk did not keep up with the sound\n");
  // What came before the gap is kept, and nothing after it.
  EXPECT_EQ(readWav(path).samples, (std::vector<int16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(kept, 8u);
  unlink(path.c_str());
}

}  // namespace
