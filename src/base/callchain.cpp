/*
 * Turns the calling thread's linked records of active calls into text, and ends the process when
 * that chain gets too deep. The stop formats the chain into a fixed buffer, adds its message
 * behind it, runs the registered hook and writes the result to standard error. Formatting goes
 * through a writer bounded by the caller's buffer, so overlong text is cut.
 */
#include "callchain.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace base {
namespace {

using callchain_detail::innermost;

void (*beforeDepthStop)() noexcept = nullptr;

// Up to 128 calls are listed whole. Longer chains print the 31 outermost and 96 innermost calls
// around one omission line, 128 lines again.
constexpr int32_t kListingLimit = 128;
constexpr int32_t kListingHead = 31;
constexpr int32_t kListingTail = 96;
constexpr int32_t kTraceNameColumn = 25;

// Appends without allocating; silently truncates at the capacity.
struct FixedWriter {
  char* out;
  size_t capacity;
  size_t used = 0;

  void put(const char* text, size_t n) noexcept {
    // used never exceeds capacity, so the subtraction can't wrap.
    if (n > capacity - used) n = capacity - used;
    std::memcpy(out + used, text, n);
    used += n;
  }
  void put(const char* text) noexcept { put(text, std::strlen(text)); }
  void putChar(char c) noexcept { put(&c, 1); }
  void putDecimal(int64_t value) noexcept {
    char digits[24];
    size_t n = 0;
    // Negated as unsigned, since the lowest int64_t has no positive counterpart.
    uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    if (value < 0) putChar('-');
    while (n > 0) putChar(digits[--n]);
  }
};

void writeLine(FixedWriter& w, const ActiveCall* call) noexcept {
  w.used += formatTraceLine(w.out + w.used, w.capacity - w.used, call->fileName, call->line,
                            call->procName);
}

}  // namespace

void callchain_detail::stopAtDepthLimit() noexcept {
  // Static, so that it takes no stack where the recursion is already deep.
  static char report[64 * 1024];
  size_t n = formatActiveChain(report, sizeof report);
  FixedWriter w{report, sizeof report, n};
  w.put("Error: call depth limit reached in a debug build (");
  w.putDecimal(callchain_detail::depthLimit);
  w.put(" function calls). You can raise it with the CMake option SCRAPER_CALL_DEPTH_LIMIT, "
        "but really try to avoid deep recursion instead.\n");
  // The hook runs before the fflush, so what it leaves in stdout's buffer still goes out; _Exit
  // need not flush it.
  if (beforeDepthStop != nullptr) beforeDepthStop();
  std::fflush(stdout);
  ssize_t ignored = ::write(STDERR_FILENO, report, w.used);
  (void)ignored;
  std::_Exit(1);
}

void setBeforeDepthStop(void (*hook)() noexcept) noexcept { beforeDepthStop = hook; }

int32_t activeCallCount() noexcept { return innermost ? innermost->depth + 1 : 0; }

size_t formatTraceLine(char* out, size_t capacity, const char* fileName, int32_t line,
                       const char* procName) noexcept {
  FixedWriter w{out, capacity};
  w.put(fileName);
  if (line > 0) {
    w.putChar('(');
    w.putDecimal(line);
    w.putChar(')');
  }
  // Counted apart from w.used, which stands still once the buffer is full and would then never end
  // the loop. A 9-character lead gets 16 spaces, one of 25 or more gets one.
  size_t lead = w.used;
  do {
    w.putChar(' ');
  } while (++lead < static_cast<size_t>(kTraceNameColumn));
  w.put(procName);
  w.putChar('\n');
  return w.used;
}

size_t formatActiveChain(char* out, size_t capacity) noexcept {
  FixedWriter w{out, capacity};
  w.put("Traceback (most recent call last)\n");
  const int32_t count = activeCallCount();
  // Walk from the innermost call; print a call when its index (outermost = 0)
  // falls in the listed head or tail. The chain is singly linked, so collect
  // the printed calls first, innermost last.
  const ActiveCall* listed[kListingLimit];
  int32_t listedCount = 0;
  const bool elide = count > kListingLimit;
  int32_t index = count - 1;
  const ActiveCall* tail[kListingTail];
  int32_t tailCount = 0;
  const ActiveCall* head[kListingHead];
  int32_t headCount = 0;
  for (const ActiveCall* c = innermost; c != nullptr; c = c->caller, --index) {
    if (!elide) {
      listed[listedCount++] = c;
    } else if (index >= count - kListingTail) {
      tail[tailCount++] = c;
    } else if (index < kListingHead) {
      head[headCount++] = c;
    }
  }
  if (!elide) {
    while (listedCount > 0) writeLine(w, listed[--listedCount]);
  } else {
    while (headCount > 0) writeLine(w, head[--headCount]);
    w.putChar('(');
    // With 2001 calls, indexes 0 to 30 and 1905 to 2000 are listed, which leaves 1874 omitted.
    w.putDecimal(count - kListingHead - kListingTail);
    w.put(" calls omitted) ...\n");
    while (tailCount > 0) writeLine(w, tail[--tailCount]);
  }
  return w.used;
}

}  // namespace base
