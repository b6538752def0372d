#include "alsaSink.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {

const unsigned CHANNELS = 2;
// Frames per period where the driver chooses: through a sound server's
// plugin the period becomes the server's cycle (its quantum), and 32 frames
// measured quickest through PipeWire; a card gets 64.
const snd_pcm_uframes_t SERVER_PERIOD = 32;
const snd_pcm_uframes_t CARD_PERIOD = 64;

// Sets the device up for 16-bit stereo at the format's rate, with a period
// and a number of periods near those given, and reads back what it granted.
int setUpHardware(snd_pcm_t* pcm, StreamFormat& format, snd_pcm_uframes_t& period, unsigned& periods,
                  snd_pcm_uframes_t& buffer) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  int result = 0;
  if ((result = snd_pcm_hw_params_any(pcm, hw)) < 0 ||
      (result = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
      (result = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16)) < 0 ||
      (result = snd_pcm_hw_params_set_channels(pcm, hw, CHANNELS)) < 0 ||
      (result = snd_pcm_hw_params_set_rate_near(pcm, hw, &format.rate, nullptr)) < 0 ||
      (result = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr)) < 0 ||
      (result = snd_pcm_hw_params_set_periods_near(pcm, hw, &periods, nullptr)) < 0 ||
      (result = snd_pcm_hw_params(pcm, hw)) < 0 ||
      (result = snd_pcm_hw_params_get_period_size(hw, &period, nullptr)) < 0 ||
      (result = snd_pcm_hw_params_get_periods(hw, &periods, nullptr)) < 0 ||
      (result = snd_pcm_hw_params_get_buffer_size(hw, &buffer)) < 0) {
    return result;
  }
  return 0;
}

// Wakes a waiting writer once so many frames are free, and starts the device
// once so many are queued.
int setUpSoftware(snd_pcm_t* pcm, snd_pcm_uframes_t availMin, snd_pcm_uframes_t startAt) {
  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  int result = 0;
  if ((result = snd_pcm_sw_params_current(pcm, sw)) < 0 ||
      (result = snd_pcm_sw_params_set_start_threshold(pcm, sw, startAt)) < 0 ||
      (result = snd_pcm_sw_params_set_avail_min(pcm, sw, availMin)) < 0 ||
      (result = snd_pcm_sw_params(pcm, sw)) < 0) {
    return result;
  }
  return 0;
}

int configure(snd_pcm_t* pcm, StreamFormat& format, snd_pcm_uframes_t& availMin) {
  snd_pcm_uframes_t period = format.period;
  snd_pcm_uframes_t buffer = 0;
  int result = setUpHardware(pcm, format, period, format.periods, buffer);
  if (result < 0 || (result = setUpSoftware(pcm, period, buffer)) < 0) return result;
  format.period = period;
  availMin = period;
  return 0;
}

}  // namespace

AlsaSink::AlsaSink(std::string device) : device(std::move(device)) {}

AlsaSink::~AlsaSink() { close(); }

int AlsaSink::open(StreamFormat& format) {
  close();
  int result = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (result < 0) {
    pcm = nullptr;
    return result;
  }
  if (format.period == 0)
    format.period = snd_pcm_type(pcm) == SND_PCM_TYPE_IOPLUG ? SERVER_PERIOD : CARD_PERIOD;
  result = configure(pcm, format, availMin);
  if (result < 0) close();
  return result;
}

long AlsaSink::waitForRoom(int timeoutMs) {
  snd_pcm_sframes_t room = snd_pcm_avail_update(pcm);
  if (room < 0 || static_cast<snd_pcm_uframes_t>(room) >= availMin) return room;
  const int ready = snd_pcm_wait(pcm, timeoutMs);
  if (ready < 0) return ready;
  return ready == 0 ? 0 : snd_pcm_avail_update(pcm);
}

long AlsaSink::write(const int16_t* frames, unsigned long count) {
  return snd_pcm_writei(pcm, frames, count);
}

int AlsaSink::prepare() { return snd_pcm_prepare(pcm); }

void AlsaSink::drop() {
  if (pcm) snd_pcm_drop(pcm);
}

void AlsaSink::close() {
  if (pcm) snd_pcm_close(pcm);
  pcm = nullptr;
}

StreamSink AlsaSink::calls() {
  return {
      .open = [this](StreamFormat& format) { return open(format); },
      .waitForRoom = [this](int timeoutMs) { return waitForRoom(timeoutMs); },
      .write = [this](const int16_t* frames, unsigned long count) { return write(frames, count); },
      .prepare = [this] { return prepare(); },
      .drop = [this] { drop(); },
      .close = [this] { close(); },
  };
}
