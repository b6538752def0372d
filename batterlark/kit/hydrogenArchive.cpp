/*
 * Unpacks a packed Hydrogen kit into the program's cache folder and reads the drumkit.xml found
 * there. readArchiveKit drives it: unpackDrumkitArchive opens the tar file and fills a temporary
 * folder by way of unpackMembers and copyMemberData, and only a complete result takes the place of
 * the earlier one. Each member is checked before anything is created for it, and the first failure
 * ends the unpacking. The reason travels up in problem, to which readArchiveKit adds the archive's
 * path.
 */
#include "hydrogenArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "hydrogenKit.h"

namespace fs = std::filesystem;

namespace {

// A member's path, kept only when it stays inside the folder: relative, no
// ".." part.
bool safeMemberPath(const std::string& path) {
  // An empty name is refused along with absolute ones. Below, only a whole part equal to ".." is
  // refused: "kit/../x" fails, while "a..b.wav" and "./kick.wav" pass.
  if (path.empty() || path[0] == '/') return false;
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part == "..") return false;
  }
  return true;
}

bool copyMemberData(archive* in, const std::string& path, int64_t& written, std::string& problem) {
  // O_EXCL makes a second member of the same path fail instead of overwriting the first, and
  // O_NOFOLLOW refuses a link in the file's place.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    problem = path + ": " + std::strerror(errno);
    return false;
  }
  char block[64 * 1024];
  bool ok = true;
  for (;;) {
    la_ssize_t got = archive_read_data(in, block, sizeof block);
    if (got == 0) break;
    if (got < 0) {
      problem = archive_error_string(in) ? archive_error_string(in) : "cannot read the archive";
      ok = false;
      break;
    }
    // written belongs to the whole archive, not to this member, so many small files reach the
    // limit as one big file does. It counts the bytes really unpacked, and is tested before the
    // block goes to disk.
    written += got;
    if (written > MAX_ARCHIVE_BYTES) {
      // Shifting by 30 divides by 1024 three times, turning bytes into whole GB.
      problem = "it unpacks to more than " + std::to_string(MAX_ARCHIVE_BYTES >> 30) + " GB";
      ok = false;
      break;
    }
    if (write(fd, block, static_cast<size_t>(got)) != got) {
      problem = path + ": " + std::strerror(errno);
      ok = false;
      break;
    }
  }
  close(fd);
  return ok;
}

bool unpackMembers(archive* in, const fs::path& into, std::string& problem) {
  archive_entry* entry = nullptr;
  int64_t written = 0;
  int members = 0;
  for (;;) {
    int status = archive_read_next_header(in, &entry);
    if (status == ARCHIVE_EOF) return true;
    // libarchive's codes fall as they get worse, so this stops on failed and fatal but goes on
    // after a mere warning.
    if (status < ARCHIVE_WARN) {
      problem = archive_error_string(in) ? archive_error_string(in) : "not an archive";
      return false;
    }
    // Folders count as members too.
    if (++members > MAX_ARCHIVE_MEMBERS) {
      problem = "more than " + std::to_string(MAX_ARCHIVE_MEMBERS) + " members";
      return false;
    }
    const char* name = archive_entry_pathname(entry);
    std::string path = name ? name : "";
    if (!safeMemberPath(path)) {
      problem = "the member \"" + path + "\" would lie outside the kit's folder";
      return false;
    }
    mode_t type = archive_entry_filetype(entry);
    // A tar hard link can carry the type of a regular file, so it needs its own test; symbolic
    // links fail the type test.
    if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR)) {
      problem = "the member \"" + path + "\" is a link or a device, not a file";
      return false;
    }
    fs::path target = into / path;
    std::error_code error;
    // An archive may name a file without listing its folder first, so the parent is made here.
    // Folders that exist already are no error.
    fs::create_directories(type == AE_IFDIR ? target : target.parent_path(), error);
    if (error) {
      problem = target.string() + ": " + error.message();
      return false;
    }
    if (type == AE_IFREG && !copyMemberData(in, target.string(), written, problem)) return false;
  }
}

}  // namespace

// Where the program keeps what it makes of Hydrogen's kits.
fs::path cacheFolder() {
  // A variable that is set but empty counts as unset, for HOME as well.
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  fs::path base = cache && *cache ? fs::path(cache) : fs::path(home && *home ? home : "/tmp") / ".cache";
  return base / "batterlark" / "kits";
}

// A name that is one plain part of a path.
std::string safeName(const std::string& name) {
  std::string safe;
  // "Rock/Pop" becomes "Rock_Pop". The names "." and ".." hold no slash but mean a folder itself,
  // so they are replaced as a whole, like an empty name.
  for (char c : name) safe += (c == '/' || c == '\0') ? '_' : c;
  if (safe.empty() || safe == "." || safe == "..") safe = "kit";
  return safe;
}

// The kit's drumkit.xml in an unpacked archive: at its top, or in its one
// top folder.
std::string findDrumkitXml(const fs::path& folder) {
  // The top comes first, then the folders one level down and no deeper. An empty string means that
  // none was found.
  if (fs::is_regular_file(folder / "drumkit.xml")) return (folder / "drumkit.xml").string();
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.is_directory() && fs::is_regular_file(entry.path() / "drumkit.xml")) {
      return (entry.path() / "drumkit.xml").string();
    }
  }
  return "";
}

bool readArchiveKit(const std::string& path, hydrogenKit& kit, std::string& problem) {
  fs::path into = cacheFolder() / safeName(fs::path(path).stem().string());
  // Stands beside its final place, so that the rename stays within one folder; the process id
  // keeps two running programs apart.
  fs::path fresh = into.string() + ".unpacking-" + std::to_string(getpid());
  std::error_code error;
  // unpackDrumkitArchive wants to create the folder itself and refuses one that exists, so a
  // leftover goes first and only the parent is made.
  fs::remove_all(fresh, error);
  fs::create_directories(fresh.parent_path(), error);
  if (!unpackDrumkitArchive(path, fresh.string(), problem)) {
    fs::remove_all(fresh, error);
    problem = path + ": " + problem;
    return false;
  }
  // Reached only after a complete unpacking: a broken archive leaves the earlier folder as it was.
  // The old one must go, since rename does not replace a folder with files in it.
  fs::remove_all(into, error);
  fs::rename(fresh, into, error);
  if (error) {
    problem = into.string() + ": " + error.message();
    return false;
  }
  std::string xml = findDrumkitXml(into);
  if (xml.empty()) {
    problem = path + ": no drumkit.xml in it";
    return false;
  }
  return readHydrogenKit(xml, kit, problem);
}

bool unpackDrumkitArchive(const std::string& archivePath, const std::string& into, std::string& problem) {
  std::error_code error;
  // create_directory also gives false, without an error, when the folder is there already; hence
  // the two messages.
  if (!fs::create_directory(into, error)) {
    problem = into + ": " + (error ? error.message() : "exists already");
    return false;
  }
  archive* in = archive_read_new();
  archive_read_support_filter_all(in);
  archive_read_support_format_tar(in);
  archive_read_support_format_gnutar(in);
  bool ok = archive_read_open_filename(in, archivePath.c_str(), 64 * 1024) == ARCHIVE_OK;
  // The text belongs to the archive object, so it is copied into problem before archive_read_free.
  if (!ok) problem = archive_error_string(in) ? archive_error_string(in) : "cannot be opened";
  if (ok) ok = unpackMembers(in, into, problem);
  archive_read_free(in);
  return ok;
}
