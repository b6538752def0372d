/*
 * Tests how iniReader parses a file, looks names up, converts values and behaves when a load fails
 * or is repeated. The parsing tests compare walkTranscript, which renders the reader's content as
 * "[category]" and "name=value" texts, so that order, duplicates and stray entries are checked at
 * once. The current category and the entry pointer are state of the reader, so the load tests also
 * check what becomes of them.
 */
#include "iniReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "iniTestFiles.h"

using namespace std::string_literals;

namespace {

static_assert(!std::is_copy_constructible_v<iniReader> && !std::is_copy_assignable_v<iniReader>,
              "a reader owns its list array and must not be copied");

const std::string EXAMPLE = std::string(INI_FIXTURE_DIR) + "/example.ini";

// Every entry and category of the example file, in the order of the walk.
const std::vector<std::string> EXAMPLE_WALK = {
    "instruments=2",       // "instruments = 2": blanks around "=" go
    "[instrument1]",       //
    "sound=KICK1 ; loud",  // the comment sign belongs to the value
    "volume=200  ",        // trailing blanks stay
    "a=",                  // "a b=c": a has no value ...
    "b=c",                 // ... and b starts a new token
    "key=",                //
    "=7",                  // an empty name
    "[ two ]",             // "[ two ] pan=10"
    "pan=10",              //
    "[three]",             // "[three": the header ends with the line
};

TEST(IniReaderTest, ReadsTheExampleFile) {
  iniReader reader;
  ASSERT_TRUE(reader.load(EXAMPLE));
  EXPECT_EQ(walkTranscript(reader), EXAMPLE_WALK);
}

TEST(IniReaderTest, CrLfLineEndsReadLikeLf) {
  std::string crlf;
  // Each LF of the example becomes CR LF. The unchanged expected walk then shows that no CR ends
  // up in a name, a value or a header.
  for (char c : readBytes(EXAMPLE)) crlf += c == '\n' ? "\r\n"s : std::string(1, c);
  TempDir dir;
  iniReader reader;
  ASSERT_TRUE(reader.load(dir.write("crlf.ini", crlf)));
  EXPECT_EQ(walkTranscript(reader), EXAMPLE_WALK);
}

// The line of each entry and header, for messages that point into the
// file: the example's lines, in the walk's order, through LF and CR LF.
TEST(IniReaderTest, TellsTheLineOfEachEntryAndHeader) {
  // 7 appears twice because "a b=c" holds two entries, and 10 stands in both lists because "[ two
  // ] pan=10" holds a header and an entry.
  const std::vector<int> entryLines = {2, 5, 6, 7, 7, 8, 9, 10};
  const std::vector<int> headerLines = {4, 10, 11};
  std::string crlf;
  for (char c : readBytes(EXAMPLE)) crlf += c == '\n' ? "\r\n"s : std::string(1, c);
  TempDir dir;
  for (const std::string& path : {EXAMPLE, dir.write("crlf.ini", crlf)}) {
    iniReader reader;
    ASSERT_TRUE(reader.load(path));
    std::vector<int> entries, headers;
    for (size_t i = 0; i < reader.getEntries().size(); ++i) entries.push_back(reader.getEntryLine(i));
    for (size_t c = 0; c < reader.getCategories().size(); ++c) headers.push_back(reader.getCategoryLine(int(c)));
    EXPECT_EQ(entries, entryLines) << path;
    EXPECT_EQ(headers, headerLines) << path;
    // 0 is no line: it answers an index that has no entry or header.
    EXPECT_EQ(reader.getEntryLine(entryLines.size()), 0) << "past the last entry";
    EXPECT_EQ(reader.getCategoryLine(-1), 0) << "the global category has no header";
  }
}

struct ParseCase {
  const char* label;
  std::string file;
  std::vector<std::string> walk;
};

// Blanks separate names, but a value runs to the end of its line: "k=a ; b = c" keeps the ; and
// the second =. A ; starts a comment only where a name could start, as in "a ;b=1". Brackets
// inside a name are ordinary, so "a[b]=c" is one entry, while after a blank [ opens a header,
// which ends at ] or with the line.
TEST(IniReaderTest, RecordsWhatEachLineHolds) {
  // 1 << 20 is 1,048,576 characters; a name, header or value of that length must arrive uncut.
  const std::string longText(1 << 20, 'v');
  // clang-format off
  const ParseCase cases[] = {
      {"empty file",                 "",                                  {}},
      {"comments and blank lines",   "; x=1\n  \t \n\n\t; y=2\n   ;z\n",  {}},
      {"comment after a bare name",  "a ;b=1\n",                          {"a="}},
      {"header then entry",          "[a]x=1\n",                          {"[a]", "x=1"}},
      {"entry then header",          "a [b]\n",                           {"a=", "[b]"}},
      {"header keeps its blanks",    "[ a ]\n",                           {"[ a ]"}},
      {"header keeps = and ;",       "[x=1;y]z\n",                        {"[x=1;y]", "z="}},
      {"unclosed header",            "[three\n",                          {"[three]"}},
      {"brackets inside a name",     "a[b]=c\n",                          {"a[b]=c"}},
      {"value keeps its tail",       "flag=true \nk=a ; b = c\n",         {"flag=true ", "k=a ; b = c"}},
      {"empty values",               "k=\nk =   \n",                      {"k=", "k="}},
      {"blanks around =",            "k \t=\t v\n",                       {"k=v"}},
      {"bare names",                 "a b c\n",                           {"a=", "b=", "c="}},
      {"lone =",                     "=7\n= \n",                          {"=7", "="}},
      {"high bytes end a name",      "\x80na\xffme\xa0=\xe9t\xe9 \x80\n", {"na=", "me=t\xe9 \x80"}},
      {"high bytes in a header",     "[\xe9t\xe9]\n",                     {"[\xe9t\xe9]"}},
      {"NUL and controls are blank", "\0\x01k\x1f=\x7f\0v\n"s,            {"k=\x7f\0v"s}},
      {"CR LF",                      "a=true\r\n[c]\r\nb=2\r\n",          {"a=true", "[c]", "b=2"}},
      {"CR at the end of the file",  "a=1\r",                             {"a=1\r"}},
      {"lone CR is blank",           "\ra=1\na\rb=2\n",                   {"a=1", "a=", "b=2"}},
      {"CR inside a value",          "a=x\ry\na=1\r\r\n",                 {"a=x\ry", "a=1\r"}},
      {"CR in a header",             "[h\r]\r\n[g\r\n",                   {"[h\r]", "[g]"}},
      {"last line without LF",       "a=1\nb=2",                          {"a=1", "b=2"}},
      {"repeated headers",           "[a]\nx=1\n[a]\nx=2\n",              {"[a]", "x=1", "[a]", "x=2"}},
      {"categories without entries", "[a]\n[b]\nx=1\n[c]\n",              {"[a]", "[b]", "x=1", "[c]"}},
      {"long value",                 "k=" + longText + "\n",              {"k=" + longText}},
      {"long name and header",       longText + "\n[" + longText,         {longText + "=", "[" + longText + "]"}},
  };
  // clang-format on
  TempDir dir;
  // The row with NUL bytes needs the s suffix, since a plain literal would be cut at its first
  // NUL. In the CR rows only the CR directly before an LF belongs to the line end: "a=1\r\r\n"
  // keeps one CR in the value, and so does "a=1\r" at the end of the file.
  for (const ParseCase& c : cases) {
    iniReader reader;
    ASSERT_TRUE(reader.load(dir.write("case.ini", c.file))) << c.label;
    EXPECT_EQ(walkTranscript(reader), c.walk) << c.label;
  }
}

// A null and an empty expected differ: null says that the name is not found and the default comes
// back, "" that the entry exists without a value.
struct LookupCase {
  const char* label;
  std::string file;
  const char* category;  // selected with setCategory; null keeps the global one
  int selected;          // what setCategory gives
  std::string name;
  const char* expected;  // null: the default
};

// A lookup sees one category: g is not found from [a], nor c from the global entries. Of repeated
// names or headers the first wins, so the y under the second [a] of twiceA is out of reach. Names
// must match exactly, with case and blanks. An unknown category gives -1, and g is then still
// found among the global entries.
TEST(IniReaderTest, LooksNamesUpInTheCurrentCategoryOnly) {
  const std::string threeCategories = "[a]\n[b]\nx=1\n[c]\ny=2\n";
  const std::string globalAndA = "g=1\n[a]\nc=2\n";
  const std::string twiceA = "[a]\nx=1\n[a]\nx=2\ny=3\n";
  // clang-format off
  const LookupCase cases[] = {
      {"empty file",                "",                   nullptr,     -1, "x",      nullptr},
      {"[a]x=1",                    "[a]x=1\n",           "a",         0,  "x",      "1"},
      {"[a]x=1, global",            "[a]x=1\n",           nullptr,     -1, "x",      nullptr},
      {"a [b]",                     "a [b]\n",            nullptr,     -1, "a",      ""},
      {"[ a ] is not a",            "[ a ]\nx=1\n",       "a",         -1, "x",      nullptr},
      {"[ a ] by its own name",     "[ a ]\nx=1\n",       " a ",       0,  "x",      "1"},
      {"a[b]=c",                    "a[b]=c\n",           nullptr,     -1, "a[b]",   "c"},
      {"trailing blank kept",       "flag=true \n",       nullptr,     -1, "flag",   "true "},
      {"k=",                        "k=\n",               nullptr,     -1, "k",      ""},
      {"k = and blanks",            "k =  \t\n",          nullptr,     -1, "k",      ""},
      {"repeated name",             "k=1\nk=2\n",         nullptr,     -1, "k",      "1"},
      {"repeated header, first",    twiceA,               "a",         0,  "x",      "1"},
      {"repeated header, second",   twiceA,               "a",         0,  "y",      nullptr},
      {"empty category a",          threeCategories,      "a",         0,  "x",      nullptr},
      {"category b",                threeCategories,      "b",         1,  "x",      "1"},
      {"category c, x",             threeCategories,      "c",         2,  "x",      nullptr},
      {"category c, y",             threeCategories,      "c",         2,  "y",      "2"},
      {"last category, missing",    threeCategories,      "c",         2,  "z",      nullptr},
      {"category entry, global",    globalAndA,           nullptr,     -1, "c",      nullptr},
      {"global entry, category",    globalAndA,           "a",         0,  "g",      nullptr},
      {"unknown category",          globalAndA,           "nope",      -1, "g",      "1"},
      {"high byte ends a name",     "ab\x80=1\n",         nullptr,     -1, "ab",     "1"},
      {"high byte is no name byte", "ab\x80=1\n",         nullptr,     -1, "ab\x80", nullptr},
      {"high bytes in a category",  "[\xe9t\xe9]\nx=1\n", "\xe9t\xe9", 0,  "x",      "1"},
      {"CR LF",                     "a=true\r\n",         nullptr,     -1, "a",      "true"},
      {"empty category name",       "[]\nx=1\n",          "",          0,  "x",      "1"},
      {"empty entry name",          "=7\n",               nullptr,     -1, "",       "7"},
      {"entry name case",           "Volume=1\n",         nullptr,     -1, "volume", nullptr},
      {"entry name exact",          "Volume=1\n",         nullptr,     -1, "Volume", "1"},
      {"category name case",        "[A]\nx=1\n",         "a",         -1, "x",      nullptr},
  };
  // clang-format on
  TempDir dir;
  for (const LookupCase& c : cases) {
    iniReader reader;
    ASSERT_TRUE(reader.load(dir.write("case.ini", c.file))) << c.label;
    if (c.category) {
      EXPECT_EQ(reader.setCategory(c.category), c.selected) << c.label;
    }
    // The default is a text that no row stores, so a missing entry cannot be mistaken for an empty
    // value.
    EXPECT_EQ(reader.getValue(c.name, "<default>"), c.expected ? c.expected : "<default>") << c.label;
  }
}

// The bool columns ask with both defaults, because one alone could not tell a converted value from
// the default. False then true means the default came back; the same answer twice means the text
// was converted.
struct TypedCase {
  const char* name;
  int asInt;      // default -1
  float asFloat;  // default -1.5
  bool asBoolDefaultFalse;
  bool asBoolDefaultTrue;
};

// A number is read from the start of the text and the rest is ignored: "12abc" gives 12, and "1e3"
// gives 1 as an int but 1000 as a float. The big value does not fit an int, so that getter gives
// its default while the float is 1e20. Of these texts only true, 1, false and 0 convert to a bool;
// "True" and "true " with its kept blank do not.
TEST(IniReaderTest, TypedGettersConvertOrGiveTheDefault) {
  const std::string file =
      "int=42\nneg=-17\nsuffix=12abc\ntext=abc\nempty=\nbig=99999999999999999999\nhalf=0.5\n"
      "exp=1e3\nt=true\nf=false\none=1\nzero=0\nupper=True\nspaced=true \n";
  // clang-format off
  const TypedCase cases[] = {
      {"int",     42,  42.0f,  false, true},
      {"neg",     -17, -17.0f, false, true},
      {"suffix",  12,  12.0f,  false, true},
      {"text",    -1,  -1.5f,  false, true},
      {"empty",   -1,  -1.5f,  false, true},
      {"missing", -1,  -1.5f,  false, true},
      {"big",     -1,  1e20f,  false, true},
      {"half",    0,   0.5f,   false, true},
      {"exp",     1,   1000.f, false, true},
      {"t",       -1,  -1.5f,  true,  true},
      {"f",       -1,  -1.5f,  false, false},
      {"one",     1,   1.0f,   true,  true},
      {"zero",    0,   0.0f,   false, false},
      {"upper",   -1,  -1.5f,  false, true},
      {"spaced",  -1,  -1.5f,  false, true},
  };
  // clang-format on
  TempDir dir;
  iniReader reader;
  ASSERT_TRUE(reader.load(dir.write("typed.ini", file)));
  for (const TypedCase& c : cases) {
    EXPECT_EQ(reader.getIValue(c.name, -1), c.asInt) << c.name;
    EXPECT_FLOAT_EQ(reader.getFValue(c.name, -1.5f), c.asFloat) << c.name;
    EXPECT_EQ(reader.getBValue(c.name, false), c.asBoolDefaultFalse) << c.name;
    EXPECT_EQ(reader.getBValue(c.name, true), c.asBoolDefaultTrue) << c.name;
  }
}

// A pipe has no length to size the buffer by, so the reader grows it while
// reading; the content is several times the first buffer.
TEST(IniReaderTest, ReadsAFileOfUnknownLength) {
  TempDir dir;
  std::string fifo = dir.path("pipe.ini");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string content;
  // These lines come to 348,890 bytes; with the one entry under [last] the reader must count
  // 40001.
  for (int line = 0; line < 40000; ++line) content += "k" + std::to_string(line) + "=v\n";
  content += "[last]\nk=end";
  // A reader that stopped early must fail the test, not end it by SIGPIPE.
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  // Opening a pipe waits for the other end, so writing and reading in one thread would hang. The
  // stream is a temporary that closes at the end of the statement, which gives the reader its end
  // of file.
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << content; });
  iniReader reader;
  // Stored, and asserted only further down: a failed ASSERT returns at once, and destroying a
  // thread that is not yet joined ends the program. The join and the old signal handler therefore
  // come first.
  bool loaded = reader.load(fifo);
  writer.join();
  std::signal(SIGPIPE, previous);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(reader.getNumberOfEntries(), 40001);
  EXPECT_EQ(reader.getValue("k39999", "<default>"), "v");
  EXPECT_EQ(reader.setCategory("last"), 0);
  EXPECT_EQ(reader.getValue("k", "<default>"), "end");
}

