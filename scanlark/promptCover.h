#ifndef BATTERLARK_SCANLARK_PROMPTCOVER_H
#define BATTERLARK_SCANLARK_PROMPTCOVER_H

#include <allegro.h>

// What the key-name tool shows without a cover picture: a plain background
// with one line in the middle that tells the user what to do.
extern const char PROMPT_TEXT[];

// The colours of that picture, in the current colour depth.
int promptBackground();
int promptInk();

// A new bitmap of the given size showing the prompt. Null when no bitmap
// could be made. The caller destroys it.
BITMAP* promptCover(int width, int height);

// The picture cover.tga holds, or the prompt of the screen's size when that
// cannot be loaded. The caller destroys it.
BITMAP* coverOrPrompt();

#endif
