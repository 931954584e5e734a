// Files that hold data only when they are regular files.
#pragma once

#include <cstdio>
#include <string>

namespace dravik {

// Opens `path` (already resolved through the seam) for reading, or gives
// nullptr unless it is a regular file. Nothing else is ever opened, and the
// type checked last is that of the file opened, whatever the name pointed
// to a moment before. The caller closes the stream.
std::FILE* openRegularFile(const std::string& path);

}  // namespace dravik
