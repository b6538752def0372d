#include "liveCover.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>

#include "programWindow.h"

namespace {

// The band behind a running auto-play line.
int runningColour() { return makecol(40, 90, 60); }

// The colour share of the way from a to b, share in 0..FULL_GLOW.
int mixColour(int a, int b, int share) {
  auto mix = [share](int x, int y) { return x + (y - x) * share / FULL_GLOW; };
  return makecol(mix(getr(a), getr(b)), mix(getg(a), getg(b)), mix(getb(a), getb(b)));
}

// Replace the pixels of colour from by colour to in row y of a memory bitmap
// of 32 or of 15 and 16 bits, from x = left up to right.
void replaceInRow32(BITMAP* b, int y, int left, int right, int from, int to) {
  uint32_t* row = reinterpret_cast<uint32_t*>(b->line[y]);
  for (int x = left; x < right; ++x) {
    if (row[x] == static_cast<uint32_t>(from)) row[x] = static_cast<uint32_t>(to);
  }
}

void replaceInRow16(BITMAP* b, int y, int left, int right, int from, int to) {
  uint16_t* row = reinterpret_cast<uint16_t*>(b->line[y]);
  for (int x = left; x < right; ++x) {
    if (row[x] == static_cast<uint16_t>(from)) row[x] = static_cast<uint16_t>(to);
  }
}

// Lights an entry's box: its pixels of the colour base (the ground its text
// is written on) take the glow's colour, so the text stays as it is.
void glow(BITMAP* frame, const coverEntry& entry, int base, int level) {
  // At full strength the ground goes half way to the entry's own colour:
  // bright enough to catch the eye, dark enough to keep the text readable.
  int colour = mixColour(base, entry.colour, level / 2);
  if (colour == base) return;
  int depth = bitmap_color_depth(frame);
  int left = std::max(entry.x, 0), right = std::min(entry.x + entry.width, frame->w);
  int top = std::max(entry.y, 0), bottom = std::min(entry.y + COVER_LINE_HEIGHT, frame->h);
  for (int y = top; y < bottom; ++y) {
    // The frame is a memory bitmap, whose rows can be read in place: many
    // times quicker than getpixel and putpixel for each pixel of the box.
    if (depth == 32) {
      replaceInRow32(frame, y, left, right, base, colour);
    } else if (depth == 15 || depth == 16) {
      replaceInRow16(frame, y, left, right, base, colour);
    } else {
      for (int x = left; x < right; ++x) {
        if (getpixel(frame, x, y) == base) putpixel(frame, x, y, colour);
      }
    }
  }
}

}  // namespace

int glowLevel(int since) {
  if (since < 0) return FULL_GLOW;
  if (since >= FADE_MS) return 0;
  return FULL_GLOW - since * FULL_GLOW / FADE_MS;
}

std::string tempoText(int period) {
  if (period <= 0) return "-bpm";
  // Tenths of a beat a minute, rounded: 600000 tenths a minute over the period.
  int64_t tenths = (600000 + static_cast<int64_t>(period) / 2) / period;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + "bpm";
}

liveCover::liveCover(const instrument* instr, int instruments)
    : instr(instr), instruments(instr ? instruments : 0), entryOf(this->instruments, -1) {
  for (const coverEntry& entry : coverEntries(instr, this->instruments)) {
    int period = instr[entry.instrument].autoPlayFreq;
    entryOf[entry.instrument] = static_cast<int>(entries.size());
    entries.push_back({entry, false, 0, period, {false, false, period}, false});
  }
}

liveCover::autoPlayLook liveCover::lookOf(const entryState& e) const {
  const instrument& r = instr[e.entry.instrument];
  bool running = r.autoPlayActive && r.autoPlayFreq > 0;
  return {running || r.autoPlayFreq != e.kitPeriod, running, r.autoPlayFreq};
}

void liveCover::hit(const instrument& r, int now) {
  std::less<const instrument*> before;
  if (before(&r, instr) || !before(&r, instr + instruments)) return;
  int entry = entryOf[&r - instr];
  if (entry < 0) return;
  entries[entry].lit = true;
  entries[entry].litAt = now;
  hitSinceFrame = true;
}

void liveCover::showNotice(const std::string& text) {
  if (text == notice) return;
  notice = text;
  noticeChanged = true;
}

bool liveCover::frameDue(int now) const {
  // The clock runs round: a frame that seems to lie ahead was drawn so long
  // ago that the difference turned over.
  if (framed) {
    int since = clockDiff(now, lastFrame);
    if (since >= 0 && since < FRAME_MS) return false;
  }
  return frameWanted();
}

