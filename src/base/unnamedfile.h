// A read-write file with no name in a directory, so that nothing is left
// behind however the process ends: O_TMPFILE where the file system makes
// such files, else a named one unlinked at once.
#pragma once

#include <string>

namespace base {

// The file's descriptor (close-on-exec), or -1 with errno set.
int openUnnamedFile(const std::string& directory);

}  // namespace base
