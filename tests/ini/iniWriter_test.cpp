/*
 * Checks the bytes iniWriter saves and the entries iniReader finds in them again. The table tests
 * build a writer, save it into a temporary directory and compare the file byte for byte; the round
 * trips load, copyAll, save and load again, then compare transcripts. The expected files share one
 * layout: global entries first, then the categories in the order they were first added, a blank
 * line before each header and \r\n after each line. An entry goes to the category current at the
 * time, so the order of calls in a build matters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "iniReader.h"
#include "iniTestFiles.h"

namespace {

// bytes is the whole expected file; label names the case when the comparison fails.
struct SaveCase {
  const char* label;
  std::function<void(iniWriter&)> build;
  std::string bytes;
};

TEST(IniWriterTest, SavesGlobalEntriesThenEachCategory) {
  const SaveCase cases[] = {
      {"empty writer", [](iniWriter&) {}, ""},
      {"global entries only",
       [](iniWriter& w) {
         w.addEntry("a", "1");
         w.addEntry("b", "2");
       },
       "a=1\r\nb=2\r\n"},
      {"global entries and two categories",
       [](iniWriter& w) {
         w.addEntry("a", "1");
         w.addEntry("b", "2");
         w.addCategory("c1");
         w.addEntry("x", "3");
         w.addCategory("c2");
         w.addEntry("y", "4");
       },
       "a=1\r\nb=2\r\n\r\n[c1]\r\nx=3\r\n\r\n[c2]\r\ny=4\r\n"},
      {"no global entries",
       [](iniWriter& w) {
         // The blank line before a header is written even when the header opens the file.
         w.addCategory("c");
         w.addEntry("x", "1");
       },
       "\r\n[c]\r\nx=1\r\n"},
      {"categories without entries",
       [](iniWriter& w) {
         w.addCategory("e");
         w.addCategory("f");
         w.addEntry("y", "1");
         w.addCategory("g");
       },
       "\r\n[e]\r\n\r\n[f]\r\ny=1\r\n\r\n[g]\r\n"},
      {"addCategory of a known name",
       [](iniWriter& w) {
         w.addCategory("a");
         w.addEntry("x", "1");
         w.addCategory("b");
         w.addEntry("y", "2");
         // A known name makes the existing category current instead of adding a second one: z=3
         // lands after x=1 under [a], and [a] stays ahead of [b].
         w.addCategory("a");
         w.addEntry("z", "3");
       },
       "\r\n[a]\r\nx=1\r\nz=3\r\n\r\n[b]\r\ny=2\r\n"},
      {"setCategory of a known name",
       [](iniWriter& w) {
         w.addCategory("a");
         w.addCategory("b");
         w.setCategory("a");
         w.addEntry("x", "1");
       },
       "\r\n[a]\r\nx=1\r\n\r\n[b]\r\n"},
      {"setCategory of an unknown name",
       [](iniWriter& w) {
         w.addCategory("a");
         w.addEntry("x", "1");
         // An unknown name selects the global entries and creates nothing: g=1 comes out above
         // [a], with no [zz] in the file.
         w.setCategory("zz");
         w.addEntry("g", "1");
       },
       "g=1\r\n\r\n[a]\r\nx=1\r\n"},
      {"setGlobalCategory",
       [](iniWriter& w) {
         w.addCategory("a");
         w.setGlobalCategory();
         w.addEntry("g", "1");
       },
       "g=1\r\n\r\n[a]\r\n"},
      {"typed values",
       [](iniWriter& w) {
         w.addEntry("t", true);
         w.addEntry("f", false);
         w.addEntry("i", 42);
         w.addEntry("n", -3);
         w.addEntry("h", 0.5f);
         // Floats keep at most six significant digits: 1e7f becomes 1e+07 and 1.0f / 3 becomes
         // 0.333333.
         w.addEntry("m", 1e7f);
         w.addEntry("third", 1.0f / 3);
       },
       "t=true\r\nf=false\r\ni=42\r\nn=-3\r\nh=0.5\r\nm=1e+07\r\nthird=0.333333\r\n"},
      {"text values",
       [](iniWriter& w) {
         // A literal converts to bool more readily than to std::string, so without an overload for
         // const char* this could be saved as true.
         w.addEntry("literal", "yes");
         w.addEntry("string", std::string("no"));
         const char* none = nullptr;
         w.addEntry("null", none);
       },
       "literal=yes\r\nstring=no\r\nnull=\r\n"},
      {"bytes stored unchanged",
       [](iniWriter& w) {
         // Names and values are neither escaped nor trimmed, and a repeated name adds a line
         // instead of replacing the first.
         w.addEntry("a=b", " v ");
         // The value's own \r stays in front of the line ending, which gives \r\r\n.
         w.addEntry("c d", "\xe9\r");
         w.addEntry("k", "1");
         w.addEntry("k", "2");
       },
       "a=b= v \r\nc d=\xe9\r\r\nk=1\r\nk=2\r\n"},
  };
  TempDir dir;
  for (const SaveCase& c : cases) {
    iniWriter writer;
    c.build(writer);
    std::string path = dir.path("saved.ini");
    writer.save(path);
    EXPECT_EQ(readBytes(path), c.bytes) << c.label;
  }
}

TEST(IniWriterTest, SaveReplacesAnExistingFile) {
  TempDir dir;
  // The old file is far longer than the five new bytes, so a save that did not truncate would
  // leave x's behind them.
  std::string path = dir.write("old.ini", std::string(1000, 'x'));
  iniWriter writer;
  writer.addEntry("a", 1);
  writer.save(path);
  EXPECT_EQ(readBytes(path), "a=1\r\n");
}

TEST(IniWriterTest, AFailedSaveKeepsTheContent) {
  TempDir dir;
  iniWriter writer;
  writer.addEntry("a", 1);
  // The parent directory does not exist, so no file can be created here. The last save then shows
  // that failed ones leave the entries in place.
  writer.save(dir.path("no-such-dir/a.ini"));
  writer.save(dir.path(""));  // a directory
  std::string path = dir.path("a.ini");
  writer.save(path);
  EXPECT_EQ(readBytes(path), "a=1\r\n");
}

struct CopyCase {
  const char* label;
  std::string file;
  int copies;
  std::string bytes;
};

TEST(IniWriterTest, CopyAllTakesTheReadersWalk) {
  // In the second case the walk ends at the empty name, so neither e=1 nor the whole of [b] behind
  // it is copied.
  const CopyCase cases[] = {
      {"repeated headers merge", "g=1\n[a]\nx=1\n[b]\ny=2\n[a]\nz=3\n", 1,
       "g=1\r\n\r\n[a]\r\nx=1\r\nz=3\r\n\r\n[b]\r\ny=2\r\n"},
      {"an empty header stops the copy", "g=1\n[a]\nx=1\n[]\ne=1\n[b]\ny=2\n", 1,
       "g=1\r\n\r\n[a]\r\nx=1\r\n"},
      {"copied twice", "g=1\n[a]\nx=1\n", 2, "g=1\r\ng=1\r\n\r\n[a]\r\nx=1\r\nx=1\r\n"},
      {"empty reader", "", 1, ""},
  };
  TempDir dir;
  for (const CopyCase& c : cases) {
    iniReader reader;
    ASSERT_TRUE(reader.load(dir.write("source.ini", c.file))) << c.label;
    iniWriter writer;
    // Each copy walks the reader from its start and appends: two copies give g=1 twice and x=1
    // twice, under a single [a].
    for (int copy = 0; copy < c.copies; ++copy) writer.copyAll(reader);
    std::string path = dir.path("copy.ini");
    writer.save(path);
    EXPECT_EQ(readBytes(path), c.bytes) << c.label;
  }
}

TEST(IniWriterTest, CopyAllAddsToWhatTheWriterHolds) {
  TempDir dir;
  iniReader reader;
  ASSERT_TRUE(reader.load(dir.write("source.ini", "g=1\n[a]\nx=1\n[b]\ny=2\n")));
  iniWriter writer;
  // Because [b] exists before the copy, it keeps its place ahead of [a], and the source's y=2 is
  // added after first=0.
  writer.addCategory("b");
  writer.addEntry("first", "0");
  writer.copyAll(reader);
  writer.addEntry("after", "3");  // the last category copied is current
  EXPECT_EQ(reader.getCurCategory(), "b");
  std::string path = dir.path("copy.ini");
  writer.save(path);
  EXPECT_EQ(readBytes(path), "g=1\r\n\r\n[b]\r\nfirst=0\r\ny=2\r\nafter=3\r\n\r\n[a]\r\nx=1\r\n");
}

TEST(IniWriterTest, LoadCopySaveLoadKeepsEveryEntry) {
  TempDir dir;
  iniReader source;
  ASSERT_TRUE(source.load(std::string(INI_FIXTURE_DIR) + "/example.ini"));
  std::vector<std::string> original = walkTranscript(source);
  iniWriter writer;
  // The transcript has already walked source to its end, so this relies on copyAll starting from
  // the beginning.
  writer.copyAll(source);
  std::string path = dir.path("copy.ini");
  writer.save(path);
  iniReader copy;
  ASSERT_TRUE(copy.load(path));
  EXPECT_EQ(walkTranscript(copy), original);
}

TEST(IniWriterTest, RoundTripMergesHeadersAndDropsComments) {
  TempDir dir;
  iniReader source;
  ASSERT_TRUE(source.load(
      dir.write("source.ini", "; comment\n  g = 1 \n[a]\n\tx=\xe9t\xe9\n[b] y=a\rb\n[a]\nx=2\nbare\nz=1\r")));
  iniWriter writer;
  writer.copyAll(source);
  std::string path = dir.path("copy.ini");
  writer.save(path);
  iniReader copy;
  ASSERT_TRUE(copy.load(path));
  // Blanks before a name or value are gone, as is the \xe9 that led x's value, but trailing bytes
  // stay: " 1 " gives "1 ". The entry on the header's own line belongs to [b], bare has an empty
  // value, and a lone \r ends no line.
  EXPECT_EQ(walkTranscript(copy),
            (std::vector<std::string>{"g=1 ", "[a]", "x=t\xe9", "x=2", "bare=", "z=1\r", "[b]", "y=a\rb"}));
}

TEST(IniWriterTest, SavedNamesWithSeparatorsReadBackDifferently) {
  TempDir dir;
  iniWriter writer;
  writer.addEntry("a=b", "c");
  writer.addEntry("d e", "f");
  writer.addEntry("g", "  h");
  std::string path = dir.path("odd.ini");
  writer.save(path);
  iniReader reader;
  ASSERT_TRUE(reader.load(path));
  // The saved line "d e=f" reads back as two entries, d with no value and e=f, and the blanks
  // before h are lost. The transcript joins name and value with "=", so its first line does not
  // show at which "=" the reader split.
  EXPECT_EQ(walkTranscript(reader), (std::vector<std::string>{"a=b=c", "d=", "e=f", "g=h"}));
}

}  // namespace
