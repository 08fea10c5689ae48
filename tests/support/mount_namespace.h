// Running the scraper with a changed view of the file system: a private
// mount namespace where files and directories are bind-mounted over others.
// Needs root (see isRoot).
#pragma once

#include <string>
#include <vector>

#include "run_program.h"

namespace testsupport {

// Whether the tests run as root.
bool isRoot();

struct Mount {
  std::string source;  // what the program sees...
  std::string target;  // ...in place of this
};

// The exit code of a run whose mounts could not be made.
inline constexpr int kMountFailed = 97;

// Runs the scraper in a private mount namespace with `mounts` in place,
// writing `input` to its standard input and passing it `arguments`.
ProgramResult runScraperWithMounts(const std::vector<Mount>& mounts, const std::string& input,
                                   int timeoutMs = 30000,
                                   const std::vector<std::string>& arguments = {});

}  // namespace testsupport
