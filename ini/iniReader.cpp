#include "iniReader.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "convert.h"

namespace {

// Blocks a file is read in: few enough calls, little memory beside the
// entries.
const size_t BLOCK_BYTES = 256 * 1024;

// Bytes 0x80-0xFF count as white space too: they are negative as signed
// 8-bit numbers, and the format treats every byte up to 32 as blank.
bool isIniSpace(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return byte <= 32 || byte >= 0x80;
}

const char* skipIniSpace(const char* pos, const char* end) {
  while (pos < end && isIniSpace(*pos)) ++pos;
  return pos;
}

// What one load builds; it replaces the reader's content only when the whole
// file was read.
struct iniContent {
  std::vector<iniEntry> entries;
  std::vector<std::string> categories;
  std::vector<size_t> firstCategoryEntry;
  // The line each entry and header stands on, counted from 1.
  std::vector<int> entryLines;
  std::vector<int> categoryLines;
  int line = 0;
};

// The lines of an open file, read in blocks so that memory holds one block
// (or the longest line) at a time rather than the whole file. A line ends at
// LF; a CR directly before the LF is not part of it, any other CR is. The
// last line counts whether or not LF ends it.
class fileLines {
 public:
  // bufferBytes: the size of the first block to read; a file that fits is
  // read in one call.
  fileLines(std::FILE* file, size_t bufferBytes)
      : file(file), buffer(std::max<size_t>(bufferBytes, 1)), start(0), scanned(0), filled(0), atEnd(false) {}

  // The next line as [begin, end) inside the buffer, valid until the next
  // call; false after the last line.
  bool next(const char*& begin, const char*& end) {
    for (;;) {
      const char* newline =
          static_cast<const char*>(std::memchr(buffer.data() + scanned, '\n', filled - scanned));
      if (newline) {
        begin = buffer.data() + start;
        end = newline > begin && newline[-1] == '\r' ? newline - 1 : newline;
        start = scanned = newline - buffer.data() + 1;
        return true;
      }
      scanned = filled;
      if (atEnd) {
        if (start == filled) return false;
        begin = buffer.data() + start;
        end = buffer.data() + filled;
        start = filled;
        return true;
      }
      refill();
    }
  }

  bool failed() const { return std::ferror(file) != 0; }

 private:
  // Keeps the unfinished line, moved to the front, and reads on behind it; a
  // line longer than the buffer doubles the buffer, so a long line costs
  // linear time.
  void refill() {
    std::memmove(buffer.data(), buffer.data() + start, filled - start);
    filled -= start;
    scanned -= start;
    start = 0;
    if (filled == buffer.size()) buffer.resize(buffer.size() * 2);
    size_t wanted = buffer.size() - filled;
    size_t got = std::fread(buffer.data() + filled, 1, wanted, file);
    filled += got;
    atEnd = got < wanted;  // end of file or a read error
  }

