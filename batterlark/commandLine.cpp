/*
 * Turns the program's arguments into one commandLine record and holds the small helpers around it:
 * path translation, a readability test and the printed texts. parseCommandLine walks the arguments
 * once; takeValue and takeConversion move its index past the values they use and report trouble by
 * setting what to BAD_USAGE, which ends the walk. fromStartDirectory and asGivenFromStart undo
 * each other, both going by BATTERLARK_START_DIR.
 */
#include "commandLine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "drumkit.h"
#include "percussionNotes.h"

namespace {

// "--name=value" or "--name value"; false when name is not this option.
bool takeValue(const std::string& arg, const char* name, int& i, int argc, const char* const* argv,
               std::string& value, commandLine& line) {
  // True means that the argument was this option, even when its value was bad; the caller learns
  // of a bad value from line.what. With "=" as part of the prefix, "--midifile=x" does not pass
  // for "--midi".
  std::string option = std::string("--") + name;
  if (arg.rfind(option + "=", 0) == 0) {
    value = arg.substr(option.size() + 1);
  } else if (arg == option) {
    if (i + 1 >= argc) {
      line.what = commandLine::BAD_USAGE;
      line.error = option + " needs a file name";
      return true;
    }
    // Moves the caller's index too, so that the loop does not read the value again as a kit name.
    value = argv[++i];
  } else {
    return false;
  }
  if (value.empty() && line.what != commandLine::BAD_USAGE) {
    line.what = commandLine::BAD_USAGE;
    line.error = option + " needs a file name";
  }
  return true;
}

// --convert-kit DRUMKIT OUT.ini: the Hydrogen kit is the kit of the line.
void takeConversion(int& i, int argc, const char* const* argv, commandLine& line) {
  // The count is tested first, so the two reads behind it stay inside argv: with argc 4 and i 1, 3
  // is below 4 and both names are there. A kit named earlier is refused, as it would compete for
  // line.kit.
  if (i + 2 >= argc || !*argv[i + 1] || !*argv[i + 2] || line.kitGiven) {
    line.what = commandLine::BAD_USAGE;
    line.error = "--convert-kit needs a Hydrogen kit and a kit file to write";
    return;
  }
  line.kit = argv[++i];
  line.kitGiven = true;
  line.convertTo = argv[++i];
}

// Starts from a fresh record, so options read before it are dropped: "--force --help" gives a
// plain HELP.
commandLine only(commandLine::action what) {
  commandLine line;
  line.what = what;
  return line;
}

}  // namespace

commandLine parseCommandLine(int argc, const char* const* argv) {
  commandLine line;
  bool optionsEnd = false;
  // The first error stops the loop and keeps its message. So "--bogus --help" is BAD_USAGE, while
  // "--help --bogus" is HELP, which returns at once.
  for (int i = 1; i < argc && line.what != commandLine::BAD_USAGE; ++i) {
    std::string arg = argv[i];
    // A lone "-" counts as a kit name, and so does whatever follows "--", such as "-my.ini".
    if (!optionsEnd && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        optionsEnd = true;
      } else if (arg == "--help" || arg == "-h") {
        return only(commandLine::HELP);
      } else if (arg == "--version") {
        return only(commandLine::VERSION);
      } else if (arg == "--list-sounds") {
        return only(commandLine::LIST_SOUNDS);
      } else if (arg == "--force") {
        line.force = true;
      } else if (arg == "--check") {
        line.checkOnly = true;
      } else if (arg == "--list-kits") {
        line.listKits = true;
      } else if (arg == "--convert-kit") {
        takeConversion(i, argc, argv, line);
      } else if (!takeValue(arg, "midi", i, argc, argv, line.midiFile, line) &&
                 !takeValue(arg, "record", i, argc, argv, line.recordFile, line)) {
        line.what = commandLine::BAD_USAGE;
        line.error = "unknown option " + arg;
      }
    } else if (line.kitGiven) {
      line.what = commandLine::BAD_USAGE;
      line.error = "one kit at a time: " + line.kit + " and " + arg;
    } else {
      line.kit = arg;
      line.kitGiven = true;
    }
  }
  return line;
}

std::string fromStartDirectory(const std::string& path) {
  const char* start = std::getenv("BATTERLARK_START_DIR");
  // With the variable set to "/work", "take.mid" becomes "/work/take.mid". An empty path stays
  // empty, since it means that no file was asked for.
  if (path.empty() || path[0] == '/' || !start || !*start) return path;
  return std::string(start) + "/" + path;
}

std::string asGivenFromStart(const std::string& path) {
  const char* start = std::getenv("BATTERLARK_START_DIR");
  if (!start || !*start) return path;
  // The slash belongs to the prefix: "/work2/a.ini" must not lose "/work".
  const std::string prefix = std::string(start) + "/";
  return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

std::string unreadableReason(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::strerror(errno);
  // Opening succeeds on a directory; reading it tells.
  char byte;
  // Cleared so that an older error is not taken for one of this read.
  errno = 0;
  bool readNothing = std::fread(&byte, 1, 1, file) == 0;
  // An empty file also reads nothing, but without ferror, and counts as readable. errno is kept
  // here because fclose may change it.
  int readError = readNothing && std::ferror(file) ? errno : 0;
  std::fclose(file);
  return readError ? std::strerror(readError) : "";
}

void printHelp(std::FILE* out) {
  std::fputs(
      "Usage: batterlark [OPTION]... [KIT]\n"
      "Plays percussion from the computer keyboard as the kit file KIT binds it\n"
      "(kits/default.ini of the data directory when none is given). KIT may also\n"
      "be one of Hydrogen's drum kits: its folder, its drumkit.xml or a .h2drumkit.\n"
      "\n"
      "  --midi FILE.mid     write every hit to a Standard MIDI File\n"
      "  --record FILE.wav   write everything played to a 16-bit stereo WAV file\n"
      "  --force             replace FILE.mid or FILE.wav when it exists\n"
      "  --list-sounds       list the sound names a kit can use, and exit\n"
      "  --check             tell what is wrong in KIT and show its keys; status 0\n"
      "                      for a clean kit, 1 for warnings, 2 when it cannot be read\n"
      "  --list-kits         list Hydrogen's drum kits on this computer, and exit\n"
      "  --convert-kit DRUMKIT OUT.ini\n"
      "                      write Hydrogen's kit DRUMKIT as a kit file, and exit\n"
      "  --help              show this help, and exit\n"
      "  --version           show the version, and exit\n"
      "\n"
      "Esc or the window's close button ends the program. Use scanlark to find\n"
      "the name of a key for a kit file. See batterlark(6).\n",
      out);
}

void printSoundList(std::FILE* out) {
  // Both tables go by the same slot index, so a change of order in one must be made in the other.
  for (int i = 0; i < SOUNDS; ++i) {
    std::fprintf(out, "%-9s %2d  %s\n", fileNames[i], PERCUSSION_NOTES[i].note,
                 PERCUSSION_NOTES[i].instrument);
  }
}
