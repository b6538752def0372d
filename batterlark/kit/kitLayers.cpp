#include "kitLayers.h"

#include <allegro.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "Sound.h"
#include "convert.h"
#include "iniReader.h"
#include "percussionNotes.h"
#include "sampleFile.h"

namespace {

// The cover's columns have room for a slot name's eight letters.
const size_t LABEL_LENGTH = 8;
const int FIRST_FREE_NOTE = 35;
// A kit's files decode on up to this many threads at once, each taking at
// least this many files: below that, starting a thread costs more than it
// saves, and the files load in the order the kit names them.
const size_t MAX_LOADING_THREADS = 8;
const size_t FILES_PER_THREAD = 4;

// Every file a kit plays, loaded once however many instruments or layers
// name it, and the layers of its instruments; they live until the next kit.
std::vector<std::unique_ptr<Sound>> kitSounds;
std::unordered_map<std::string, Sound*> soundsByPath;
std::vector<std::unique_ptr<kitLayers>> kitLayerSets;

std::string trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t stop = text.find(separator, start);
    parts.push_back(
        trimmed(text.substr(start, stop == std::string::npos ? std::string::npos : stop - start)));
    if (stop == std::string::npos) return parts;
    start = stop + 1;
  }
}

std::string resolved(const std::string& file, const std::string& kitDirectory) {
  const char* home = std::getenv("HOME");
  if (file.rfind("~/", 0) == 0 && home && *home) return std::string(home) + file.substr(1);
  if (file[0] == '/' || kitDirectory.empty()) return file;
  return kitDirectory + "/" + file;
}

// The line of the first entry of name in category, as the reader's lookups
// find it; 0 when there is none.
int lineOf(const iniReader& kit, int category, const std::string& name) {
  const std::vector<iniEntry>& entries = kit.getEntries();
  auto first = std::lower_bound(entries.begin(), entries.end(), category,
                                [](const iniEntry& e, int c) { return e.category < c; });
  for (auto e = first; e != entries.end() && e->category == category; ++e) {
    if (e->name == name) return kit.getEntryLine(static_cast<size_t>(e - entries.begin()));
  }
  return 0;
}

// The cores this process may run on (taskset, a container's share), which
// may be fewer than the machine has.
size_t usableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// The files loaded ahead of the instruments (loadKitSampleFiles), each
// until an instrument takes it.
std::unordered_map<std::string, sampleFileLoad> loadedAhead;

sampleFileLoad takeOrLoad(const std::string& path, int rate) {
  auto ahead = loadedAhead.find(path);
  if (ahead == loadedAhead.end()) return loadSampleFile(path, rate);
  sampleFileLoad loaded = std::move(ahead->second);
  loadedAhead.erase(ahead);
  return loaded;
}

Sound* loadedSound(const std::string& file, int line, sampleLoading& loading) {
  std::string path = resolved(file, loading.kitDirectory);
  auto known = soundsByPath.find(path);
  if (known != soundsByPath.end()) return known->second;
  sampleFileLoad loaded = takeOrLoad(path, loading.rate);
  if (!loaded.note.empty()) loading.problems.emplace_back(line, "sample \"" + file + "\": " + loaded.note);
  Sound* sound = nullptr;
  if (loaded.sample) {
    kitSounds.push_back(std::make_unique<Sound>());
    sound = kitSounds.back().get();
    sound->adopt(loaded.sample);
  } else {
    loading.problems.emplace_back(line,
                                  "sample \"" + file + "\" cannot be read: " + loaded.problem + "; left out");
  }
  // A file that failed is not tried again by the next instrument.
  soundsByPath.emplace(path, sound);
  return sound;
}

std::string stemOf(const std::string& file) {
  std::string name = file.substr(file.find_last_of('/') + 1);
  return name.substr(0, name.find('.'));
}

