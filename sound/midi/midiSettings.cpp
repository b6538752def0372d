/*
 * Reads comma-separated port lists from the library's configuration, looking for the entry first
 * and then splitting its value into trimmed names.
 */
#include "midiSettings.h"

#include <allegro.h>

std::vector<std::string> splitPortList(const std::string& list) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const size_t first = list.find_first_not_of(" \t", start);
    // An end of 0 would wrap end - 1 round to the largest size_t and search the whole string.
    const size_t last = end == 0 ? std::string::npos : list.find_last_not_of(" \t", end - 1);
    // In "a,,b" the second item starts and ends at 2; the first non-blank found is the comma
    // itself, which is not below end, so the item is dropped.
    if (first != std::string::npos && first < end && last != std::string::npos && last >= first)
      parts.push_back(list.substr(first, last - first + 1));
    start = end + 1;
  }
  return parts;
}

std::vector<std::string> portListSetting(const char* section, const char* name, bool& present) {
  const char** entries = nullptr;
  const int count = list_config_entries(section, &entries);
  present = false;
  for (int i = 0; i < count; ++i) present = present || ustricmp(entries[i], name) == 0;
  free_config_entries(&entries);
  if (!present) return {};
  return splitPortList(get_config_string(section, name, ""));
}

std::vector<std::string> midiConnectTargets(bool& present) { return portListSetting("midi", "connect", present); }
