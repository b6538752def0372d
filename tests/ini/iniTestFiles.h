#ifndef BATTERLARK_TESTS_INI_INITESTFILES_H
#define BATTERLARK_TESTS_INI_INITESTFILES_H

#include <string>
#include <vector>

#include "iniReader.h"

// A fresh directory per test, removed with everything in it afterwards, so
// that fixtures are written with exactly the bytes a test needs.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path(const std::string& name) const;
  // Writes bytes to the named file and returns its path.
  std::string write(const std::string& name, const std::string& bytes) const;

 private:
  std::string dir;
};

std::string readBytes(const std::string& path);

// The whole file as the writer's copyAll walks it: "[name]" for each category
// reached, "name=value" for each entry. Fails the test when an entry's
// category number is not the one the walk is in.
std::vector<std::string> walkTranscript(iniReader& reader);

#endif
