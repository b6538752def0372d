#ifndef BATTERLARK_COMMON_DATADIRECTORY_H
#define BATTERLARK_COMMON_DATADIRECTORY_H

#include <string>
#include <vector>

// Where the programs find the files that come with them (cover.tga, sounds/,
// kits/), wherever they are started from. Looked for, in this order:
//   the working directory, when it holds any of them (the launcher starts
//     the programs there, and a user may keep data of their own there);
//   beside the program as built: build/run for build/<folder>/<program>;
//   beside the program as installed: <prefix>/share/batterlark for
//     <prefix>/libexec/batterlark/<program> or <prefix>/lib/batterlark/<program>.
struct dataDirectorySearch {
  std::string found;                // "" when no place holds the data
  std::vector<std::string> looked;  // every place looked in, in order
};

// Whether the directory holds any of cover.tga, sounds/ and kits/.
bool holdsData(const std::string& directory);

// The places above, for a program at programPath started in
// workingDirectory (both absolute), each once, in order.
std::vector<std::string> dataDirectoryPlaces(const std::string& workingDirectory,
                                             const std::string& programPath);

// The first of those places that holds the data.
dataDirectorySearch findDataDirectory(const std::string& workingDirectory, const std::string& programPath);

// The running program's own path (/proc/self/exe), "" when it cannot be read.
std::string runningProgram();

// For the program at programPath: finds its data and makes that directory
// the working directory, so that every file of the data opens by its fixed
// relative path. Where the user started goes to BATTERLARK_START_DIR unless
// the launcher set it already, so that files named on the command line
// keep their meaning. Gives the search.
dataDirectorySearch enterDataDirectory(const std::string& programPath);

// "a, b or c": the places looked in, for the line that says none held the data.
std::string placesLooked(const std::vector<std::string>& places);

#endif
