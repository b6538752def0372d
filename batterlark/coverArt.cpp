/*
 * Lays out and draws a kit's key map as a picture, and tells where each instrument landed on it.
 * coverLayout sorts the instruments into bindings and auto-play lines and works out how many rows
 * are left for the bindings. drawCover and coverEntries both start from that layout and the same
 * position functions, so the boxes given by one match the picture drawn by the other. Colours are
 * made anew at each call, because makecol depends on the current colour depth.
 */
#include "coverArt.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "iniReader.h"
#include "kitLayers.h"
#include "keyStatesClass.h"

namespace {

const int COLUMNS = 3;
const int LINE = COVER_LINE_HEIGHT;

// Keeps the index in the kit's array, since skipped and auto-play instruments make the position in
// the list differ from it.
struct binding {
  int instrument;
  std::string key;
  std::string sound;
};

struct autoPlayEntry {
  int instrument;
  std::string line;
};

// What goes where: the bindings in columns under the title, the auto-play
// lines at the foot, and above them the keys to hold for accents and ghost
// notes when the kit has them.
struct layout {
  std::vector<binding> bindings;
  std::vector<autoPlayEntry> autoPlay;
  // Empty when the kit has neither an accent nor a ghost key; the foot then has one line less.
  std::string modifiers;
  // Binding rows per column, after the foot has taken its share.
  int rows;
};

// Key names as printed on the key caps, where the name itself is too long
// for a column of the cover.
std::string capLabel(const std::string& name) {
  // clang-format off
  static const char* const LABELS[][2] = {
      {"Space",  "Spc"}, {"Enter",     "Ent"}, {"Colon",      ";"}, {"Quote", "'"}, {"Minus",     "-"},
      {"Equals", "="},   {"Openbrace", "["},   {"Closebrace", "]"}, {"Tilde", "`"}, {"Backspace", "BkSp"},
      {"Right",  "Rght"}, {"Left",     "Left"}, {"Down",      "Down"},
      {"Left Shift", "LSft"}, {"Right Shift", "RSft"}, {"Left Ctrl", "LCtl"}, {"Right Ctrl", "RCtl"},
  };
  // clang-format on
  for (const auto& label : LABELS) {
    if (name == label[0]) return label[1];
  }
  // The prefix "Numpad " is 7 characters long, so "Numpad 7" becomes "N7". Other names outside the
  // table are cut to four characters: "Page up" gives "Page".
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
  // The first prefix that fits wins, so "TOMHI1" is found under "TOM". A new family whose prefix
  // begins like a shorter one must stand before it.
  for (const family& f : FAMILIES) {
    if (sound.rfind(f.prefix, 0) == 0) return makecol(f.r, f.g, f.b);
  }
  return makecol(235, 235, 235);
}

void drawTitle(BITMAP* cover, const std::string& kitName) {
  // Allegro's font is 8 pixels high, so the ten letters are drawn into an 80 by 8 bitmap and
  // stretched to 160 by 16. Without that bitmap the kit's name is still written.
  BITMAP* title = create_bitmap(80, 8);
  if (title) {
    clear_to_color(title, coverBackground());
    textout_ex(title, font, "BATTERLARK", 0, 0, makecol(255, 220, 120), -1);
    stretch_blit(title, cover, 0, 0, 80, 8, 2, 2, 160, 16);
    destroy_bitmap(title);
  }
  textout_ex(cover, font, kitName.c_str(), 168, 6, makecol(170, 170, 190), -1);
}

const int TOP = 22;
const int COLUMN_WIDTH = COVER_WIDTH / COLUMNS;

// Bindings fill a column downwards before the next one starts. With 24 rows, binding 25 stands in
// column 1, row 1: x is 2 + 106 = 108 and y is 22 + 8 = 30. rows must not be 0 here; callers stop
// at rows * COLUMNS, which keeps them from asking then.
int bindingX(int i, int rows) { return 2 + i / rows * COLUMN_WIDTH; }
int bindingY(int i, int rows) { return TOP + i % rows * LINE; }
// Counts up from the bottom edge: the last line is at 240 - 2 - 8 = 230 whatever the number of
// lines. Index -1 is the line above the first, used for the modifier keys.
int autoPlayY(int i, int lines) { return COVER_HEIGHT - 2 - LINE * (lines - i); }

void drawBindings(BITMAP* cover, const std::vector<binding>& bindings, int rows) {
  for (size_t i = 0; i < bindings.size() && static_cast<int>(i) < rows * COLUMNS; ++i) {
    int x = bindingX(static_cast<int>(i), rows);
    int y = bindingY(static_cast<int>(i), rows);
    const binding& b = bindings[i];
    textout_ex(cover, font, capLabel(b.key).c_str(), x, y, makecol(150, 150, 170), -1);
    textout_ex(cover, font, b.sound.c_str(), x + 38, y, soundColour(b.sound), -1);
  }
}

int autoPlayColour() { return makecol(200, 200, 255); }

void drawFoot(BITMAP* cover, const layout& l) {
  int count = static_cast<int>(l.autoPlay.size());
  // The rule goes above the topmost foot line, which is the modifier line at -1 when there is one.
  int first = l.modifiers.empty() ? 0 : -1;
  hline(cover, 0, autoPlayY(first, count) - 2, COVER_WIDTH - 1, makecol(80, 80, 100));
  if (!l.modifiers.empty()) drawCoverLine(cover, autoPlayY(-1, count), l.modifiers, coverBackground());
  for (int i = 0; i < count; ++i)
    drawCoverLine(cover, autoPlayY(i, count), l.autoPlay[i].line, coverBackground());
}

// A key code as its name; codes outside the table (none the loader gives)
// show as no key.
const std::string& keyName(int code) { return keyNames[code >= 0 && code < KEY_CODES ? code : 0]; }

// The keys to hold for accents and ghost notes (alike in every record).
std::string modifierLine(const instrument& r) {
  std::string line;
  // With both keys set this gives "hold LSft: accent  LCtl: ghost"; "hold " is written once, by
  // whichever part comes first.
  if (r.accentKey > 0) line += "hold " + capLabel(keyName(r.accentKey)) + ": accent";
  if (r.ghostKey > 0) line += (line.empty() ? "hold " : "  ") + capLabel(keyName(r.ghostKey)) + ": ghost";
  return line;
}

layout coverLayout(const instrument* instr, int instruments) {
  layout l;
  // The first record speaks for the whole kit, as the modifier keys are alike in all of them.
  if (instruments > 0) l.modifiers = modifierLine(instr[0]);
  for (int i = 0; i < instruments; ++i) {
    const instrument& r = instr[i];
    if (!r.sound) continue;
    if (r.autoPlayFreq != 0) {
      l.autoPlay.push_back({i, autoPlayText(r)});
    } else {
      l.bindings.push_back({i, keyName(r.key), soundName(r)});
    }
  }
  // The foot lines take the foot of the picture; a kit with more of them
  // than the picture has lines keeps at least the title clear.
  int modifierLines = l.modifiers.empty() ? 0 : 1;
  // 240 - 22 - 6 leaves 212 pixels, so 26 lines of 8, or 25 beside a modifier line. The lines cut
  // here also get no entry from coverEntries.
  int maxAutoPlay = (COVER_HEIGHT - TOP - 6) / LINE - modifierLines;
  if (static_cast<int>(l.autoPlay.size()) > maxAutoPlay) l.autoPlay.resize(maxAutoPlay);
  // Two auto-play lines and a modifier line take 24 of the 212 pixels; 188 / 8 gives 23 rows, so
  // room for 69 bindings. A full foot gives 0 rows, and no binding is drawn.
  l.rows = (COVER_HEIGHT - TOP - 6 - LINE * (static_cast<int>(l.autoPlay.size()) + modifierLines)) / LINE;
  return l;
}

}  // namespace

