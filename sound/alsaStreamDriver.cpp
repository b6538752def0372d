#include "alsaStreamDriver.h"

#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>
#include <alsa/asoundlib.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace {

const int CHANNELS = 2;
const unsigned DEFAULT_RATE = 44100;
const int DEFAULT_PERIOD = 64;
const int DEFAULT_PERIODS = 2;
const int DEFAULT_PRIORITY = 10;
const int DEFAULT_PAUSE_AFTER_MS = 1000;
const int MIN_PERIOD = 16;
const int MAX_PERIOD = 8192;
const int MIN_PERIODS = 2;
const int MAX_PERIODS = 32;
const int64_t NS_PER_S = 1000000000;

// What the device was opened with: the values asked for, replaced by those
// the device granted.
struct StreamFormat {
  unsigned rate;
  snd_pcm_uframes_t period;
  unsigned periods;
};

// The one installed stream. The library installs at most one digital driver
// at a time, so a single instance serves.
struct Stream {
  snd_pcm_t* pcm = nullptr;
  StreamFormat format = {};
  int priority = 0;
  int pauseAfterMs = 0;
  std::vector<int16_t> block;
  pthread_t thread = {};
  bool threadStarted = false;
  std::atomic<bool> stopping{false};
  // Wakes the paused thread when a voice starts or the driver stops.
  std::mutex wakeLock;
  std::condition_variable wake;
  bool voiceStarted = false;
};

Stream stream;
std::atomic<int> underruns{0};
char description[256] = "";

int soundSetting(const char* name, int fallback) { return get_config_int("sound", name, fallback); }

const char* deviceName() { return get_config_string("sound", "alsa_device", "default"); }

// The format asked for, from the settings, each held to a range the mixer
// and the thread can work with.
StreamFormat requestedFormat() {
  StreamFormat format;
  format.rate = _sound_freq > 0 ? _sound_freq : DEFAULT_RATE;
  format.period = std::clamp(soundSetting("alsa_stream_period", DEFAULT_PERIOD), MIN_PERIOD, MAX_PERIOD);
  format.periods = std::clamp(soundSetting("alsa_stream_periods", DEFAULT_PERIODS), MIN_PERIODS, MAX_PERIODS);
  return format;
}

int64_t nowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * NS_PER_S + t.tv_nsec;
}

void sleepUntilNs(int64_t deadline) {
  timespec t = {static_cast<time_t>(deadline / NS_PER_S), static_cast<long>(deadline % NS_PER_S)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

int64_t framesToNs(snd_pcm_uframes_t frames, unsigned rate) {
  return static_cast<int64_t>(frames) * NS_PER_S / rate;
}

// Sets up an opened device for 16-bit signed interleaved stereo at the
// requested rate, period and period count, and reads back what it granted.
// The device starts playing once its whole queue is full.
bool configureDevice(snd_pcm_t* pcm, StreamFormat& format) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_uframes_t buffer = 0;
  return snd_pcm_hw_params_any(pcm, hw) >= 0 &&
         snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
         snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16) >= 0 &&
         snd_pcm_hw_params_set_channels(pcm, hw, CHANNELS) >= 0 &&
         snd_pcm_hw_params_set_rate_near(pcm, hw, &format.rate, nullptr) >= 0 &&
         snd_pcm_hw_params_set_period_size_near(pcm, hw, &format.period, nullptr) >= 0 &&
         snd_pcm_hw_params_set_periods_near(pcm, hw, &format.periods, nullptr) >= 0 &&
         snd_pcm_hw_params(pcm, hw) >= 0 &&
         snd_pcm_hw_params_get_period_size(hw, &format.period, nullptr) >= 0 &&
         snd_pcm_hw_params_get_periods(hw, &format.periods, nullptr) >= 0 &&
         snd_pcm_hw_params_get_buffer_size(hw, &buffer) >= 0 && snd_pcm_sw_params_current(pcm, sw) >= 0 &&
         snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer) >= 0 &&
         snd_pcm_sw_params_set_avail_min(pcm, sw, format.period) >= 0 && snd_pcm_sw_params(pcm, sw) >= 0;
}

// Opens the configured device in blocking mode and sets it up, or gives null
// with allegro_error set. It is opened without blocking first, so that a
// device held by another program fails at once instead of hanging here.
snd_pcm_t* openDevice(StreamFormat& format) {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, deviceName(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
    ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("Can not open card/pcm device"));
    return nullptr;
  }
  if (snd_pcm_nonblock(pcm, 0) < 0 || !configureDevice(pcm, format)) {
    ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("Can not set up card/pcm device"));
    snd_pcm_close(pcm);
    return nullptr;
  }
  return pcm;
}

// Writes the mixed block, recovering from underruns. Returns false when the
// device failed in a way it could not recover from.
bool writeBlock() {
  const int16_t* data = stream.block.data();
  snd_pcm_uframes_t left = stream.format.period;
  while (left > 0) {
    snd_pcm_sframes_t written = snd_pcm_writei(stream.pcm, data, left);
    if (written >= 0) {
      data += written * CHANNELS;
      left -= written;
      continue;
    }
    if (written == -EPIPE) ++underruns;
    if (snd_pcm_recover(stream.pcm, static_cast<int>(written), 1) < 0) return false;
  }
  return true;
}

