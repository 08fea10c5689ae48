/*
 * Builds a shell script that bind-mounts each pair in the order given and then turns into the
 * scraper, and has runProgram start it inside a private mount namespace.
 */
#include "mount_namespace.h"

#include <unistd.h>

namespace testsupport {

namespace {

// A quote inside the text closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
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

bool isRoot() { return geteuid() == 0; }

ProgramResult runScraperWithMounts(const std::vector<Mount>& mounts, const std::string& input,
                                   int timeoutMs, const std::vector<std::string>& arguments) {
  std::string script;
  for (const Mount& m : mounts) {
    script += "mount --bind " + quoted(m.source) + " " + quoted(m.target) +
              " || { echo 'mount failed' >&2; exit " + std::to_string(kMountFailed) + "; }\n";
  }
  // With exec the scraper replaces the shell, so the exit code or signal reported is its own.
  script += "exec " + quoted(scraperPath());
  for (const std::string& argument : arguments) {
    script += ' ';
    script += quoted(argument);
  }
  script += "\n";
  ProgramOptions options;
  options.input = input;
  options.timeoutMs = timeoutMs;
  return runProgram(
      {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script},
      options);
}

}  // namespace testsupport
