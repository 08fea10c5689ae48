#include "base/atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/failure.h"

namespace base {
namespace {

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
  AtomicFileWriter writer(path, mode);
  writer.write(bytes);
  writer.commit();
}

AtomicFileWriter::AtomicFileWriter(std::string path, mode_t mode) : path_(std::move(path)) {
  // A terminal, a pipe or a device is never replaced by a file.
  struct stat existing{};
  if (::stat(path_.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    throw IOError(path_ + ": not a regular file");
  }
  // The temporary file lives in the target's directory: a rename only
  // replaces atomically within one file system.
  temporary_ = path_ + ".tmp-XXXXXX";
  fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
  if (fd_ < 0) throw newFileError(path_, errno);
  if (::fchmod(fd_, mode) != 0) {
    const int code = errno;
    giveUp();
    throw newFileError(path_, code);
  }
}

AtomicFileWriter::~AtomicFileWriter() { giveUp(); }

void AtomicFileWriter::giveUp() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temporary_.c_str());
  fd_ = -1;
}

void AtomicFileWriter::write(std::string_view bytes) {
  if (fd_ < 0) throw IOError(path_ + ": written after it was closed");
  if (!writeAll(fd_, bytes)) {
    const int code = errno;
    giveUp();
    throw newFileError(path_, code);
  }
}

void AtomicFileWriter::commit() {
  if (fd_ < 0) throw IOError(path_ + ": written after it was closed");
  int code = 0;
  if (::fsync(fd_) != 0) code = errno;
  if (::close(fd_) != 0 && code == 0) code = errno;
  fd_ = -1;
  if (code == 0 && ::rename(temporary_.c_str(), path_.c_str()) != 0) code = errno;
  if (code != 0) {
    ::unlink(temporary_.c_str());
    throw newFileError(path_, code);
  }
  // The rename itself is durable once the directory is flushed too.
  const int directory = ::open(directoryOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }
}

}  // namespace base
