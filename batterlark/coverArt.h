#ifndef BATTERLARK_BATTERLARK_COVERART_H
#define BATTERLARK_BATTERLARK_COVERART_H

#include <allegro.h>

#include <string>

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

#endif