// What the files of an instrument have in common names it: "Kick" of
// Kick-Soft.wav and Kick-Hard.wav; a lone file names it by itself.
std::string labelOf(const std::vector<std::string>& files) {
  std::string name = files.empty() ? "" : stemOf(files[0]);
  for (const std::string& file : files) {
    std::string stem = stemOf(file);
    size_t same = 0;
    while (same < name.size() && same < stem.size() && name[same] == stem[same]) ++same;
    name.resize(same);
  }
  while (!name.empty() && std::strchr(" -_.", name.back())) name.pop_back();
  if (name.size() < 3 && !files.empty()) name = stemOf(files[0]);
  if (name.empty()) name = "SAMPLE";
  name.resize(std::min(name.size(), LABEL_LENGTH));
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// The layers of the current category's "sample" value, as its texts: the
// alternates of each are split at "|".
std::vector<std::string> layerTextsOf(iniReader& kit) {
  int count = 0;
  std::string* elements = kit.getArgvValue("sample", count, ',');
  std::vector<std::string> layerTexts(elements, elements + count);
  kit.cleanUpArgv();
  return layerTexts;
}

// The layers of a "sample" value whose files loaded; a layer none of whose
// files loads is left out, and the layers above it keep their volumes.
std::unique_ptr<kitLayers> layersOf(iniReader& kit, int category, sampleLoading& loading) {
  const int line = lineOf(kit, category, "sample");
  std::vector<std::string> layerTexts = layerTextsOf(kit);
  std::string problem;
  std::vector<int> lowest = layerBoundaries(layerTexts.size(), kit.getValue("layers", ""), problem);
  if (!problem.empty()) loading.problems.emplace_back(lineOf(kit, category, "layers"), problem);

  auto layers = std::make_unique<kitLayers>();
  std::vector<std::string> named;
  for (size_t i = 0; i < layerTexts.size(); ++i) {
    sampleLayer layer{{}, lowest[i], 0};
    for (const std::string& file : splitAt(layerTexts[i], '|')) {
      if (file.empty()) {
        loading.problems.emplace_back(line, "sample= names an empty file; left out");
        continue;
      }
      named.push_back(file);
      Sound* sound = loadedSound(file, line, loading);
      if (sound) layer.alternates.push_back(sound);
    }
    if (!layer.alternates.empty()) layers->layers.push_back(layer);
  }
  if (layers->layers.empty()) return nullptr;
  layers->layers[0].lowest = 0;
  layers->label = labelOf(named);
  return layers;
}

// Hands the names of General MIDI's percussion their notes. Rows are tried in
// order, and a row matches when the name holds every word of it; the more
// particular rows come first.
struct NameRow {
  const char* words[2];
  int note;
};
// clang-format off
const NameRow NOTE_NAMES[] = {
  {{"open",     "hat"},    46}, {{"pedal",   "hat"},    44}, {{"foot",   "hat"},   44},
  {{"open",     "hh"},     46}, {{"pedal",   "hh"},     44},
  {{"hat",      nullptr},  42}, {{"hh",      nullptr},  42},
  {{"kick",     nullptr},  36}, {{"bass",    "drum"},   36}, {{"bassdrum", nullptr}, 36},
  {{"snare",    nullptr},  38}, {{"rim",     nullptr},  37}, {{"stick",  nullptr}, 37},
  {{"clap",     nullptr},  39},
  {{"floor",    "tom"},    41}, {{"low",     "tom"},    45}, {{"lo",     "tom"},   45},
  {{"mid",      "tom"},    47}, {{"high",    "tom"},    50}, {{"hi",     "tom"},   50},
  {{"tom",      "1"},      50}, {{"tom",     "2"},      48}, {{"tom",    "3"},     45},
  {{"tom",      "4"},      43},
  {{"tom",      nullptr},  47},
  {{"crash",    nullptr},  49}, {{"ride",    "bell"},   53}, {{"bell",   "ride"},  53},
  {{"ride",     nullptr},  51}, {{"china",   nullptr},  52}, {{"splash", nullptr}, 55},
  {{"cowbell",  nullptr},  56}, {{"bell",    nullptr},  53}, {{"tambourine", nullptr}, 54}, {{"tamb",  nullptr}, 54},
  {{"shaker",   nullptr},  82}, {{"clave",   nullptr},  75}, {{"conga",  nullptr}, 63},
  {{"bongo",    nullptr},  60}, {{"cabasa",  nullptr},  69}, {{"maraca", nullptr}, 70},
  {{"triangle", nullptr},  81}, {{"block",   nullptr},  76}, {{"agogo",  nullptr}, 67},
  {{"timbale",  nullptr},  65}, {{"guiro",   nullptr},  73}, {{"vibra",  nullptr}, 58},
  {{"whistle",  nullptr},  71}, {{"cuica",   nullptr},  79}, {{"cymbal", nullptr}, 49},
};
// clang-format on

// The name in lower case, with the marks that join words ("_", "-", ".")
// as blanks, and "hihat" spelt as the two words it is.
std::string wordsOf(const std::string& name) {
  std::string words = " ";
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    words += std::isalnum(u) ? static_cast<char>(std::tolower(u)) : ' ';
  }
  words += ' ';
  for (size_t at; (at = words.find("hihat")) != std::string::npos;) words.replace(at, 5, "hi hat");
  return words;
}

// Words are matched at their start, so that "toms" and "hats" count and
// "bottom" does not.
bool holdsWord(const std::string& words, const char* word) {
  return words.find(std::string(" ") + word) != std::string::npos;
}

int readNote(iniReader& kit, int category, const instrument& r, sampleLoading& loading) {
  std::string value = kit.getValue("note", "");
  int byName = r.layers ? noteByName(r.layers->label) : 0;
  int fallback = r.layers ? byName : r.note;
  if (value.empty()) return fallback;
  int note = str2i(value, -1);
  if (note >= 1 && note <= 127) return note;
  loading.problems.emplace_back(lineOf(kit, category, "note"),
                                "note \"" + value + "\" is no MIDI note (1 to 127); " +
                                    (fallback ? std::to_string(fallback) : "a free one") + " used");
  return fallback;
}

}  // namespace