// Waits until the device has room for a whole block, recovering from
// underruns, or until the driver is told to stop. Returns false when the
// device failed in a way it could not recover from.
bool waitForRoom() {
  const int pollMs = 100;
  while (!stream.stopping) {
    snd_pcm_sframes_t room = snd_pcm_avail_update(stream.pcm);
    if (room >= static_cast<snd_pcm_sframes_t>(stream.format.period)) return true;
    int result = room < 0 ? static_cast<int>(room) : snd_pcm_wait(stream.pcm, pollMs);
    if (result >= 0) continue;
    if (result == -EPIPE) ++underruns;
    if (snd_pcm_recover(stream.pcm, result, 1) < 0) return false;
  }
  return true;
}

bool blockIsSilent() {
  return std::all_of(stream.block.begin(), stream.block.end(), [](int16_t value) { return value == 0; });
}

// Called while paused: wakes the thread when a voice starts or the driver
// stops, or after at most the given time.
void waitForWake(std::chrono::milliseconds longest) {
  std::unique_lock<std::mutex> lock(stream.wakeLock);
  stream.wake.wait_for(lock, longest, [] { return stream.voiceStarted || stream.stopping; });
  stream.voiceStarted = false;
}

// After a stretch of silence the device is stopped, so that an idle program
// costs next to nothing. The mixer still runs on the system clock, a few
// blocks every 10 ms, so that voices keep their place; the pause ends at the
// first mixed block that holds sound, which a starting voice brings at once.
// That block is left in the mixing buffer for the caller to write.
void pauseUntilSound(bool deviceFailed) {
  const int64_t blockNs = framesToNs(stream.format.period, stream.format.rate);
  if (!deviceFailed) snd_pcm_drop(stream.pcm);
  {
    std::lock_guard<std::mutex> lock(stream.wakeLock);
    stream.voiceStarted = false;
  }
  int64_t mixedUntil = nowNs();
  while (!stream.stopping) {
    do {
      _mix_some_samples(reinterpret_cast<uintptr_t>(stream.block.data()), 0, TRUE);
      mixedUntil += blockNs;
      if (!blockIsSilent()) break;
    } while (mixedUntil <= nowNs());
    if (!blockIsSilent()) break;
    waitForWake(std::chrono::milliseconds(10));
  }
  if (!deviceFailed) snd_pcm_prepare(stream.pcm);
}

// Mixes and writes one block after another until told to stop.
//
// Each block is mixed only once the device has room for it, and then written
// at once: a sample started just before is heard after the one block still
// queued ahead of it, not after a whole queue.
//
// A card sets the pace: its queue drains at the card's rate, and from the
// first time the loop has to wait for room, the loop leaves the pacing to
// it, so that the card's clock and the system's cannot drift apart. A device
// that always has room (ALSA's file plugin over null, or a device that
// failed) would let the loop race ahead; for such a device the loop keeps
// its own account of when the written sound would have played out in real
// time, and sleeps until that account leaves room for a block.
void* mixLoop(void*) {
  const int64_t blockNs = framesToNs(stream.format.period, stream.format.rate);
  const int64_t queueNs = blockNs * stream.format.periods;
  const int64_t pauseAfterBlocks =
      stream.pauseAfterMs > 0 ? stream.pauseAfterMs * NS_PER_S / 1000 / blockNs + 1 : 0;
  int64_t playedOut = nowNs();
  int64_t silentBlocks = 0;
  bool deviceFailed = false;
  bool devicePaces = false;
  while (!stream.stopping) {
    if (pauseAfterBlocks && silentBlocks >= pauseAfterBlocks) {
      pauseUntilSound(deviceFailed);
      playedOut = nowNs();
    } else {
      const int64_t before = nowNs();
      if (!deviceFailed) deviceFailed = !waitForRoom();
      const int64_t after = nowNs();
      if (deviceFailed) {
        devicePaces = false;
      } else if (after - before >= blockNs / 4) {
        devicePaces = true;
      }
      if (!devicePaces) {
        const int64_t room = playedOut - (queueNs - blockNs);
        if (room > after) sleepUntilNs(room);
        playedOut = std::max(playedOut, nowNs()) + blockNs;
      }
      _mix_some_samples(reinterpret_cast<uintptr_t>(stream.block.data()), 0, TRUE);
    }
    silentBlocks = blockIsSilent() ? silentBlocks + 1 : 0;
    if (!deviceFailed) deviceFailed = !writeBlock();
  }
  return nullptr;
}

// The mixer's own start, and a wake-up for the thread in case it is paused.
void streamStartVoice(int voice) {
  _mixer_start_voice(voice);
  {
    std::lock_guard<std::mutex> lock(stream.wakeLock);
    stream.voiceStarted = true;
  }
  stream.wake.notify_one();
}

