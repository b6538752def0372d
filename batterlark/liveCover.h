#ifndef BATTERLARK_BATTERLARK_LIVECOVER_H
#define BATTERLARK_BATTERLARK_LIVECOVER_H

#include <allegro.h>

#include <string>
#include <vector>

#include "coverArt.h"
#include "drumkit.h"

// A hit lights its entry on the cover, and the light fades out over this long.
const int FADE_MS = 150;
// Frames come at least this far apart: at most 30 a second.
const int FRAME_MS = 34;
// The strength of a glow, from 0 (unlit) to FULL_GLOW (hit just now).
const int FULL_GLOW = 256;

// How strongly an entry hit since ms ago glows: full at the hit, falling
// evenly to nothing at FADE_MS.
int glowLevel(int since);

// A period in ms as beats a minute to a tenth, as the window shows it:
// "120bpm", "127.7bpm"; "-bpm" for a period that gives no beats.
std::string tempoText(int period);

// The window's picture while the kit is played: the cover, with the entries
// of the instruments that sounded lit and fading, and each auto-play line
// showing whether it runs (on a coloured band) and its period in ms and beats
// a minute. While nothing is lit and no auto-play line differs from the
// cover, the picture is the cover itself.
//
// It also decides when the picture must be drawn anew: only while something
// is lit or has changed since the last frame, and then at most every
// FRAME_MS. Times are the millisecond clock's, given by the caller, and are
// compared by their difference, as the clock runs round.
class liveCover {
 public:
  // instr (instruments records, null when there are none) is read at every
  // frame; it must outlive this.
  liveCover(const instrument* instr, int instruments);

  // The instrument r, a record of the kit's array, sounded at now. An
  // instrument without an entry on the cover lights nothing.
  void hit(const instrument& r, int now);

  // A line of its own at the window's foot (empty for none), such as the
  // MIDI input's "note 49: no instrument"; the next frame shows a change.
  void showNotice(const std::string& text);

  // Whether a frame drawn at now would differ from the last one drawn, and
  // that one is at least FRAME_MS old.
  bool frameDue(int now) const;
  // When the next frame is due (now, or once FRAME_MS have passed since the
  // last): false while nothing shown has changed, a fading glow included, so
  // that the loop need not wake for the window.
  bool nextFrameAt(int now, int& at) const;

  // Draws the picture at now onto frame (the cover's size): the cover, then
  // the auto-play lines that differ from it, then the glows.
  void draw(BITMAP* frame, BITMAP* cover, int now);

  // The rectangle that holds every box the last frame drew differently from
  // the one before it (width 0 when none): the part of the window that frame
  // must bring up to date.
  void changedArea(int& x, int& y, int& width, int& height) const;

 private:
  // What an auto-play line shows; "live" when it differs from the cover's
  // line: running, or at another period than the kit's.
  struct autoPlayLook {
    bool live;
    bool running;
    int period;
    bool operator!=(const autoPlayLook& o) const {
      return live != o.live || running != o.running || period != o.period;
    }
  };
  struct entryState {
    coverEntry entry;
    bool lit;  // since litAt, until a frame shows its glow gone
    int litAt;
    int kitPeriod;
    autoPlayLook shown;  // auto-play lines: as the last frame shows it
    bool drawnOver;      // the last frame shows its box otherwise than the cover
  };
  autoPlayLook lookOf(const entryState& e) const;
  bool frameWanted() const;
  void drawNotice(BITMAP* frame);

  const instrument* instr;
  int instruments;
  std::vector<entryState> entries;
  std::vector<int> entryOf;  // by instrument index; -1 for none
  bool framed = false;       // a frame was drawn, at lastFrame
  int lastFrame = 0;
  bool hitSinceFrame = false;
  std::string notice;
  bool noticeChanged = false;
  bool noticeDrawn = false;  // the last frame shows a notice
  bool glowShown = false;
  int changedLeft = 0, changedTop = 0, changedRight = 0, changedBottom = 0;
};

// A memory bitmap of the window's size holding the cover as the window shows
// it, for liveCover to draw on; null when none can be made.
BITMAP* createFrame(BITMAP* cover);

// Brings the window up to date at now: a frame that is due is drawn onto
// frame and reaches the screen in one blit of the area it changed; the
// redraws the timer owes show the whole frame as it is. Without a frame the
// window shows the cover alone.
void refreshWindow(liveCover& live, BITMAP* frame, BITMAP* cover, int now);

#endif
