#include "alsaStreamDriver.h"

#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "alsaSink.h"
#include "chunkedMixer.h"
#include "clockSink.h"
#include "driverMessages.h"
#include "mixerDriver.h"
#include "realtime.h"
#include "scheduledVoices.h"
#include "soundDiagnostics.h"
#include "startSchedule.h"
#include "streamEngine.h"

namespace {

// Without a sound_freq setting, the bank's own rate on every device. Not
// PipeWire's usual 48 kHz there either: its plugin then asks the graph for a
// 64-frame cycle instead of 32 from the same periods, which cost more (0.6 ms
// from key to sound, and twice the cycle) than the resampling saves.
const unsigned DEFAULT_RATE = 44100;
const int DEFAULT_PERIODS = 2;
// A mixing thread at plain priority is woken late only on a busy machine
// (on one with three busy workers per core, up to 143 ms late, p99.9 32 ms:
// a queue of 139 ms played 60 s there without an underrun). The queue
// starts as short as at real-time priority and grows where the machine
// makes it run dry; the longer period cuts the thread's wake-ups.
const int PLAIN_PERIOD = 256;
const int DEFAULT_PRIORITY = 10;
const int DEFAULT_PAUSE_AFTER_MS = 1000;
// The longest block the library's mixer mixes, whatever the device's period
// (a shorter period is the block): the mixer changes a voice's volume once
// per block and starts a voice with one, so a fade (a choke's 5 ms) keeps
// its steps and a timed start its place within 1.5 ms at 44.1 kHz, with a
// period of 256 frames as with one of 64.
const unsigned long MIX_BLOCK = 64;
// The period where there is no device: the block, so that a recording
// holds each hit within 1.5 ms of its time.
const unsigned long CLOCK_PERIOD = MIX_BLOCK;
const int64_t NS_PER_S = 1000000000;
const int MIN_PERIOD = 16;
const int MAX_PERIOD = 8192;
const int MIN_PERIODS = 2;
const int MAX_PERIODS = 32;

// The one installed stream. The library installs at most one digital driver
// at a time, so a single instance serves.
struct Stream {
  // Null for the stream that plays on no device (mixed by the clock).
  std::unique_ptr<AlsaSink> sink;
  std::unique_ptr<StreamEngine> engine;
  // The table installed: the one on a device, or the one on none.
  DIGI_DRIVER* installed = nullptr;
  int priority = 0;
  pthread_t thread = {};
  bool threadStarted = false;
  // The thread asks for its scheduling first, then waits for the device to
  // be opened with a queue to suit it: told to run, or to end.
  std::mutex startLock;
  std::condition_variable startChanged;
  bool scheduled = false;
  Scheduling scheduling;
  enum { WAITING, RUN, END } start = WAITING;
  // Wakes the thread from a wait when a voice starts or the driver stops.
  std::mutex wakeLock;
  std::condition_variable wake;
  bool woken = false;
  // "Sound device 'NAME' ", read from the settings at install: the mixing
  // thread reads no settings.
  std::string reportPrefix;
  // The device's periods cut into the mixer's blocks, and the starts held
  // back for their moment in them. runStartNs is the moment the period
  // being mixed stands for, read by the mixing thread only.
  ChunkedMixer mixer;
  StartSchedule starts;
  int64_t runStartNs = 0;
};

Stream stream;
char description[256] = "";

int soundSetting(const char* name, int fallback) { return get_config_int("sound", name, fallback); }

const char* deviceName() { return get_config_string("sound", "alsa_device", "default"); }

// The format asked for, from the settings, each held to a range the mixer
// and the thread can work with. Without settings of their own, period and
// queue suit the thread's scheduling: short at real-time priority, long
// enough to play on through a busy machine at plain priority.
StreamFormat requestedFormat(SchedulingMode mode) {
  const bool plain = mode == SCHEDULING_PLAIN;
  StreamFormat format;
  format.rate = _sound_freq > 0 ? _sound_freq : DEFAULT_RATE;
  // At real-time priority and without a setting, the period is the sink's
  // choice (0): it depends on the kind of device.
  const int period = soundSetting("alsa_stream_period", plain ? PLAIN_PERIOD : 0);
  format.period = period == 0 ? 0 : std::clamp(period, MIN_PERIOD, MAX_PERIOD);
  format.periods = std::clamp(soundSetting("alsa_stream_periods", DEFAULT_PERIODS), MIN_PERIODS, MAX_PERIODS);
  return format;
}

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The engine's waits end early when a voice starts, so that a paused stream
// plays it at once, when the driver stops, and in a pause when a start held
// back falls due. Only in a pause: playing, the device's pace brings the
// block of the start, and a wait cut short for it would only spin until then.
void waitUntil(int64_t deadline) {
  int64_t due = 0;
  if (stream.engine->mode() != StreamEngine::PLAYING && stream.starts.soonestDue(due))
    deadline = std::min(deadline, due);
  const std::chrono::steady_clock::time_point until{std::chrono::nanoseconds(deadline)};
  std::unique_lock<std::mutex> lock(stream.wakeLock);
  stream.wake.wait_until(lock, until, [] { return stream.woken || stream.engine->stopRequested(); });
  stream.woken = false;
}

// One block of the mixer: the starts due in it, then its mix, under one hold
// of the lock, so that a start the main thread takes back is either made or
// never made (mixerLock.h).
void mixOneBlock(int16_t* block, size_t offset) {
  const MixerLock lock;
  const size_t frames = stream.mixer.blockFrames();
  stream.starts.startForBlock(stream.runStartNs, offset, frames, stream.engine->format().rate,
                              _mixer_start_voice, _mixer_stop_voice);
  mixAndTap(block, frames);
}

// A period is mixed once the device has room for it, and stands for the
// period of time just gone by: a start due in that time goes into the block
// that lies as far into the period, so that starts given their moment ahead
// (auto-play beats) keep their spacing to the block whatever the period,
// each sounding a period and the queue after its moment.
void mixSomeSamples(int16_t* block, unsigned long frames) {
  stream.runStartNs = nowNs() - static_cast<int64_t>(frames) * NS_PER_S / stream.engine->format().rate;
  stream.mixer.renderInterleaved(block, frames, mixOneBlock);
}

// A pause's silence up to its first sound goes to the recording tap only.
void tapSilence(unsigned long frames) {
  static const int16_t SILENCE[2 * 256] = {};
  while (frames > 0) {
    const unsigned long now = std::min<unsigned long>(frames, 256);
    tapMixedBlock(SILENCE, now);
    frames -= now;
  }
}

// On the mixing thread: the main thread prints the line.
void reportDevice(const std::string& line) { driverMessages().post(stream.reportPrefix + line); }

void* mixThread(void*) {
  // Asked from the thread itself: RealtimeKit grants a thread by its id.
  Scheduling scheduling = makeThisThreadRealtime(stream.priority);
  std::unique_lock<std::mutex> lock(stream.startLock);
  stream.scheduling = scheduling;
  stream.scheduled = true;
  stream.startChanged.notify_all();
  stream.startChanged.wait(lock, [] { return stream.start != Stream::WAITING; });
  const bool run = stream.start == Stream::RUN;
  lock.unlock();
  if (run) stream.engine->run();
  return nullptr;
}

void tellThread(decltype(Stream::start) what) {
  {
    std::lock_guard<std::mutex> lock(stream.startLock);
    stream.start = what;
  }
  stream.startChanged.notify_all();
}

// The start, held back when it has a moment of its own, and a wake-up for
// the thread in case it is paused.
void streamStartVoice(int voice) {
  startScheduledVoice(stream.starts, voice);
  {
    std::lock_guard<std::mutex> lock(stream.wakeLock);
    stream.woken = true;
  }
  stream.wake.notify_one();
}

// A device that does not open is noted in a few words, for the line that
// says no device was found, and for the start that asked for this driver.
int streamDetect(int input) {
  if (input) return FALSE;
  StreamFormat format = requestedFormat(SCHEDULING_REALTIME);
  AlsaSink probe(deviceName());
  alsaDiagnosticsHeard heard;
  const int result = probe.open(format);
  if (result >= 0) return TRUE;
  return deviceNotFound(std::string("ALSA ") + deviceName() + ": " + alsaOpenFailure(result, heard.text()));
}

// The stream on no device is there whenever detection gets to it.
int clockDetect(int input) { return input ? FALSE : TRUE; }

int streamInit(int input, int voices);
int clockInit(int input, int voices);
void streamExit(int input);

int streamBufferSize() { return static_cast<int>(stream.mixer.blockFrames()); }

void streamStopVoice(int voice) { stopScheduledVoice(stream.starts, voice); }

void streamReleaseVoice(int voice) { releaseScheduledVoice(stream.starts, voice); }

void streamInitVoice(int voice, AL_CONST SAMPLE* sample) { initScheduledVoice(stream.starts, voice, sample); }

int streamVoicePosition(int voice) { return scheduledVoicePosition(stream.starts, voice); }

DIGI_DRIVER alsaStreamDriver = mixerDriverTable({
    .id = DIGI_ALSA_STREAM,
    .asciiName = "ALSA stream",
    .detect = streamDetect,
    .init = streamInit,
    .exit = streamExit,
    .bufferSize = streamBufferSize,
    .startVoice = streamStartVoice,
    .initVoice = streamInitVoice,
    .releaseVoice = streamReleaseVoice,
    .stopVoice = streamStopVoice,
    .getPosition = streamVoicePosition,
});

// Where no device answers, the same stream on a device that is not there:
// the mix goes on by the clock, so that voices keep their time and a
// recording of the mix holds what was played. Detection comes to it last.
DIGI_DRIVER clockStreamDriver = mixerDriverTable({
    .id = DIGI_CLOCK_STREAM,
    .asciiName = "No sound device (mixed by the clock)",
    .detect = clockDetect,
    .init = clockInit,
    .exit = streamExit,
    .bufferSize = streamBufferSize,
    .startVoice = streamStartVoice,
    .initVoice = streamInitVoice,
    .releaseVoice = streamReleaseVoice,
    .stopVoice = streamStopVoice,
    .getPosition = streamVoicePosition,
});

// Undoes a start-up that got as far as the thread.
void endThread() {
  tellThread(Stream::END);
  pthread_join(stream.thread, nullptr);
  stream.threadStarted = false;
}

int failInit(const char* message) {
  ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text(message));
  if (stream.threadStarted) endThread();
  stream.engine.reset();
  stream.sink.reset();
  return -1;
}

