#ifndef BATTERLARK_COMMON_TAKEFILE_H
#define BATTERLARK_COMMON_TAKEFILE_H

#include <string>

// Creates the file a take is written to and gives its descriptor, or -1 with
// reason set (the system's words). An existing file is left as it is unless
// replace is set: the file is created exclusively, so that no other program's
// file of that name, made a moment earlier, is lost either. created tells
// whether the file is new, so that a start that fails can take back what
// it made and nothing else.
int openTakeFile(const std::string& path, bool replace, std::string& reason, bool& created);

// Writes all of size bytes at offset; false with errno set on a failure,
// a full disk among them.
bool writeAt(int fd, const void* data, size_t size, long long offset);

#endif
