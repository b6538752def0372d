#include "hydrogenKit.h"

#include <archive.h>
#include <archive_entry.h>
#include <expat.h>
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
#include "kitLayers.h"

namespace fs = std::filesystem;

namespace {

// A text of an element longer than this is cut: no name or number is.
const size_t MAX_TEXT = 4096;
// Plain hits of a Hydrogen instrument at full volume play at this volume, as
// the shipped kits' loudest do: an accent then has 3 dB above it.
const int FULL_VOLUME = 180;

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

double number(const std::string& text, double fallback) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  return end != text.c_str() && std::isfinite(v) ? v : fallback;
}

std::string trimmedText(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// --- drumkit.xml ---

// Builds the kit from the parser's events: the elements open now, by
// name, and the text of the innermost.
struct xmlReader {
  explicit xmlReader(hydrogenKit& kit) : kit(kit) {}

  hydrogenKit& kit;
  std::vector<std::string> open;
  std::string text;
  // How many elements are open, the kit's instrument read now the last of
  // them; 0 outside one. Everything else named "instrument" is not read.
  size_t instrumentDepth = 0;
  bool inFirstComponent = false;
  int components = 0;      // of the instrument read now
  bool layerKept = false;  // the layer read now has its place in the instrument
  size_t layerDepth = 0;
  std::string soleFile;  // the oldest layout's one sample

  const std::string& parent(size_t up) const {
    static const std::string none;
    return open.size() > up ? open[open.size() - 1 - up] : none;
  }
  hydrogenInstrument& instrument() { return kit.instruments.back(); }

  void start(const std::string& name) {
    open.push_back(name);
    text.clear();
    if (instrumentDepth == 0) {
      bool another = name == "instrument" && parent(1) == "instrumentList";
      if (another && kit.instruments.size() < static_cast<size_t>(MAX_INSTRUMENTS)) {
        kit.instruments.emplace_back();
        instrumentDepth = open.size();
        components = 0;
        layerKept = false;
        soleFile.clear();
      }
    } else if (name == "instrumentComponent" && open.size() == instrumentDepth + 1) {
      inFirstComponent = components++ == 0;
    } else if (name == "layer") {
      layerKept = holdsLayer() && instrument().layers.size() < MAX_LAYERS;
      layerDepth = open.size();
      if (layerKept) instrument().layers.emplace_back();
    }
  }

  // The layer open now counts: directly in the instrument (0.9) or in its
  // first component (1.x).
  bool holdsLayer() const {
    size_t depth = open.size();
    return depth == instrumentDepth + 1 ||
           (depth == instrumentDepth + 2 && parent(1) == "instrumentComponent" && inFirstComponent);
  }

  void end() {
    std::string name = open.back();
    std::string value = trimmedText(text);
    text.clear();
    if (instrumentDepth != 0 && open.size() == instrumentDepth) {
      // The oldest layout: one sample, for every velocity.
      if (instrument().layers.empty() && !soleFile.empty()) instrument().layers.push_back({soleFile, 0, 1});
      instrumentDepth = 0;
      layerKept = false;
    } else if (instrumentDepth != 0 && open.size() == instrumentDepth + 1) {
      instrumentField(instrument(), name, value);
    } else if (instrumentDepth != 0 && layerKept && open.size() == layerDepth + 1 && !instrument().layers.empty()) {
      layerField(instrument().layers.back(), name, value);
    } else if (layerKept && open.size() == layerDepth) {
      layerKept = false;
    }
    open.pop_back();
    if (name == "name" && parent(0) == "drumkit_info") kit.name = value;
  }

  static void layerField(hydrogenLayer& layer, const std::string& name, const std::string& value) {
    if (name == "filename") layer.file = value;
    if (name == "min") layer.min = number(value, 0);
    if (name == "max") layer.max = number(value, 1);
  }

  void instrumentField(hydrogenInstrument& r, const std::string& name, const std::string& value) {
    if (name == "name") r.name = value;
    if (name == "volume") r.volume = number(value, 1);
    if (name == "gain") r.gain = number(value, 1);
    if (name == "isMuted") r.muted = value == "true";
    if (name == "pan_L") r.panL = number(value, 1);
    if (name == "pan_R") r.panR = number(value, 1);
    if (name == "pan") {
      r.hasPan = true;
      r.pan = number(value, 0);
    }
    if (name == "muteGroup") r.muteGroup = static_cast<int>(std::max(-1.0, std::min(1e6, number(value, -1))));
    if (name == "midiOutNote")
      r.midiNote = static_cast<int>(std::max(0.0, std::min(127.0, number(value, 0))));
    if (name == "filename") soleFile = value;
  }
};

void XMLCALL startElement(void* data, const XML_Char* name, const XML_Char**) {
  static_cast<xmlReader*>(data)->start(name);
}

void XMLCALL endElement(void* data, const XML_Char*) { static_cast<xmlReader*>(data)->end(); }

void XMLCALL characters(void* data, const XML_Char* s, int length) {
  std::string& text = static_cast<xmlReader*>(data)->text;
  if (text.size() < MAX_TEXT) text.append(s, std::min<size_t>(length, MAX_TEXT - text.size()));
}

bool readWholeFile(const std::string& path, int64_t limit, std::string& bytes, std::string& problem) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) {
    problem = path + ": not a file";
    return false;
  }
  auto size = fs::file_size(path, error);
  if (error || static_cast<int64_t>(size) > limit) {
    problem = path + ": larger than " + std::to_string(limit / (1024 * 1024)) + " MB";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  bytes = all.str();
  if (!in && !in.eof()) {
    problem = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// --- .h2drumkit ---

// A member's path, kept only when it stays inside the folder: relative, no
// ".." part.
bool safeMemberPath(const std::string& path) {
  if (path.empty() || path[0] == '/') return false;
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part == "..") return false;
  }
  return true;
}

