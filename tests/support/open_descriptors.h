// How many descriptors this process has open, for tests that check that a
// failed operation leaves none behind.
#pragma once

#include <dirent.h>

#include <cstddef>

namespace testsupport {

// The entries of /proc/self/fd (the directory's own descriptor and the dot
// entries included, so only differences between two counts mean anything).
inline size_t openDescriptorCount() {
  size_t count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++count;
    closedir(d);
  }
  return count;
}

}  // namespace testsupport
