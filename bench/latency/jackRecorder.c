// jackRecorder NAME DIR: a JACK client NAME with two input ports, in_1 and
// in_2, that records what reaches them until SIGINT or SIGTERM.
//
// DIR/audio.raw   the two ports interleaved, 32-bit float, little-endian
// DIR/periods.txt one line per JACK period: the index in audio.raw of the
//                 period's first frame, the start of its cycle on
//                 CLOCK_MONOTONIC in nanoseconds as the server gives it, and
//                 the time the recorder was woken for it, and the cycle's
//                 first frame on the JACK clock (jack_last_frame_time), the
//                 clock JACK MIDI events are placed on. Frame f of a period
//                 was played at its start + (f - first frame) / rate.
// DIR/xruns.txt   the number of xruns JACK reported
// DIR/rate.txt    the server's sample rate
// DIR/ready       created once the ports exist and the client runs
//
// When the server goes away the recorder keeps what it has and ends.
//
// The process callback only copies into ring buffers; a plain thread (here
// the main one) writes the files, so the callback never waits on a disk.

#include <jack/jack.h>
#include <jack/ringbuffer.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "benchFiles.h"

typedef struct {
  uint64_t frame;
  int64_t startNs;
  int64_t wokenNs;
  jack_nframes_t jackFrame;
} PeriodStamp;

static jack_client_t* client;
static jack_port_t* ports[2];
static jack_ringbuffer_t* audioRing;
static jack_ringbuffer_t* stampRing;
static uint64_t framesSeen;
static volatile int xruns;
static volatile int overflows;
static volatile sig_atomic_t stopping;
static volatile sig_atomic_t serverGone;

static int64_t monotonicNs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

// The cycle's start on CLOCK_MONOTONIC: JACK gives it on its own clock, so
// the offset between the two clocks is taken now, in the same callback.
// PipeWire gives its driver's exact timer deadline; JACK's server gives a
// smoothed estimate, which lags behind for a while after the server missed
// cycles, so the wake-up time is kept as well.
static int64_t cycleStartNs(int64_t monotonicNow) {
  jack_nframes_t frames;
  jack_time_t startUs, nextUs;
  float periodUs;
  jack_time_t jackNow = jack_get_time();
  if (jack_get_cycle_times(client, &frames, &startUs, &nextUs, &periodUs) != 0) return monotonicNow;
  return monotonicNow - (int64_t)(jackNow - startUs) * 1000;
}

static int process(jack_nframes_t frames, void* arg) {
  (void)arg;
  int64_t woken = monotonicNs();
  PeriodStamp stamp = {framesSeen, cycleStartNs(woken), woken, jack_last_frame_time(client)};
  const float* in[2] = {jack_port_get_buffer(ports[0], frames), jack_port_get_buffer(ports[1], frames)};
  if (jack_ringbuffer_write_space(audioRing) < frames * 2 * sizeof(float) ||
      jack_ringbuffer_write_space(stampRing) < sizeof stamp) {
    ++overflows;
    return 0;
  }
  for (jack_nframes_t i = 0; i < frames; ++i) {
    float pair[2] = {in[0][i], in[1][i]};
    jack_ringbuffer_write(audioRing, (const char*)pair, sizeof pair);
  }
  jack_ringbuffer_write(stampRing, (const char*)&stamp, sizeof stamp);
  framesSeen += frames;
  return 0;
}

static int countXrun(void* arg) {
  (void)arg;
  ++xruns;
  return 0;
}

static void lostServer(void* arg) {
  (void)arg;
  serverGone = 1;
  stopping = 1;
}

static void stop(int signal) {
  (void)signal;
  stopping = 1;
}

static void drain(FILE* audio, FILE* periods) {
  char chunk[65536];
  size_t n;
  while ((n = jack_ringbuffer_read(audioRing, chunk, sizeof chunk)) > 0) fwrite(chunk, 1, n, audio);
  PeriodStamp stamp;
  while (jack_ringbuffer_read(stampRing, (char*)&stamp, sizeof stamp) == sizeof stamp) {
    fprintf(periods, "%llu %lld %lld %u\n", (unsigned long long)stamp.frame, (long long)stamp.startNs,
            (long long)stamp.wokenNs, stamp.jackFrame);
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: jackRecorder NAME DIR\n");
    return 2;
  }
  const char* dir = argv[2];
  FILE* audio = openInDir("jackRecorder", dir, "audio.raw", "wb");
  FILE* periods = openInDir("jackRecorder", dir, "periods.txt", "w");

  jack_status_t status;
  client = jack_client_open(argv[1], JackNoStartServer | JackUseExactName, &status);
  if (!client) {
    fprintf(stderr, "jackRecorder: cannot connect to the JACK server (status 0x%x)\n", status);
    return 1;
  }
  audioRing = jack_ringbuffer_create(1 << 24);
  stampRing = jack_ringbuffer_create(1 << 20);
  ports[0] = jack_port_register(client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  ports[1] = jack_port_register(client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(client, process, NULL);
  jack_set_xrun_callback(client, countXrun, NULL);
  jack_on_shutdown(client, lostServer, NULL);
  signal(SIGINT, stop);
  signal(SIGTERM, stop);
  if (!ports[0] || !ports[1] || jack_activate(client) != 0) {
    fprintf(stderr, "jackRecorder: cannot register ports or activate\n");
    return 1;
  }
  FILE* rateFile = openInDir("jackRecorder", dir, "rate.txt", "w");
  fprintf(rateFile, "%u\n", jack_get_sample_rate(client));
  fclose(rateFile);
  fclose(openInDir("jackRecorder", dir, "ready", "w"));

  while (!stopping) {
    drain(audio, periods);
    usleep(10000);
  }
  if (!serverGone) jack_deactivate(client);
  drain(audio, periods);
  if (!serverGone) jack_client_close(client);
  fclose(audio);
  fclose(periods);
  FILE* xrunFile = openInDir("jackRecorder", dir, "xruns.txt", "w");
  fprintf(xrunFile, "%d\n", xruns);
  fclose(xrunFile);
  if (overflows) fprintf(stderr, "jackRecorder: %d periods lost to a full ring buffer\n", overflows);
  return 0;
}
