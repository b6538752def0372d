#ifndef BATTERLARK_TESTS_SUPPORT_NOTESONTIME_H
#define BATTERLARK_TESTS_SUPPORT_NOTESONTIME_H

// Judging when MIDI notes sounded against a sound server: each note is sent
// at a frame of a cycle and is to sound a known number of frames later. A
// note off its time is sent again only where the server stumbled (its own
// timing says so): a fault of the driver's shows where the server ran
// evenly, or on every take.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// One take of a note.
struct NoteTake {
  bool heard = false;  // false when the take failed (and said why)
  bool lost = false;   // heard, but the note never came through
  uint32_t at = 0;     // the frame of its cycle it was sent at
  double lateFrames = 0;
  double wantedFrames = 0;
  bool stumbled = false;
};

// Takes notes 0 to count - 1, each up to `takes` times, and gives a line for
// every note off its time by more than `tolerance` frames. Note 0 is not
// judged: the first note after start-up pays for the first run of the play
// path (its pages, the library's lazy binding) and may miss its cycle. A
// note lost is taken again, as one off its time, where the server stumbled.
// Stops at a take that was not heard.
inline std::vector<std::string> notesOffTime(int count, double tolerance, int takes,
                                             const std::function<NoteTake(int note)>& take) {
  std::vector<std::string> lates;
  int retaken = 0;
  for (int i = 0; i < count; ++i) {
    for (int attempt = 1;; ++attempt) {
      const NoteTake note = take(i);
      if (!note.heard) return lates;
      const double off = note.lateFrames - note.wantedFrames;
      if (i == 0 || (!note.lost && off >= -tolerance && off <= tolerance)) break;
      if (note.stumbled && attempt < takes) {
        ++retaken;
        continue;
      }
      lates.push_back("note " + std::to_string(i) + " at frame " + std::to_string(note.at) + ": " +
                      (note.lost ? "lost" : std::to_string(note.lateFrames) + " frames") +
                      (note.stumbled ? " (the server stumbled on every take)" : ""));
      break;
    }
  }
  std::printf("notes sent again where the server stumbled: %d\n", retaken);
  return lates;
}

// The lines of notesOffTime as one failure message.
inline std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "; ";
  return all;
}

#endif
