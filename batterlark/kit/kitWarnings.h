#ifndef BATTERLARK_BATTERLARK_KITWARNINGS_H
#define BATTERLARK_BATTERLARK_KITWARNINGS_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "drumkit.h"

class iniReader;
struct BITMAP;

// The faults of a kit file that loading reads past without a word: an
// instrument that vanishes or stays silent, a key that never fires. Each is
// one line, "FILE:LINE: what is wrong; what was done", for the user to
// mend the kit. Loading itself never changes for them.
using kitWarnings = std::vector<std::string>;

// Adds the warnings of the kit file named file, as kit holds it, whose
// instruments loadDrumkit made from it; found holds those that loading its
// sample files gave, by line.
void warnKit(const iniReader& kit, const std::string& file, const instrument* instr, int instruments,
             const std::vector<std::pair<int, std::string>>& found, kitWarnings& warnings);

// The one warning line "FILE:LINE: text".
std::string warningLine(const std::string& file, int line, const std::string& text);

// Up to three of names that text most likely meant, nearest first, case and
// blanks aside; none when none is near.
std::vector<std::string> nearestNames(const std::string& text, const std::vector<std::string>& names);

// Prints every warning to out, one a line.
void printWarnings(std::FILE* out, const kitWarnings& warnings);

// Prints the key map of a loaded kit, one instrument a line: its key, its
// section and what it plays.
void printKeyMap(std::FILE* out, const instrument* instr, int instruments);

// What the window says of a kit with warnings when there is no terminal to
// read them on: "N warnings: run batterlark --check KIT".
std::string warningSummary(size_t count, const std::string& kit);

// Whether no one sees what the program writes on stderr: started from a
// desktop's menu, stderr goes to the journal (a socket), to /dev/null, or
// is closed. A terminal, a file or a pipe has a reader.
bool stderrUnread();

// Writes the summary across the top of the window's picture, over the
// kit's title, where it is seen first.
void showWarningSummary(BITMAP* cover, const std::string& summary);

// batterlark --check: the warnings of the kit file at path on stderr and its
// key map on stdout, playing nothing. Gives 0 for a clean kit, 1 for one
// with warnings, 2 (BAD_START) for one that cannot be read.
int checkKit(const std::string& path);

#endif