bool copyMemberData(archive* in, const std::string& path, int64_t& written, std::string& problem) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    problem = path + ": " + std::strerror(errno);
    return false;
  }
  char block[64 * 1024];
  bool ok = true;
  for (;;) {
    la_ssize_t got = archive_read_data(in, block, sizeof block);
    if (got == 0) break;
    if (got < 0) {
      problem = archive_error_string(in) ? archive_error_string(in) : "cannot read the archive";
      ok = false;
      break;
    }
    written += got;
    if (written > MAX_ARCHIVE_BYTES) {
      problem = "it unpacks to more than " + std::to_string(MAX_ARCHIVE_BYTES >> 30) + " GB";
      ok = false;
      break;
    }
    if (write(fd, block, static_cast<size_t>(got)) != got) {
      problem = path + ": " + std::strerror(errno);
      ok = false;
      break;
    }
  }
  close(fd);
  return ok;
}

bool unpackMembers(archive* in, const fs::path& into, std::string& problem) {
  archive_entry* entry = nullptr;
  int64_t written = 0;
  int members = 0;
  for (;;) {
    int status = archive_read_next_header(in, &entry);
    if (status == ARCHIVE_EOF) return true;
    if (status < ARCHIVE_WARN) {
      problem = archive_error_string(in) ? archive_error_string(in) : "not an archive";
      return false;
    }
    if (++members > MAX_ARCHIVE_MEMBERS) {
      problem = "more than " + std::to_string(MAX_ARCHIVE_MEMBERS) + " members";
      return false;
    }
    const char* name = archive_entry_pathname(entry);
    std::string path = name ? name : "";
    if (!safeMemberPath(path)) {
      problem = "the member \"" + path + "\" would lie outside the kit's folder";
      return false;
    }
    mode_t type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR)) {
      problem = "the member \"" + path + "\" is a link or a device, not a file";
      return false;
    }
    fs::path target = into / path;
    std::error_code error;
    fs::create_directories(type == AE_IFDIR ? target : target.parent_path(), error);
    if (error) {
      problem = target.string() + ": " + error.message();
      return false;
    }
    if (type == AE_IFREG && !copyMemberData(in, target.string(), written, problem)) return false;
  }
}

// Where the program keeps what it makes of Hydrogen's kits.
fs::path cacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  fs::path base = cache && *cache ? fs::path(cache) : fs::path(home && *home ? home : "/tmp") / ".cache";
  return base / "batterlark" / "kits";
}

