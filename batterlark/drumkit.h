#ifndef BATTERLARK_BATTERLARK_DRUMKIT_H
#define BATTERLARK_BATTERLARK_DRUMKIT_H

#include <string>

#include "midiKit.h"

class Sound;
struct kitLayers;

// The bank: one sample slot per name, loaded from "sounds/" + name + ".WAV".
const int SOUNDS = 64;
extern const char* const fileNames[SOUNDS];

// Loads every slot of the bank, showing one message box per file that fails;
// a failed slot stays empty and the rest load on.
void loadSoundBank(Sound* sounds);

// The key code whose name equals name exactly, or 0 (no key) when none does.
int getKeyByName(const std::string& name);

// A humanized instrument plays no level again within this many hits, where
// its range holds enough levels.
const int HUMANIZE_MEMORY = 24;

// One instrument of the loaded kit. A plain record: the loader writes every
// field but soundOffset, and playback changes only the auto-play fields.
struct instrument {
  Sound* sound;  // a slot of the bank, not owned; null when the kit named no slot
  int soundOffset;
  int key;
  int fasterKey;
  int slowerKey;
  int stepSize;
  int autoPlayFreq;  // the auto-play period in ms; 0 for a manual instrument
  int oldClock;      // when the next auto-play beat is due
  int volume;
  int pan;
  bool autoPlayActive;
  int chokeGroup;  // 0 for none; a hit of a group fades every voice of that group
  int accentKey;   // the kit's accent and ghost-note keys (0 for none), alike in every record
  int ghostKey;
  int accentVolume;  // the volume of a press while the accent key is held
  int ghostVolume;   // the volume of a press while only the ghost-note key is held
  int humanize;      // 0 to 100: each hit's volume varies by up to this %, its pitch by as many cents
  // The volumes of the latest humanized hits, the latest first, and the
  // frequency of the latest: the next hit keeps clear of them.
  int recentVolumes[HUMANIZE_MEMORY];
  int lastFreq;
  int recentCount;
  // The instrument's own sample files (kitLayers.h), or null for a slot of
  // the bank; sound is then their first. Not owned.
  kitLayers* layers;
  int note;  // the MIDI note it plays on, and that the MIDI take writes for it
  midiEntries midi;
};

// Reading a kit, playing it, and the clock both go by.
#include "kitLoader.h"
#include "kitPlayer.h"
#include "millisecondClock.h"

#endif
