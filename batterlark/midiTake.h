#ifndef BATTERLARK_BATTERLARK_MIDITAKE_H
#define BATTERLARK_BATTERLARK_MIDITAKE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "recorder.h"

// The track of a Standard MIDI File of format 0 holding drum hits on channel
// 10: one tick is one millisecond (500 ticks a quarter at 120 beats a
// minute). Every note lasts NOTE_LENGTH ms, or until the same note is hit
// again. Times are ms since the take began and never go back.
class MidiTrack {
 public:
  static constexpr int NOTE_LENGTH = 100;
  static constexpr int TICKS_PER_QUARTER = 500;

  MidiTrack();
  // A hit of note at time; velocity 1 to 127.
  void hit(int note, int velocity, int time);
  // Ends the notes that are due by time.
  void advanceTo(int time);
  // Ends every note still sounding.
  void finish();
  // The events so far; the file holds these, then the end of the track.
  const std::vector<uint8_t>& events() const { return bytes; }

  // The file's header chunk and the start of the track chunk for a track of
  // eventBytes bytes (the end of the track included).
  static std::vector<uint8_t> fileHead(uint32_t eventBytes);
  static const uint8_t END_OF_TRACK[4];

 private:
  struct NoteOff {
    int note;
    int time;
  };
  void event(int time, uint8_t status, uint8_t data1, uint8_t data2);
  void endNotesUntil(int time, int alsoNote);

  std::vector<uint8_t> bytes;
  std::vector<NoteOff> sounding;
  int lastTime = 0;
};

// The velocity of a hit played at the library's volume (0 to 255); a silent
// hit keeps the lowest velocity, as velocity 0 would end the note.
int velocityOf(int volume);

// Writes a take of hits to a MIDI file as it is played. Hits are queued by
// the playing thread; a thread of the take's own writes them out and
// rewrites the file's end at least every FLUSH_MS, so that a killed
// program leaves a readable file missing at most that last stretch.
//
// With a take clock (our sound drivers), the take's time is the mix's: it
// starts with the mix's first frame counted, and a hit is at the frame from
// which its voice sounds, where a recording of the same run has it; a hit
// whose voice is never heard (stopped before its moment) is left out.
// Without one, time is the clock's, from the moment the take began.
class MidiTake {
 public:
  static constexpr int FLUSH_MS = 250;
  // How long the end of the take waits for hits still to be mixed.
  static constexpr int LAST_HITS_MS = 50;
  // Hits the take keeps for its writer at most: far more than come in a
  // flush interval. Beyond them the writer has stalled, and the take ends.
  static constexpr size_t MAX_WAITING_HITS = 4096;

  // Takes over fd, an empty file open for writing; clock (ms) gives the
  // times of the hits, and the take's time 0 is now until begin.
  MidiTake(int fd, std::string path, int (*clock)());
  ~MidiTake();  // writes the rest and closes the file, and reports a failed close
  MidiTake(const MidiTake&) = delete;
  MidiTake& operator=(const MidiTake&) = delete;

  // The take's time 0 is now, and its time line the mix's when timeline is
  // given (begun already). Called before the first hit.
  void begin(TakeClock* timeline);

  // A hit at clock time `time`, sounding on the library's voice (-1: none
  // known, e.g. a MIDI song).
  // Once the take has ended on an error, hits are dropped.
  void hit(int note, int velocity, int time, int voice);

  // False once the take has ended on an error.
  bool taking() const { return !failed; }
  // Hits given to the take that its writer has not yet taken in.
  size_t waitingHits();

 private:
  struct PendingHit {
    int note, velocity, time;
    uint32_t ticket;  // 0: its time is already the take's
  };
  void run();
  bool writeOut();
  int sinceStart(int time) const;
  int takeNow() const;
  void placeHeard(std::vector<PendingHit>& waiting);
  void stop(const char* why);

  int fd;
  std::string path;
  int (*clock)();
  // Set by begin() on the main thread, read by the writer's passes without
  // the lock: atomic, so a pass sees the take's start either before or after.
  std::atomic<int> startTime;
  std::atomic<TakeClock*> timeline{nullptr};
  uint32_t lastTicket = 0;
  MidiTrack track;
  size_t written = 0;
  std::mutex lock;
  std::condition_variable wake;
  std::vector<PendingHit> pending;
  bool stopping = false;
  bool overflowed = false;
  std::atomic<bool> failed{false};
  std::thread writer;
};

#endif