// A name that is one plain part of a path.
std::string safeName(const std::string& name) {
  std::string safe;
  for (char c : name) safe += (c == '/' || c == '\0') ? '_' : c;
  if (safe.empty() || safe == "." || safe == "..") safe = "kit";
  return safe;
}

// The kit's drumkit.xml in an unpacked archive: at its top, or in its one
// top folder.
std::string findDrumkitXml(const fs::path& folder) {
  if (fs::is_regular_file(folder / "drumkit.xml")) return (folder / "drumkit.xml").string();
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.is_directory() && fs::is_regular_file(entry.path() / "drumkit.xml")) {
      return (entry.path() / "drumkit.xml").string();
    }
  }
  return "";
}

bool readArchiveKit(const std::string& path, hydrogenKit& kit, std::string& problem) {
  fs::path into = cacheFolder() / safeName(fs::path(path).stem().string());
  fs::path fresh = into.string() + ".unpacking-" + std::to_string(getpid());
  std::error_code error;
  fs::remove_all(fresh, error);
  fs::create_directories(fresh.parent_path(), error);
  if (!unpackDrumkitArchive(path, fresh.string(), problem)) {
    fs::remove_all(fresh, error);
    problem = path + ": " + problem;
    return false;
  }
  fs::remove_all(into, error);
  fs::rename(fresh, into, error);
  if (error) {
    problem = into.string() + ": " + error.message();
    return false;
  }
  std::string xml = findDrumkitXml(into);
  if (xml.empty()) {
    problem = path + ": no drumkit.xml in it";
    return false;
  }
  return readHydrogenKit(xml, kit, problem);
}

// --- the key map ---

// clang-format off
const char* const KICK_KEYS[]   = {"Space", "X", "C", "V", "B", "N"};
const char* const CLOSED_KEYS[] = {"A", "S", "Z"};
const char* const OPEN_KEYS[]   = {"S", "A", "Z"};
const char* const PEDAL_KEYS[]  = {"Z", "A", "S"};
const char* const SNARE_KEYS[]  = {"D", "F", "G", "H"};
const char* const RIM_KEYS[]    = {"G", "F", "H", "D"};
const char* const CLAP_KEYS[]   = {"H", "G", "F", "D"};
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

struct keyFamily {
  const char* const* keys;
  size_t count;
};

template <size_t N>
keyFamily familyOf(const char* const (&keys)[N]) {
  return {keys, N};
}

// The keys an instrument of a General MIDI note wants, best first.
// clang-format off
const std::pair<int, keyFamily> NOTE_FAMILIES[] = {
  {35, familyOf(KICK_KEYS)},   {36, familyOf(KICK_KEYS)},
  {42, familyOf(CLOSED_KEYS)}, {46, familyOf(OPEN_KEYS)},   {44, familyOf(PEDAL_KEYS)},
  {38, familyOf(SNARE_KEYS)},  {40, familyOf(SNARE_KEYS)},  {37, familyOf(RIM_KEYS)},   {39, familyOf(CLAP_KEYS)},
  {41, familyOf(TOM_KEYS)},    {43, familyOf(TOM_KEYS)},    {45, familyOf(TOM_KEYS)},
  {47, familyOf(TOM_KEYS)},    {48, familyOf(TOM_KEYS)},    {50, familyOf(TOM_KEYS)},
  {49, familyOf(CRASH_KEYS)},  {57, familyOf(CRASH_KEYS)},  {55, familyOf(SPLASH_KEYS)},
  {52, familyOf(CHINA_KEYS)},  {53, familyOf(BELL_KEYS)},   {51, familyOf(RIDE_KEYS)},  {59, familyOf(RIDE_KEYS)},
};
// clang-format on

keyFamily familyOfNote(int note) {
  for (const auto& row : NOTE_FAMILIES) {
    if (row.first == note) return row.second;
  }
  return {nullptr, 0};
}

// The note a Hydrogen instrument is: by its name first, since many kits
// leave midiOutNote at Hydrogen's default; a name that tells nothing takes
// the kit's note.
int noteOf(const hydrogenInstrument& r) {
  int byName = noteByName(r.name);
  if (byName) return byName;
  return r.midiNote;
}

