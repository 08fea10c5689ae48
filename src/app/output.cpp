#include "app/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "base/callchain.h"

namespace app {
namespace {

// The buffer holds [0, used). Of that, [0, written) is already out (a flush
// interrupted by a failure leaves it so), and [written, completedEnd) are
// completed lines not yet written. The fatal-signal report reads `written`
// and `completedEnd` and may run between any two statements, so both are
// updated only once the bytes they cover are in place.
char buffer[kOutputBufferSize];
size_t used = 0;
std::atomic<size_t> written{0};
std::atomic<size_t> completedEnd{0};

FlushEachLine flushEachLine = FlushEachLine::Yes;
OutputState state = OutputState::open;
int errorCode = 0;

// The fatal signals are held back while a write is under way: a report that
// ran in the middle could not know how much of the write had gone out, and
// would write those lines twice.
class FatalSignalsHeld {
 public:
  FatalSignalsHeld() noexcept {
    sigset_t held;
    sigemptyset(&held);
    for (int s : {SIGINT, SIGSEGV, SIGABRT, SIGFPE, SIGILL}) sigaddset(&held, s);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~FatalSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  FatalSignalsHeld(const FatalSignalsHeld&) = delete;
  FatalSignalsHeld& operator=(const FatalSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Writes [written, end) of the buffer; false after a failure, which is kept
// as the writer's state.
bool writeBuffered(size_t end) {
  const FatalSignalsHeld held;
  size_t at = written.load(std::memory_order_relaxed);
  while (at < end) {
    const ssize_t w = ::write(STDOUT_FILENO, buffer + at, end - at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      errorCode = w < 0 ? errno : EIO;
      state = errorCode == EPIPE ? OutputState::readerGone : OutputState::failed;
      return false;
    }
    at += static_cast<size_t>(w);
    written.store(at, std::memory_order_relaxed);
  }
  return true;
}

// Forgets what the buffer held. The signal path must never see a range that
// was written already, so its end goes first.
void restart() {
  completedEnd.store(0, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  written.store(0, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  used = 0;
}

// Writes the whole buffer and starts it afresh.
void drain() {
  if (state == OutputState::open) writeBuffered(used);
  // After a failure the rest is dropped: nobody will read it.
  restart();
}

// The buffer is full. The completed lines go out and the unfinished one
// moves to the front, so that output ends inside a line only when a single
// line fills the whole buffer.
void makeRoom() {
  const size_t end = completedEnd.load(std::memory_order_relaxed);
  if (end == 0 || state != OutputState::open) {
    drain();
    return;
  }
  writeBuffered(end);
  const size_t rest = used - end;
  restart();
  std::memmove(buffer, buffer + end, rest);
  used = rest;
}

void flushAtEnd() noexcept { flushOut(); }

// Whatever is still buffered goes out at normal exit and before the
// call-depth stop writes its message.
bool endHooksSet = false;

void setEndHooks() {
  endHooksSet = true;
  std::atexit([] { flushAtEnd(); });
  base::setBeforeDepthStop(&flushAtEnd);
}

}  // namespace

void setFlushEachLine(FlushEachLine mode) { flushEachLine = mode; }

namespace {

// Output into a pipe waits for its reader each time the pipe is full, at
// 64 KiB by default: a larger pipe lets whole buffers through at a time and
// the reader catch up in larger reads. Only a wish; the system may refuse.
void widenOutputPipe() {
  struct stat info {};
  if (::fstat(STDOUT_FILENO, &info) != 0 || !S_ISFIFO(info.st_mode)) return;
  constexpr int kPipeBytes = 1 << 20;
  if (::fcntl(STDOUT_FILENO, F_GETPIPE_SZ) < kPipeBytes) ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kPipeBytes);
}

}  // namespace

void followTerminal() {
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  setFlushEachLine(terminal ? FlushEachLine::Yes : FlushEachLine::No);
  if (!terminal) widenOutputPipe();
}

void writeOut(std::string_view bytes) {
  if (!endHooksSet) [[unlikely]] setEndHooks();
  while (!bytes.empty()) {
    if (used == kOutputBufferSize) makeRoom();
    const size_t room = kOutputBufferSize - used;
    const size_t n = bytes.size() < room ? bytes.size() : room;
    std::memcpy(buffer + used, bytes.data(), n);
    used += n;
    bytes.remove_prefix(n);
  }
}

void endOutLine() {
  if (!endHooksSet) [[unlikely]] setEndHooks();
  if (used == kOutputBufferSize) makeRoom();
  buffer[used++] = '\n';
  std::atomic_signal_fence(std::memory_order_seq_cst);
  completedEnd.store(used, std::memory_order_relaxed);
  if (flushEachLine == FlushEachLine::Yes) drain();
}

void flushOut() {
  if (used > 0) drain();
}

OutputState outputState() { return state; }

int outputErrorCode() { return errorCode; }

void writeCompletedLinesNow() noexcept {
  if (state != OutputState::open) return;
  size_t at = written.load(std::memory_order_relaxed);
  const size_t end = completedEnd.load(std::memory_order_relaxed);
  while (at < end) {
    const ssize_t w = ::write(STDOUT_FILENO, buffer + at, end - at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    at += static_cast<size_t>(w);
  }
  written.store(at, std::memory_order_relaxed);
}

void writeError(std::string_view bytes) {
  flushOut();
  while (!bytes.empty()) {
    const ssize_t w = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(w));
  }
}

}  // namespace app