  std::FILE* file;
  std::vector<char> buffer;
  size_t start;    // the first byte of the next line
  size_t scanned;  // bytes before this hold no LF after start
  size_t filled;
  bool atEnd;
};

// A header's name runs to the next "]" or the end of the line; scanning
// goes on after the "]".
const char* readHeader(const char* nameStart, const char* end, iniContent& content) {
  const char* close = static_cast<const char*>(std::memchr(nameStart, ']', end - nameStart));
  const char* nameEnd = close ? close : end;
  content.categories.emplace_back(nameStart, nameEnd);
  content.categoryLines.push_back(content.line);
  // Every entry stored so far belongs to an earlier category, so the next one
  // stored is the first that can belong to this one.
  content.firstCategoryEntry.push_back(content.entries.size());
  return close ? close + 1 : end;
}

// Reads one entry starting at its name and returns where scanning goes on: the
// end of the line after a value, else the next token.
const char* readEntry(const char* nameStart, const char* end, iniContent& content) {
  const char* nameEnd = nameStart;
  while (nameEnd < end && *nameEnd != '=' && !isIniSpace(*nameEnd)) ++nameEnd;
  const char* next = skipIniSpace(nameEnd, end);
  iniEntry& entry = content.entries.emplace_back();
  content.entryLines.push_back(content.line);
  entry.name.assign(nameStart, nameEnd);
  entry.category = static_cast<int>(content.categories.size()) - 1;
  if (next < end && *next == '=') {
    entry.value.assign(skipIniSpace(next + 1, end), end);
    return end;
  }
  return next;
}

void readLine(const char* pos, const char* end, iniContent& content) {
  if (content.line < INT_MAX) ++content.line;
  for (;;) {
    pos = skipIniSpace(pos, end);
    if (pos == end || *pos == ';') return;
    if (*pos == '[') {
      pos = readHeader(pos + 1, end, content);
    } else {
      pos = readEntry(pos, end, content);
    }
  }
}

// Room for the entries and categories of a file, from the lines whose first
// token is an entry or a header. Each such line holds at least one, so this
// never reserves too much, and the common file of one entry or header per
// line is read without the copies and the spare room of growing vectors.
bool reserveByFirstTokens(std::FILE* file, size_t bufferBytes, iniContent& content) {
  fileLines lines(file, bufferBytes);
  const char* begin;
  const char* end;
  size_t entryLines = 0;
  size_t headerLines = 0;
  while (lines.next(begin, end)) {
    begin = skipIniSpace(begin, end);
    if (begin == end || *begin == ';') continue;
    ++(*begin == '[' ? headerLines : entryLines);
  }
  content.entries.reserve(entryLines);
  content.categories.reserve(headerLines);
  content.firstCategoryEntry.reserve(headerLines);
  content.entryLines.reserve(entryLines);
  content.categoryLines.reserve(headerLines);
  return !lines.failed();
}

bool readLines(std::FILE* file, size_t bufferBytes, iniContent& content) {
  fileLines lines(file, bufferBytes);
  const char* begin;
  const char* end;
  while (lines.next(begin, end)) readLine(begin, end, content);
  return !lines.failed();
}

// Reads a whole file into content; false when it cannot be opened or a read
// fails. A regular file is read twice: first to reserve room, then to store
// the entries and categories. Other files (pipes) are read once.
bool readFile(const std::string& filename, iniContent& content) {
  std::FILE* file = std::fopen(filename.c_str(), "rb");
  if (!file) return false;
  // Only a regular file has a length (and can be read twice). One that is
  // smaller than a block is read in one call: its length, plus the byte
  // whose absence shows the end of the file.
  std::error_code noLength;
  std::uintmax_t length = std::filesystem::file_size(filename, noLength);
  bool regular = !noLength;
  size_t bufferBytes =
      regular ? static_cast<size_t>(std::min<std::uintmax_t>(length + 1, BLOCK_BYTES)) : BLOCK_BYTES;
  bool read =
      !regular || (reserveByFirstTokens(file, bufferBytes, content) && std::fseek(file, 0, SEEK_SET) == 0);
  if (read) read = readLines(file, bufferBytes, content);
  std::fclose(file);
  return read;
}

int clampToInt(size_t count) {
  return count > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
}

}  // namespace

iniReader::iniReader() : curCategory(-1), curEntry(0) {}

iniReader::~iniReader() { cleanUpArgv(); }

bool iniReader::load(const std::string& filename) {
  iniContent content;
  if (!readFile(filename, content)) return false;
  entries = std::move(content.entries);
  categories = std::move(content.categories);
  firstCategoryEntry = std::move(content.firstCategoryEntry);
  entryLines = std::move(content.entryLines);
  categoryLines = std::move(content.categoryLines);
  curCategory = -1;
  curEntry = entries.size();
  return true;
}

int iniReader::setCategory(const std::string& newCategory) {
  auto found = std::find(categories.begin(), categories.end(), newCategory);
  curCategory = found == categories.end() ? -1 : static_cast<int>(found - categories.begin());
  return curCategory;
}

void iniReader::setGlobalCategory() { curCategory = -1; }

size_t iniReader::firstEntryOfCurrentCategory() const {
  return curCategory == -1 ? 0 : firstCategoryEntry[curCategory];
}

