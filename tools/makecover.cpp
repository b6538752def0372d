// makecover: draws the cover picture from a kit file, so that the picture in
// the window always shows the key map of the kit that ships with it.
//
//   makecover <kit.ini> <cover.tga>

#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drumkit.h"
#include "iniReader.h"
#include "keyStatesClass.h"

namespace {

const int WIDTH = 320;
const int HEIGHT = 240;
const int COLUMNS = 3;
const int LINE = 8;

struct Binding {
  std::string key;
  std::string sound;
};

// Key names as printed on the key caps, where the name itself is too long
// for a column of the cover.
std::string capLabel(const std::string& name) {
  static const char* const labels[][2] = {
      {"Space", "Spc"},  {"Enter", "Ent"},   {"Colon", ";"},      {"Quote", "'"}, {"Minus", "-"},
      {"Equals", "="},   {"Openbrace", "["}, {"Closebrace", "]"}, {"Tilde", "`"}, {"Backspace", "BkSp"},
      {"Right", "Rght"}, {"Left", "Left"},   {"Down", "Down"},
  };
  for (const auto& label : labels) {
    if (name == label[0]) return label[1];
  }
  if (name.rfind("Numpad ", 0) == 0) return "N" + name.substr(7);
  return name.substr(0, 4);
}

// Kicks red, snares orange, hats yellow, toms green, cymbals blue; the rest
// of the percussion in white.
int soundColour(const std::string& sound) {
  struct Family {
    const char* prefix;
    int r, g, b;
  };
  static const Family families[] = {
      {"KICK", 255, 90, 80},   {"SNARE", 255, 170, 60}, {"STICKRIM", 255, 170, 60}, {"CLAPS", 255, 170, 60},
      {"HIHAT", 250, 230, 90}, {"TOM", 120, 230, 120},  {"CYM", 120, 190, 255},
  };
  for (const Family& f : families) {
    if (sound.rfind(f.prefix, 0) == 0) return makecol(f.r, f.g, f.b);
  }
  return makecol(235, 235, 235);
}

void drawTitle(BITMAP* cover, const std::string& kitName) {
  BITMAP* title = create_bitmap(80, 8);
  clear_to_color(title, makecol(30, 30, 40));
  textout_ex(title, font, "BATTERLARK", 0, 0, makecol(255, 220, 120), -1);
  stretch_blit(title, cover, 0, 0, 80, 8, 2, 2, 160, 16);
  destroy_bitmap(title);
  textout_ex(cover, font, kitName.c_str(), 168, 6, makecol(170, 170, 190), -1);
}

void drawBindings(BITMAP* cover, const std::vector<Binding>& bindings, int top, int rows) {
  int columnWidth = WIDTH / COLUMNS;
  for (size_t i = 0; i < bindings.size() && static_cast<int>(i) < rows * COLUMNS; ++i) {
    int x = 2 + static_cast<int>(i) / rows * columnWidth;
    int y = top + static_cast<int>(i) % rows * LINE;
    const Binding& b = bindings[i];
    textout_ex(cover, font, capLabel(b.key).c_str(), x, y, makecol(150, 150, 170), -1);
    textout_ex(cover, font, b.sound.c_str(), x + 38, y, soundColour(b.sound), -1);
  }
}

void drawAutoPlay(BITMAP* cover, const std::vector<std::string>& lines) {
  int y = HEIGHT - 2 - LINE * static_cast<int>(lines.size());
  hline(cover, 0, y - 2, WIDTH - 1, makecol(80, 80, 100));
  for (const std::string& line : lines) {
    textout_ex(cover, font, line.c_str(), 2, y, makecol(200, 200, 255), -1);
    y += LINE;
  }
}

std::string autoPlayLine(const instrument& r) {
  return capLabel(keyNames[r.key]) + " " + fileNames[r.soundOffset] + " " + std::to_string(r.autoPlayFreq) +
         "ms +" + capLabel(keyNames[r.fasterKey]) + " -" + capLabel(keyNames[r.slowerKey]);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: makecover <kit.ini> <cover.tga>\n");
    return 2;
  }
  // No display is needed to draw into memory and save a picture.
  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return 1;
  // 24 bits: a TGA without an alpha channel, which every viewer shows alike.
  set_color_depth(24);

  iniReader kit;
  if (!kit.load(argv[1])) {
    std::fprintf(stderr, "makecover: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string kitName = kit.getValue("name", "");

  // The kit as the drum program itself reads it.
  static Sound sounds[SOUNDS];
  int instruments = 0;
  instrument* instr = loadDrumkit(argv[1], instruments, sounds);
  std::vector<Binding> bindings;
  std::vector<std::string> autoPlay;
  for (int i = 0; i < instruments; ++i) {
    const instrument& r = instr[i];
    if (!r.sound) continue;
    if (r.autoPlayFreq != 0) {
      autoPlay.push_back(autoPlayLine(r));
    } else {
      bindings.push_back({keyNames[r.key], fileNames[r.soundOffset]});
    }
  }
  delete[] instr;

  BITMAP* cover = create_bitmap(WIDTH, HEIGHT);
  clear_to_color(cover, makecol(30, 30, 40));
  drawTitle(cover, kitName);
  int top = 22;
  int rows = (HEIGHT - top - 6 - LINE * static_cast<int>(autoPlay.size())) / LINE;
  if (static_cast<int>(bindings.size()) > rows * COLUMNS) {
    std::fprintf(stderr, "makecover: %zu bindings do not fit; the cover shows %d\n", bindings.size(),
                 rows * COLUMNS);
  }
  drawBindings(cover, bindings, top, rows);
  drawAutoPlay(cover, autoPlay);

  int saved = save_bitmap(argv[2], cover, NULL);
  destroy_bitmap(cover);
  if (saved != 0) {
    std::fprintf(stderr, "makecover: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
END_OF_MAIN()
