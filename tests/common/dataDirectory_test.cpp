/*
 * Tests how the program finds and enters its data directory, and how it words the reasons for not
 * starting, using throwaway trees under /tmp. The search gets a working directory and a program
 * path, and reports the place found along with the places it looked at. Entering also changes the
 * working directory and BATTERLARK_START_DIR, which belong to the whole process, so that test sets
 * both up anew for each case. The messages are checked from tables without touching the disk.
 */
#include "dataDirectory.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "startUp.h"

namespace {

namespace fs = std::filesystem;

// A fresh directory of its own for each case, gone afterwards.
class scratchTree {
 public:
  scratchTree() {
    // mkdtemp overwrites the six X characters in place, so the name has to be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/dataDirectory_test.XXXXXX";
    root = mkdtemp(name);
  }
  ~scratchTree() { fs::remove_all(root); }
  // Makes a file, or a directory for a path ending in "/", with its parents.
  void add(const std::string& path) const {
    // The path must be relative and not empty: an absolute one would replace root in the join, and
    // back() needs a character.
    const fs::path full = root / path;
    if (path.back() == '/') {
      fs::create_directories(full);
      return;
    }
    // An ofstream creates the file but not its directories, so they have to exist first.
    fs::create_directories(full.parent_path());
    std::ofstream(full) << "x";
  }
  // Normalizing works on the text alone, so it also serves places that do not exist, such as
  // "usr/libexec/run" in a tree without it. The tests compare these results as strings.
  std::string at(const std::string& path) const { return (root / path).lexically_normal().string(); }