const iniEntry* iniReader::findEntry(const std::string& name) const {
  for (size_t pos = firstEntryOfCurrentCategory(); pos < entries.size(); ++pos) {
    const iniEntry& entry = entries[pos];
    if (entry.category != curCategory) break;
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::string iniReader::getValue(const std::string& name, const std::string& defaultValue) const {
  const iniEntry* entry = findEntry(name);
  return entry ? entry->value : defaultValue;
}

int iniReader::getIValue(const std::string& name, int defaultValue) const {
  return str2i(getValue(name, ""), defaultValue);
}

float iniReader::getFValue(const std::string& name, float defaultValue) const {
  return str2f(getValue(name, ""), defaultValue);
}

bool iniReader::getBValue(const std::string& name, bool defaultValue) const {
  std::string value = getValue(name, "");
  if (value == "0" || value == "false") return false;
  if (value == "1" || value == "true") return true;
  return defaultValue;
}

std::string* iniReader::getArgvValue(const std::string& name, int& values, char seperator) {
  cleanUpArgv();
  values = 0;
  const iniEntry* entry = findEntry(name);
  if (!entry || entry->value.empty()) return nullptr;
  const std::string& value = entry->value;
  size_t count = 1 + static_cast<size_t>(std::count(value.begin(), value.end(), seperator));
  // More elements than the caller's int can count cannot be handed out.
  if (count > static_cast<size_t>(INT_MAX)) return nullptr;
  argv.reset(new std::string[count]);
  size_t start = 0;
  for (size_t index = 0; index < count; ++index) {
    size_t stop = std::min(value.find(seperator, start), value.size());
    argv[index].assign(value, start, stop - start);
    start = stop + 1;
  }
  values = static_cast<int>(count);
  return argv.get();
}

void iniReader::cleanUpArgv() { argv.reset(); }

int iniReader::getNumberOfEntries() const { return clampToInt(entries.size()); }

std::string iniReader::getCurCategory() const {
  return curCategory == -1 ? std::string() : categories[curCategory];
}

std::string iniReader::getNextCategory() {
  if (static_cast<size_t>(curCategory + 1) == categories.size()) return std::string();
  ++curCategory;
  return categories[curCategory];
}

const std::vector<iniEntry>& iniReader::getEntries() const { return entries; }

const std::vector<std::string>& iniReader::getCategories() const { return categories; }

int iniReader::getEntryLine(size_t entry) const { return entry < entryLines.size() ? entryLines[entry] : 0; }

int iniReader::getCategoryLine(int category) const {
  return category >= 0 && static_cast<size_t>(category) < categoryLines.size() ? categoryLines[category] : 0;
}

void iniReader::resetEntryPointer() { curEntry = firstEntryOfCurrentCategory(); }

const iniEntry* iniReader::getNextEntry() {
  if (curEntry == entries.size() || entries[curEntry].category != curCategory) return nullptr;
  return &entries[curEntry++];
}

iniWriter::iniWriter() : curCategory(-1) {}

void iniWriter::setCategory(const std::string& newCategory) {
  auto found = categoryNumbers.find(newCategory);
  curCategory = found == categoryNumbers.end() ? -1 : found->second;
}

void iniWriter::addCategory(const std::string& name) {
  auto inserted = categoryNumbers.emplace(name, static_cast<int>(categories.size()));
  if (inserted.second) categories.push_back(name);
  curCategory = inserted.first->second;
}

void iniWriter::setGlobalCategory() { curCategory = -1; }

void iniWriter::addEntry(const std::string& name, const std::string& value) {
  entries.push_back(iniEntry{name, value, curCategory});
}

void iniWriter::addEntry(const std::string& name, const char* value) {
  addEntry(name, value ? std::string(value) : std::string());
}

void iniWriter::addEntry(const std::string& name, int value) { addEntry(name, i2str(value)); }

void iniWriter::addEntry(const std::string& name, float value) { addEntry(name, f2str(value)); }

void iniWriter::addEntry(const std::string& name, bool value) {
  addEntry(name, std::string(value ? "true" : "false"));
}

// Positions of the entries grouped by category (global first), each group in
// the order added: a counting sort, so that saving stays linear however many
// categories there are.
std::vector<size_t> iniWriter::entryOrderByCategory() const {
  std::vector<size_t> groupStart(categories.size() + 2, 0);
  for (const iniEntry& entry : entries) ++groupStart[entry.category + 2];
  for (size_t group = 1; group < groupStart.size(); ++group) groupStart[group] += groupStart[group - 1];
  std::vector<size_t> order(entries.size());
  for (size_t pos = 0; pos < entries.size(); ++pos) order[groupStart[entries[pos].category + 1]++] = pos;
  return order;
}

namespace {

// Binary mode, so that the line end is CR LF on every platform; each line is
// flushed as it is written.
void writeLine(std::FILE* file, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), file);
  std::fwrite("\r\n", 1, 2, file);
  std::fflush(file);
}

}  // namespace

void iniWriter::save(const std::string& filename) const {
  std::FILE* file = std::fopen(filename.c_str(), "wb");
  if (!file) return;
  std::vector<size_t> order = entryOrderByCategory();
  size_t next = 0;
  int categoryCount = static_cast<int>(categories.size());
  for (int category = -1; category < categoryCount; ++category) {
    if (category >= 0) writeLine(file, "[" + categories[category] + "]");
    for (; next < order.size() && entries[order[next]].category == category; ++next) {
      const iniEntry& entry = entries[order[next]];
      writeLine(file, entry.name + "=" + entry.value);
    }
    if (category + 1 != categoryCount) writeLine(file, "");
  }
  std::fclose(file);
}

void iniWriter::copyAll(iniReader& reader) {
  reader.setGlobalCategory();
  std::string categoryName;
  do {
    if (categoryName.empty()) {
      setGlobalCategory();
    } else {
      addCategory(categoryName);
    }
    reader.resetEntryPointer();
    while (const iniEntry* entry = reader.getNextEntry()) addEntry(entry->name, entry->value);
    categoryName = reader.getNextCategory();
  } while (!categoryName.empty());
}
