#ifndef BATTERLARK_SOUND_RECORDER_H
#define BATTERLARK_SOUND_RECORDER_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A ring of 16-bit samples between one thread that produces and one that consumes.
// Neither ever waits on the other: each moves its own index, and reads the
// other's with acquire order, so a sample is whole before it can be taken.
class SampleRing {
 public:
  explicit SampleRing(size_t capacity);  // rounded up to a power of two
  // Puts all count samples, or none when there is no room for all of them.
  bool put(const int16_t* samples, size_t count);
  // Takes up to max samples; gives how many were taken.
  size_t take(int16_t* into, size_t max);
  size_t capacity() const { return ring.size(); }

 private:
  std::vector<int16_t> ring;
  size_t mask;
  std::atomic<size_t> written{0};  // moved only by the putting thread
  std::atomic<size_t> read{0};     // moved only by the taking thread
};

// The 44-byte header of a 16-bit stereo PCM WAV file holding dataBytes of
// samples.
std::vector<uint8_t> wavHeader(unsigned rate, uint32_t dataBytes);

// Writes the header of an empty recording at the start of fd: false (errno
// set) when that fails.
bool writeEmptyRecording(int fd, unsigned rate);

// Records the sound as mixed into a 16-bit stereo WAV file. The mixing
// thread hands over each block with add(), which only copies it into a ring;
// a thread of the recorder's own writes the ring out and rewrites the header
// at least every HEADER_MS, so that a killed program leaves a WAV file
// missing at most that last stretch. A write that fails, a full disk among
// them, or a disk too slow for the ring, ends the recording with one line on
// stderr, the file whole up to the failure; the sound goes on as before. A
// close that fails is reported too.
class WavRecorder {
 public:
  static constexpr int HEADER_MS = 500;
  static constexpr int RING_SECONDS = 4;

  // Takes over fd, an empty file open for writing, and writes the header of
  // an empty recording at once.
  WavRecorder(int fd, std::string path, unsigned rate);
  ~WavRecorder();  // calls finish()
  WavRecorder(const WavRecorder&) = delete;
  WavRecorder& operator=(const WavRecorder&) = delete;

  // On the mixing thread: frames of interleaved stereo samples. Never waits.
  void add(const int16_t* samples, size_t frames);
  // Writes what is left, the final header, and closes the file. Blocks
  // added after it are dropped.
  void finish();
  // False once the recording has ended on an error.
  bool recording() const { return !failed; }

 private:
  void run();
  bool writeOut(std::vector<int16_t>& chunk);
  void fail(const std::string& why);
  void keepWhole();

  int fd;
  std::string path;
  unsigned rate;
  SampleRing ring;
  uint64_t dataBytes = 0;
  std::atomic<bool> failed{false};
  std::atomic<bool> overflowed{false};
  std::atomic<bool> stopping{false};
  std::mutex wakeLock;
  std::condition_variable wake;
  std::thread writer;
  bool finished = false;
};

// The time line a run's takes share: frames of the mix since the takes
// began. Frame 0 of the WAV take is its frame 0, and a hit is at the frame
// from which its voice was first mixed, so that a MIDI note falls where its
// sound is in the recording, whatever the driver's queue and however long
// the start-up took. The mixing thread counts the frames as it hands each
// block on; the playing thread says which voice a hit plays on, and the
// mixing thread notes the block in which that voice is first heard. No lock.
class TakeClock {
 public:
  // One per virtual voice of the library.
  static const int VOICES = 256;
  // Hits whose time is kept until it is read: far more than can wait at once.
  static const uint32_t RESULTS = 4096;
  enum HitState { WAITING, SOUNDED, SILENT };

  // position: the library's voice_get_position, or a stand-in in a test: a
  // voice's place in its sample, 0 before it is first mixed, -1 once it no
  // longer plays.
  explicit TakeClock(int (*position)(int voice));

  // Before the mixing thread hands on blocks: the mix's rate; the count
  // starts at 0.
  void begin(unsigned rate);
  unsigned rate() const { return rate_.load(std::memory_order_acquire); }

  // Playing thread, right after the voice was started for the hit. A ticket
  // is a hit's own number, not 0. A voice watched again before its earlier
  // hit was heard (the library took it for another sample) leaves that hit
  // silent.
  void watch(int voice, uint32_t ticket);

  // Mixing thread, once a block of frames is mixed and before the next.
  void blockMixed(unsigned long frames);

  // Any thread: whether the hit has sounded, and then when (ms of the take).
  HitState hitAt(uint32_t ticket, int& ms) const;

  // The ms of the take mixed so far.
  int mixedMs() const;

 private:
  void settle(uint32_t ticket, int64_t frame);
  int toMs(int64_t frame) const;

  int (*position)(int voice);
  std::atomic<unsigned> rate_{0};
  std::atomic<int64_t> frames{0};
  std::atomic<uint32_t> watched[VOICES];
  struct Result {
    std::atomic<uint32_t> ticket{0};
    std::atomic<int64_t> frame{0};  // -1: never heard
  };
  Result results[RESULTS];
};

#endif