// Whether the mixer plays any voice: one that finished or was stopped has no
// position. Read on the mixing thread, under the lock the main loop holds to
// start voices (mixerLock.h); a voice started after the look wakes the
// thread once it is set playing.
bool anyVoicePlaying() {
  const MixerLock lock;
  for (int voice = 0; voice < stream.installed->voices; ++voice) {
    if (scheduledVoicePosition(stream.starts, voice) >= 0) return true;
  }
  return false;
}

// The driver's description, and on a device at plain priority the line
// that says why keys sound later than they could.
void describeStream(DIGI_DRIVER& driver, bool onDevice) {
  const StreamFormat& format = stream.engine->format();
  const double queueMs = 1000.0 * format.period * format.periods / format.rate;
  driver.desc = description;
  // With no device to run dry, a late mixing thread costs nothing heard.
  if (!onDevice) {
    uszprintf(description, sizeof(description), "No sound device: mixed by the clock at %u Hz, %s", format.rate,
              describeScheduling(stream.scheduling).c_str());
    return;
  }
  if (stream.scheduling.mode == SCHEDULING_PLAIN) {
    fprintf(stderr,
            "Sound runs at plain priority, its queue %.1f ms (%u x %lu frames) at first: %s\n",
            queueMs, format.periods, format.period, stream.scheduling.why.c_str());
  }
  uszprintf(description, sizeof(description), "ALSA stream, device '%s': %u Hz, %lu frames x %u periods (%.1f ms), %s",
            deviceName(), format.rate, format.period, format.periods, queueMs,
            describeScheduling(stream.scheduling).c_str());
}

