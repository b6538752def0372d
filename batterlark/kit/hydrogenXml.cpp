/*
 * Recognises Hydrogen kits by path and turns their drumkit.xml into a hydrogenKit. The text is
 * read whole and given to expat, whose callbacks feed one XmlReader. That reader keeps the stack
 * of open elements and decides by depth, not by name alone, whether a closing element's text
 * belongs to the kit, the current instrument or its current layer. Archives are handed on to
 * readArchiveKit instead.
 */
#include "hydrogenKit.h"

#include <expat.h>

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

#include "hydrogenArchive.h"
#include "kitLoader.h"

namespace fs = std::filesystem;

namespace {

// A text of an element longer than this is cut: no name or number is.
const size_t MAX_TEXT = 4096;

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The size test comes first because the subtraction would wrap for a text shorter than tail.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Takes the leading number, so "0.8x" gives 0.8; a text with no number at its start, an infinity
// or a NaN gives fallback.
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
struct XmlReader {
  explicit XmlReader(hydrogenKit& kit) : kit(kit) {}

  hydrogenKit& kit;
  std::vector<std::string> open;
  std::string text;
  // How many elements are open, the kit's instrument read now the last of
  // them; 0 outside one. Everything else named "instrument" is not read.
  size_t instrumentDepth = 0;
  bool inFirstComponent = false;
  int components = 0;      // of the instrument read now
  bool layerKept = false;  // the layer read now has its place in the instrument
  // Counts the layer itself: with the instrument at depth 3 and the layer inside a component, this
  // is 5, and the layer's fields close at 6.
  size_t layerDepth = 0;
  std::string soleFile;  // the oldest layout's one sample

  // The open element up levels above the innermost, or an empty name past the root. In start() the
  // new element is already pushed, so its parent is parent(1); at the end of end() it is popped,
  // so its parent is parent(0).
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
      // Past MAX_INSTRUMENTS, instrumentDepth stays 0, so everything inside a surplus instrument
      // is passed over rather than written into the last one kept.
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
      // A layer of a later component, or one beyond MAX_LAYERS, gets no entry; layerKept then
      // keeps its fields from overwriting the last layer that did.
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

  // The depth tests count the closing element, so it is popped only after them.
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
      // Only direct children of the instrument count as its fields; a gain or volume nested in a
      // layer or component lies deeper and leaves the instrument's own alone.
      instrumentField(instrument(), name, value);
    } else if (instrumentDepth != 0 && layerKept && open.size() == layerDepth + 1 && !instrument().layers.empty()) {
      layerField(instrument().layers.back(), name, value);
    } else if (layerKept && open.size() == layerDepth) {
      layerKept = false;
    }
    open.pop_back();
    // The parent test tells the kit's name from those of its instruments, which are also <name>
    // elements.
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
    // Clamped while still a double, since converting one outside int's range is undefined: 3e9
    // becomes 1000000, and -5 or an unreadable text becomes -1, the field's default.
    if (name == "muteGroup") r.muteGroup = static_cast<int>(std::max(-1.0, std::min(1e6, number(value, -1))));
    if (name == "midiOutNote")
      r.midiNote = static_cast<int>(std::max(0.0, std::min(127.0, number(value, 0))));
    // Held back until the instrument closes, because it is used only if no layer was kept.
    if (name == "filename") soleFile = value;
  }
};

void XMLCALL startElement(void* data, const XML_Char* name, const XML_Char**) {
  static_cast<XmlReader*>(data)->start(name);
}

void XMLCALL endElement(void* data, const XML_Char*) { static_cast<XmlReader*>(data)->end(); }

// Expat may deliver one element's text in several pieces, and s has no terminating null, so each
// piece is appended by length. With 4000 bytes held, a piece of 200 adds only its first 96.
void XMLCALL characters(void* data, const XML_Char* s, int length) {
  std::string& text = static_cast<XmlReader*>(data)->text;
  if (text.size() < MAX_TEXT) text.append(s, std::min<size_t>(length, MAX_TEXT - text.size()));
}

bool readWholeFile(const std::string& path, int64_t limit, std::string& bytes, std::string& problem) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) {
    problem = path + ": not a file";
    return false;
  }
  // The size is checked before reading, so an oversized file is never brought into memory; one of
  // exactly limit bytes passes.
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

}  // namespace

// The first two tests go by name alone and do not ask whether the path exists. Only the archive's
// ending ignores case: "Rock.H2DRUMKIT" counts, "Drumkit.XML" does not.
bool isHydrogenKit(const std::string& path) {
  std::error_code error;
  if (endsWith(lowered(path), ".h2drumkit")) return true;
  if (fs::path(path).filename() == "drumkit.xml") return true;
  return fs::is_directory(path, error) && fs::is_regular_file(fs::path(path) / "drumkit.xml", error);
}

bool parseDrumkitXml(const std::string& xml, const std::string& folder, hydrogenKit& kit,
                     std::string& problem) {
  // Clears what an earlier read left in kit. After a syntax error it still holds the instruments
  // read up to that point, so use it only when the result is true.
  kit = hydrogenKit{};
  kit.folder = folder;
  XmlReader reader(kit);
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) {
    problem = "no memory for the parser";
    return false;
  }
  XML_SetUserData(parser, &reader);
  XML_SetElementHandler(parser, startElement, endElement);
  XML_SetCharacterDataHandler(parser, characters);
  // XML_TRUE marks this as the whole document, so a text that ends with elements still open is an
  // error.
  bool parsed =
      XML_Parse(parser, xml.data(), static_cast<int>(std::min<size_t>(xml.size(), MAX_DRUMKIT_XML_BYTES)),
                XML_TRUE) == XML_STATUS_OK;
  if (!parsed) {
    // Line and error code come from the parser, so they must be fetched before it is freed.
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
  // A kit without a name takes its folder's: kits/Rock/drumkit.xml gives "Rock".
  if (kit.name.empty()) kit.name = xml.parent_path().filename().string();
  return true;
}