// Each path is tried on a fresh reader, which must stay empty and usable, and on a loaded one,
// which must keep its content and its current category.
TEST(IniReaderTest, AFailedLoadLeavesTheReaderAsItWas) {
  TempDir dir;
  std::string good = dir.write("good.ini", "g=1\n[a]\nx=2\n");
  const std::string failingPaths[] = {
      dir.path("missing.ini"),  // cannot be opened
      dir.path(""),             // a directory: opens, but reading fails
  };
  for (const std::string& path : failingPaths) {
    iniReader empty;
    EXPECT_FALSE(empty.load(path)) << path;
    EXPECT_EQ(empty.getNumberOfEntries(), 0) << path;
    EXPECT_EQ(empty.getValue("g", "<default>"), "<default>") << path;
    EXPECT_EQ(empty.getIValue("g", 5), 5) << path;

    iniReader loaded;
    ASSERT_TRUE(loaded.load(good));
    EXPECT_EQ(loaded.setCategory("a"), 0);
    EXPECT_FALSE(loaded.load(path)) << path;
    // x stands only in [a], so finding it shows that the choice of category survived too.
    EXPECT_EQ(loaded.getValue("x", "<default>"), "2") << path;
    EXPECT_EQ(walkTranscript(loaded), (std::vector<std::string>{"g=1", "[a]", "x=2"})) << path;
  }
}

