#ifndef BATTERLARK_BATTERLARK_COVERART_H
#define BATTERLARK_BATTERLARK_COVERART_H

#include <allegro.h>

#include <string>
#include <vector>

#include "drumkit.h"

// The cover is the window's picture: the kit's name and its key map.
const int COVER_WIDTH = 320;
const int COVER_HEIGHT = 240;

// Draws the cover of a kit, its instruments as loadDrumkit gives them, onto
// target (at least COVER_WIDTH by COVER_HEIGHT, any colour depth; the
// colours follow the current one). Gives how many key bindings did not fit
// and are left off the picture.
int drawCover(BITMAP* target, const std::string& kitName, const instrument* instr, int instruments);

// A new bitmap of the cover size showing the cover of the kit file at path,
// whose instruments loadDrumkit gave. The caller destroys it.
BITMAP* drawnCover(const std::string& path, const instrument* instr, int instruments);

// True when both files can be read and hold the same bytes: the picture that
// ships was drawn from the shipped kit, and shows any copy of it as well.
bool sameContent(const std::string& path, const std::string& otherPath);

// Where drawCover puts an instrument: the box of its line on the picture,
// the colour its sound's name is written in, and whether it is an auto-play
// line (across the whole picture) or a binding (one column wide). Bindings
// and lines that do not fit on the picture have no entry.
struct coverEntry {
  int instrument;  // its index in the kit's array
  int x, y, width;
  int colour;
  bool autoPlay;
};
const int COVER_LINE_HEIGHT = 8;

// The entries of every instrument on the cover drawCover draws of this kit.
std::vector<coverEntry> coverEntries(const instrument* instr, int instruments);

// The colour the cover is drawn on.
int coverBackground();

// An auto-play instrument's line as the cover writes it: its key, sound and
// period, tempo (when not empty) after the period, then its faster and
// slower keys.
std::string autoPlayText(const instrument& r, const std::string& tempo = "");

// Writes one auto-play line across the picture at y, on background.
void drawCoverLine(BITMAP* target, int y, const std::string& text, int background);

#endif
