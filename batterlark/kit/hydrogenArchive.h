#ifndef BATTERLARK_BATTERLARK_HYDROGENARCHIVE_H
#define BATTERLARK_BATTERLARK_HYDROGENARCHIVE_H

#include <filesystem>
#include <string>

struct hydrogenKit;

// Hydrogen's packed kits (.h2drumkit, a tar archive) and the folder where
// the program keeps what it makes of Hydrogen's kits. unpackDrumkitArchive
// is declared with the rest in hydrogenKit.h.

// Where the program keeps what it makes of Hydrogen's kits.
std::filesystem::path cacheFolder();

// A name that is one plain part of a path.
std::string safeName(const std::string& name);

// Unpacks the archive at path into the cache folder, in place of what an
// earlier run unpacked from it, and reads the drumkit.xml in it.
bool readArchiveKit(const std::string& path, hydrogenKit& kit, std::string& problem);

#endif