// The second file replaces the first as a whole, with nothing merged. The selection must go back
// to the global category as well: index 1 was [b] in the first file, and the second has only index
// 0.
TEST(IniReaderTest, ASecondLoadReplacesTheContent) {
  TempDir dir;
  iniReader reader;
  ASSERT_TRUE(reader.load(dir.write("first.ini", "g=1\n[a]\n[b]\nx=1\n")));
  EXPECT_EQ(reader.setCategory("b"), 1);
  ASSERT_TRUE(reader.load(dir.write("second.ini", "h=2\n[c]\ny=3\n")));
  EXPECT_EQ(reader.getCurCategory(), "");
  // h is loaded, but getNextEntry gives it only after resetEntryPointer.
  EXPECT_EQ(reader.getNextEntry(), nullptr);
  EXPECT_EQ(reader.getValue("h", "<default>"), "2");
  EXPECT_EQ(reader.setCategory("b"), -1);
  EXPECT_EQ(walkTranscript(reader), (std::vector<std::string>{"h=2", "[c]", "y=3"}));
}

// A new reader's entry pointer is at the end, and loading does not move it to the first entry. A
// walk must begin with resetEntryPointer; without it a full file looks empty.
TEST(IniReaderTest, TheEntryPointerStaysAtTheEndThroughLoad) {
  iniReader reader;
  EXPECT_EQ(reader.getNextEntry(), nullptr);
  ASSERT_TRUE(reader.load(EXAMPLE));
  EXPECT_EQ(reader.getNextEntry(), nullptr);
  reader.resetEntryPointer();
  const iniEntry* first = reader.getNextEntry();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->name, "instruments");
}

}  // namespace
