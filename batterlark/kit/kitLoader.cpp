#include "kitLoader.h"

#include <cstdint>
#include <new>
#include <vector>

#include "Sound.h"
#include "convert.h"
#include "drumkit.h"
#include "iniReader.h"
#include "kitLayers.h"
#include "kitWarnings.h"
#include "millisecondClock.h"
#include "percussionNotes.h"
#include "sampleFile.h"

namespace {

Sound* findSlot(const std::string& name, Sound* sounds, int& soundOffset) {
  for (int j = 0; j < SOUNDS; ++j) {
    if (name == fileNames[j]) {
      soundOffset = j;
      return &sounds[j];
    }
  }
  return nullptr;
}

int heldTo(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// What the global category says for every instrument: the accent and ghost
// keys, and the choke groups' names, numbered from 1 as they first appear.
struct KitWide {
  int accentKey;
  int ghostKey;
  std::vector<std::string> chokeNames;
};

int chokeGroupOf(const std::string& name, KitWide& wide) {
  if (name.empty()) return 0;
  for (size_t i = 0; i < wide.chokeNames.size(); ++i) {
    if (wide.chokeNames[i] == name) return static_cast<int>(i) + 1;
  }
  wide.chokeNames.push_back(name);
  return static_cast<int>(wide.chokeNames.size());
}

void readInstrument(iniReader& kit, int category, Sound* sounds, int now, KitWide& wide, sampleLoading& files,
                    instrument& r) {
  r.sound = findSlot(kit.getValue("sound", ""), sounds, r.soundOffset);
  r.note = r.sound ? PERCUSSION_NOTES[r.soundOffset].note : 0;
  readSampleEntries(kit, category, files, r);
  r.key = getKeyByName(kit.getValue("key", "Esc"));
  r.autoPlayFreq = kit.getIValue("auto", 0);
  // A negative start delay would leave every beat since then overdue, to be
  // played one per pass as a burst: start on the grid's first beat from now.
  int64_t startDelay = kit.getIValue("startauto", 0);
  r.oldClock = startDelay >= 0 ? clockAdd(now, startDelay) : catchUp(now, -startDelay, r.autoPlayFreq);
  r.autoPlayActive = kit.getBValue("autoactive", true);
  r.fasterKey = getKeyByName(kit.getValue("fasterkey", "Esc"));
  r.slowerKey = getKeyByName(kit.getValue("slowerkey", "Esc"));
  r.stepSize = kit.getIValue("stepsize", 0);
  r.volume = kit.getIValue("volume", 255);
  r.pan = kit.getIValue("pan", 127);
  r.chokeGroup = chokeGroupOf(kit.getValue("choke", ""), wide);
  r.accentKey = wide.accentKey;
  r.ghostKey = wide.ghostKey;
  r.accentVolume = heldTo(kit.getIValue("accentvolume", 255), 0, 255);
  r.ghostVolume = heldTo(kit.getIValue("ghostvolume", heldTo(r.volume, 0, 255 * 3) / 3), 0, 255);
  r.humanize = heldTo(kit.getIValue("humanize", 0), 0, 100);
  r.lastFreq = -1;
  r.recentCount = 0;
  r.midi = readMidiEntries(kit);
}

}  // namespace

instrument* loadDrumkit(std::string path, int& instruments, Sound* sounds, std::vector<std::string>* warnings) {
  iniReader kit;
  // A kit that cannot be read holds no entries: every lookup gives its
  // default, and there is nothing in it to warn of.
  const bool read = kit.load(path);
  instruments = kit.getIValue("instruments", 0);
  std::string name = kit.getValue("name", "");
  (void)name;
  if (instruments > MAX_INSTRUMENTS) instruments = MAX_INSTRUMENTS;
  KitWide wide{getKeyByName(kit.getValue("accentkey", "")), getKeyByName(kit.getValue("ghostkey", "")), {}};
  // No choke of the new kit may reach a voice of the one before.
  forgetVoices();
  forgetKitSamples();
  sampleLoading files{directoryOf(path), mixerRate(), {}};
  loadKitSampleFiles(kit, instruments, files);

  instrument* instr = nullptr;
  if (instruments > 0) {
    instr = new (std::nothrow) instrument[instruments];
    if (!instr) instruments = 0;
  }
  // One clock reading for the whole kit, so instruments with equal start
  // delays and periods beat together.
  int now = millisecondClock();
  // A missing category leaves the global one selected: its entries apply.
  // Every such instrument reads the same entries, so they are read once: a
  // long global section then costs one search, not one per instrument.
  instrument fromGlobal{};
  bool globalRead = false;
  for (int i = 0; i < instruments; ++i) {
    int category = kit.setCategory("instrument" + i2str(i + 1));
    if (category >= 0) {
      readInstrument(kit, category, sounds, now, wide, files, instr[i]);
      continue;
    }
    if (!globalRead) readInstrument(kit, -1, sounds, now, wide, files, fromGlobal);
    globalRead = true;
    instr[i] = fromGlobal;
  }
  assignFreeNotes(instr, instruments);
  if (warnings && read) warnKit(kit, path, instr, instruments, files.problems, *warnings);
  return instr;
}
