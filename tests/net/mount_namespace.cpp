#include "mount_namespace.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace nettest {

namespace {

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
  script += "exec " + quoted(testsupport::scraperPath()) + "\n";
  testsupport::ProgramOptions options;
  options.input = input;
  options.timeoutMs = timeoutMs;
  return testsupport::runProgram(
      {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script},
      options);
}

ScratchDir::ScratchDir() {
  char pattern[] = "/tmp/scraper-e2e-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  const std::string command = "rm -rf " + quoted(path_);
  if (std::system(command.c_str()) != 0) {
    // Left behind in /tmp; nothing else to do.
  }
}

std::string ScratchDir::file(const std::string& name, const std::string& contents) const {
  const std::string path = path_ + "/" + name;
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

std::string ScratchDir::dir(const std::string& name) const {
  const std::string path = path_ + "/" + name;
  mkdir(path.c_str(), 0755);
  return path;
}

}  // namespace nettest
