/*
 * Parses the input a second time into a Model and holds the INI reader's answers against it. The
 * reader keeps a current category and an entry position, so each check selects a category before
 * asking for entries or values. The walk goes by position and sees repeated categories separately,
 * while the lookups go by name and reach only the first of them. The saved copy is then walked
 * against a merged form of the same model. Each check returns an empty text for agreement, and the
 * first failure ends the run.
 */
#include "iniFuzzCheck.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <vector>

#include "convert.h"
#include "iniReader.h"

namespace {

// The format, read the slow and obvious way: one line at a time as a string.
struct Model {
  std::vector<iniEntry> entries;
  std::vector<std::string> categories;
};

bool isBlank(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  // Control bytes, the space and all bytes from 0x80 up separate names; 127 does not.
  return byte <= 32 || byte >= 0x80;
}

// One line can hold several items: "[a] b c=d e" gives category a, then b with an empty value,
// then c with the value "d e". A semicolon starts a comment only where an item could start, so
// "a;b" is one name.
void modelLine(const std::string& line, Model& model) {
  size_t i = 0;
  for (;;) {
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i == line.size() || line[i] == ';') return;
    if (line[i] == '[') {
      size_t close = line.find(']', i + 1);
      // Without a closing bracket the category name runs to the end of the line.
      model.categories.push_back(line.substr(i + 1, close == std::string::npos ? close : close - i - 1));
      if (close == std::string::npos) return;
      i = close + 1;
      continue;
    }
    // An entry belongs to the latest category seen so far; before the first header this gives -1,
    // the global category.
    iniEntry entry{"", "", static_cast<int>(model.categories.size()) - 1};
    while (i < line.size() && line[i] != '=' && !isBlank(line[i])) entry.name += line[i++];
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i < line.size() && line[i] == '=') {
      ++i;
      while (i < line.size() && isBlank(line[i])) ++i;
      // The value takes the whole rest of the line, including trailing blanks and semicolons.
      entry.value = line.substr(i);
      i = line.size();
    }
    model.entries.push_back(entry);
  }
}

Model modelOf(const std::string& bytes) {
  Model model;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t newline = bytes.find('\n', start);
    bool ended = newline != std::string::npos;
    std::string line = bytes.substr(start, ended ? newline - start : std::string::npos);
    // Only one carriage return is dropped, and only before a newline. A last line "a=1" ending in
    // a bare carriage return keeps it in the value.
    if (ended && !line.empty() && line.back() == '\r') line.pop_back();
    modelLine(line, model);
    start = ended ? newline + 1 : bytes.size();
  }
  return model;
}

// What copyAll and save should make of the model: categories of one name
// merged in the order first seen, everything from an empty name on dropped.
Model mergedModel(const Model& model) {
  Model merged;
  std::map<std::string, int> numbers;
  // Maps each original category number to its merged one: categories a, b, a give 0, 1, 0, so the
  // entries of both a's end up together.
  std::vector<int> mergedNumber;
  for (const std::string& name : model.categories) {
    if (name.empty()) break;
    // emplace leaves a known name's number alone and returns it, so a repeat gets the number of
    // its first appearance.
    auto inserted = numbers.emplace(name, static_cast<int>(merged.categories.size()));
    if (inserted.second) merged.categories.push_back(name);
    mergedNumber.push_back(inserted.first->second);
  }
  // Group 0 holds the global entries and group n + 1 those of merged category n; the loop below
  // takes the 1 off again.
  std::vector<std::vector<const iniEntry*>> byCategory(merged.categories.size() + 1);
  for (const iniEntry& entry : model.entries) {
    // Category numbers never fall along the entries, so the first one past the cut means the rest
    // are past it too. The cast keeps the comparison signed; otherwise -1 would count as huge and
    // drop the global entries.
    if (entry.category >= static_cast<int>(mergedNumber.size())) break;
    byCategory[entry.category < 0 ? 0 : mergedNumber[entry.category] + 1].push_back(&entry);
  }
  for (size_t group = 0; group < byCategory.size(); ++group) {
    for (const iniEntry* entry : byCategory[group]) {
      merged.entries.push_back(iniEntry{entry->name, entry->value, static_cast<int>(group) - 1});
    }
  }
  return merged;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte < 127 && c != '"' && c != '\\') {
      out += c;
    } else {
      char escaped[8];
      // The unsigned byte keeps the escape to two hex digits, so it fits the buffer with its
      // terminator.
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    }
  }
  return out + "\"";
}

// The caller must already have made category the reader's current one; this only rewinds the entry
// pointer within it.
std::string checkCategoryEntries(iniReader& reader, const Model& model, int category) {
  reader.resetEntryPointer();
  for (const iniEntry& expected : model.entries) {
    if (expected.category != category) continue;
    const iniEntry* entry = reader.getNextEntry();
    if (!entry) return "walk ended before " + quoted(expected.name);
    if (entry->name != expected.name || entry->value != expected.value || entry->category != category) {
      return "walk gave " + quoted(entry->name) + "=" + quoted(entry->value) + " for " +
             quoted(expected.name) + "=" + quoted(expected.value);
    }
  }
  // One more call has to give null, or the reader holds entries that the model lacks.
  if (reader.getNextEntry()) return "walk gave an extra entry in category " + std::to_string(category);
  return "";
}

