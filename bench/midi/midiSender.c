// midiSender NAME PLAN DIR: a JACK client NAME with one MIDI output port,
// out, that sends the events of PLAN at their frames of the JACK clock.
//
// PLAN     one event a line: the frames to wait after the previous event (the
//          first: after the port was connected), then its two or three bytes,
//          e.g. "7213 153 38 100" (note-on, channel 10, note 38, velocity
//          100). Waits of any length place the events at any frame of a
//          period, not only at its start.
// DIR/sent.txt   one line an event: the frame of the JACK clock it was
//                written at (its cycle's first frame plus its offset in the
//                period), and its bytes
// DIR/ready      created once the port exists and the client runs
// DIR/done       created once every event was sent and sent.txt written
//
// Sending starts half a second after the port is first connected. The
// process callback only reads the plan and writes the frames it used into an
// array; the main thread reads the plan and writes the files.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../latency/benchFiles.h"

typedef struct {
  uint32_t frame;  // on the JACK clock
  unsigned char bytes[3];
  size_t size;
} Event;

static jack_client_t* client;
static jack_port_t* port;
static Event* events;
static uint32_t* sentAt;
static size_t eventCount;
static size_t sentCount;  // written by the callback, read by the main thread
static int armed;         // set by the main thread once the frames are placed
static int late;          // events written after their frame had passed
static volatile sig_atomic_t stopping;

static void stop(int signal) {
  (void)signal;
  stopping = 1;
}

static int process(jack_nframes_t frames, void* arg) {
  (void)arg;
  void* buffer = jack_port_get_buffer(port, frames);
  jack_midi_clear_buffer(buffer);
  uint32_t start = jack_last_frame_time(client);
  if (!__atomic_load_n(&armed, __ATOMIC_ACQUIRE)) return 0;
  size_t next = __atomic_load_n(&sentCount, __ATOMIC_RELAXED);
  // The JACK clock is 32 bits of frames and wraps (after a day at 48 kHz):
  // frames are compared by their difference.
  while (next < eventCount && (int32_t)(events[next].frame - start) < (int32_t)frames) {
    int32_t offset = (int32_t)(events[next].frame - start);
    if (offset < 0) {
      offset = 0;
      ++late;
    }
    if (jack_midi_event_write(buffer, (jack_nframes_t)offset, events[next].bytes, events[next].size) != 0) break;
    sentAt[next] = start + (uint32_t)offset;
    ++next;
  }
  __atomic_store_n(&sentCount, next, __ATOMIC_RELEASE);
  return 0;
}

// Reads the plan into events, each frame still the wait after the one
// before.
static void readPlan(const char* path) {
  FILE* plan = fopen(path, "r");
  if (!plan) {
    fprintf(stderr, "midiSender: cannot open %s: %s\n", path, strerror(errno));
    exit(1);
  }
  size_t capacity = 256;
  events = malloc(capacity * sizeof *events);
  char line[256];
  while (fgets(line, sizeof line, plan)) {
    unsigned long wait;
    unsigned b[3];
    int n = sscanf(line, "%lu %u %u %u", &wait, &b[0], &b[1], &b[2]);
    if (n < 3) continue;
    if (eventCount == capacity) events = realloc(events, (capacity *= 2) * sizeof *events);
    Event* e = &events[eventCount++];
    e->frame = (uint32_t)wait;
    e->size = (size_t)(n - 1);
    for (size_t i = 0; i < e->size; ++i) e->bytes[i] = (unsigned char)b[i];
  }
  fclose(plan);
  sentAt = calloc(eventCount ? eventCount : 1, sizeof *sentAt);
}

// Waits for the port's first connection, then places every event on the
// JACK clock from half a second on.
static int armOnConnection(void) {
  while (!stopping && jack_port_connected(port) == 0) usleep(10000);
  if (stopping) return 0;
  uint32_t frame = jack_frame_time(client) + jack_get_sample_rate(client) / 2;
  for (size_t i = 0; i < eventCount; ++i) {
    frame += events[i].frame;
    events[i].frame = frame;
  }
  __atomic_store_n(&armed, 1, __ATOMIC_RELEASE);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: midiSender NAME PLAN DIR\n");
    return 2;
  }
  const char* dir = argv[3];
  readPlan(argv[2]);
  jack_status_t status;
  client = jack_client_open(argv[1], JackNoStartServer | JackUseExactName, &status);
  if (!client) {
    fprintf(stderr, "midiSender: cannot connect to the JACK server (status 0x%x)\n", status);
    return 1;
  }
  port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  jack_set_process_callback(client, process, NULL);
  signal(SIGINT, stop);
  signal(SIGTERM, stop);
  if (!port || jack_activate(client) != 0) {
    fprintf(stderr, "midiSender: cannot register its port or activate\n");
    return 1;
  }
  fclose(openInDir("midiSender", dir, "ready", "w"));
  if (!armOnConnection()) return 1;
  while (!stopping && __atomic_load_n(&sentCount, __ATOMIC_ACQUIRE) < eventCount) usleep(10000);
  size_t sent = __atomic_load_n(&sentCount, __ATOMIC_ACQUIRE);
  FILE* out = openInDir("midiSender", dir, "sent.txt", "w");
  for (size_t i = 0; i < sent; ++i) {
    fprintf(out, "%u", sentAt[i]);
    for (size_t b = 0; b < events[i].size; ++b) fprintf(out, " %u", events[i].bytes[b]);
    fprintf(out, "\n");
  }
  fclose(out);
  if (late) fprintf(stderr, "midiSender: %d events written after their frame\n", late);
  fclose(openInDir("midiSender", dir, "done", "w"));
  jack_deactivate(client);
  jack_client_close(client);
  return sent == eventCount ? 0 : 1;
}
