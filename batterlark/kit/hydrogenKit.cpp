/*
 * Turns a Hydrogen kit that has been read into a kit file for this program: it picks a key for
 * each playable instrument, converts layers, volume and pan, and writes the sections. hydrogenKeys
 * decides alone who gets a key; the writer and the message about left-out instruments both call
 * it, so they agree. playableHydrogenKit writes into the cache folder with absolute sample paths,
 * convertKitCommand to a file the user names with relative ones. Functions that can fail put the
 * reason in problem.
 */
#include "hydrogenKit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "commandLine.h"
#include "drumkit.h"
#include "iniReader.h"
#include "hydrogenArchive.h"
#include "kitLayers.h"

namespace fs = std::filesystem;

namespace {

// Plain hits of a Hydrogen instrument at full volume play at this volume, as
// the shipped kits' loudest do: an accent then has 3 dB above it.
const int FULL_VOLUME = 180;

// clang-format off
const char* const KICK_KEYS[]   = {"Space", "X", "C", "V", "B", "N"};
// The three hi-hat lists hold the same keys in different orders: closed, open and pedal hats get
// A, S and Z when there is one of each, and a second closed hat can still use a key that is free.
const char* const CLOSED_KEYS[] = {"A", "S", "Z"};
const char* const OPEN_KEYS[]   = {"S", "A", "Z"};
const char* const PEDAL_KEYS[]  = {"Z", "A", "S"};
const char* const SNARE_KEYS[]  = {"D", "F", "G", "H"};
const char* const RIM_KEYS[]    = {"G", "F", "H", "D"};
const char* const CLAP_KEYS[]   = {"H", "G", "F", "D"};
// From left to right on the keyboard, to go with the toms sorted from high to low. hydrogenKeys
// also knows the toms by this array's address, so tom notes must share this one list.
const char* const TOM_KEYS[]    = {"J", "K", "L", "Colon", "Quote", "Enter"};
const char* const CRASH_KEYS[]  = {"Q", "P", "W", "E", "R", "O", "Openbrace"};
const char* const SPLASH_KEYS[] = {"W", "Q", "E", "R", "O", "P", "Openbrace"};
const char* const CHINA_KEYS[]  = {"E", "R", "W", "Q", "O", "P", "Openbrace"};
const char* const BELL_KEYS[]   = {"R", "Openbrace", "E", "W", "Q", "O", "P"};
const char* const RIDE_KEYS[]   = {"O", "Openbrace", "P", "R", "E", "W", "Q"};
// The rest, row by row, after the keys of the families above.
const char* const FREE_KEYS[] = {
  "T", "Y", "U", "I", "Closebrace",
  "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "Minus", "Equals",
  "M", ",", ".", "/",
  "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
  "Numpad 1", "Numpad 2", "Numpad 3", "Numpad 4", "Numpad 5", "Numpad 6", "Numpad 7", "Numpad 8",
  "Numpad 9", "Numpad 0", "Numpad /", "Numpad *", "Numpad -", "Numpad +", "Numpad Delete",
  "Tab", "Tilde", "Backspace", "\\", "Insert", "Delete", "Home", "End", "Page up", "Page down",
  "Up", "Down", "Left", "Right",
};
// clang-format on

struct KeyFamily {
  // Points into one of the static lists above and owns nothing. A null keys means that the note
  // has no family.
  const char* const* keys;
  size_t count;
};

// The compiler takes the count from the array itself, so a list can grow without a number to keep
// in step.
template <size_t N>
KeyFamily familyOf(const char* const (&keys)[N]) {
  return {keys, N};
}

// The keys an instrument of a General MIDI note wants, best first.
// clang-format off
const std::pair<int, KeyFamily> NOTE_FAMILIES[] = {
  {35, familyOf(KICK_KEYS)},   {36, familyOf(KICK_KEYS)},
  {42, familyOf(CLOSED_KEYS)}, {46, familyOf(OPEN_KEYS)},   {44, familyOf(PEDAL_KEYS)},
  {38, familyOf(SNARE_KEYS)},  {40, familyOf(SNARE_KEYS)},  {37, familyOf(RIM_KEYS)},   {39, familyOf(CLAP_KEYS)},
  {41, familyOf(TOM_KEYS)},    {43, familyOf(TOM_KEYS)},    {45, familyOf(TOM_KEYS)},
  {47, familyOf(TOM_KEYS)},    {48, familyOf(TOM_KEYS)},    {50, familyOf(TOM_KEYS)},
  {49, familyOf(CRASH_KEYS)},  {57, familyOf(CRASH_KEYS)},  {55, familyOf(SPLASH_KEYS)},
  {52, familyOf(CHINA_KEYS)},  {53, familyOf(BELL_KEYS)},   {51, familyOf(RIDE_KEYS)},  {59, familyOf(RIDE_KEYS)},
};
// clang-format on

KeyFamily familyOfNote(int note) {
  for (const auto& row : NOTE_FAMILIES) {
    if (row.first == note) return row.second;
  }
  return {nullptr, 0};
}

// The note a Hydrogen instrument is: by its name first, since many kits
// leave midiOutNote at Hydrogen's default; a name that tells nothing takes
// the kit's note.
int noteOf(const hydrogenInstrument& r) {
  // 0 means that the name told nothing. The result can itself be 0 or less, in which case
  // addInstrument writes no note.
  int byName = noteByName(r.name);
  if (byName) return byName;
  return r.midiNote;
}

// A file name a "sample" list can hold: none of the list's own marks ("," and
// "|"), no line end or other control byte, no blank at either end (a list
// element is trimmed).
bool writable(const std::string& file) {
  // The empty test must come first, as front and back need at least one character.
  if (file.empty() || std::strchr(" \t", file.front()) || std::strchr(" \t", file.back())) return false;
  return std::none_of(file.begin(), file.end(), [](char c) {
    // The cast matters where char is signed: the bytes of an accented letter in UTF-8 would be
    // negative there and pass for control bytes.
    return c == ',' || c == '|' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
}

// Control bytes as blanks, so that a text stays on its line of the kit file.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return text;
}

// One usable layer is enough; layerEntries drops the others. Muted instruments get no key and are
// not counted among the kit's instruments.
bool playable(const hydrogenInstrument& r) {
  if (r.muted) return false;
  return std::any_of(r.layers.begin(), r.layers.end(),
                     [](const hydrogenLayer& l) { return writable(l.file); });
}

// --- the kit file ---

std::string samplePath(const hydrogenKit& kit, const std::string& file, const fs::path& outFolder,
                       bool relative) {
  fs::path absolute =
      fs::path(file).is_absolute() ? fs::path(file) : fs::absolute(fs::path(kit.folder) / file);
  // Works on the text alone, taking out "." and ".." parts without looking at the disk.
  absolute = absolute.lexically_normal();
  if (!relative) return absolute.string();
  fs::path from = fs::absolute(outFolder).lexically_normal();
  // A sample "/kits/rock/kick.wav" seen from "/kits" becomes "rock/kick.wav". When no relative
  // form exists the result is empty, and the absolute path is used.
  fs::path rel = absolute.lexically_relative(from);
  return rel.empty() ? absolute.string() : rel.string();
}

// The layers of an instrument as a "sample" value and its "layers"
// boundaries: by rising velocity, layers of the same range as alternates.
// Names that a list cannot hold (writable) are left out.
void layerEntries(const hydrogenKit& kit, const hydrogenInstrument& r, const fs::path& outFolder,
                  bool relative, std::string& sample, std::string& bounds) {
  std::vector<hydrogenLayer> layers;
  for (const hydrogenLayer& l : r.layers) {
    if (writable(l.file)) layers.push_back(l);
  }
  // Stable, so that layers which start at the same velocity keep the kit's order, and with it the
  // order of the alternates.
  std::stable_sort(layers.begin(), layers.end(),
                   [](const hydrogenLayer& a, const hydrogenLayer& b) { return a.min < b.min; });
  int previous = -1;
  for (size_t i = 0; i < layers.size(); ++i) {
    std::string path = samplePath(kit, layers[i].file, outFolder, relative);
    // Velocity 0 to 1 becomes 0 to 255. Two layers, a from 0 to 0.5 and b from 0.5 to 1, give the
    // sample "a, b" and the boundary 128, as 127.5 is rounded up.
    int lowest = static_cast<int>(std::lround(std::max(0.0, std::min(1.0, layers[i].min)) * 255));
    // A boundary must lie above the one before it, so a layer that starts no higher becomes an
    // alternate. The second test is for the first layer, whose own start is not kept: two layers
    // both from 0.4 to 1 give 102 against a previous of 0, yet belong together.
    bool alternate = i > 0 && (lowest <= previous ||
                               (layers[i].min == layers[i - 1].min && layers[i].max == layers[i - 1].max));
    if (i == 0) {
      sample = path;
      // The first layer has no boundary written and counts as starting at 0, so there is always
      // one boundary fewer than there are groups of layers.
      previous = 0;
    } else if (alternate) {
      sample += " | " + path;
    } else {
      sample += ", " + path;
      bounds += (bounds.empty() ? "" : ", ") + std::to_string(lowest);
      previous = lowest;
    }
  }
}

int volumeOf(const hydrogenInstrument& r) {
  // Volume 0.8 at gain 1 gives 144. Volume 0.8 at gain 2 would give 288 and is held at 180, which
  // keeps the room for accents. Negative factors count as 0.
  double v = FULL_VOLUME * std::max(0.0, r.volume) * std::max(0.0, r.gain);
  return static_cast<int>(std::lround(std::min<double>(FULL_VOLUME, v)));
}

// Gives 0 for left to 255 for right, from either of two forms. A single pan of -0.5 becomes 0.25,
// so 64. A pair of left 1 and right 0.5 becomes a third, so 85. A pair of zeros has no direction
// and is put in the middle, at 128.
int panOf(const hydrogenInstrument& r) {
  double right;
  if (r.hasPan) {
    right = (std::max(-1.0, std::min(1.0, r.pan)) + 1) / 2;
  } else {
    double l = std::max(0.0, r.panL), rr = std::max(0.0, r.panR);
    right = l + rr > 0 ? rr / (l + rr) : 0.5;
  }
  return static_cast<int>(std::lround(right * 255));
}

void addInstrument(iniWriter& out, int number, const hydrogenKit& kit, const hydrogenInstrument& r,
                   const std::string& key, const fs::path& outFolder, bool relative) {
  std::string sample, bounds;
  layerEntries(kit, r, outFolder, relative, sample, bounds);
  out.addCategory("instrument" + std::to_string(number));
  out.addEntry("key", key);
  out.addEntry("sample", sample);
  if (!bounds.empty()) out.addEntry("layers", bounds);
  out.addEntry("volume", volumeOf(r));
  out.addEntry("pan", panOf(r));
  // Group 0 is a real group; a negative number stands for none.
  if (r.muteGroup >= 0) out.addEntry("choke", "group" + std::to_string(r.muteGroup));
  int note = noteOf(r);
  if (note > 0) out.addEntry("note", note);
}

}  // namespace

// Gives one key name per instrument, in the kit's order, with "" for those that cannot play or
// found no key left. Families choose first, so that a kick gets Space even if some odd percussion
// stands before it in the kit.
std::vector<std::string> hydrogenKeys(const hydrogenKit& kit) {
  std::vector<std::string> keys(kit.instruments.size());
  std::set<std::string> taken;
  auto takeFirst = [&](const char* const* list, size_t count) -> std::string {
    for (size_t i = 0; i < count; ++i) {
      // insert tells whether the key was still free, so testing and taking are one step and no key
      // is given twice.
      if (taken.insert(list[i]).second) return list[i];
    }
    return "";
  };
  // Toms from high to low, left to right, as on a kit; the other families
  // in kit order.
  std::vector<size_t> order, toms;
  for (size_t i = 0; i < kit.instruments.size(); ++i) {
    KeyFamily family = familyOfNote(noteOf(kit.instruments[i]));
    if (playable(kit.instruments[i]) && family.keys) (family.keys == TOM_KEYS ? toms : order).push_back(i);
  }
  std::stable_sort(toms.begin(), toms.end(), [&](size_t a, size_t b) {
    return noteOf(kit.instruments[a]) > noteOf(kit.instruments[b]);
  });
  // Toms come after the other families. Their lists share no key with the toms', so this costs the
  // toms nothing.
  order.insert(order.end(), toms.begin(), toms.end());
  std::vector<size_t> rest;
  for (size_t i : order) {
    KeyFamily family = familyOfNote(noteOf(kit.instruments[i]));
    // With two kicks the first gets Space and the second X. A fourth hi-hat finds A, S and Z gone
    // and goes on to the rest.
    keys[i] = takeFirst(family.keys, family.count);
    if (keys[i].empty()) rest.push_back(i);
  }
  for (size_t i = 0; i < kit.instruments.size(); ++i) {
    if (playable(kit.instruments[i]) && !familyOfNote(noteOf(kit.instruments[i])).keys) rest.push_back(i);
  }
  // Brings those whose family ran out and those without a family back into the kit's order, so
  // neither group is favoured for the free keys.
  std::sort(rest.begin(), rest.end());
  // The free keys, then whatever the families left over.
  std::vector<const char*> spare(std::begin(FREE_KEYS), std::end(FREE_KEYS));
  // These five lists hold every key of the other families too, so nothing is missed. Keys already
  // taken may stand among them, as takeFirst passes over them.
  for (KeyFamily f : {familyOf(KICK_KEYS), familyOf(CLOSED_KEYS), familyOf(SNARE_KEYS), familyOf(TOM_KEYS),
                      familyOf(CRASH_KEYS)}) {
    spare.insert(spare.end(), f.keys, f.keys + f.count);
  }
  for (size_t i : rest) keys[i] = takeFirst(spare.data(), spare.size());
  return keys;
}

// A kit with more instruments than the keyboard has keys says which it
// leaves out, so that none vanishes unseen.
void tellKeyless(const hydrogenKit& kit, const std::string& path) {
  std::string keyless = keylessInstruments(kit);
  if (!keyless.empty()) std::fprintf(stderr, "batterlark: %s: %s\n", path.c_str(), keyless.c_str());
}

bool writeHydrogenKitFile(const hydrogenKit& kit, const std::string& out, bool relative,
                          std::string& problem) {
  std::vector<std::string> keys = hydrogenKeys(kit);
  iniWriter ini;
  ini.addEntry("name", oneLine(kit.name));
  int count = 0;
  // Counted ahead because the number of instruments is written before the first section. It has to
  // equal the sections added below, so both go by the same test of keys[i].
  for (size_t i = 0; i < kit.instruments.size(); ++i) count += !keys[i].empty();
  ini.addEntry("instruments", count);
  // Neither modifier is in the key lists above, so no instrument can be given one of them.
  ini.addEntry("accentkey", "Left Shift");
  ini.addEntry("ghostkey", "Left Ctrl");
  fs::path outFolder = fs::path(out).parent_path();
  // A bare name such as "kit.ini" has no parent path; its folder is the working directory.
  if (outFolder.empty()) outFolder = fs::current_path();
  int number = 0;
  for (size_t i = 0; i < kit.instruments.size(); ++i) {
    // Sections are numbered from 1 without gaps, whatever instruments are skipped.
    if (!keys[i].empty()) addInstrument(ini, ++number, kit, kit.instruments[i], keys[i], outFolder, relative);
  }
  ini.save(out);
  if (!fs::is_regular_file(out)) {
    problem = out + ": cannot be written";
    return false;
  }
  return true;
}

std::string keylessInstruments(const hydrogenKit& kit) {
  std::vector<std::string> keys = hydrogenKeys(kit);
  std::string names;
  size_t keyless = 0, playing = 0, named = 0;
  for (size_t i = 0; i < kit.instruments.size(); ++i) {
    // Muted instruments and those without a usable sample lack a key by design, so they are not
    // reported.
    if (!playable(kit.instruments[i])) continue;
    ++playing;
    if (!keys[i].empty()) continue;
    ++keyless;
    // named goes on counting past the limit, which is how the test after the loop knows that names
    // were left out.
    if (named++ < KEYLESS_NAMES_TOLD) names += (names.empty() ? "" : ", ") + oneLine(kit.instruments[i].name);
  }
  if (!keyless) return "";
  if (named > KEYLESS_NAMES_TOLD) names += ", ...";
  return "no key is left for " + std::to_string(keyless) + " of its " + std::to_string(playing) +
         " instruments; left off the keyboard: " + names;
}

std::string playableHydrogenKit(const std::string& path, std::string& problem) {
  hydrogenKit kit;
  if (!readHydrogenKit(path, kit, problem)) return "";
  tellKeyless(kit, path);
  std::error_code error;
  fs::create_directories(cacheFolder(), error);
  std::string out = (cacheFolder() / (safeName(kit.name) + ".ini")).string();
  // The file lies in the cache folder, away from the samples, so it names them by absolute paths.
  if (!writeHydrogenKitFile(kit, out, false, problem)) return "";
  return out;
}

int convertKitCommand(const std::string& drumkit, const std::string& out, bool force) {
  std::error_code error;
  // Tested before the kit is read, so a refusal costs no work and leaves the file alone.
  if (!force && fs::exists(out, error)) {
    std::fprintf(stderr, "batterlark: %s exists; --force replaces it\n", out.c_str());
    return BAD_START;
  }
  hydrogenKit kit;
  std::string problem;
  // Writing is tried only after a successful reading, so problem holds the reason of the step that
  // failed.
  if (!readHydrogenKit(drumkit, kit, problem) || !writeHydrogenKitFile(kit, out, true, problem)) {
    std::fprintf(stderr, "batterlark: cannot convert %s: %s\n", drumkit.c_str(), problem.c_str());
    return BAD_START;
  }
  // Left-out instruments are only a notice on stderr; the conversion still counts as done.
  tellKeyless(kit, drumkit);
  return 0;
}

void listHydrogenKits(std::FILE* out) {
  const char* home = std::getenv("HOME");
  std::vector<fs::path> folders = {"/usr/share/hydrogen/data/drumkits"};
  if (home && *home) {
    folders.push_back(fs::path(home) / ".hydrogen/data/drumkits");
    folders.push_back(fs::path(home) / ".local/share/hydrogen/data/drumkits");
  }
  for (const fs::path& folder : folders) {
    std::error_code error;
    std::map<std::string, std::string> kits;  // by folder name, in order
    // A folder that does not exist sets error and gives an empty walk, so it simply adds no kits.
    // The map is there because a directory is read in no particular order.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      if (entry.is_directory() && fs::is_regular_file(entry.path() / "drumkit.xml")) {
        kits[entry.path().filename().string()] = entry.path().string();
      }
    }
    for (const auto& kitFolder : kits) {
      hydrogenKit kit;
      std::string problem;
      // A kit that cannot be read gets a line with its reason, and the list goes on.
      if (!readHydrogenKit(kitFolder.second, kit, problem)) {
        std::fprintf(out, "%-32s cannot be read: %s\n", kitFolder.second.c_str(), problem.c_str());
        continue;
      }
      // Counts what can be played, not what the kit lists: of 16 instruments with 2 muted, at most
      // 14 are shown.
      size_t playing = std::count_if(kit.instruments.begin(), kit.instruments.end(), playable);
      std::fprintf(out, "%-32s %3zu instruments  %s\n", kit.name.c_str(), playing, kitFolder.second.c_str());
    }
  }
}
