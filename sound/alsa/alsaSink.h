#ifndef BATTERLARK_SOUND_ALSASINK_H
#define BATTERLARK_SOUND_ALSASINK_H

#include <alsa/asoundlib.h>

#include <string>

#include "streamEngine.h"

// One ALSA playback device, opened without blocking and kept so: no call
// here waits longer than the time it is given, whatever the device (a sound
// server that went away leaves a blocking write waiting for ever).
class AlsaSink {
 public:
  explicit AlsaSink(std::string device);
  ~AlsaSink();
  AlsaSink(const AlsaSink&) = delete;
  AlsaSink& operator=(const AlsaSink&) = delete;

  // Opens the device for 16-bit signed interleaved stereo at the format's
  // rate, period and period count, and reads back what it granted. A period
  // of 0 is the sink's choice: short for a sound server's plugin, which
  // uses it as its cycle. The device starts playing once its whole queue is
  // full.
  int open(StreamFormat& format);
  long waitForRoom(int timeoutMs);
  long write(const int16_t* frames, unsigned long count);
  int prepare();
  void drop();
  void close();

  // The calls above, for a StreamEngine; the sink must outlive it.
  StreamSink calls();

 private:
  std::string device;
  snd_pcm_t* pcm = nullptr;
  snd_pcm_uframes_t availMin = 0;
};

#endif
