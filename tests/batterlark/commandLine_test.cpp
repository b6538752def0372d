/*
 * Runs tables of arguments through parseCommandLine, then checks what surrounds it: kit paths
 * taken from the start directory, the reasons a kit cannot be read, and the percussion notes'
 * agreement with the bank's slots. The path and kit tests work on the real environment and file
 * system, so they clear the variable they set and remove the files they made. Table cases put
 * their arguments or path in the failure message, since they share the same checks.
 */
#include "commandLine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "drumkit.h"
#include "percussionNotes.h"

namespace {

// args leaves out the program's name, which the loop puts in front. For BAD_USAGE only what and
// error are compared, so the other fields stand empty there.
struct argsCase {
  std::vector<const char*> args;
  commandLine::action what;
  const char* kit;
  const char* midi;
  const char* record;
  bool force;
  const char* error;  // a part of the error, for BAD_USAGE
};

TEST(CommandLine, ArgumentsAsRead) {
  const char* const DEFAULT_KIT = "kits/default.ini";
  // An option that needs a value takes the next argument even if it looks like an option: --midi
  // --help gives a MIDI file named --help. After -- a name with dashes is a kit, and so is a lone
  // -. HELP keeps the default kit although k.ini came before it.
  const argsCase CASES[] = {
      {{}, commandLine::PLAY, DEFAULT_KIT, "", "", false, ""},
      {{"rock.ini"}, commandLine::PLAY, "rock.ini", "", "", false, ""},
      {{"--midi", "a.mid", "--record=b.wav", "--force", "k.ini"},
       commandLine::PLAY,
       "k.ini",
       "a.mid",
       "b.wav",
       true,
       ""},
      {{"--record", "b.wav"}, commandLine::PLAY, DEFAULT_KIT, "", "b.wav", false, ""},
      {{"--midi=a.mid", "--", "--odd.ini"}, commandLine::PLAY, "--odd.ini", "a.mid", "", false, ""},
      {{"-"}, commandLine::PLAY, "-", "", "", false, ""},
      {{"k.ini", "--help"}, commandLine::HELP, DEFAULT_KIT, "", "", false, ""},
      {{"-h"}, commandLine::HELP, DEFAULT_KIT, "", "", false, ""},
      {{"--version"}, commandLine::VERSION, DEFAULT_KIT, "", "", false, ""},
      {{"--list-sounds"}, commandLine::LIST_SOUNDS, DEFAULT_KIT, "", "", false, ""},
      {{"--midi"}, commandLine::BAD_USAGE, "", "", "", false, "--midi needs a file name"},
      {{"--record="}, commandLine::BAD_USAGE, "", "", "", false, "--record needs a file name"},
      {{"--mdi", "x.mid"}, commandLine::BAD_USAGE, "", "", "", false, "unknown option --mdi"},
      {{"a.ini", "b.ini"}, commandLine::BAD_USAGE, "", "", "", false, "a.ini and b.ini"},
      {{"--midi", "--help"}, commandLine::PLAY, DEFAULT_KIT, "--help", "", false, ""},
  };
  for (const argsCase& c : CASES) {
    // No null pointer follows the last argument, as it would in main's argv, so the parser must go
    // by the count: a final --midi has nothing after it to read.
    std::vector<const char*> argv = {"batterlark"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string name;
    for (const char* a : c.args) name += std::string(a) + " ";
    commandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(line.what, c.what) << name;
    if (c.what == commandLine::BAD_USAGE) {
      EXPECT_NE(line.error.find(c.error), std::string::npos) << name << ": " << line.error;
      continue;
    }
    EXPECT_EQ(line.kit, c.kit) << name;
    // Holds only while no case names the default kit itself, which this comparison takes for none
    // given.
    EXPECT_EQ(line.kitGiven, line.kit != DEFAULT_KIT) << name;
    EXPECT_EQ(line.midiFile, c.midi) << name;
    EXPECT_EQ(line.recordFile, c.record) << name;
    EXPECT_EQ(line.force, c.force) << name;
  }
}

TEST(CommandLine, PathsAreTheStartDirectorys) {
  struct pathCase {
    const char* startDir;  // null: not set
    const char* path;
    const char* expected;
  };
  // A relative path is joined as written, with its .. kept; an empty start directory counts as
  // none.
  const pathCase CASES[] = {
      {nullptr, "rock.ini", "rock.ini"},
      {"/home/me", "rock.ini", "/home/me/rock.ini"},
      {"/home/me", "../kits/rock.ini", "/home/me/../kits/rock.ini"},
      {"/home/me", "/tmp/rock.ini", "/tmp/rock.ini"},
      {"", "rock.ini", "rock.ini"},
  };
  for (const pathCase& c : CASES) {
    if (c.startDir) {
      setenv("BATTERLARK_START_DIR", c.startDir, 1);
    } else {
      unsetenv("BATTERLARK_START_DIR");
    }
    EXPECT_EQ(fromStartDirectory(c.path), c.expected)
        << (c.startDir ? c.startDir : "(unset)") << " " << c.path;
  }
  unsetenv("BATTERLARK_START_DIR");
}

TEST(CommandLine, KitsThatCannotBeRead) {
  char dir[] = "/tmp/commandLineTest-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string kit = std::string(dir) + "/kit.ini";
  std::ofstream(kit) << "instruments=0\n";
  std::string empty = std::string(dir) + "/empty.ini";
  std::ofstream(empty).close();

  EXPECT_EQ(unreadableReason(kit), "");
  EXPECT_EQ(unreadableReason(empty), "");
  EXPECT_EQ(unreadableReason(std::string(dir) + "/missing.ini"), "No such file or directory");
  EXPECT_EQ(unreadableReason(dir), "Is a directory");
  EXPECT_EQ(unreadableReason(kit + "/inside"), "Not a directory");
  // Root reads a file whatever its mode.
  if (geteuid() != 0) {
    chmod(kit.c_str(), 0);
    EXPECT_EQ(unreadableReason(kit), "Permission denied");
  }
  // rmdir takes only an empty directory, so the files go first. Unlinking needs no rights on the
  // file itself, so mode 0 does not hinder it.
  unlink(kit.c_str());
  unlink(empty.c_str());
  rmdir(dir);
}

// The table is laid out by slot name; it must stay in the bank's slot order.
TEST(PercussionNotes, OneRowPerSlotInSlotOrder) {
  for (int i = 0; i < SOUNDS; ++i) {
    EXPECT_STREQ(PERCUSSION_NOTES[i].slot, fileNames[i]) << "row " << i;
    // General MIDI's percussion key map runs from 27 to 87.
    EXPECT_GE(PERCUSSION_NOTES[i].note, 27) << fileNames[i];
    EXPECT_LE(PERCUSSION_NOTES[i].note, 87) << fileNames[i];
  }
}

}  // namespace

namespace {

// --check takes no value: the k.ini after it is still the kit, where --midi would have taken it as
// its file.
TEST(CommandLine, CheckTakesTheKitAndPlaysNothing) {
  const char* argv[] = {"batterlark", "--check", "k.ini"};
  commandLine line = parseCommandLine(3, argv);
  EXPECT_TRUE(line.checkOnly);
  EXPECT_EQ(line.kit, "k.ini");
  const char* plain[] = {"batterlark", "k.ini"};
  EXPECT_FALSE(parseCommandLine(2, plain).checkOnly);
}

}  // namespace
