// Replacing a file's contents so that a reader, or the file after a crash,
// holds either the old contents or the new, never a mixture.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace base {

// Writes `bytes` to a temporary file beside `path` with permissions `mode`,
// flushes it to the disk and renames it over `path`. On failure `path` is left
// as it was, the temporary file is removed, and an IOError names the path and
// the cause. A path that exists and is not a regular file (a terminal, a
// device) is refused.
void writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode);

// The same, for contents written in pieces (too long to hold whole): the
// temporary file is made at once, `commit` puts it in place. Dropped
// uncommitted, it goes and `path` is left as it was. Each failure is an
// IOError naming `path`.
class AtomicFileWriter {
 public:
  AtomicFileWriter(std::string path, mode_t mode);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void write(std::string_view bytes);
  void commit();

 private:
  void giveUp();

  std::string path_;
  std::string temporary_;
  int fd_ = -1;  // -1 once committed or given up
};

}  // namespace base
