#ifndef BATTERLARK_INI_INIREADER_H
#define BATTERLARK_INI_INIREADER_H

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Sectioned name/value text files ("INI files"), read into memory and looked
// up by name within a category, and built in memory and saved.
//
// The format as the reader understands it:
// - Lines end at LF or at CR LF; any other CR is white space.
// - White space is every byte that is at most 32 as a signed 8-bit number:
//   0x00-0x20 and 0x80-0xFF.
// - On a line, white space before a token is skipped. A token starting with
//   ";" is a comment to the end of the line; one starting with "[" is a
//   category header whose name runs to the next "]" or the end of the line,
//   untrimmed; any other token is an entry.
// - An entry name runs to the first "=" or white-space byte. After "=" and the
//   white space that follows it, the rest of the line is the value, trailing
//   white space included. A name without "=" has an empty value, and the next
//   token on its line is read on.
// - Entries before the first header belong to the global category (-1);
//   categories are numbered from 0 in header order, and two headers of the
//   same name are two categories.
// Names are compared byte for byte; nothing is reported, every byte sequence
// parses.

struct iniEntry {
  std::string name;
  std::string value;
  int category;  // -1 for the global category
};

class iniReader {
 public:
  iniReader();
  ~iniReader();
  // The reader owns its list array, so it is never copied.
  iniReader(const iniReader&) = delete;
  iniReader& operator=(const iniReader&) = delete;

  // Reads the whole file. False when it cannot be opened or a read fails
  // part-way; the reader is then left as it was. A later successful load
  // replaces the content, makes the global category current and puts the
  // entry pointer at the end (earlier entry pointers become invalid).
  bool load(const std::string& filename);

  // The number of the first category of that name, now current; or -1, and
  // the global category current, when there is none.
  int setCategory(const std::string& newCategory);
  void setGlobalCategory();

  // The value of the first entry of that name in the current category, or
  // defaultValue. An entry with an empty value gives the empty text.
  std::string getValue(const std::string& name, const std::string& defaultValue) const;
  int getIValue(const std::string& name, int defaultValue) const;
  float getFValue(const std::string& name, float defaultValue) const;
  // Exactly "0"/"false" or "1"/"true"; any other text gives defaultValue.
  bool getBValue(const std::string& name, bool defaultValue) const;

  // The value split at every seperator byte into `values` untrimmed elements.
  // Null with values 0 for an empty or missing value. The array belongs to
  // the reader and lives until the next call or cleanUpArgv.
  std::string* getArgvValue(const std::string& name, int& values, char seperator);
  void cleanUpArgv();

  int getNumberOfEntries() const;
  // The current category's name; empty for the global category.
  std::string getCurCategory() const;
  // Moves to the next category in file order and returns its name; empty,
  // and nothing moved, after the last one.
  std::string getNextCategory();
  // The whole content in file order, for a tool that checks a file, and
  // the line (from 1) an entry (by its position) or a header stands on; 0
  // for a position that is none.
  const std::vector<iniEntry>& getEntries() const;
  const std::vector<std::string>& getCategories() const;
  int getEntryLine(size_t entry) const;
  int getCategoryLine(int category) const;

  // Puts the entry pointer at the first entry of the current category.
  void resetEntryPointer();
  // The entry at the pointer and the pointer moved on, or null at the end of
  // the current category.
  const iniEntry* getNextEntry();

 private:
  const iniEntry* findEntry(const std::string& name) const;
  size_t firstEntryOfCurrentCategory() const;

  std::vector<iniEntry> entries;  // in file order, hence ordered by category
  std::vector<std::string> categories;
  // Per category, the position of its first entry, or where it would stand.
  std::vector<size_t> firstCategoryEntry;
  std::vector<int> entryLines;  // per entry, the line it stands on
  std::vector<int> categoryLines;
  int curCategory;
  size_t curEntry;  // a position in entries; entries.size() is the end
  std::unique_ptr<std::string[]> argv;
};

class iniWriter {
 public:
  iniWriter();

  // Makes the category of that name current, or the global category when
  // there is none.
  void setCategory(const std::string& newCategory);
  // Makes the category of that name current, adding it first if needed.
  void addCategory(const std::string& name);
  void setGlobalCategory();

  // Each appends an entry to the current category; nothing is rejected.
  void addEntry(const std::string& name, const std::string& value);
  // Keeps a string literal from choosing the bool form; null gives "".
  void addEntry(const std::string& name, const char* value);
  void addEntry(const std::string& name, int value);
  void addEntry(const std::string& name, float value);
  void addEntry(const std::string& name, bool value);

  // Writes the global entries, then each category's header and entries, one
  // blank line between blocks, CR LF line ends. Failures are ignored.
  void save(const std::string& filename) const;

  // Adds the reader's categories and entries by walking it; categories of
  // the same name merge, and the walk ends at a header with an empty name.
  void copyAll(iniReader& reader);

 private:
  std::vector<size_t> entryOrderByCategory() const;

  std::vector<iniEntry> entries;  // in the order added
  std::vector<std::string> categories;
  int curCategory;
  // Category numbers by name, so that adding many categories stays linear.
  std::unordered_map<std::string, int> categoryNumbers;
};

#endif