bool liveCover::frameWanted() const {
  if (hitSinceFrame || glowShown || noticeChanged) return true;
  for (const entryState& e : entries) {
    if (e.entry.autoPlay && lookOf(e) != e.shown) return true;
  }
  return false;
}

bool liveCover::nextFrameAt(int now, int& at) const {
  if (!frameWanted()) return false;
  at = now;
  if (framed) {
    const int since = clockDiff(now, lastFrame);
    if (since >= 0 && since < FRAME_MS) at = clockAt(static_cast<int64_t>(static_cast<uint32_t>(now)) + (FRAME_MS - since));
  }
  return true;
}

void liveCover::draw(BITMAP* frame, BITMAP* cover, int now) {
  // Where a small cover leaves the window black, a line drawn there before
  // must go too.
  if (cover->w < COVER_WIDTH || cover->h < COVER_HEIGHT) clear_bitmap(frame);
  blit(cover, frame, 0, 0, 0, 0, COVER_WIDTH, COVER_HEIGHT);
  glowShown = false;
  changedLeft = changedTop = INT_MAX;
  changedRight = changedBottom = INT_MIN;
  for (entryState& e : entries) {
    int base = coverBackground();
    bool drawnOver = false;
    if (e.entry.autoPlay) {
      e.shown = lookOf(e);
      if (e.shown.live) {
        if (e.shown.running) base = runningColour();
        const instrument& r = instr[e.entry.instrument];
        drawCoverLine(frame, e.entry.y, autoPlayText(r, tempoText(r.autoPlayFreq)), base);
        drawnOver = true;
      }
    }
    if (e.lit) {
      int level = glowLevel(clockDiff(now, e.litAt));
      if (level > 0) {
        glow(frame, e.entry, base, level);
        glowShown = drawnOver = true;
      } else {
        e.lit = false;
      }
    }
    // A box drawn over now, or in the last frame, must reach the window.
    if (drawnOver || e.drawnOver) {
      changedLeft = std::min(changedLeft, e.entry.x);
      changedTop = std::min(changedTop, e.entry.y);
      changedRight = std::max(changedRight, e.entry.x + e.entry.width);
      changedBottom = std::max(changedBottom, e.entry.y + COVER_LINE_HEIGHT);
    }
    e.drawnOver = drawnOver;
  }
  drawNotice(frame);
  if (changedRight < changedLeft) changedLeft = changedTop = changedRight = changedBottom = 0;
  framed = true;
  lastFrame = now;
  hitSinceFrame = false;
}

// The notice takes the window's last line, over the cover's.
void liveCover::drawNotice(BITMAP* frame) {
  const int y = COVER_HEIGHT - COVER_LINE_HEIGHT;
  if (!notice.empty()) drawCoverLine(frame, y, notice, coverBackground());
  if (!notice.empty() || noticeDrawn) {
    changedLeft = 0;
    changedTop = std::min(changedTop, y);
    changedRight = COVER_WIDTH;
    changedBottom = COVER_HEIGHT;
  }
  noticeDrawn = !notice.empty();
  noticeChanged = false;
}

void liveCover::changedArea(int& x, int& y, int& width, int& height) const {
  x = changedLeft;
  y = changedTop;
  width = changedRight - changedLeft;
  height = changedBottom - changedTop;
}

BITMAP* createFrame(BITMAP* cover) {
  BITMAP* frame = create_bitmap(COVER_WIDTH, COVER_HEIGHT);
  if (!frame) return nullptr;
  // A cover smaller than the window leaves the rest of it as the window
  // starts: black.
  clear_bitmap(frame);
  blit(cover, frame, 0, 0, 0, 0, COVER_WIDTH, COVER_HEIGHT);
  return frame;
}

void refreshWindow(liveCover& live, BITMAP* frame, BITMAP* cover, int now) {
  if (!frame) {
    redrawOwed(cover);
    return;
  }
  bool drawn = live.frameDue(now);
  if (drawn) live.draw(frame, cover, now);
  if (timerCounter > 0) {
    redrawOwed(frame);
  } else if (drawn) {
    // Only the boxes that changed: a whole window's copy to the display
    // costs the loop many times more, on every frame of a fade.
    int x, y, width, height;
    live.changedArea(x, y, width, height);
    if (width > 0) blit(frame, screen, x, y, x, y, width, height);
  }
}
