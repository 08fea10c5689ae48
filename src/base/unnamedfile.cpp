/*
 * Makes a temporary file that disappears once its last descriptor is closed.
 */
#include "base/unnamedfile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace base {

int openUnnamedFile(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string path = directory + "/.scraper-XXXXXX";
  // mkostemp writes the chosen name into path, which unlink then needs.
  const int named = ::mkostemp(path.data(), O_CLOEXEC);
  if (named >= 0) ::unlink(path.c_str());
  return named;
}

}  // namespace base