// Walks every category by position, empty names included.
std::string checkWalk(iniReader& reader, const Model& model) {
  if (reader.getNumberOfEntries() != static_cast<int>(model.entries.size())) {
    return "getNumberOfEntries " + std::to_string(reader.getNumberOfEntries()) + ", expected " +
           std::to_string(model.entries.size());
  }
  reader.setGlobalCategory();
  std::string failure = checkCategoryEntries(reader, model, -1);
  for (size_t category = 0; failure.empty() && category < model.categories.size(); ++category) {
    // An empty name can be a real category, as "[]" makes one, so the model's count ends this loop
    // rather than an empty answer.
    std::string name = reader.getNextCategory();
    if (name != model.categories[category]) return "getNextCategory gave " + quoted(name);
    failure = checkCategoryEntries(reader, model, static_cast<int>(category));
  }
  if (!failure.empty()) return failure;
  std::string last = model.categories.empty() ? "" : model.categories.back();
  // Stepping past the last category must give an empty name and leave the current category where
  // it was.
  if (!reader.getNextCategory().empty() || reader.getCurCategory() != last)
    return "walk did not stop at the end";
  return "";
}

std::string checkList(iniReader& reader, const std::string& name, const std::string& value, char seperator) {
  // Starts at a count no list can have, so a call that leaves it unset is noticed.
  int values = -1;
  std::string* elements = reader.getArgvValue(name, values, seperator);
  if (value.empty()) return elements || values != 0 ? "list of an empty value" : "";
  // Empty elements count too: "a,,b" has two separators and so three elements.
  if (!elements || values != 1 + std::count(value.begin(), value.end(), seperator)) {
    return "list count " + std::to_string(values) + " for " + quoted(value);
  }
  std::string joined = elements[0];
  for (int index = 1; index < values; ++index) joined += seperator + elements[index];
  return joined == value ? "" : "list elements of " + quoted(value) + " joined to " + quoted(joined);
}

std::string checkLookup(iniReader& reader, const std::string& name, const std::string& value) {
  const std::string where = " for " + quoted(name) + " in " + quoted(reader.getCurCategory());
  if (reader.getValue(name, "<default>") != value) return "getValue" + where;
  if (reader.getIValue(name, -7) != str2i(value, -7)) return "getIValue" + where;
  float asFloat = reader.getFValue(name, -7.5f);
  float expectedFloat = str2f(value, -7.5f);
  // NaN differs from itself, so two NaN results are accepted as equal.
  if (asFloat != expectedFloat && !(asFloat != asFloat && expectedFloat != expectedFloat))
    return "getFValue" + where;
  bool decisive = value == "0" || value == "false" || value == "1" || value == "true";
  bool truth = value == "1" || value == "true";
  // Asking with both defaults tells a decided value from an undecided one: "0" must give false
  // twice, while "yes" must give back each default.
  if (reader.getBValue(name, false) != (decisive && truth) ||
      reader.getBValue(name, true) != (!decisive || truth)) {
    return "getBValue" + where;
  }
  std::string failure = checkList(reader, name, value, ',');
  // Splitting at the value's own last character guarantees a separator and an empty last element:
  // "ab" split at b gives "a" and "".
  if (failure.empty() && !value.empty()) failure = checkList(reader, name, value, value.back());
  return failure;
}

// Enough names per category to reach every kind of entry without making a
// large input quadratic to check.
const size_t NAMES_CHECKED_PER_CATEGORY = 64;

std::string checkLookups(iniReader& reader, const Model& model) {
  for (int category = -1; category < static_cast<int>(model.categories.size()); ++category) {
    if (category < 0) {
      reader.setGlobalCategory();
    } else {
      const std::string& name = model.categories[category];
      int first = static_cast<int>(std::find(model.categories.begin(), model.categories.end(), name) -
                                   model.categories.begin());
      // A repeated name must select its first category, whose position is the expected return
      // value.
      if (reader.setCategory(name) != first) return "setCategory " + quoted(name);
      if (first != category) continue;  // its entries cannot be reached by name
    }
    std::set<std::string> seen;
    for (const iniEntry& entry : model.entries) {
      // Of entries sharing a name, a lookup must find the first, so later ones are skipped.
      if (entry.category != category || !seen.insert(entry.name).second) continue;
      if (seen.size() > NAMES_CHECKED_PER_CATEGORY) break;
      std::string failure = checkLookup(reader, entry.name, entry.value);
      if (!failure.empty()) return failure;
    }
    // A control byte ends every name, so no entry can have this one.
    if (reader.getValue("\x01", "<default>") != "<default>") return "getValue of a name no entry can have";
  }
  // Nor can a category name hold a line end.
  if (reader.setCategory("\n") != -1 || reader.getCurCategory() != "") return "setCategory of an absent name";
  return "";
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

}  // namespace

std::string checkIniBytes(const std::string& bytes, const std::string& workDir) {
  const std::string inputPath = workDir + "/input.ini";
  const std::string copyPath = workDir + "/copy.ini";
  if (!writeFile(inputPath, bytes)) return "cannot write " + inputPath;
  Model model = modelOf(bytes);

  iniReader reader;
  if (!reader.load(inputPath)) return "load failed";
  std::string failure = checkWalk(reader, model);
  if (failure.empty()) failure = checkLookups(reader, model);
  if (!failure.empty()) return failure;

  iniWriter writer;
  writer.copyAll(reader);
  writer.save(copyPath);
  iniReader copy;
  if (!copy.load(copyPath)) return "load of the saved copy failed";
  // The copy is compared with the merged model because saving joins categories of one name, which
  // changes their positions.
  failure = checkWalk(copy, mergedModel(model));
  return failure.empty() ? "" : "saved copy: " + failure;
}