Sound* pickSample(kitLayers& k, int volume) {
  int level = std::max(0, std::min(255, volume));
  size_t chosen = 0;
  for (size_t i = 0; i < k.layers.size(); ++i) {
    if (k.layers[i].lowest <= level) chosen = i;
  }
  sampleLayer& layer = k.layers[chosen];
  Sound* sound = layer.alternates[layer.next];
  layer.next = (layer.next + 1) % layer.alternates.size();
  return sound;
}

std::vector<int> layerBoundaries(size_t count, const std::string& value, std::string& problem) {
  std::vector<int> lowest;
  for (size_t i = 0; i < count; ++i) lowest.push_back(static_cast<int>(i * 256 / count));
  if (value.empty()) return lowest;
  std::vector<std::string> parts = splitAt(value, ',');
  std::vector<int> given = {0};
  for (const std::string& part : parts) {
    int v = str2i(part, -1);
    if (part.find_first_not_of("0123456789") != std::string::npos || v < given.back() + (given.size() > 1) ||
        v < 1 || v > 255) {
      given.clear();
      break;
    }
    given.push_back(v);
  }
  if (given.size() == count) return given;
  problem = "layers=" + value + " does not give the lowest volume of each of the " +
            std::to_string(count - 1) + " layers after the first (rising, 1 to 255); split evenly";
  return lowest;
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void readSampleEntries(iniReader& kit, int category, sampleLoading& loading, instrument& r) {
  r.layers = nullptr;
  if (kit.getValue("sample", "").empty()) {
    r.note = readNote(kit, category, r, loading);
    return;
  }
  std::unique_ptr<kitLayers> layers = layersOf(kit, category, loading);
  r.soundOffset = -1;
  r.sound = nullptr;
  if (layers) {
    r.sound = layers->layers[0].alternates[0];
    r.layers = layers.get();
    kitLayerSets.push_back(std::move(layers));
  }
  r.note = readNote(kit, category, r, loading);
}

void loadKitSampleFiles(iniReader& kit, int instruments, const sampleLoading& loading) {
  std::vector<std::string> paths;
  std::unordered_set<std::string> seen;
  bool globalRead = false;
  for (int i = 0; i < instruments; ++i) {
    // A missing category reads the global one, as loadDrumkit does.
    if (kit.setCategory("instrument" + i2str(i + 1)) < 0) {
      if (globalRead) continue;
      globalRead = true;
    }
    for (const std::string& layer : layerTextsOf(kit)) {
      for (const std::string& file : splitAt(layer, '|')) {
        if (file.empty()) continue;
        std::string path = resolved(file, loading.kitDirectory);
        if (!soundsByPath.count(path) && !loadedAhead.count(path) && seen.insert(path).second)
          paths.push_back(path);
      }
    }
  }
  std::vector<sampleFileLoad> loaded(paths.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t at; (at = next++) < paths.size();) loaded[at] = loadSampleFile(paths[at], loading.rate);
  };
  const size_t cores = usableCores();
  const size_t workers = std::min({cores, MAX_LOADING_THREADS, paths.size() / FILES_PER_THREAD});
  std::vector<std::thread> threads;
  // The calling thread is one of the workers.
  for (size_t w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < paths.size(); ++i) loadedAhead.emplace(paths[i], std::move(loaded[i]));
}

void forgetKitSamples() {
  for (auto& [path, loaded] : loadedAhead) {
    if (loaded.sample) destroy_sample(loaded.sample);
  }
  loadedAhead.clear();
  kitLayerSets.clear();
  soundsByPath.clear();
  kitSounds.clear();
}

int noteByName(const std::string& name) {
  std::string words = wordsOf(name);
  for (const NameRow& row : NOTE_NAMES) {
    if (holdsWord(words, row.words[0]) && (!row.words[1] || holdsWord(words, row.words[1]))) return row.note;
  }
  return 0;
}

void assignFreeNotes(instrument* instr, int instruments) {
  bool taken[128] = {};
  for (int i = 0; i < instruments; ++i) {
    if (instr[i].note > 0 && instr[i].note < 128) taken[instr[i].note] = true;
  }
  int next = FIRST_FREE_NOTE;
  for (int i = 0; i < instruments; ++i) {
    if (instr[i].note != 0) continue;
    while (next < 127 && taken[next]) ++next;
    instr[i].note = next;
    taken[next] = true;
  }
}

std::string soundName(const instrument& r) {
  if (r.layers) return r.layers->label;
  return r.sound && r.soundOffset >= 0 && r.soundOffset < SOUNDS ? fileNames[r.soundOffset] : "";
}
