/*
 * Supplies the ini tests with files of exact bytes and turns a reader's walk into lines that can
 * be compared. Both write and readBytes work in binary mode, so line endings pass unchanged.
 * walkTranscript moves the reader's own position, starting it over at the global entries and
 * leaving it at the end of the walk.
 */
#include "iniTestFiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ini_test.XXXXXX").string();
  // mkdtemp replaces the X's in place, so dir can take the name only after this call.
  if (mkdtemp(&pattern[0]) == nullptr) ADD_FAILURE() << "cannot create a directory from " << pattern;
  dir = pattern;
}

TempDir::~TempDir() {
  // With an error_code a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

std::string TempDir::path(const std::string& name) const { return dir + "/" + name; }

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
  std::string filePath = path(name);
  std::ofstream file(filePath, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) ADD_FAILURE() << "cannot write " << filePath;
  return filePath;
}

std::string readBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

namespace {

void transcribeCategory(iniReader& reader, int category, std::vector<std::string>& lines) {
  reader.resetEntryPointer();
  while (const iniEntry* entry = reader.getNextEntry()) {
    EXPECT_EQ(entry->category, category) << "entry " << entry->name;
    lines.push_back(entry->name + "=" + entry->value);
  }
}

}  // namespace

std::vector<std::string> walkTranscript(iniReader& reader) {
  std::vector<std::string> lines;
  reader.setGlobalCategory();
  transcribeCategory(reader, -1, lines);
  // Categories number from 0 in the order reached; an empty name ends the walk.
  for (int category = 0;; ++category) {
    std::string name = reader.getNextCategory();
    if (name.empty()) break;
    lines.push_back("[" + name + "]");
    transcribeCategory(reader, category, lines);
  }
  return lines;
}
