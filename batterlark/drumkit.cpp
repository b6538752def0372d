/*
 * Holds the names of the sound bank's slots, loads a sample for each, and finds a key code by
 * name. A name's place in fileNames is its slot in the bank, so code that indexes either relies on
 * the order.
 */
#include "drumkit.h"

#include <allegro.h>


#include "Sound.h"
#include "keyStatesClass.h"

// clang-format off
const char* const fileNames[SOUNDS] = {
  "AGOGOHI",  "AGOGOLO",  "BELLTREE", "BONGOHI",  "BONGOLO",  "CABASA",   "CASTINET", "CLAPS",
  "CLAVES",   "CONGAHI1", "CONGAHI2", "CONGALO",  "COWBELL",  "CUICA1",   "CUICA2",   "CYMBELL",
  "CYMCHINA", "CYMCRSH1", "CYMCRSH2", "CYMRIDE1", "CYMRIDE2", "CYMSPLSH", "GUIRO1",   "GUIRO2",
  "HIGHQ",    "HIHATCL",  "HIHATOP",  "HIHATPD",  "JINGLES",  "KICK1",    "KICK2",    "MARACAS",
  "METBELL",  "METCLICK", "SCRATCH1", "SCRATCH2", "SHAKER",   "SLAP",     "SNARE1",   "SNARE2",
  "SQRCLICK", "STICKRIM", "STICKS",   "SURDO1",   "SURDO2",   "TAMBORIN", "TIMBALEH", "TIMBALEL",
  "TOMHI1",   "TOMHI2",   "TOMLO1",   "TOMLO2",   "TOMMID1",  "TOMMID2",  "TRIANGL1", "TRIANGL2",
  "VIBSLAP",  "WHISTLE1", "WHISTLE2", "WOODBLK1", "WOODBLK2", "KICK64",   "KICK3",    "KICK5",
};
// clang-format on

void loadSoundBank(Sound* sounds) {
  // sounds must have room for SOUNDS slots. Slot 29, KICK1, reads "sounds/KICK1.WAV", relative to
  // the working directory.
  for (int i = 0; i < SOUNDS; ++i) {
    if (fileNames[i][0] == '\0') continue;
    std::string path = std::string("sounds/") + fileNames[i] + ".WAV";
    if (!sounds[i].load(path)) {
      std::string text = path + " could not be loaded!";
      // The path goes in as an argument, never as the format.
      allegro_message("%s", text.c_str());
    }
  }
}

int getKeyByName(const std::string& name) {
  // The match is exact, so "space" does not find "Space". Of equal names the lowest code wins.
  for (int j = 0; j < KEY_CODES; ++j) {
    if (name == keyNames[j]) return j;
  }
  return 0;
}
