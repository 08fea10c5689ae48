/*
 * Makes a uniquely named directory, hands out paths inside it and deletes the whole tree at the
 * end, with whole-file helpers beside it. An empty path_ marks a directory that was already
 * removed.
 */
#include "temp_dir.h"

#include <ftw.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {
namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/scraper-test-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() { remove(); }

std::string TempDir::write(const std::string& name, const std::string& contents) const {
  const std::string path = file(name);
  writeFile(path, contents);
  return path;
}

std::string TempDir::dir(const std::string& name) const {
  const std::string path = file(name);
  if (mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + path);
  return path;
}

bool TempDir::remove() {
  if (path_.empty()) return true;
  // FTW_DEPTH visits contents before their directory, which must be empty to be removed; FTW_PHYS
  // removes symbolic links instead of following them.
  const bool removed = nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
  // Cleared even after a failure, so the destructor does not try again.
  path_.clear();
  return removed;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace testsupport
