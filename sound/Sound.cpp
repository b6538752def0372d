#include "Sound.h"

#include <allegro.h>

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

void Sound::play(int loop, int vol, int pan, int freq) {
  if (active == MIDIACTIVE) {
    play_midi(midi, loop);
  } else if (active == SAMPLEACTIVE) {
    play_sample(sample, vol, pan, freq, loop);
  }
  this->loop = loop;
  this->vol = vol;
  this->pan = pan;
  this->freq = freq;
}

void Sound::stop() {
  if (active == SAMPLEACTIVE) {
    stop_sample(sample);
  } else if (active == MIDIACTIVE) {
    stop_midi();
  }
}

void Sound::destroy() {
  if (sample) {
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
