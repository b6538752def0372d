/*
 * Turns ALSA sequencer events into timed MIDI bytes for the inbox. startSequencerInput opens a
 * non-blocking client, subscribes its port to the sources on the caller's thread and then starts
 * run, which waits for events and passes them through takeEvent and sequencerEventBytes. All of it
 * shares the one `input` record, which has no lock: it is filled before the thread starts and
 * reset after the thread is joined. Start and stop must therefore not overlap.
 */
#include "alsaSequencerInput.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

#include "midiInbox.h"
#include "midiSettings.h"
#include "soundDiagnostics.h"

namespace {

const char* const PORT_NAME = "midi_in";

// A null seq means that no input runs, and a stopFd of -1 that there is nothing to close, so
// stopSequencerInput can also undo a start that got only part of the way.
struct SequencerInput {
  snd_seq_t* seq = nullptr;
  int port = -1;
  int64_t leadNs = 0;
  int stopFd = -1;
  std::thread thread;
};
SequencerInput input;

int64_t monotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void subscribeFrom(int client, int port) {
  if (client == snd_seq_client_id(input.seq)) return;
  snd_seq_connect_from(input.seq, input.port, client, port);
}

void subscribeIfHardware(int client, int port) {
  snd_seq_port_info_t* info;
  snd_seq_port_info_alloca(&info);
  if (snd_seq_get_any_port_info(input.seq, client, port, info) < 0) return;
  if (isHardwareOutput(snd_seq_port_info_get_capability(info), snd_seq_port_info_get_type(info)))
    subscribeFrom(client, port);
}

void subscribeToHardware() {
  snd_seq_client_info_t* client;
  snd_seq_port_info_t* port;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  // The queries move on to the next number above the one in the record, so -1 makes them begin at
  // client 0, and below at port 0 of each client.
  snd_seq_client_info_set_client(client, -1);
  while (snd_seq_query_next_client(input.seq, client) >= 0) {
    const int id = snd_seq_client_info_get_client(client);
    snd_seq_port_info_set_client(port, id);
    snd_seq_port_info_set_port(port, -1);
    while (snd_seq_query_next_port(input.seq, port) >= 0) {
      if (isHardwareOutput(snd_seq_port_info_get_capability(port), snd_seq_port_info_get_type(port)))
        subscribeFrom(id, snd_seq_port_info_get_port(port));
    }
  }
}

void subscribeToNamed() {
  bool present = false;
  for (const std::string& name : midiConnectTargets(present)) {
    snd_seq_addr_t address;
    if (snd_seq_parse_address(input.seq, &address, name.c_str()) < 0 ||
        snd_seq_connect_from(input.seq, input.port, address.client, address.port) < 0)
      std::fprintf(stderr, "%s: MIDI port %s is not there\n", program_invocation_short_name, name.c_str());
  }
}

void takeEvent(const snd_seq_event_t& event, int64_t arrivedNs) {
  if (event.type == SND_SEQ_EVENT_PORT_START) {
    subscribeIfHardware(event.data.addr.client, event.data.addr.port);
    return;
  }
  uint8_t bytes[3];
  // With a leadNs of 5000000, an event that arrived at 12000000345 is due at 12005000345.
  if (sequencerEventBytes(event, bytes)) midiInbox().push(bytes, 3, arrivedNs + input.leadNs);
}

// Takes every event that waits, stamped with the moment the wait ended.
void run() {
  const int count = snd_seq_poll_descriptors_count(input.seq, POLLIN);
  std::vector<pollfd> fds(count + 1);
  snd_seq_poll_descriptors(input.seq, fds.data(), count, POLLIN);
  fds[count] = {input.stopFd, POLLIN, 0};
  while (true) {
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[count].revents) return;
    const int64_t arrived = monotonicNs();
    snd_seq_event_t* event = nullptr;
    while (snd_seq_event_input(input.seq, &event) >= 0 && event) {
      if (midiListened()) takeEvent(*event, arrived);
      // Counts only what the library has already read into its own buffer; whatever the kernel
      // still holds makes the next poll return at once.
      if (snd_seq_event_input_pending(input.seq, 0) <= 0) break;
    }
    midiInbox().wakeReader();
  }
}

}  // namespace

