/*
 * Points a descriptor at a temporary file while a call runs, puts it back even when the call
 * throws, and returns what was written.
 */
#include "capture_output.h"

#include <stdio.h>
#include <unistd.h>

#include <stdexcept>

#include "app/output.h"

namespace testsupport {

namespace {

std::string captureStream(int fd, const std::function<void()>& call) {
  // The program's own output writer may hold lines too.
  app::flushOut();
  // Text buffered before the call would otherwise land in the sink.
  fflush(stdout);
  FILE* sink = tmpfile();
  if (sink == nullptr) throw std::runtime_error("tmpfile failed");
  const int saved = dup(fd);
  dup2(fileno(sink), fd);
  // Flushing comes first, while fd still leads to the sink.
  auto restore = [&] {
    app::flushOut();
    fflush(stdout);
    dup2(saved, fd);
    close(saved);
  };
  try {
    call();
  } catch (...) {
    restore();
    fclose(sink);
    throw;
  }
  restore();
  std::string text;
  // The duplicated descriptor shares its file offset with the sink, which now stands after the
  // last write.
  rewind(sink);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, sink)) > 0) text.append(buffer, n);
  fclose(sink);
  return text;
}

}  // namespace

std::string captureStdout(const std::function<void()>& call) { return captureStream(STDOUT_FILENO, call); }

std::string captureStderr(const std::function<void()>& call) { return captureStream(STDERR_FILENO, call); }

}  // namespace testsupport
