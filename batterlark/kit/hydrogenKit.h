#ifndef BATTERLARK_BATTERLARK_HYDROGENKIT_H
#define BATTERLARK_BATTERLARK_HYDROGENKIT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Hydrogen's drum kits (a folder with drumkit.xml and its samples, or a
// .h2drumkit archive of one), played from the keyboard: each is turned
// into a kit file of ours, its instruments bound to keys where a drummer's
// hands expect them.

struct hydrogenLayer {
  std::string file;  // as drumkit.xml names it, relative to the kit's folder
  double min = 0;    // the velocities (0..1) it plays for
  double max = 1;
};

struct hydrogenInstrument {
  std::string name;
  double volume = 1;
  double gain = 1;
  bool muted = false;
  bool hasPan = false;  // pan (-1..1) rather than pan_L and pan_R (0..1 each)
  double pan = 0;
  double panL = 1;
  double panR = 1;
  int muteGroup = -1;
  int midiNote = 0;
  std::vector<hydrogenLayer> layers;  // of its first component
};

struct hydrogenKit {
  std::string name;
  std::string folder;  // where the sample files lie
  std::vector<hydrogenInstrument> instruments;
};

// A drumkit.xml larger than this is no kit description.
const int64_t MAX_DRUMKIT_XML_BYTES = 16LL * 1024 * 1024;
// An archive unpacks to at most this much, in at most this many members.
const int64_t MAX_ARCHIVE_BYTES = 2LL * 1024 * 1024 * 1024;
const int MAX_ARCHIVE_MEMBERS = 20000;
// No instrument has more layers than this.
const size_t MAX_LAYERS = 256;

// Whether path names a Hydrogen kit: a folder holding drumkit.xml, a file
// named drumkit.xml, or a file ending in .h2drumkit.
bool isHydrogenKit(const std::string& path);

// Reads the drumkit.xml text of a kit whose samples lie in folder (all three
// layouts: <filename> in <instrument>, <layer>s in it, or in its first
// <instrumentComponent>). False and why not for a text that is no kit.
bool parseDrumkitXml(const std::string& xml, const std::string& folder, hydrogenKit& kit,
                     std::string& problem);

// Reads the kit at path (as isHydrogenKit takes it); an archive is first
// unpacked into ~/.cache/batterlark/kits/. False and why not when it cannot.
bool readHydrogenKit(const std::string& path, hydrogenKit& kit, std::string& problem);

// Unpacks the .h2drumkit (a tar, compressed or not) into the folder into,
// which must not exist; refuses an archive with a member whose path leaves
// that folder or that is a link or a device, writing nothing then.
bool unpackDrumkitArchive(const std::string& archive, const std::string& into, std::string& problem);

// The key name for every instrument of the kit that is not muted and has
// layers, in kit order ("" for one that is left off the keyboard): kicks on
// Space and the bottom row, hats and snares on the home row, toms to the
// right, cymbals on the top row, the rest on the free keys row by row.
std::vector<std::string> hydrogenKeys(const hydrogenKit& kit);

// The instruments that hydrogenKeys finds no key for, for a line on stderr:
// how many, and the first few names; "" when every instrument has a key.
std::string keylessInstruments(const hydrogenKit& kit);
const size_t KEYLESS_NAMES_TOLD = 5;

// Writes the kit as a kit file at out: sample paths relative to out's
// folder when relative is true, else absolute. False and why not.
bool writeHydrogenKitFile(const hydrogenKit& kit, const std::string& out, bool relative,
                          std::string& problem);

// The kit file the program plays for the Hydrogen kit at path, written to
// ~/.cache/batterlark/kits/; "" and why not when there is none.
std::string playableHydrogenKit(const std::string& path, std::string& problem);

// batterlark --convert-kit DRUMKIT OUT.ini: 0, or 2 with a line on stderr.
int convertKitCommand(const std::string& drumkit, const std::string& out, bool force);

// batterlark --list-kits: the kits in Hydrogen's folders with their
// instrument counts.
void listHydrogenKits(std::FILE* out);

#endif
