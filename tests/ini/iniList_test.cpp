/*
 * Tests the parts of iniReader that give out more than one value: lists split from an entry, the
 * entry count, and the stepwise walk over categories and entries. Each test writes a small file
 * into a TempDir and loads it. The reader's current category, entry pointer and list array outlive
 * a call, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iniReader.h"
#include "iniTestFiles.h"

namespace {

struct ListCase {
  const char* value;  // null: no such entry
  char seperator;
  std::vector<std::string> elements;
};

// A value with n separators has n + 1 elements, so "a,b,,c" gives four with an empty third. In the
// "=,=" row the file holds "v==,=": the first = ends the name and the other two split the value.
TEST(IniListTest, SplitsAValueAtEverySeperator) {
  // clang-format off
  const ListCase cases[] = {
      {"a,b,,c",  ',', {"a", "b", "", "c"}},
      {"a,",      ',', {"a", ""}},
      {",a",      ',', {"", "a"}},
      {",",       ',', {"", ""}},
      {"abc",     ',', {"abc"}},
      {"1, 2",    ',', {"1", " 2"}},
      {"x,y  ",   ',', {"x", "y  "}},
      {"a;b ; c", ';', {"a", "b ", " c"}},
      {"=,=",     '=', {"", ",", ""}},
      {"",        ',', {}},
      {nullptr,   ',', {}},
  };
  // clang-format on
  TempDir dir;
  for (const ListCase& c : cases) {
    std::string label = c.value ? std::string("\"") + c.value + "\"" : "missing entry";
    iniReader reader;
    ASSERT_TRUE(reader.load(dir.write("list.ini", c.value ? std::string("v=") + c.value + "\n" : "")));
    // Starts at -1 so that a count the reader fails to write cannot pass for 0.
    int values = -1;
    std::string* elements = reader.getArgvValue("v", values, c.seperator);
    ASSERT_EQ(values, static_cast<int>(c.elements.size())) << label;
    // A list without elements is a null pointer, for an empty value as for a missing entry.
    EXPECT_EQ(elements == nullptr, c.elements.empty()) << label;
    if (elements) {
      EXPECT_EQ(std::vector<std::string>(elements, elements + values), c.elements) << label;
    }
  }
}

TEST(IniListTest, EachCallReplacesTheArrayOfTheLastOne) {
  TempDir dir;
  iniReader reader;
  ASSERT_TRUE(reader.load(dir.write("lists.ini", "a=1,2\nb=x,y,z\nempty=\n[c]\na=q\n")));
  int values = 0;
  ASSERT_NE(reader.getArgvValue("a", values, ','), nullptr);
  std::string* second = reader.getArgvValue("b", values, ',');
  ASSERT_EQ(values, 3);
  // Read before the next call, which replaces the array that second points into.
  EXPECT_EQ(second[2], "z");
  EXPECT_EQ(reader.getArgvValue("empty", values, ','), nullptr);
  EXPECT_EQ(values, 0);
  reader.setCategory("c");
  std::string* inCategory = reader.getArgvValue("a", values, ',');
  ASSERT_EQ(values, 1);
  EXPECT_EQ(inCategory[0], "q");
  reader.cleanUpArgv();
  reader.cleanUpArgv();
}

// Global entries and those of categories count alike: g, g, x, x, y, z, z and a make 8. Repeated
// names, bare names and empty values are included, the commented c is not.
TEST(IniListTest, CountsEveryEntryOfTheFile) {
  TempDir dir;
  iniReader empty;
  EXPECT_EQ(empty.getNumberOfEntries(), 0);
  iniReader reader;
  ASSERT_TRUE(reader.load(dir.write("count.ini", "g=1\ng=\n[a]\nx=1\nx\ny=\n[a]\nz=1\n; c=1\nz a\n")));
  EXPECT_EQ(reader.getNumberOfEntries(), 8);
}

TEST(IniListTest, NamesTheCurrentCategory) {
  TempDir dir;
  iniReader reader;
  ASSERT_TRUE(reader.load(dir.write("names.ini", "[a]\n[]\n[b]\n")));
  // An empty name can mean the global category or a [] header; the index from setCategory tells
  // them apart.
  EXPECT_EQ(reader.getCurCategory(), "");
  EXPECT_EQ(reader.setCategory("b"), 2);
  EXPECT_EQ(reader.getCurCategory(), "b");
  EXPECT_EQ(reader.setCategory(""), 1);
  EXPECT_EQ(reader.getCurCategory(), "");
}

TEST(IniListTest, NextCategoryStopsAtTheLastOne) {
  TempDir dir;
  iniReader reader;
  ASSERT_TRUE(reader.load(dir.write("ab.ini", "[a]\n[b]\n")));
  const char* expected[] = {"a", "b", "", ""};
  for (const char* name : expected) EXPECT_EQ(reader.getNextCategory(), name);
  // The walk has run out, yet the last category stays the current one.
  EXPECT_EQ(reader.getCurCategory(), "b");

  iniReader empty;
  EXPECT_EQ(empty.getNextCategory(), "");
  EXPECT_EQ(empty.getCurCategory(), "");
}

struct WalkCase {
  const char* label;
  std::string file;
  std::vector<std::string> walk;
};

// The name of a [] header is the same empty text that getNextCategory gives at the end, so the
// walk stops there and does not reach [b].
TEST(IniListTest, WalksCategoriesAndEntriesInFileOrder) {
  // clang-format off
  const WalkCase cases[] = {
      {"no global entries, empty category", "[a]\n[b]\nx=1\n",               {"[a]", "[b]", "x=1"}},
      {"repeated names in order",           "k=1\nk=2\n[a]\nk=3\nk=4\n",     {"k=1", "k=2", "[a]", "k=3", "k=4"}},
      {"repeated headers both visited",     "[a]\nx=1\n[a]\nx=2\n",          {"[a]", "x=1", "[a]", "x=2"}},
      {"an empty header ends the walk",     "x=1\n[a]\ny=2\n[]\nz=3\n[b]\n", {"x=1", "[a]", "y=2"}},
      {"empty file",                        "",                              {}},
  };
  // clang-format on
  TempDir dir;
  for (const WalkCase& c : cases) {
    iniReader reader;
    ASSERT_TRUE(reader.load(dir.write("walk.ini", c.file))) << c.label;
    EXPECT_EQ(walkTranscript(reader), c.walk) << c.label;
  }
}

TEST(IniListTest, NextEntryStaysNullUntilTheNextReset) {
  TempDir dir;
  iniReader reader;
  ASSERT_TRUE(reader.load(dir.write("pointer.ini", "g=1\n[a]\n[b]\nx=1\n")));
  reader.resetEntryPointer();
  const iniEntry* global = reader.getNextEntry();
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(global->name, "g");
  EXPECT_EQ(reader.getNextEntry(), nullptr);
  EXPECT_EQ(reader.getNextEntry(), nullptr);

  EXPECT_EQ(reader.setCategory("a"), 0);
  reader.resetEntryPointer();
  // [a] holds no entries, and the pointer must not run on to the x of [b].
  EXPECT_EQ(reader.getNextEntry(), nullptr);

  EXPECT_EQ(reader.setCategory("b"), 1);
  reader.resetEntryPointer();
  const iniEntry* x = reader.getNextEntry();
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->value, "1");
  EXPECT_EQ(reader.getNextEntry(), nullptr);

  reader.setGlobalCategory();
  EXPECT_EQ(reader.getNextEntry(), nullptr);  // a change of category leaves the pointer at the end
  reader.resetEntryPointer();
  EXPECT_EQ(reader.getNextEntry(), global);  // the entries stay where they are
}

}  // namespace
