// Standard output through one buffer of the program's own.
//
// Bytes collect in a fixed buffer and go out with write(2) when it fills,
// when a flush is asked for, at normal exit, before the call-depth stop
// writes its message, and, in line mode, at the end of every line. When the
// buffer fills, only its completed lines go out; the unfinished one waits
// for its end (unless it alone fills the buffer).
// The writer remembers where the last completed line ends, so the
// fatal-signal report can write what is complete without splitting a line.
//
// The first failed write decides the writer's state for good: the reader
// went away (EPIPE), or some other failure. Later writes are dropped; the
// caller asks `outputState` when it wants to stop.
#pragma once

#include <cstddef>
#include <string_view>

namespace app {

enum class OutputState : unsigned char {
  open,        // every write so far succeeded
  readerGone,  // the reader of the output closed it (EPIPE)
  failed,      // any other write failure; see outputErrorCode
};

enum class FlushEachLine : bool { No, Yes };

// The size of the buffer: a rendering larger than this is written through.
inline constexpr size_t kOutputBufferSize = 64 * 1024;

// Whether every completed line is written at once (for a person at a
// terminal) or only when the buffer fills. Line mode is the default.
void setFlushEachLine(FlushEachLine mode);
// Line mode when standard output is a terminal, buffered mode otherwise.
void followTerminal();

// Appends bytes of the current line.
void writeOut(std::string_view bytes);
// Appends a line feed: the line is complete.
void endOutLine();
// Appends `bytes` and a line feed.
inline void writeOutLine(std::string_view bytes) {
  writeOut(bytes);
  endOutLine();
}
// Writes everything buffered, completed or not.
void flushOut();

// Writes `bytes` to standard error (write(2), all of them unless it fails)
// after what standard output holds, so that the two streams read in order
// when they are merged.
void writeError(std::string_view bytes);

OutputState outputState();
// The errno of the failed write, 0 while the state is `open`.
int outputErrorCode();

// For the fatal-signal report: writes the completed lines still buffered,
// with write(2) only, and drops them. Safe inside a signal handler.
void writeCompletedLinesNow() noexcept;

}  // namespace app
