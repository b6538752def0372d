#ifndef BATTERLARK_BATTERLARK_COMMANDLINE_H
#define BATTERLARK_BATTERLARK_COMMANDLINE_H

#include <cstdio>
#include <string>

// What the drum program was asked to do by its arguments:
//   batterlark [--midi FILE.mid] [--record FILE.wav] [--force] [KIT]
//   batterlark --help | --version | --list-sounds
//   batterlark --check [KIT]
//   batterlark --list-kits | --convert-kit DRUMKIT OUT.ini [--force]
struct commandLine {
  enum action { PLAY, HELP, VERSION, LIST_SOUNDS, BAD_USAGE };
  action what = PLAY;
  std::string kit = "kits/default.ini";
  bool kitGiven = false;
  std::string midiFile;    // "" when no MIDI take is written
  std::string recordFile;  // "" when no sound is recorded
  bool force = false;      // an existing take file may be replaced
  std::string error;       // why the arguments are BAD_USAGE
  bool checkOnly = false;  // tell the kit's faults and key map, play nothing
  bool listKits = false;   // list Hydrogen's kits, play nothing
  std::string convertTo;   // write the Hydrogen kit named as kit here, play nothing
};

commandLine parseCommandLine(int argc, const char* const* argv);

// A path as the user meant it: relative to the directory they started the
// program from. The installed launcher changes into the data directory and
// passes the directory it was started from in BATTERLARK_START_DIR; without
// it the working directory is that directory.
std::string fromStartDirectory(const std::string& path);

// A path as the user gave it: fromStartDirectory undone, so that a message
// names a file the way it was typed.
std::string asGivenFromStart(const std::string& path);

// Why the kit file at path cannot be read (the system's words), or "" when
// it can.
std::string unreadableReason(const std::string& path);

// Status of a run that ends on bad arguments or a file that cannot be used.
const int BAD_START = 2;

void printHelp(std::FILE* out);
void printSoundList(std::FILE* out);

#endif
