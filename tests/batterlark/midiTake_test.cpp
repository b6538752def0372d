#include "midiTake.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"

namespace {

struct midiEvent {
  int time;
  int status;
  int note;
  int velocity;
  bool operator==(const midiEvent& o) const {
    return time == o.time && status == o.status && note == o.note && velocity == o.velocity;
  }
};

std::ostream& operator<<(std::ostream& out, const midiEvent& e) {
  return out << "{" << e.time << ", " << std::hex << e.status << std::dec << ", " << e.note << ", "
             << e.velocity << "}";
}

// Reads a format 0 file back as a reader of such files does; fails the test
// where the file breaks the format. Meta events are checked, not returned.
std::vector<midiEvent> readMidi(const std::vector<uint8_t>& file) {
  std::vector<midiEvent> events;
  auto big = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | file.at(at + i);
    return v;
  };
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "MThd");
  EXPECT_EQ(big(4, 4), 6u);
  EXPECT_EQ(big(8, 2), 0u) << "format";
  EXPECT_EQ(big(10, 2), 1u) << "tracks";
  EXPECT_EQ(big(12, 2), 500u) << "ticks a quarter";
  EXPECT_EQ(std::string(file.begin() + 14, file.begin() + 18), "MTrk");
  size_t end = 22 + big(18, 4);
  EXPECT_EQ(end, file.size()) << "track length";
  size_t at = 22;
  int time = 0;
  bool ended = false, tempo = false;
  while (at < end && !ended) {
    uint32_t delta = 0;
    uint8_t byte;
    do {
      byte = file.at(at++);
      delta = delta << 7 | (byte & 0x7f);
    } while (byte & 0x80);
    time += static_cast<int>(delta);
    uint8_t status = file.at(at++);
    if (status == 0xff) {
      uint8_t type = file.at(at++);
      uint8_t length = file.at(at++);
      if (type == 0x51) tempo = length == 3 && big(at, 3) == 500000 && time == 0;
      ended = type == 0x2f;
      at += length;
    } else {
      EXPECT_TRUE(status == 0x99 || status == 0x89) << "status " << int(status);
      events.push_back({time, status, file.at(at), file.at(at + 1)});
      at += 2;
    }
  }
  EXPECT_TRUE(tempo) << "tempo 120 at the start";
  EXPECT_TRUE(ended && at == end) << "the track ends with its end event";
  return events;
}

std::vector<uint8_t> wholeFile(MidiTrack& track) {
  std::vector<uint8_t> events = track.events();
  events.insert(events.end(), std::begin(MidiTrack::END_OF_TRACK), std::end(MidiTrack::END_OF_TRACK));
  std::vector<uint8_t> file = MidiTrack::fileHead(static_cast<uint32_t>(events.size()));
  file.insert(file.end(), events.begin(), events.end());
  return file;
}

const int ON = 0x99, OFF = 0x89;

TEST(MidiTrack, NotesEndAfterTheirLengthOrAtTheNextHitOfTheSameNote) {
  MidiTrack track;
  track.hit(36, 100, 0);
  track.hit(38, 90, 30);
  track.hit(36, 110, 60);     // before the first kick's end
  track.hit(42, 127, 20000);  // a delta longer than one byte of its variable-length number
  track.hit(42, 5, 19990);    // read off the clock a moment late: no earlier than the last event
  track.finish();
  std::vector<midiEvent> expected = {
      {0, ON, 36, 100},  {30, ON, 38, 90},     {60, OFF, 36, 0},    {60, ON, 36, 110},  {130, OFF, 38, 0},
      {160, OFF, 36, 0}, {20000, ON, 42, 127}, {20000, OFF, 42, 0}, {20000, ON, 42, 5}, {20100, OFF, 42, 0},
  };
  EXPECT_EQ(readMidi(wholeFile(track)), expected);
}

TEST(MidiTrack, AdvancingEndsOnlyTheNotesThatAreDue) {
  MidiTrack track;
  track.hit(36, 100, 0);
  track.hit(38, 100, 50);
  track.advanceTo(120);
  std::vector<midiEvent> expected = {{0, ON, 36, 100}, {50, ON, 38, 100}, {100, OFF, 36, 0}};
  EXPECT_EQ(readMidi(wholeFile(track)), expected);
  // Advancing never goes back in time.
  track.advanceTo(10);
  track.hit(38, 64, 140);
  expected.push_back({140, OFF, 38, 0});
  expected.push_back({140, ON, 38, 64});
  EXPECT_EQ(readMidi(wholeFile(track)), expected);
}

