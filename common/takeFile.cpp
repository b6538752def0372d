/*
 * Opens the file of a take, by default only if it is new, and writes blocks into it at given
 * offsets.
 */
#include "takeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int openTakeFile(const std::string& path, bool replace, std::string& reason, bool& created) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  int fd = open(path.c_str(), flags | O_EXCL, 0644);
  created = fd >= 0;
  // created stays false on this path, as the file was there before.
  if (fd < 0 && errno == EEXIST && replace) fd = open(path.c_str(), flags | O_TRUNC, 0644);
  if (fd < 0) {
    reason = errno == EEXIST ? "it exists (--force replaces it)" : std::strerror(errno);
  }
  return fd;
}

bool writeAt(int fd, const void* data, size_t size, long long offset) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = pwrite(fd, bytes, size, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    if (written == 0) {
      // A write of zero bytes sets no errno, so the caller would otherwise read a stale one.
      errno = ENOSPC;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
    offset += written;
  }
  return true;
}