// A file name a "sample" list can hold: none of the list's own marks ("," and
// "|"), no line end or other control byte, no blank at either end (a list
// element is trimmed).
bool writable(const std::string& file) {
  if (file.empty() || std::strchr(" \t", file.front()) || std::strchr(" \t", file.back())) return false;
  return std::none_of(file.begin(), file.end(), [](char c) {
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
  absolute = absolute.lexically_normal();
  if (!relative) return absolute.string();
  fs::path from = fs::absolute(outFolder).lexically_normal();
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
  std::stable_sort(layers.begin(), layers.end(),
                   [](const hydrogenLayer& a, const hydrogenLayer& b) { return a.min < b.min; });
  int previous = -1;
  for (size_t i = 0; i < layers.size(); ++i) {
    std::string path = samplePath(kit, layers[i].file, outFolder, relative);
    int lowest = static_cast<int>(std::lround(std::max(0.0, std::min(1.0, layers[i].min)) * 255));
    bool alternate = i > 0 && (lowest <= previous ||
                               (layers[i].min == layers[i - 1].min && layers[i].max == layers[i - 1].max));
    if (i == 0) {
      sample = path;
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
  double v = FULL_VOLUME * std::max(0.0, r.volume) * std::max(0.0, r.gain);
  return static_cast<int>(std::lround(std::min<double>(FULL_VOLUME, v)));
}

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
  if (r.muteGroup >= 0) out.addEntry("choke", "group" + std::to_string(r.muteGroup));
  int note = noteOf(r);
  if (note > 0) out.addEntry("note", note);
}

}  // namespace

bool isHydrogenKit(const std::string& path) {
  std::error_code error;
  if (endsWith(lowered(path), ".h2drumkit")) return true;
  if (fs::path(path).filename() == "drumkit.xml") return true;
  return fs::is_directory(path, error) && fs::is_regular_file(fs::path(path) / "drumkit.xml", error);
}

bool parseDrumkitXml(const std::string& xml, const std::string& folder, hydrogenKit& kit,
                     std::string& problem) {
  kit = hydrogenKit{};
  kit.folder = folder;
  xmlReader reader(kit);
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) {
    problem = "no memory for the parser";
    return false;
  }
  XML_SetUserData(parser, &reader);
  XML_SetElementHandler(parser, startElement, endElement);
  XML_SetCharacterDataHandler(parser, characters);
  bool parsed =
      XML_Parse(parser, xml.data(), static_cast<int>(std::min<size_t>(xml.size(), MAX_DRUMKIT_XML_BYTES)),
                XML_TRUE) == XML_STATUS_OK;
  if (!parsed) {
    problem = "line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
              XML_ErrorString(XML_GetErrorCode(parser));
  }
  XML_ParserFree(parser);
  if (parsed && reader.open.empty() && kit.instruments.empty()) {
    problem = "no <instrument> in its <instrumentList>";
    return false;
  }
  return parsed;
}

bool readHydrogenKit(const std::string& path, hydrogenKit& kit, std::string& problem) {
  if (endsWith(lowered(path), ".h2drumkit")) return readArchiveKit(path, kit, problem);
  fs::path xml = fs::path(path).filename() == "drumkit.xml" ? fs::path(path) : fs::path(path) / "drumkit.xml";
  std::string bytes;
  if (!readWholeFile(xml.string(), MAX_DRUMKIT_XML_BYTES, bytes, problem)) return false;
  if (!parseDrumkitXml(bytes, xml.parent_path().string(), kit, problem)) {
    problem = xml.string() + ": " + problem;
    return false;
  }
  if (kit.name.empty()) kit.name = xml.parent_path().filename().string();
  return true;
}

bool unpackDrumkitArchive(const std::string& archivePath, const std::string& into, std::string& problem) {
  std::error_code error;
  if (!fs::create_directory(into, error)) {
    problem = into + ": " + (error ? error.message() : "exists already");
    return false;
  }
  archive* in = archive_read_new();
  archive_read_support_filter_all(in);
  archive_read_support_format_tar(in);
  archive_read_support_format_gnutar(in);
  bool ok = archive_read_open_filename(in, archivePath.c_str(), 64 * 1024) == ARCHIVE_OK;
  if (!ok) problem = archive_error_string(in) ? archive_error_string(in) : "cannot be opened";
  if (ok) ok = unpackMembers(in, into, problem);
  archive_read_free(in);
  return ok;
}

std::vector<std::string> hydrogenKeys(const hydrogenKit& kit) {
  std::vector<std::string> keys(kit.instruments.size());
  std::set<std::string> taken;
  auto takeFirst = [&](const char* const* list, size_t count) -> std::string {
    for (size_t i = 0; i < count; ++i) {
      if (taken.insert(list[i]).second) return list[i];
    }
    return "";
  };
  // Toms from high to low, left to right, as on a kit; the other families
  // in kit order.
  std::vector<size_t> order, toms;
  for (size_t i = 0; i < kit.instruments.size(); ++i) {
    keyFamily family = familyOfNote(noteOf(kit.instruments[i]));
    if (playable(kit.instruments[i]) && family.keys) (family.keys == TOM_KEYS ? toms : order).push_back(i);
  }
  std::stable_sort(toms.begin(), toms.end(), [&](size_t a, size_t b) {
    return noteOf(kit.instruments[a]) > noteOf(kit.instruments[b]);
  });
  order.insert(order.end(), toms.begin(), toms.end());
  std::vector<size_t> rest;
  for (size_t i : order) {
    keyFamily family = familyOfNote(noteOf(kit.instruments[i]));
    keys[i] = takeFirst(family.keys, family.count);
    if (keys[i].empty()) rest.push_back(i);
  }
  for (size_t i = 0; i < kit.instruments.size(); ++i) {
    if (playable(kit.instruments[i]) && !familyOfNote(noteOf(kit.instruments[i])).keys) rest.push_back(i);
  }
  std::sort(rest.begin(), rest.end());
  // The free keys, then whatever the families left over.
  std::vector<const char*> spare(std::begin(FREE_KEYS), std::end(FREE_KEYS));
  for (keyFamily f : {familyOf(KICK_KEYS), familyOf(CLOSED_KEYS), familyOf(SNARE_KEYS), familyOf(TOM_KEYS),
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
  for (size_t i = 0; i < kit.instruments.size(); ++i) count += !keys[i].empty();
  ini.addEntry("instruments", count);
  ini.addEntry("accentkey", "Left Shift");
  ini.addEntry("ghostkey", "Left Ctrl");
  fs::path outFolder = fs::path(out).parent_path();
  if (outFolder.empty()) outFolder = fs::current_path();
  int number = 0;
  for (size_t i = 0; i < kit.instruments.size(); ++i) {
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
    if (!playable(kit.instruments[i])) continue;
    ++playing;
    if (!keys[i].empty()) continue;
    ++keyless;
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
  if (!writeHydrogenKitFile(kit, out, false, problem)) return "";
  return out;
}

int convertKitCommand(const std::string& drumkit, const std::string& out, bool force) {
  std::error_code error;
  if (!force && fs::exists(out, error)) {
    std::fprintf(stderr, "batterlark: %s exists; --force replaces it\n", out.c_str());
    return BAD_START;
  }
  hydrogenKit kit;
  std::string problem;
  if (!readHydrogenKit(drumkit, kit, problem) || !writeHydrogenKitFile(kit, out, true, problem)) {
    std::fprintf(stderr, "batterlark: cannot convert %s: %s\n", drumkit.c_str(), problem.c_str());
    return BAD_START;
  }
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
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      if (entry.is_directory() && fs::is_regular_file(entry.path() / "drumkit.xml")) {
        kits[entry.path().filename().string()] = entry.path().string();
      }
    }
    for (const auto& kitFolder : kits) {
      hydrogenKit kit;
      std::string problem;
      if (!readHydrogenKit(kitFolder.second, kit, problem)) {
        std::fprintf(out, "%-32s cannot be read: %s\n", kitFolder.second.c_str(), problem.c_str());
        continue;
      }
      size_t playing = std::count_if(kit.instruments.begin(), kit.instruments.end(), playable);
      std::fprintf(out, "%-32s %3zu instruments  %s\n", kit.name.c_str(), playing, kitFolder.second.c_str());
    }
  }
}
