// Temporary directories and whole-file reads and writes for tests.
#pragma once

#include <string>

namespace testsupport {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside (nothing is made).
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes `contents` to `name` inside and returns its path.
  std::string write(const std::string& name, const std::string& contents) const;
  // Makes the directory `name` inside and returns its path.
  std::string dir(const std::string& name) const;
  // Removes the directory and everything in it now; true when all went.
  bool remove();

 private:
  std::string path_;
};

// Throws when the file cannot be written.
void writeFile(const std::string& path, const std::string& bytes);
// The whole file; "" when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace testsupport
