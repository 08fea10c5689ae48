// The chain of active calls: one record per running procedure that opted in,
// linked from the innermost call outwards. Records live on the stack of the
// procedure they describe, so entering and leaving a recorded procedure costs
// a few stores and never allocates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base {

// At most this many recorded calls may be active at once. Deep recursion on
// hostile input (nested markup) stops here cleanly instead of overflowing the
// stack.
#ifndef SCRAPER_CALL_DEPTH_LIMIT
#define SCRAPER_CALL_DEPTH_LIMIT 2000
#endif
inline constexpr int32_t kCallDepthLimit = SCRAPER_CALL_DEPTH_LIMIT;

struct ActiveCall {
  const char* procName;
  const char* fileName;  // base name of the source file
  int32_t line;
  int32_t depth;         // 0 for the outermost recorded call
  ActiveCall* caller;

  ActiveCall(const char* proc, const char* file, int32_t atLine) noexcept;
  ~ActiveCall();
  ActiveCall(const ActiveCall&) = delete;
  ActiveCall& operator=(const ActiveCall&) = delete;
};

namespace callchain_detail {
// The innermost active call of this thread; read it through innermostCall.
inline constinit thread_local ActiveCall* innermost = nullptr;
// The limit in force; see setCallDepthLimit.
inline constinit int32_t depthLimit = kCallDepthLimit;
// Prints the chain and the depth-limit message, and ends the process.
[[noreturn, gnu::cold]] void stopAtDepthLimit() noexcept;
}  // namespace callchain_detail

// Entering and leaving are inline: every recorded call pays them.
inline ActiveCall::ActiveCall(const char* proc, const char* file, int32_t atLine) noexcept
    : procName(proc),
      fileName(file),
      line(atLine),
      depth(callchain_detail::innermost ? callchain_detail::innermost->depth + 1 : 0),
      caller(callchain_detail::innermost) {
  callchain_detail::innermost = this;
  if (depth >= callchain_detail::depthLimit) [[unlikely]] callchain_detail::stopAtDepthLimit();
}

inline ActiveCall::~ActiveCall() { callchain_detail::innermost = caller; }

// The innermost active call of this thread, or null when none is active.
inline ActiveCall* innermostCall() noexcept { return callchain_detail::innermost; }

// Raises (or lowers) the limit for the rest of the process, for a mode that
// runs on a stack sized for deeper recursion. Call before any recorded call
// is active.
inline void setCallDepthLimit(int32_t limit) noexcept { callchain_detail::depthLimit = limit; }
inline int32_t callDepthLimit() noexcept { return callchain_detail::depthLimit; }

// Run by the call-depth stop before it writes its message, so that output
// the program still holds goes out first (none by default).
void setBeforeDepthStop(void (*hook)() noexcept) noexcept;

// Number of active calls of this thread.
int32_t activeCallCount() noexcept;

// Writes the chain, outermost first, as the traceback listing that fatal
// signals and the call-depth stop print: the header line, then one line per
// call, eliding the middle of chains longer than 128 calls. Writes into `out`
// (no allocation, safe inside a signal handler) and returns the length used.
size_t formatActiveChain(char* out, size_t capacity) noexcept;

// Formats one trace line ("file(line)" padded to 25 columns, then the
// procedure name and a line feed) into `out`; returns the length used.
size_t formatTraceLine(char* out, size_t capacity, const char* fileName, int32_t line,
                       const char* procName) noexcept;

}  // namespace base

// Records the enclosing procedure in the chain of active calls for as long as
// it runs. Put it first in the body of every procedure that should appear in
// traces or count toward the depth limit.
#define RECORD_CALL() ::base::ActiveCall activeCall_(__func__, __FILE_NAME__, __LINE__)
