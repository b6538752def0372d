#include "midiTake.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "takeFile.h"

namespace {

const uint8_t NOTE_ON = 0x99;  // channel 10
const uint8_t NOTE_OFF = 0x89;

void putBig(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(value >> shift));
}

void putVariable(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = value & 0x7f;
    value >>= 7;
  } while (value != 0);
  while (n > 1) out.push_back(groups[--n] | 0x80);
  out.push_back(groups[0]);
}

}  // namespace

const uint8_t MidiTrack::END_OF_TRACK[4] = {0x00, 0xff, 0x2f, 0x00};

MidiTrack::MidiTrack() {
  // At time 0: a quarter lasts 500000 us, so 500 ticks a quarter are 1 ms each.
  const uint8_t tempo[] = {0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20};
  bytes.assign(tempo, tempo + sizeof tempo);
}

void MidiTrack::event(int time, uint8_t status, uint8_t data1, uint8_t data2) {
  time = std::max(time, lastTime);
  putVariable(bytes, static_cast<uint32_t>(time - lastTime));
  lastTime = time;
  bytes.push_back(status);
  bytes.push_back(data1);
  bytes.push_back(data2);
}

void MidiTrack::endNotesUntil(int time, int alsoNote) {
  std::stable_sort(sounding.begin(), sounding.end(),
                   [](const NoteOff& a, const NoteOff& b) { return a.time < b.time; });
  std::vector<NoteOff> still;
  for (const NoteOff& off : sounding) {
    if (off.time <= time) {
      event(off.time, NOTE_OFF, static_cast<uint8_t>(off.note), 0);
    } else if (off.note == alsoNote) {
      event(time, NOTE_OFF, static_cast<uint8_t>(off.note), 0);
    } else {
      still.push_back(off);
    }
  }
  sounding.swap(still);
}

void MidiTrack::hit(int note, int velocity, int time) {
  time = std::max(time, lastTime);
  endNotesUntil(time, note);
  event(time, NOTE_ON, static_cast<uint8_t>(note & 0x7f), static_cast<uint8_t>(std::clamp(velocity, 1, 127)));
  sounding.push_back({note & 0x7f, time + NOTE_LENGTH});
}

void MidiTrack::advanceTo(int time) { endNotesUntil(std::max(time, lastTime), -1); }

void MidiTrack::finish() { endNotesUntil(INT32_MAX, -1); }

std::vector<uint8_t> MidiTrack::fileHead(uint32_t eventBytes) {
  std::vector<uint8_t> head = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
  putBig(head, TICKS_PER_QUARTER, 2);
  head.insert(head.end(), {'M', 'T', 'r', 'k'});
  putBig(head, eventBytes, 4);
  return head;
}

int velocityOf(int volume) { return std::clamp((std::clamp(volume, 0, 255) * 127 + 127) / 255, 1, 127); }

MidiTake::MidiTake(int fd, std::string path, int (*clock)())
    : fd(fd), path(std::move(path)), clock(clock), startTime(clock()), writer(&MidiTake::run, this) {}

MidiTake::~MidiTake() {
  {
    std::lock_guard<std::mutex> guard(lock);
    stopping = true;
  }
  wake.notify_one();
  writer.join();
  // Errors of writes the system held back can come only now.
  if (close(fd) != 0 && !failed) stop(std::strerror(errno));
}

size_t MidiTake::waitingHits() {
  std::lock_guard<std::mutex> guard(lock);
  return pending.size();
}

void MidiTake::stop(const char* why) {
  std::fprintf(stderr, "batterlark: MIDI take %s stopped: %s\n", path.c_str(), why);
  failed = true;
}

void MidiTake::begin(TakeClock* mix) {
  std::lock_guard<std::mutex> guard(lock);
  startTime = clock();
  timeline = mix;
}

// The clock runs round the int range; the take's times count on from 0 in
// unsigned arithmetic, which the wrap-around does not disturb.
int MidiTake::sinceStart(int time) const {
  return static_cast<int>((static_cast<uint32_t>(time) - static_cast<uint32_t>(startTime)) & 0x7fffffffu);
}

