#include "Sound.h"

#include <allegro.h>
#include <allegro/internal/aintern.h>

#include "mixerLock.h"
#include "mixerVoices.h"
#include "startDue.h"

static_assert(VOICE_NUMBERS == VIRTUAL_VOICES, "voice numbers as the library counts them");

namespace {

bool endsWith(const std::string& text, const char* ending) {
  std::string tail(ending);
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Case must be uniform: "wav" or "WAV", nothing in between.
bool isSampleName(const std::string& name) { return endsWith(name, "wav") || endsWith(name, "WAV"); }

// Only lower-case song endings are taken.
bool isMidiName(const std::string& name) { return endsWith(name, "mid") || endsWith(name, "midi"); }

}  // namespace

Sound::Sound() : active(INACTIVE), sample(nullptr), midi(nullptr) {}

Sound::Sound(std::string filename) : Sound() { load(filename); }

Sound::~Sound() { destroy(); }

bool Sound::load(std::string filename) {
  // Free first, so that a failed load never leaves the previous sound behind.
  destroy();
  if (isSampleName(filename)) {
    sample = load_sample(filename.c_str());
    if (!sample) return false;
    noteSampleLevels(sample);
    active = SAMPLEACTIVE;
    return true;
  }
  if (isMidiName(filename)) {
    midi = load_midi(filename.c_str());
    if (!midi) return false;
    active = MIDIACTIVE;
    return true;
  }
  return false;
}

void Sound::adopt(SAMPLE* made) {
  destroy();
  sample = made;
  if (sample) active = SAMPLEACTIVE;
}

// Every call below that reaches the library's voices holds the MixerLock
// (mixerLock.h): the mixing thread mixes those same voices.

int Sound::play(int loop, int vol, int pan, int freq) {
  const MixerLock lock;
  int voice = -1;
  if (active == MIDIACTIVE) {
    play_midi(midi, loop);
  } else if (active == SAMPLEACTIVE) {
    makeRoomForHit();
    voice = play_sample(sample, vol, pan, freq, loop);
  }
  this->loop = loop;
  this->vol = vol;
  this->pan = pan;
  this->freq = freq;
  return voice;
}

int Sound::playAt(int loop, int vol, int pan, int freq, int64_t dueNs) {
  // The due time goes to the driver through startDue.h's side channel,
  // under one hold of the lock, so that no other play consumes it.
  const MixerLock lock;
  if (active == SAMPLEACTIVE) setNextStartDue(dueNs);
  int voice = play(loop, vol, pan, freq);
  // A play that started no voice leaves the due time unused.
  setNextStartDue(0);
  return voice;
}

bool Sound::startsCanWait() { return ::startsCanWait(); }

void Sound::reserveVoices() { reserveMixerVoices(); }

bool Sound::playsOn(int voice) {
  return active == SAMPLEACTIVE && voice >= 0 && voice < VOICE_NUMBERS && voice_check(voice) == sample;
}

bool Sound::fade(int voice, int ms) {
  const MixerLock lock;
  if (!playsOn(voice)) return false;
  voice_ramp_volume(voice, ms, 0);
  return true;
}

void Sound::stopVoice(int voice) {
  const MixerLock lock;
  if (playsOn(voice)) deallocate_voice(voice);
}

void Sound::stop() {
  const MixerLock lock;
  if (active == SAMPLEACTIVE) {
    stop_sample(sample);
  } else if (active == MIDIACTIVE) {
    stop_midi();
  }
}

void Sound::destroy() {
  const MixerLock lock;
  if (sample) {
    forgetSampleLevels(sample);
    destroy_sample(sample);
    sample = nullptr;
  }
  if (midi) {
    destroy_midi(midi);
    midi = nullptr;
  }
  active = INACTIVE;
}

int Sound::isActive() { return active; }
