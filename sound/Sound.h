#ifndef BATTERLARK_SOUND_SOUND_H
#define BATTERLARK_SOUND_SOUND_H

#include <cstdint>
#include <string>

struct SAMPLE;
struct MIDI;

enum activeStates { INACTIVE = 0, SAMPLEACTIVE = 1, MIDIACTIVE = 2 };

// The library's voice numbers run from 0 to 255 (its count of virtual
// voices, which it does not publish).
const int VOICE_NUMBERS = 256;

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
  // Frees what the object held, then owns sample (made with create_sample,
  // as the loader of the user's sample files makes them).
  void adopt(SAMPLE* sample);
  // Starts the held sound; gives the library's voice of a started sample,
  // else -1.
  int play(int loop, int vol, int pan, int freq);
  // As play, for a sample that is to sound at dueNs (CLOCK_MONOTONIC, in
  // ns): a driver that can start a voice within its mix holds the start back
  // until then; with any other, or once the moment has passed, it sounds at
  // once. A song starts at once.
  int playAt(int loop, int vol, int pan, int freq, int64_t dueNs);
  // Whether the sound driver in use takes the due times of playAt.
  static bool startsCanWait();
  // Before install_sound: whichever driver is picked mixes as many voices
  // at once as the library's mixer can (see mixerVoices.h).
  static void reserveVoices();
  // Fade a voice out over ms, or stop it, but only while it still plays this
  // object's sample: the library hands a voice number on to later plays once
  // a sample has ended. fade tells whether it did.
  bool fade(int voice, int ms);
  void stopVoice(int voice);
  void stop();
  void destroy();
  int isActive();

 private:
  bool playsOn(int voice);

  int active;
  SAMPLE* sample;
  MIDI* midi;
  int loop;
  int vol;
  int pan;
  int freq;
};

#endif
