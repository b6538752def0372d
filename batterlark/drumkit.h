#ifndef BATTERLARK_BATTERLARK_DRUMKIT_H
#define BATTERLARK_BATTERLARK_DRUMKIT_H

#include <string>

#include "Sound.h"

// The bank: one sample slot per name, loaded from "sounds/" + name + ".WAV".
const int SOUNDS = 64;
extern const char* const fileNames[SOUNDS];

// Loads every slot of the bank, showing one message box per file that fails;
// a failed slot stays empty and the rest load on.
void loadSoundBank(Sound* sounds);

// The key code whose name equals name exactly, or 0 (no key) when none does.
int getKeyByName(const std::string& name);

#endif
