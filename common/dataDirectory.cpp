/*
 * Picks the directory that holds the data files and moves the process into it. enterDataDirectory
 * passes the start directory to findDataDirectory, which tries the candidates of
 * dataDirectoryPlaces in order with holdsData and stops at the first hit. Only enterDataDirectory
 * changes the process: its working directory and one environment variable.
 */
#include "dataDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {

const char* const DATA_ENTRIES[] = {"cover.tga", "sounds", "kits"};
// Relative to the folder that holds the program.
const char* const BUILD_DATA = "../run";
const char* const INSTALLED_DATA = "../../share/batterlark";

bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::string normal(const std::filesystem::path& path) {
  std::string text = path.lexically_normal().string();
  // "a/b/" and "a/b" are one place.
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string workingDirectory() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::current_path(error);
  return error ? "." : path.string();
}

}  // namespace

bool holdsData(const std::string& directory) {
  return std::any_of(std::begin(DATA_ENTRIES), std::end(DATA_ENTRIES),
                     [&](const char* entry) { return exists(directory + "/" + entry); });
}

std::vector<std::string> dataDirectoryPlaces(const std::string& workingDirectory,
                                             const std::string& programPath) {
  std::vector<std::string> places = {normal(workingDirectory)};
  if (!programPath.empty()) {
    const std::filesystem::path folder = std::filesystem::path(programPath).parent_path();
    for (const char* relative : {BUILD_DATA, INSTALLED_DATA}) {
      // For /p/libexec/batterlark/x the folder is /p/libexec/batterlark, and the installed place
      // becomes /p/share/batterlark. The ".." parts are resolved as text, without following
      // symbolic links.
      const std::string place = normal(folder / relative);
      if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
    }
  }
  return places;
}

dataDirectorySearch findDataDirectory(const std::string& workingDirectory, const std::string& programPath) {
  dataDirectorySearch search;
  for (const std::string& place : dataDirectoryPlaces(workingDirectory, programPath)) {
    search.looked.push_back(place);
    if (holdsData(place)) {
      search.found = place;
      break;
    }
  }
  return search;
}

std::string runningProgram() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? "" : path.string();
}

dataDirectorySearch enterDataDirectory(const std::string& programPath) {
  const std::string start = workingDirectory();
  dataDirectorySearch search = findDataDirectory(start, programPath);
  // The start directory is always the first place looked in, so front() is valid here. A hit there
  // needs no chdir and leaves the variable alone.
  if (search.found.empty() || search.found == search.looked.front()) return search;
  if (chdir(search.found.c_str()) != 0) {
    // A directory that cannot be entered counts as not found, while looked still lists the places
    // tried.
    search.found.clear();
    return search;
  }
  const char* given = std::getenv("BATTERLARK_START_DIR");
  // An empty value counts as unset. start was read before chdir; the working directory is now the
  // data directory.
  if (!given || !*given) setenv("BATTERLARK_START_DIR", start.c_str(), 1);
  return search;
}

std::string placesLooked(const std::vector<std::string>& places) {
  std::string text;
  for (size_t i = 0; i < places.size(); ++i) {
    // With three places, i = 1 gets ", " and i = 2, the last, gets " or ".
    if (i > 0) text += i + 1 == places.size() ? " or " : ", ";
    text += places[i];
  }
  return text;
}
