#include "coverArt.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "iniReader.h"
#include "keyStatesClass.h"

namespace {

const int COLUMNS = 3;
const int LINE = 8;

struct binding {
  std::string key;
  std::string sound;
};

// Key names as printed on the key caps, where the name itself is too long
// for a column of the cover.
std::string capLabel(const std::string& name) {
  // clang-format off
  static const char* const LABELS[][2] = {
      {"Space",  "Spc"}, {"Enter",     "Ent"}, {"Colon",      ";"}, {"Quote", "'"}, {"Minus",     "-"},
      {"Equals", "="},   {"Openbrace", "["},   {"Closebrace", "]"}, {"Tilde", "`"}, {"Backspace", "BkSp"},
      {"Right",  "Rght"}, {"Left",     "Left"}, {"Down",      "Down"},
  };
  // clang-format on
  for (const auto& label : LABELS) {
    if (name == label[0]) return label[1];
  }
  if (name.rfind("Numpad ", 0) == 0) return "N" + name.substr(7);
  return name.substr(0, 4);
}

// Kicks red, snares orange, hats yellow, toms green, cymbals blue; the rest
// of the percussion in white.
int soundColour(const std::string& sound) {
  struct family {
    const char* prefix;
    int r, g, b;
  };
  static const family FAMILIES[] = {
      {"KICK", 255, 90, 80},   {"SNARE", 255, 170, 60}, {"STICKRIM", 255, 170, 60}, {"CLAPS", 255, 170, 60},
      {"HIHAT", 250, 230, 90}, {"TOM", 120, 230, 120},  {"CYM", 120, 190, 255},
  };
  for (const family& f : FAMILIES) {
    if (sound.rfind(f.prefix, 0) == 0) return makecol(f.r, f.g, f.b);
  }
  return makecol(235, 235, 235);
}

void drawTitle(BITMAP* cover, const std::string& kitName) {
  BITMAP* title = create_bitmap(80, 8);
  if (title) {
    clear_to_color(title, makecol(30, 30, 40));
    textout_ex(title, font, "BATTERLARK", 0, 0, makecol(255, 220, 120), -1);
    stretch_blit(title, cover, 0, 0, 80, 8, 2, 2, 160, 16);
    destroy_bitmap(title);
  }
  textout_ex(cover, font, kitName.c_str(), 168, 6, makecol(170, 170, 190), -1);
}

void drawBindings(BITMAP* cover, const std::vector<binding>& bindings, int top, int rows) {
  int columnWidth = COVER_WIDTH / COLUMNS;
  for (size_t i = 0; i < bindings.size() && static_cast<int>(i) < rows * COLUMNS; ++i) {
    int x = 2 + static_cast<int>(i) / rows * columnWidth;
    int y = top + static_cast<int>(i) % rows * LINE;
    const binding& b = bindings[i];
    textout_ex(cover, font, capLabel(b.key).c_str(), x, y, makecol(150, 150, 170), -1);
    textout_ex(cover, font, b.sound.c_str(), x + 38, y, soundColour(b.sound), -1);
  }
}

void drawAutoPlay(BITMAP* cover, const std::vector<std::string>& lines) {
  int y = COVER_HEIGHT - 2 - LINE * static_cast<int>(lines.size());
  hline(cover, 0, y - 2, COVER_WIDTH - 1, makecol(80, 80, 100));
  for (const std::string& line : lines) {
    textout_ex(cover, font, line.c_str(), 2, y, makecol(200, 200, 255), -1);
    y += LINE;
  }
}

// A key code as its name; codes outside the table (none the loader gives)
// show as no key.
const std::string& keyName(int code) { return keyNames[code >= 0 && code < KEY_CODES ? code : 0]; }

std::string autoPlayLine(const instrument& r) {
  return capLabel(keyName(r.key)) + " " + fileNames[r.soundOffset] + " " + std::to_string(r.autoPlayFreq) +
         "ms +" + capLabel(keyName(r.fasterKey)) + " -" + capLabel(keyName(r.slowerKey));
}

}  // namespace

int drawCover(BITMAP* target, const std::string& kitName, const instrument* instr, int instruments) {
  std::vector<binding> bindings;
  std::vector<std::string> autoPlay;
  for (int i = 0; i < instruments; ++i) {
    const instrument& r = instr[i];
    if (!r.sound) continue;
    if (r.autoPlayFreq != 0) {
      autoPlay.push_back(autoPlayLine(r));
    } else {
      bindings.push_back({keyName(r.key), fileNames[r.soundOffset]});
    }
  }
  // The auto-play lines take the foot of the picture; a kit with more of
  // them than the picture has lines keeps at least the title clear.
  const int top = 22;
  int maxAutoPlay = (COVER_HEIGHT - top - 6) / LINE;
  if (static_cast<int>(autoPlay.size()) > maxAutoPlay) autoPlay.resize(maxAutoPlay);

  clear_to_color(target, makecol(30, 30, 40));
  drawTitle(target, kitName);
  int rows = (COVER_HEIGHT - top - 6 - LINE * static_cast<int>(autoPlay.size())) / LINE;
  drawBindings(target, bindings, top, rows);
  drawAutoPlay(target, autoPlay);
  int shown = rows * COLUMNS;
  return static_cast<int>(bindings.size()) > shown ? static_cast<int>(bindings.size()) - shown : 0;
}

BITMAP* drawnCover(const std::string& path, const instrument* instr, int instruments) {
  iniReader kit;
  kit.load(path);
  BITMAP* cover = create_bitmap(COVER_WIDTH, COVER_HEIGHT);
  if (cover) drawCover(cover, kit.getValue("name", ""), instr, instruments);
  return cover;
}

bool sameContent(const std::string& path, const std::string& otherPath) {
  std::ifstream one(path, std::ios::binary);
  std::ifstream other(otherPath, std::ios::binary);
  if (!one || !other) return false;
  std::istreambuf_iterator<char> end;
  return std::equal(std::istreambuf_iterator<char>(one), end, std::istreambuf_iterator<char>(other), end);
}