int initStream(DIGI_DRIVER& driver, bool onDevice, int input, int voices) {
  if (input) {
    ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("Input is not supported"));
    return -1;
  }
  stream.installed = &driver;
  stream.priority = alsaStreamPrioritySetting();
  stream.reportPrefix = std::string("Sound device '") + deviceName() + "' ";
  stream.scheduled = false;
  stream.start = Stream::WAITING;
  stream.woken = false;
  if (pthread_create(&stream.thread, nullptr, mixThread, nullptr) != 0) {
    return failInit("Can not start the mixing thread");
  }
  stream.threadStarted = true;
  // Named so that tools such as top and the latency bench can tell it apart.
  pthread_setname_np(stream.thread, "alsa-stream");
  {
    std::unique_lock<std::mutex> lock(stream.startLock);
    stream.startChanged.wait(lock, [] { return stream.scheduled; });
  }

  StreamSettings settings;
  settings.format = requestedFormat(stream.scheduling.mode);
  settings.pauseAfterMs = soundSetting("alsa_stream_pause_after", DEFAULT_PAUSE_AFTER_MS);
  settings.report = reportDevice;
  settings.silenceSkipped = tapSilence;
  settings.voicesSound = anyVoicePlaying;
  if (onDevice) stream.sink = std::make_unique<AlsaSink>(deviceName());
  StreamSink sink = onDevice ? stream.sink->calls() : clockOnlySink(CLOCK_PERIOD);
  stream.engine = std::make_unique<StreamEngine>(sink, StreamClock{.now = nowNs, .waitUntil = waitUntil},
                                                 mixSomeSamples, settings);
  if (!stream.engine->open()) return failInit("Can not open card/pcm device");

  const StreamFormat& format = stream.engine->format();
  driver.voices = voices;
  stream.mixer.reset(std::min(format.period, MIX_BLOCK));
  stream.starts.clear();
  if (_mixer_init(static_cast<int>(stream.mixer.blockFrames()) * 2, static_cast<int>(format.rate), TRUE, TRUE,
                  &driver.voices) != 0) {
    stream.engine->finish();
    return failInit("Can not init software mixer");
  }
  tellThread(Stream::RUN);
  setMixedBlockRate(format.rate);
  setStartsCanWait(true);
  describeStream(driver, onDevice);
  return 0;
}

int streamInit(int input, int voices) { return initStream(alsaStreamDriver, true, input, voices); }

int clockInit(int input, int voices) { return initStream(clockStreamDriver, false, input, voices); }

void streamExit(int input) {
  if (input) return;
  setMixedBlockRate(0);
  setStartsCanWait(false);
  // The thread mixes until it sees the request, so it is joined before the
  // mixer it calls goes away; no wait of the thread lasts longer than a few
  // milliseconds, whatever the device does.
  {
    std::lock_guard<std::mutex> lock(stream.wakeLock);
    stream.engine->requestStop();
  }
  stream.wake.notify_one();
  if (stream.threadStarted) endThread();
  stream.starts.clear();
  _mixer_exit();
  stream.engine.reset();
  stream.sink.reset();
  // What the thread reported last is not lost with the main loop gone.
  driverMessages().drainTo(stderr);
}

}  // namespace

int alsaStreamPrioritySetting() { return soundSetting("alsa_stream_priority", DEFAULT_PRIORITY); }

void registerAlsaStreamDriver() {
  registerDriverFirst(alsaStreamDriver);
  registerDriverLast(clockStreamDriver);
}
