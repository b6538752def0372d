/*
 * Sorts an input by its leading bytes into one of two checks, each giving an empty text for
 * success. An archive is unpacked and the surrounding folders are searched for strays; other bytes
 * go through the XML parser, the key map, the kit writer and the kit loader in turn, each fed by
 * the one before. Both checks reuse fixed names in workDir, so inputs must be run one after
 * another.
 */
#include "hydrogenFuzzCheck.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "drumkit.h"
#include "hydrogenKit.h"
#include "kitLayers.h"

namespace fs = std::filesystem;

namespace {

bool isArchive(const std::string& bytes) {
  // The first compare copes with short input, but compare throws when its start lies past the end,
  // hence the size test before looking at offset 257.
  return bytes.compare(0, 2, "\x1f\x8b") == 0 || (bytes.size() > 262 && bytes.compare(257, 5, "ustar") == 0);
}

// What the folders above the unpacking folder hold: that folder alone.
std::string checkUnpacked(const std::string& bytes, const fs::path& workDir) {
  fs::path archive = workDir / "kit.h2drumkit";
  fs::path above = workDir / "above";
  fs::path into = above / "kit";
  fs::remove_all(above);
  fs::create_directories(above);
  {
    // The inner scope closes the stream, so the archive is fully on disk before it is unpacked.
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string problem;
  bool unpacked = unpackDrumkitArchive(archive.string(), into.string(), problem);
  if (!unpacked && problem.empty()) return "an archive refused without a reason";
  std::vector<fs::path> beside;
  for (const auto& entry : fs::directory_iterator(above)) beside.push_back(entry.path());
  for (const auto& entry : fs::directory_iterator(workDir)) {
    // kit.ini may remain from an earlier input that was checked as a kit, so it does not count as
    // a stray.
    if (entry.path() != archive && entry.path() != above && entry.path().filename() != "kit.ini") {
      beside.push_back(entry.path());
    }
  }
  fs::remove_all(above);
  if (beside.size() != 1 || beside[0] != into) return "unpacking wrote beside its folder";
  return "";
}

std::string checkKit(const std::string& bytes, const fs::path& workDir, Sound* sounds) {
  hydrogenKit kit;
  std::string problem;
  if (!parseDrumkitXml(bytes, "/nonexistent", kit, problem)) {
    // Refusing the text is a valid outcome, provided that a reason comes with it.
    return problem.empty() ? "a kit refused without a reason" : "";
  }
  if (kit.instruments.size() > static_cast<size_t>(MAX_INSTRUMENTS))
    return "more instruments than a kit holds";
  std::vector<std::string> keys = hydrogenKeys(kit);
  if (keys.size() != kit.instruments.size()) return "not one key per instrument";
  std::set<std::string> distinct;
  size_t bound = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (kit.instruments[i].layers.size() > MAX_LAYERS) return "more layers than an instrument holds";
    // An empty key marks an instrument left without one. It is not counted in bound, which the
    // loaded count must equal later.
    if (keys[i].empty()) continue;
    ++bound;
    // Code 0 belongs to no key, and insert reports false in second when an earlier instrument
    // already has this key.
    if (getKeyByName(keys[i]) == 0 || !distinct.insert(keys[i]).second)
      return "the key " + keys[i] + " given wrongly";
  }
  fs::path out = workDir / "kit.ini";
  if (!writeHydrogenKitFile(kit, out.string(), false, problem))
    return "the kit file was not written: " + problem;
  int count = 0;
  std::vector<std::string> warnings;
  // Only the count and the warnings matter here, so the returned array is freed at once.
  delete[] loadDrumkit(out.string(), count, sounds, &warnings);
  forgetKitSamples();
  if (static_cast<size_t>(count) != bound) return "the kit file holds another count of instruments";
  for (const std::string& warning : warnings) {
    // Its files do not exist, and a sample list may hold none that loads.
    bool aboutFiles = warning.find("cannot be read") != std::string::npos ||
                      warning.find("none of its sample files loads") != std::string::npos ||
                      warning.find("names an empty file") != std::string::npos;
    if (!aboutFiles) return "the kit file made of it warns: " + warning;
  }
  return "";
}

}  // namespace

std::string checkHydrogenBytes(const std::string& bytes, const std::string& workDir, Sound* sounds) {
  return isArchive(bytes) ? checkUnpacked(bytes, workDir) : checkKit(bytes, workDir, sounds);
}