// Asks for real-time scheduling of the mixing thread; where the system
// refuses it, the thread keeps its plain priority and works the same.
void raisePriority(pthread_t thread, int priority) {
  if (priority <= 0) return;
  sched_param param = {};
  param.sched_priority =
      std::clamp(priority, sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO));
  pthread_setschedparam(thread, SCHED_FIFO, &param);
}

void closeStream() {
  if (stream.pcm) snd_pcm_close(stream.pcm);
  stream.pcm = nullptr;
  stream.block.clear();
  stream.block.shrink_to_fit();
}

int streamDetect(int input) {
  if (input) return FALSE;
  StreamFormat format = requestedFormat();
  snd_pcm_t* pcm = openDevice(format);
  if (!pcm) return FALSE;
  snd_pcm_close(pcm);
  return TRUE;
}

int streamInit(int input, int voices);
void streamExit(int input);

int streamBufferSize() { return static_cast<int>(stream.format.period); }

DIGI_DRIVER alsaStreamDriver = {
    DIGI_ALSA_STREAM,
    empty_string,
    empty_string,
    "ALSA stream",
    0,
    0,
    MIXER_MAX_SFX,
    MIXER_DEF_SFX,

    streamDetect,
    streamInit,
    streamExit,
    nullptr,
    nullptr,

    nullptr,
    nullptr,
    streamBufferSize,
    _mixer_init_voice,
    _mixer_release_voice,
    streamStartVoice,
    _mixer_stop_voice,
    _mixer_loop_voice,

    _mixer_get_position,
    _mixer_set_position,

    _mixer_get_volume,
    _mixer_set_volume,
    _mixer_ramp_volume,
    _mixer_stop_volume_ramp,

    _mixer_get_frequency,
    _mixer_set_frequency,
    _mixer_sweep_frequency,
    _mixer_stop_frequency_sweep,

    _mixer_get_pan,
    _mixer_set_pan,
    _mixer_sweep_pan,
    _mixer_stop_pan_sweep,

    _mixer_set_echo,
    _mixer_set_tremolo,
    _mixer_set_vibrato,

    0,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int streamInit(int input, int voices) {
  if (input) {
    ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("Input is not supported"));
    return -1;
  }
  stream.format = requestedFormat();
  stream.priority = soundSetting("alsa_stream_priority", DEFAULT_PRIORITY);
  stream.pauseAfterMs = soundSetting("alsa_stream_pause_after", DEFAULT_PAUSE_AFTER_MS);
  stream.pcm = openDevice(stream.format);
  if (!stream.pcm) return -1;
  stream.block.assign(stream.format.period * CHANNELS, 0);

  alsaStreamDriver.voices = voices;
  if (_mixer_init(static_cast<int>(stream.format.period) * CHANNELS, static_cast<int>(stream.format.rate),
                  TRUE, TRUE, &alsaStreamDriver.voices) != 0) {
    ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("Can not init software mixer"));
    closeStream();
    return -1;
  }

  underruns = 0;
  stream.stopping = false;
  if (pthread_create(&stream.thread, nullptr, mixLoop, nullptr) != 0) {
    ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("Can not start the mixing thread"));
    _mixer_exit();
    closeStream();
    return -1;
  }
  stream.threadStarted = true;
  // Named so that tools such as top and the latency bench can tell it apart.
  pthread_setname_np(stream.thread, "alsa-stream");
  raisePriority(stream.thread, stream.priority);

  uszprintf(description, sizeof(description), "ALSA stream, device '%s': %u Hz, %lu frames x %u periods",
            deviceName(), stream.format.rate, static_cast<unsigned long>(stream.format.period),
            stream.format.periods);
  alsaStreamDriver.desc = description;
  return 0;
}

void streamExit(int input) {
  if (input) return;
  // The thread mixes until it sees the flag, so it is joined before the mixer
  // it calls goes away.
  {
    std::lock_guard<std::mutex> lock(stream.wakeLock);
    stream.stopping = true;
  }
  stream.wake.notify_one();
  if (stream.threadStarted) pthread_join(stream.thread, nullptr);
  stream.threadStarted = false;
  _mixer_exit();
  if (stream.pcm) snd_pcm_drop(stream.pcm);
  closeStream();
}

bool isRegistered() {
  for (const _DRIVER_INFO* entry = _unix_digi_driver_list; entry->driver; ++entry) {
    if (entry->id == DIGI_ALSA_STREAM) return true;
  }
  return false;
}

}  // namespace

void registerAlsaStreamDriver() {
  // The list exists only between the start-up and the shut-down of a Unix
  // system driver; the library rebuilds it on every allegro_init.
  if (!system_driver || !_unix_digi_driver_list || isRegistered()) return;
  _unix_register_digi_driver(DIGI_ALSA_STREAM, &alsaStreamDriver, TRUE, TRUE);
}

int alsaStreamUnderruns() { return underruns; }