int MidiTake::takeNow() const {
  TakeClock* const mix = timeline;
  return mix ? mix->mixedMs() : sinceStart(clock());
}

void MidiTake::hit(int note, int velocity, int time, int voice) {
  std::lock_guard<std::mutex> guard(lock);
  if (failed || overflowed) return;
  if (pending.size() >= MAX_WAITING_HITS) {
    overflowed = true;
    wake.notify_one();
    return;
  }
  if (!timeline) {
    pending.push_back({note, velocity, sinceStart(time), 0});
    return;
  }
  if (voice < 0) {
    // No voice to follow: placed as far ahead of the mix as the hit is of
    // the clock.
    const int ahead = static_cast<int>(static_cast<uint32_t>(time) - static_cast<uint32_t>(clock()));
    pending.push_back({note, velocity, std::max(0, timeline.load()->mixedMs() + ahead), 0});
    return;
  }
  if (++lastTicket == 0) ++lastTicket;
  timeline.load()->watch(voice, lastTicket);
  pending.push_back({note, velocity, 0, lastTicket});
}

// Puts the hits whose time is known into the track, in the order they
// sound; those still waiting to be mixed stay. A hit still waiting sounds
// no earlier than the mix has come, so after every hit placed here.
void MidiTake::placeHeard(std::vector<PendingHit>& waiting) {
  std::vector<PendingHit> heard;
  std::vector<PendingHit> still;
  for (PendingHit h : waiting) {
    if (h.ticket == 0) {
      heard.push_back(h);
      continue;
    }
    switch (timeline.load()->hitAt(h.ticket, h.time)) {
      case TakeClock::SOUNDED:
        heard.push_back(h);
        break;
      case TakeClock::WAITING:
        still.push_back(h);
        break;
      case TakeClock::SILENT:
        break;
    }
  }
  std::stable_sort(heard.begin(), heard.end(),
                   [](const PendingHit& a, const PendingHit& b) { return a.time < b.time; });
  for (const PendingHit& h : heard) track.hit(h.note, h.velocity, h.time);
  waiting.swap(still);
}

void MidiTake::run() {
  std::vector<PendingHit> waiting;
  bool last = false;
  bool lost = false;
  while (!last && !failed) {
    {
      std::unique_lock<std::mutex> guard(lock);
      wake.wait_for(guard, std::chrono::milliseconds(FLUSH_MS), [this] { return stopping || overflowed; });
      last = stopping;
      lost = overflowed;
      waiting.insert(waiting.end(), pending.begin(), pending.end());
      pending.clear();
    }
    placeHeard(waiting);
    // The last hits may still be on their way through the mix.
    for (int waited = 0; last && !waiting.empty() && waited < LAST_HITS_MS; waited += 5) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      placeHeard(waiting);
    }
    // Notes end a while behind the take's time: a hit read off the clock
    // just before this pass may still be on its way into the queue.
    track.advanceTo(takeNow() - MidiTrack::NOTE_LENGTH);
    if (last || lost) track.finish();
    // Whatever came before the hits that found no room is whole and goes
    // out first.
    if (!writeOut()) {
      stop(std::strerror(errno));
    } else if (lost) {
      stop("the disk did not keep up with the hits");
    }
  }
}

// The new events go after those written before, over the old end of the
// track; the end and the track's length follow, so the file is whole again.
bool MidiTake::writeOut() {
  const std::vector<uint8_t>& events = track.events();
  const size_t headSize = 22;
  std::vector<uint8_t> head =
      MidiTrack::fileHead(static_cast<uint32_t>(events.size() + sizeof MidiTrack::END_OF_TRACK));
  if (!writeAt(fd, events.data() + written, events.size() - written, headSize + written)) return false;
  written = events.size();
  if (!writeAt(fd, MidiTrack::END_OF_TRACK, sizeof MidiTrack::END_OF_TRACK, headSize + written)) return false;
  if (!writeAt(fd, head.data(), head.size(), 0)) return false;
  return fdatasync(fd) == 0 || errno == EINVAL;
}
