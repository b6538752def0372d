/*
 * Turns the outcome of loading a kit into text for the user. checkKit runs the whole path: it
 * refuses an unreadable file before loading, has loadDrumkit gather the warnings, then prints them
 * to stderr and the key map to stdout. For the window there is a one-line summary, drawn on the
 * cover, and a test of whether stderr has a reader.
 */
#include <allegro.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "Sound.h"
#include "commandLine.h"
#include "coverArt.h"
#include "keyStatesClass.h"
#include "kitLayers.h"
#include "kitWarnings.h"

void printWarnings(std::FILE* out, const kitWarnings& warnings) {
  for (const std::string& line : warnings) std::fprintf(out, "%s\n", line.c_str());
}

void printKeyMap(std::FILE* out, const instrument* instr, int instruments) {
  for (int i = 0; i < instruments; ++i) {
    const instrument& r = instr[i];
    std::string plays = r.sound ? soundName(r) : "nothing";
    std::string line = keyNames[r.key >= 0 && r.key < KEY_CODES ? r.key : 0];
    // The max keeps a name longer than 14 characters whole; a plain resize to 14 would cut it.
    line.resize(std::max<size_t>(line.size(), 14), ' ');
    std::string section = "instrument" + std::to_string(i + 1);
    section.resize(std::max<size_t>(section.size(), 14), ' ');
    std::fprintf(out, "%s%s%s", line.c_str(), section.c_str(), plays.c_str());
    if (r.autoPlayFreq != 0) {
      std::fprintf(out, ", auto-play every %d ms (faster %s, slower %s)", r.autoPlayFreq,
                   keyNames[r.fasterKey >= 0 && r.fasterKey < KEY_CODES ? r.fasterKey : 0].c_str(),
                   keyNames[r.slowerKey >= 0 && r.slowerKey < KEY_CODES ? r.slowerKey : 0].c_str());
    }
    std::fprintf(out, "\n");
  }
}

std::string warningSummary(size_t count, const std::string& kit) {
  return std::to_string(count) + (count == 1 ? " warning" : " warnings") + ": run batterlark --check " + kit;
}

int checkKit(const std::string& path) {
  std::string reason = unreadableReason(path);
  if (!reason.empty()) {
    std::fprintf(stderr, "batterlark: cannot read kit %s: %s\n", path.c_str(), reason.c_str());
    return BAD_START;
  }
  // The loaded instruments point into this array, so it must live until the key map is printed.
  Sound sounds[SOUNDS];
  int instruments = 0;
  kitWarnings warnings;
  instrument* instr = loadDrumkit(path, instruments, sounds, &warnings);
  printWarnings(stderr, warnings);
  printKeyMap(stdout, instr, instruments);
  delete[] instr;
  return warnings.empty() ? 0 : 1;
}

bool stderrUnread() {
  struct stat info;
  if (fstat(STDERR_FILENO, &info) != 0) return true;
  // Asked before S_ISCHR, because a terminal is a character device too and would otherwise count
  // as unread.
  if (isatty(STDERR_FILENO)) return false;
  return S_ISSOCK(info.st_mode) || S_ISCHR(info.st_mode);
}

void showWarningSummary(BITMAP* cover, const std::string& summary) {
  // rectfill includes both corners, so the bar is COVER_LINE_HEIGHT + 2 rows high.
  rectfill(cover, 0, 0, COVER_WIDTH - 1, COVER_LINE_HEIGHT + 1, makecol(160, 0, 0));
  textout_ex(cover, font, summary.c_str(), 2, 1, makecol(255, 255, 255), -1);
}
