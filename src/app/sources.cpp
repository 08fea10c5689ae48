/*
 * Tells by spelling alone whether a source is a URL, standard input or a path, and reads the last
 * two whole into a byte buffer. Files are mapped when possible and otherwise share one read loop
 * with standard input. Errors raised while reading carry only the system's reason, so the caller
 * has to add the source's name. Lists are separate: each call pulls lines from a stdio stream
 * until one holds a source.
 */
#include "app/sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/console.h"
#include "base/ascii.h"
#include "base/callchain.h"
#include "base/failure.h"
#include "http/uri.h"

namespace app {
namespace {

constexpr size_t kReadPiece = size_t{1} << 20;

[[noreturn]] void raiseIOError(int code) { throw base::IOError(std::strerror(code)); }

// Reads `fd` to its end. A regular file's size is asked first, so its bytes
// land in one buffer of that size.
base::ByteBuffer readAll(int fd) {
  base::ByteBuffer bytes;
  struct stat info {};
  size_t piece = kReadPiece;
  // Size 0 proves nothing: files under /proc report it and still have content, so they are read in
  // pieces.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    piece = static_cast<size_t>(info.st_size) + 1;  // one more byte to see the end at once
  }
  for (;;) {
    char* into = bytes.tail(piece);
    const ssize_t got = ::read(fd, into, piece);
    if (got < 0) {
      if (errno == EINTR) continue;
      raiseIOError(errno);
    }
    if (got == 0) return bytes;
    // A pipe may give less than was asked for; only a read of 0 bytes ends the loop.
    bytes.commit(static_cast<size_t>(got));
    piece = kReadPiece;
  }
}

}  // namespace

SourceKind sourceKind(std::string_view source) {
  if (source == "-") return SourceKind::standardInput;
  if (base::startsWithIgnoreCaseAscii(source, "http://") || base::startsWithIgnoreCaseAscii(source, "https://")) {
    return SourceKind::url;
  }
  return SourceKind::file;
}

std::string shownSource(const std::string& source) {
  return sourceKind(source) == SourceKind::url ? http::redactPassword(source) : source;
}

base::ByteBuffer readWholeFile(const std::string& path) {
  RECORD_CALL();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) raiseIOError(errno);
  try {
    // A large regular file is mapped: its bytes are then the page cache's,
    // neither copied nor held twice.
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      base::ByteBuffer mapped = base::ByteBuffer::mapFile(fd, static_cast<size_t>(info.st_size));
      // An empty buffer means falling back to reading, so the descriptor stays open until then.
      if (!mapped.empty()) {
        ::close(fd);
        return mapped;
      }
    }
    base::ByteBuffer bytes = readAll(fd);
    ::close(fd);
    return bytes;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

base::ByteBuffer readStandardInput() {
  RECORD_CALL();
  return readAll(STDIN_FILENO);
}

SourceList::SourceList(const std::string& path) : file_(stdin), owned_(false) {
  if (path == "-") return;
  file_ = std::fopen(path.c_str(), "re");
  if (file_ == nullptr) throw base::IOError(path + ": " + std::strerror(errno));
  owned_ = true;
}

SourceList::~SourceList() {
  if (owned_) std::fclose(file_);
}

std::optional<std::string> SourceList::next() {
  for (;;) {
    std::string line;
    try {
      line = readLine(file_);
    } catch (const base::EOFError&) {
      return std::nullopt;
    }
    const std::string_view source = base::trimAscii(line, " \t\r");
    // Copied because the view points into `line`, which dies with this iteration.
    if (!source.empty()) return std::string(source);
  }
}

}  // namespace app
