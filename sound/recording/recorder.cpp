#include "recorder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "takeFile.h"

namespace {

const size_t HEADER_BYTES = 44;
const int CHANNELS = 2;
const int FRAME_BYTES = 4;
// A WAV file counts its size in 32 bits.
const uint64_t MAX_DATA_BYTES = 0xffffffffu - (HEADER_BYTES - 8);

void putLittle(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool bigEndian() {
  const uint16_t one = 1;
  uint8_t first;
  std::memcpy(&first, &one, 1);
  return first == 0;
}

}  // namespace

SampleRing::SampleRing(size_t capacity) {
  size_t size = 1;
  while (size < capacity) size <<= 1;
  ring.resize(size);
  mask = size - 1;
}

bool SampleRing::put(const int16_t* samples, size_t count) {
  size_t w = written.load(std::memory_order_relaxed);
  size_t r = read.load(std::memory_order_acquire);
  if (ring.size() - (w - r) < count) return false;
  for (size_t i = 0; i < count; ++i) ring[(w + i) & mask] = samples[i];
  written.store(w + count, std::memory_order_release);
  return true;
}

size_t SampleRing::take(int16_t* into, size_t max) {
  size_t r = read.load(std::memory_order_relaxed);
  size_t w = written.load(std::memory_order_acquire);
  size_t count = std::min(max, w - r);
  for (size_t i = 0; i < count; ++i) into[i] = ring[(r + i) & mask];
  read.store(r + count, std::memory_order_release);
  return count;
}

std::vector<uint8_t> wavHeader(unsigned rate, uint32_t dataBytes) {
  std::vector<uint8_t> h = {'R', 'I', 'F', 'F'};
  putLittle(h, static_cast<uint32_t>(HEADER_BYTES - 8 + dataBytes), 4);
  h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  putLittle(h, 16, 4);
  putLittle(h, 1, 2);  // PCM
  putLittle(h, CHANNELS, 2);
  putLittle(h, rate, 4);
  putLittle(h, rate * FRAME_BYTES, 4);
  putLittle(h, FRAME_BYTES, 2);
  putLittle(h, 16, 2);
  h.insert(h.end(), {'d', 'a', 't', 'a'});
  putLittle(h, dataBytes, 4);
  return h;
}

bool writeEmptyRecording(int fd, unsigned rate) {
  std::vector<uint8_t> header = wavHeader(rate, 0);
  return writeAt(fd, header.data(), header.size(), 0);
}

WavRecorder::WavRecorder(int fd, std::string path, unsigned rate)
    : fd(fd), path(std::move(path)), rate(rate), ring(static_cast<size_t>(rate) * CHANNELS * RING_SECONDS) {
  if (!writeEmptyRecording(fd, rate)) fail(std::strerror(errno));
  writer = std::thread(&WavRecorder::run, this);
}

WavRecorder::~WavRecorder() { finish(); }

void WavRecorder::add(const int16_t* samples, size_t frames) {
  // After an overflow nothing more goes in: the file must not go on past a gap.
  if (failed || overflowed || stopping.load(std::memory_order_relaxed)) return;
  if (!ring.put(samples, frames * CHANNELS)) overflowed = true;
}

void WavRecorder::finish() {
  if (finished) return;
  finished = true;
  {
    std::lock_guard<std::mutex> guard(wakeLock);
    stopping = true;
  }
  wake.notify_one();
  writer.join();
  // Errors of writes the system held back can come only now.
  if (close(fd) != 0 && !failed) fail(std::string("closing it failed: ") + std::strerror(errno));
}

void WavRecorder::fail(const std::string& why) {
  if (failed.exchange(true)) return;
  std::fprintf(stderr, "batterlark: recording %s stopped: %s\n", path.c_str(), why.c_str());
}

// The ring is emptied every pass: a pass lasts HEADER_MS at most, far less
// than the RING_SECONDS it holds, unless the disk stalls.
void WavRecorder::run() {
  std::vector<int16_t> chunk(ring.capacity());
  bool last = false;
  while (!last && !failed) {
    {
      std::unique_lock<std::mutex> guard(wakeLock);
      wake.wait_for(guard, std::chrono::milliseconds(HEADER_MS), [this] { return stopping.load(); });
      last = stopping;
    }
    // Whatever came before the overflow is whole and goes out first.
    bool lost = overflowed;
    if (!writeOut(chunk)) {
      const int error = errno;
      keepWhole();
      fail(std::strerror(error));
    } else if (lost) {
      fail("the disk did not keep up with the sound");
    }
  }
}

bool WavRecorder::writeOut(std::vector<int16_t>& chunk) {
  size_t samples = ring.take(chunk.data(), chunk.size());
  uint64_t bytes = samples * sizeof(int16_t);
  // What does not fit in the file's 32-bit sizes ends the recording.
  bool full = dataBytes + bytes > MAX_DATA_BYTES;
  if (full) bytes = (MAX_DATA_BYTES - dataBytes) / FRAME_BYTES * FRAME_BYTES;
  if (bigEndian()) {
    for (size_t i = 0; i < samples; ++i) chunk[i] = static_cast<int16_t>(__builtin_bswap16(chunk[i]));
  }
  if (bytes > 0 && !writeAt(fd, chunk.data(), bytes, static_cast<long long>(HEADER_BYTES + dataBytes)))
    return false;
  dataBytes += bytes;
  std::vector<uint8_t> header = wavHeader(rate, static_cast<uint32_t>(dataBytes));
  if (!writeAt(fd, header.data(), header.size(), 0)) return false;
  // On the disk, not only in the system's cache: a power cut keeps it too.
  if (fdatasync(fd) != 0 && errno != EINVAL) return false;
  if (full) errno = EFBIG;
  return !full;
}

// After a failed write: the file is cut back to what its header counts, so
// that it stays a whole recording of everything before the failure.
void WavRecorder::keepWhole() {
  if (ftruncate(fd, static_cast<off_t>(HEADER_BYTES + dataBytes)) != 0) return;
  std::vector<uint8_t> header = wavHeader(rate, static_cast<uint32_t>(dataBytes));
  writeAt(fd, header.data(), header.size(), 0);
}

TakeClock::TakeClock(int (*position)(int voice)) : position(position) {
  for (std::atomic<uint32_t>& ticket : watched) ticket.store(0, std::memory_order_relaxed);
}

void TakeClock::begin(unsigned rate) {
  frames.store(0, std::memory_order_relaxed);
  rate_.store(rate, std::memory_order_release);
}

void TakeClock::settle(uint32_t ticket, int64_t frame) {
  Result& r = results[ticket % RESULTS];
  r.frame.store(frame, std::memory_order_relaxed);
  r.ticket.store(ticket, std::memory_order_release);
}

void TakeClock::watch(int voice, uint32_t ticket) {
  if (voice < 0 || voice >= VOICES || ticket == 0) return;
  const uint32_t before = watched[voice].exchange(ticket, std::memory_order_acq_rel);
  if (before != 0) settle(before, -1);
}

// A voice started before this block was mixed has moved on in its sample:
// its first frame is the block's first. One still at 0 waits for a later
// block (a start held back for its moment); one that no longer plays was
// stopped or taken before it was heard.
void TakeClock::blockMixed(unsigned long count) {
  const int64_t first = frames.load(std::memory_order_relaxed);
  for (int voice = 0; voice < VOICES; ++voice) {
    uint32_t ticket = watched[voice].load(std::memory_order_acquire);
    if (ticket == 0) continue;
    const int at = position(voice);
    if (at == 0) continue;
    // Settled only by whoever removes the ticket: the playing thread may
    // be watching the voice for its next hit at this moment.
    if (!watched[voice].compare_exchange_strong(ticket, 0, std::memory_order_acq_rel)) continue;
    settle(ticket, at > 0 ? first : -1);
  }
  frames.store(first + static_cast<int64_t>(count), std::memory_order_release);
}

int TakeClock::toMs(int64_t frame) const {
  const unsigned r = rate();
  return r ? static_cast<int>(std::min<int64_t>((frame * 1000 + r / 2) / r, INT32_MAX)) : 0;
}

TakeClock::HitState TakeClock::hitAt(uint32_t ticket, int& ms) const {
  const Result& r = results[ticket % RESULTS];
  if (r.ticket.load(std::memory_order_acquire) != ticket) return WAITING;
  const int64_t frame = r.frame.load(std::memory_order_relaxed);
  if (frame < 0) return SILENT;
  ms = toMs(frame);
  return SOUNDED;
}

int TakeClock::mixedMs() const { return toMs(frames.load(std::memory_order_acquire)); }