int coverBackground() { return makecol(30, 30, 40); }

std::string autoPlayText(const instrument& r, const std::string& tempo) {
  // A sound named KICK1 on Space with a period of 500 gives "Spc KICK1 500ms +Up -Down" when Up
  // and Down are its faster and slower keys. A tempo goes between the period and the "+".
  return capLabel(keyName(r.key)) + " " + soundName(r) + " " + std::to_string(r.autoPlayFreq) +
         "ms" + (tempo.empty() ? "" : " " + tempo) + " +" + capLabel(keyName(r.fasterKey)) + " -" +
         capLabel(keyName(r.slowerKey));
}

void drawCoverLine(BITMAP* target, int y, const std::string& text, int background) {
  // Clears the full line first, so that a shorter text can replace a longer one without leaving
  // its end behind.
  rectfill(target, 0, y, COVER_WIDTH - 1, y + LINE - 1, background);
  textout_ex(target, font, text.c_str(), 2, y, autoPlayColour(), -1);
}

std::vector<coverEntry> coverEntries(const instrument* instr, int instruments) {
  layout l = coverLayout(instr, instruments);
  std::vector<coverEntry> entries;
  // The same limit as in drawBindings: a binding that is not drawn must not get a box.
  int shown = std::min(static_cast<int>(l.bindings.size()), l.rows * COLUMNS);
  for (int i = 0; i < shown; ++i) {
    const binding& b = l.bindings[i];
    // The text starts 2 pixels inside its column; taking them off again makes the box begin at the
    // column's edge.
    entries.push_back({b.instrument, bindingX(i, l.rows) - 2, bindingY(i, l.rows), COLUMN_WIDTH,
                       soundColour(b.sound), false});
  }
  int lines = static_cast<int>(l.autoPlay.size());
  for (int i = 0; i < lines; ++i) {
    entries.push_back(
        {l.autoPlay[i].instrument, 0, autoPlayY(i, lines), COVER_WIDTH, autoPlayColour(), true});
  }
  return entries;
}

int drawCover(BITMAP* target, const std::string& kitName, const instrument* instr, int instruments) {
  layout l = coverLayout(instr, instruments);
  clear_to_color(target, coverBackground());
  drawTitle(target, kitName);
  drawBindings(target, l.bindings, l.rows);
  drawFoot(target, l);
  int shown = l.rows * COLUMNS;
  return static_cast<int>(l.bindings.size()) > shown ? static_cast<int>(l.bindings.size()) - shown : 0;
}

BITMAP* drawnCover(const std::string& path, const instrument* instr, int instruments) {
  iniReader kit;
  kit.load(path);
  BITMAP* cover = create_bitmap(COVER_WIDTH, COVER_HEIGHT);
  // A failed bitmap is passed on as null, so the caller has to test for it.
  if (cover) drawCover(cover, kit.getValue("name", ""), instr, instruments);
  return cover;
}

bool sameContent(const std::string& path, const std::string& otherPath) {
  std::ifstream one(path, std::ios::binary);
  std::ifstream other(otherPath, std::ios::binary);
  if (!one || !other) return false;
  std::istreambuf_iterator<char> end;
  // Given both ends, std::equal is false for files of different length, even when one is the
  // beginning of the other.
  return std::equal(std::istreambuf_iterator<char>(one), end, std::istreambuf_iterator<char>(other), end);
}