 private:
  fs::path root;
};

// One row of the search table, with paths relative to the scratch tree. The search stops at the
// first hit, so where found is not empty it is also the last entry of looked.
struct searchCase {
  const char* name;
  std::vector<const char*> tree;   // what is there
  const char* workingDirectory;    // where the program starts
  const char* program;             // the program's path
  const char* found;               // "" for none
  std::vector<const char*> looked;  // in order
};

TEST(DataDirectory, FoundWhereTheProgramCanBeRunFrom) {
  // The expected order is the working directory, then run beside the program's own directory, then
  // share/batterlark one level further up. For usr/libexec/batterlark/batterlark these last two
  // are usr/libexec/run and usr/share/batterlark. A place counts once it holds sounds, kits or
  // cover.tga; merely existing is not enough.
  const searchCase CASES[] = {
      {"the working directory holding sounds/ wins over the build tree",
       {"songs/sounds/", "src/build/run/kits/", "src/build/batterlark/batterlark"},
       "songs", "src/build/batterlark/batterlark", "songs", {"songs"}},
      {"a cover alone makes a data directory",
       {"songs/cover.tga", "src/build/run/kits/"},
       "songs", "src/build/scanlark/scanlark", "songs", {"songs"}},
      {"kits/ alone makes a data directory",
       {"songs/kits/", "src/build/run/kits/"},
       "songs", "src/build/batterlark/batterlark", "songs", {"songs"}},
      {"a file named sounds is there as well as a folder",
       {"songs/sounds", "src/build/run/kits/"},
       "songs", "src/build/batterlark/batterlark", "songs", {"songs"}},
      {"the build tree's run directory for a program under build/",
       {"home/", "src/build/run/sounds/", "src/build/run/kits/", "src/build/batterlark/batterlark"},
       "home", "src/build/batterlark/batterlark", "src/build/run", {"home", "src/build/run"}},
      {"the installed layout under libexec",
       {"home/", "usr/share/batterlark/kits/", "usr/libexec/batterlark/batterlark"},
       "home", "usr/libexec/batterlark/batterlark", "usr/share/batterlark",
       {"home", "usr/libexec/run", "usr/share/batterlark"}},
      {"the installed layout under lib",
       {"home/", "opt/share/batterlark/cover.tga", "opt/lib/batterlark/scanlark"},
       "home", "opt/lib/batterlark/scanlark", "opt/share/batterlark",
       {"home", "opt/lib/run", "opt/share/batterlark"}},
      {"the build tree before the installed layout",
       {"home/", "x/run/kits/", "share/batterlark/kits/", "x/bin/batterlark"},
       "home", "x/bin/batterlark", "x/run", {"home", "x/run"}},
      {"an empty share/batterlark holds nothing",
       {"home/", "usr/share/batterlark/", "usr/libexec/batterlark/batterlark"},
       "home", "usr/libexec/batterlark/batterlark", "",
       {"home", "usr/libexec/run", "usr/share/batterlark"}},
      {"nowhere",
       {"home/", "lone/bin/batterlark"},
       "home", "lone/bin/batterlark", "", {"home", "lone/run", "share/batterlark"}},
      {"started in the run directory itself: looked at once",
       {"src/build/run/kits/", "src/build/batterlark/batterlark"},
       "src/build/run", "src/build/batterlark/batterlark", "src/build/run", {"src/build/run"}},
      {"an empty working directory that is the place beside the program is looked at once",
       {"x/run/", "x/bin/batterlark"},
       "x/run", "x/bin/batterlark", "", {"x/run", "share/batterlark"}},
  };
  for (const searchCase& c : CASES) {
    scratchTree tree;
    for (const char* path : c.tree) tree.add(path);
    const dataDirectorySearch search = findDataDirectory(tree.at(c.workingDirectory), tree.at(c.program));
    // The empty result is handled apart because at("") would give the root of the tree, not an
    // empty string.
    EXPECT_EQ(search.found, *c.found ? tree.at(c.found) : "") << c.name;
    std::vector<std::string> looked;
    for (const char* place : c.looked) looked.push_back(tree.at(place));
    // Comparing the whole list checks the order, that nothing is looked at after a hit, and that a
    // place reached in two ways appears once.
    EXPECT_EQ(search.looked, looked) << c.name;
  }
}

TEST(DataDirectory, PlacesLookedAreListedAsASentence) {
  EXPECT_EQ(placesLooked({"/a"}), "/a");
  EXPECT_EQ(placesLooked({"/a", "/b"}), "/a or /b");
  EXPECT_EQ(placesLooked({"/a", "/b", "/c"}), "/a, /b or /c");
}

// The program is started elsewhere: it enters the data directory, and the
// directory it was started in goes along for the files named on its
// command line. A launcher's own start directory is kept.
TEST(DataDirectory, EnteringKeepsWhereTheUserStarted) {
  // Each case moves the whole process, so the original directory is kept to return to.
  const fs::path before = fs::current_path();
  struct enterCase {
    const char* name;
    const char* start;
    const char* launcherStart;  // BATTERLARK_START_DIR as given, null for none
    const char* entered;
    const char* startDirectory;  // BATTERLARK_START_DIR after: null for none, "" for start
  };
  const enterCase CASES[] = {
      {"started in the data directory: stays, nothing set", "build/run", nullptr, "build/run", nullptr},
      {"started elsewhere: enters, the start goes along", "home", nullptr, "build/run", ""},
      {"an empty start directory counts as none", "home", "", "build/run", ""},
      {"the launcher's start directory is kept", "home", "/somewhere/else", "build/run", "/somewhere/else"},
      {"no data: stays, nothing set", "home", nullptr, "home", nullptr},
  };
  for (const enterCase& c : CASES) {
    scratchTree tree;
    tree.add("home/");
    tree.add("build/batterlark/batterlark");
    // Only the cases that expect to end in build/run get data there. This also creates the
    // directory itself, which the first case needs as its start.
    if (std::string(c.entered) == "build/run") tree.add("build/run/kits/");
    // enterDataDirectory is given only the program's path, so the start directory has to come from
    // the process itself.
    fs::current_path(tree.at(c.start));
    // The variable outlives a case, so it is set or removed every time. An empty value is set as
    // such, since the table tells it apart from an unset one on the way in.
    if (c.launcherStart) {
      setenv("BATTERLARK_START_DIR", c.launcherStart, 1);
    } else {
      unsetenv("BATTERLARK_START_DIR");
    }
    const dataDirectorySearch search = enterDataDirectory(tree.at("build/batterlark/batterlark"));
    EXPECT_EQ(fs::current_path(), fs::path(tree.at(c.entered))) << c.name;
    // Finding and moving are separate: the case that starts in build/run stays there and still
    // reports a found directory.
    EXPECT_EQ(search.found.empty(), std::string(c.entered) == "home") << c.name;
    const char* given = getenv("BATTERLARK_START_DIR");
    if (c.startDirectory) {
      // ASSERT stops here on null, because the next line compares the value as a string.
      ASSERT_NE(given, nullptr) << c.name;
      // The absolute start path is known only once the tree exists, so the table writes "" and it
      // is filled in here.
      EXPECT_EQ(given, *c.startDirectory ? std::string(c.startDirectory) : tree.at(c.start)) << c.name;
    } else {
      EXPECT_EQ(given, nullptr) << c.name;
    }
    // Leave the tree before its destructor removes it at the end of this pass, or the process
    // would stand in a deleted directory.
    fs::current_path(before);
  }
  unsetenv("BATTERLARK_START_DIR");
}

TEST(StartUp, WhyTheLibraryDidNotStart) {
  struct whyCase {
    const char* display;
    const char* libraryError;
    const char* said;
  };
  // Without a library error the display explains the failure, and an unset DISPLAY reads the same
  // as an empty one. When the library gives an error, its text is passed on.
  const whyCase CASES[] = {
      {nullptr, "", "cannot open a window: no X display (DISPLAY is not set)"},
      {"", "", "cannot open a window: no X display (DISPLAY is not set)"},
      {":4242", "", "cannot open a window: no X display answers at :4242 (DISPLAY)"},
      {":0", "Library version mismatch", "cannot start the Allegro library: Library version mismatch"},
  };
  for (const whyCase& c : CASES) {
    EXPECT_EQ(whyNoLibrary(c.display, c.libraryError), c.said) << (c.display ? c.display : "(unset)");
  }
}

}  // namespace