TEST(MidiTrack, VelocityFromVolume) {
  const int CASES[][2] = {{255, 127}, {128, 64}, {1, 1}, {0, 1}, {-40, 1}, {1000, 127}};
  for (const auto& c : CASES) EXPECT_EQ(velocityOf(c[0]), c[1]) << "volume " << c[0];
}

std::atomic<int> fakeNow{0};
int fakeClock() { return fakeNow; }

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file on disk is whole while the take goes on, not only at its end.
TEST(MidiTake, FileIsWholeWhileTaking) {
  char path[] = "/tmp/midiTakeTest-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  fakeNow = 1000;
  {
    MidiTake take(fd, path, fakeClock);
    take.hit(36, 100, 1000, -1);
    take.hit(38, 80, 1250, -1);
    fakeNow = 1500;
    // Notes end a note's length behind the clock: the snare's end is due.
    MidiTrack written;
    written.hit(36, 100, 0);
    written.hit(38, 80, 250);
    written.advanceTo(500 - MidiTrack::NOTE_LENGTH);
    ASSERT_TRUE(eventually(std::chrono::milliseconds(5000), [&] {
      return readFile(path) == wholeFile(written);
    })) << "the hits never reached the file";
    std::vector<midiEvent> expected = {
        {0, ON, 36, 100}, {100, OFF, 36, 0}, {250, ON, 38, 80}, {350, OFF, 38, 0}};
    EXPECT_EQ(readMidi(readFile(path)), expected);
    take.hit(36, 127, 1600, -1);
  }
  std::vector<midiEvent> expected = {{0, ON, 36, 100},  {100, OFF, 36, 0},  {250, ON, 38, 80},
                                     {350, OFF, 38, 0}, {600, ON, 36, 127}, {700, OFF, 36, 0}};
  EXPECT_EQ(readMidi(readFile(path)), expected);
  unlink(path);
}

// Voices of a fake mix: each voice's place in its sample, as the mixing
// thread reads it.
std::atomic<int> fakePositions[TakeClock::VOICES];
int fakePosition(int voice) { return fakePositions[voice]; }

// With the mix's time line, a note sits at the frame from which its voice
// is heard, whatever the clock said when it was played, in the order the
// voices sound; a hit whose voice stops before it is mixed is left out.
TEST(MidiTake, NotesFollowTheMix) {
  char path[] = "/tmp/midiTakeTest-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  for (auto& p : fakePositions) p = -1;
  const unsigned RATE = 1000;  // one frame a ms
  TakeClock timeline(fakePosition);
  timeline.begin(RATE);
  fakeNow = 5000;  // far from the mix's time: the clock must not count
  {
    MidiTake take(fd, path, fakeClock);
    take.begin(&timeline);
    timeline.blockMixed(40);  // the take's first 40 ms, before any hit
    // A beat held back for its moment on voice 2, then a key on voice 1
    // that sounds first, and a hit on voice 3 stopped before it is heard.
    fakePositions[1] = fakePositions[2] = fakePositions[3] = 0;
    take.hit(42, 90, fakeNow + 4, 2);
    take.hit(36, 100, fakeNow, 1);
    take.hit(38, 80, fakeNow, 3);
    fakePositions[1] = 10;
    fakePositions[3] = -1;
    timeline.blockMixed(10);  // voice 1 heard from 40
    fakePositions[2] = 10;
    timeline.blockMixed(10);  // voice 2 from 50
    timeline.blockMixed(200);
  }
  std::vector<midiEvent> expected = {
      {40, ON, 36, 100}, {50, ON, 42, 90}, {140, OFF, 36, 0}, {150, OFF, 42, 0}};
  EXPECT_EQ(readMidi(readFile(path)), expected);
  unlink(path);
}

TEST(MidiTake, WriteErrorStopsTheTakeWithOneLine) {
  int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  testing::internal::CaptureStderr();
  {
    MidiTake take(fd, "/dev/full", fakeClock);
    take.hit(36, 100, fakeNow, -1);
    ASSERT_TRUE(eventually(std::chrono::milliseconds(5000), [&] { return !take.taking(); }));
    // After the failure: taken and dropped, however many come.
    for (size_t i = 0; i < 2 * MidiTake::MAX_WAITING_HITS; ++i) take.hit(36, 100, fakeNow, -1);
    EXPECT_EQ(take.waitingHits(), 0u);
  }
  std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reported, "batterlark: MIDI take /dev/full stopped: No space left on device\n");
}

}  // namespace