bool sequencerEventBytes(const snd_seq_event_t& event, uint8_t bytes[3]) {
  const uint8_t channel = event.data.note.channel & 0x0F;
  switch (event.type) {
    case SND_SEQ_EVENT_NOTEON:
    case SND_SEQ_EVENT_NOTEOFF:
    case SND_SEQ_EVENT_KEYPRESS:
      // Note 38 at velocity 100 on channel index 9 gives 0x99 0x26 0x64. For a key-press event the
      // velocity field carries the pressure.
      bytes[0] = static_cast<uint8_t>((event.type == SND_SEQ_EVENT_NOTEON    ? 0x90
                                       : event.type == SND_SEQ_EVENT_NOTEOFF ? 0x80
                                                                             : 0xA0) |
                                      channel);
      bytes[1] = event.data.note.note & 0x7F;
      bytes[2] = event.data.note.velocity & 0x7F;
      return true;
    case SND_SEQ_EVENT_CONTROLLER:
      bytes[0] = static_cast<uint8_t>(0xB0 | (event.data.control.channel & 0x0F));
      bytes[1] = static_cast<uint8_t>(event.data.control.param & 0x7F);
      // The value is an int, and the mask keeps its low seven bits: 64 stays 64, 200 becomes 72.
      bytes[2] = static_cast<uint8_t>(event.data.control.value & 0x7F);
      return true;
    default:
      return false;
  }
}

bool isHardwareOutput(unsigned capability, unsigned type) {
  const unsigned readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
  return (capability & readable) == readable && (capability & SND_SEQ_PORT_CAP_NO_EXPORT) == 0 &&
         (type & SND_SEQ_PORT_TYPE_HARDWARE) != 0 && (type & SND_SEQ_PORT_TYPE_MIDI_GENERIC) != 0;
}

bool startSequencerInput(const char* clientName, int64_t leadNs, std::string& why) {
  // A second start while one runs succeeds but changes nothing: the first name and lead stay.
  if (input.seq) return true;
  // A machine without a sequencer is an ordinary case: ALSA's own line
  // about the device it could not open is kept quiet.
  quietAlsaLibrary();
  if (snd_seq_open(&input.seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
    input.seq = nullptr;
    why = "no ALSA sequencer (/dev/snd/seq)";
    return false;
  }
  snd_seq_set_client_name(input.seq, clientName);
  input.port = snd_seq_create_simple_port(input.seq, PORT_NAME,
                                          SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  input.stopFd = eventfd(0, EFD_CLOEXEC);
  if (input.port < 0 || input.stopFd < 0) {
    why = "cannot make the ALSA sequencer port";
    stopSequencerInput();
    return false;
  }
  input.leadNs = leadNs;
  // Comes before the scan, so that a port appearing meanwhile is either found by the scan or
  // announced.
  snd_seq_connect_from(input.seq, input.port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
  subscribeToHardware();
  subscribeToNamed();
  input.thread = std::thread(run);
  return true;
}

void stopSequencerInput() {
  if (input.thread.joinable()) {
    // run never reads the counter, so stopFd stays readable and the thread sees it even if it is
    // not yet in poll.
    const uint64_t one = 1;
    ssize_t written = write(input.stopFd, &one, sizeof one);
    (void)written;
    input.thread.join();
  }
  // Both are closed only after the join, since the thread uses them until it ends. The reset needs
  // the join too: assigning over a joinable std::thread ends the program.
  if (input.stopFd >= 0) close(input.stopFd);
  if (input.seq) snd_seq_close(input.seq);
  input = SequencerInput();
}
