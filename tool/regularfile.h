// Files that hold data only when they are regular files.
#pragma once

#include <cstdio>
#include <string>

namespace dravik {

// Opens `path` (already resolved through the seam) for reading, or gives
// nullptr unless it is a regular file. The open does not wait for a FIFO's
// writer, and the type checked is that of the file opened, whatever the name
// pointed to a moment before. The caller closes the stream.
std::FILE* openRegularFile(const std::string& path);

}  // namespace dravik
