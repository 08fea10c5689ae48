/*
 * Builds one shell script that bind-mounts each source over its target, then runs it under
 * unshare, so the mounts exist in a private namespace and end with it.
 */
#include "mount_namespace.h"

namespace nettest {

namespace {

// A quote inside the text closes the string, adds an escaped quote and reopens it: a'b becomes
// 'a'\''b'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

testsupport::ProgramResult runScraperWithMounts(const std::vector<Mount>& mounts,
                                                const std::string& input, int timeoutMs) {
  std::string script;
  for (const Mount& m : mounts) {
    script += "mount --bind " + quoted(m.source) + " " + quoted(m.target) +
              " || { echo 'mount failed' >&2; exit " + std::to_string(kMountFailed) + "; }\n";
  }
  // exec replaces the shell, so the scraper's own exit status is what the caller gets.
  script += "exec " + quoted(testsupport::scraperPath()) + "\n";
  testsupport::ProgramOptions options;
  options.input = input;
  options.timeoutMs = timeoutMs;
  return testsupport::runProgram(
      {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script},
      options);
}

}  // namespace nettest
