#ifndef BATTERLARK_SOUND_SOUND_H
#define BATTERLARK_SOUND_SOUND_H

#include <string>

struct SAMPLE;
struct MIDI;

enum activeStates { INACTIVE = 0, SAMPLEACTIVE = 1, MIDIACTIVE = 2 };

// One playable sound: a digital sample or a MIDI song, chosen by the ending
// of its file name. The object owns what it loaded and frees it again.
class Sound {
 public:
  Sound();
  explicit Sound(std::string filename);
  ~Sound();

  // Two objects must never free the same sample or song.
  Sound(const Sound&) = delete;
  Sound& operator=(const Sound&) = delete;

  // Frees what the object held, then loads "...wav"/"...WAV" as a sample and
  // "...mid"/"...midi" as a song; any other name opens no file.
  bool load(std::string filename);
  void play(int loop, int vol, int pan, int freq);
  void stop();
  void destroy();
  int isActive();

 private:
  int active;
  SAMPLE* sample;
  MIDI* midi;
  int loop;
  int vol;
  int pan;
  int freq;
};

#endif
