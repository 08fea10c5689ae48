// The chain of active calls: one record per running procedure that opted in,
// linked from the innermost call outwards. Records live on the stack of the
// procedure they describe, so entering and leaving a recorded procedure costs
// a few stores and never allocates; the levels of a walk that keeps a stack
// of its own live in a stack of records beside it (LevelRecords).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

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

// The limit of a mode whose walks follow nesting of any depth.
inline constexpr int32_t kNoCallDepthLimit = std::numeric_limits<int32_t>::max();

// Raises (or lowers) the limit for the rest of the process. Call before any
// recorded call is active.
inline void setCallDepthLimit(int32_t limit) noexcept { callchain_detail::depthLimit = limit; }
inline int32_t callDepthLimit() noexcept { return callchain_detail::depthLimit; }

// The calls that a walk following nesting with a stack of its own stands
// for. While a limit is in force, such a walk records per level the calls a
// recursive walk would have active, so that deep input meets the limit at
// the same depth and traces show the levels; without a limit nothing is
// recorded. Levels are entered and left innermost first, between the
// walk's other calls.
class LevelRecords {
 public:
  // No more records than the limit can be active: the one that would pass
  // it is written, then stops the process. So the room is made at once and
  // records never move.
  LevelRecords()
      : on_(callDepthLimit() != kNoCallDepthLimit),
        room_(on_ ? std::make_unique_for_overwrite<Room[]>(static_cast<size_t>(callDepthLimit()) + 1)
                  : nullptr) {}
  LevelRecords(const LevelRecords&) = delete;
  LevelRecords& operator=(const LevelRecords&) = delete;
  ~LevelRecords() {
    while (entered_ > 0) leave();
  }

  void enter(const char* proc, const char* file, int32_t line) {
    if (!on_) return;
    new (&room_[entered_]) ActiveCall(proc, file, line);
    ++entered_;
  }
  void leave() noexcept {
    if (!on_) return;
    --entered_;
    std::launder(reinterpret_cast<ActiveCall*>(&room_[entered_]))->~ActiveCall();
  }

 private:
  struct Room {
    alignas(ActiveCall) unsigned char bytes[sizeof(ActiveCall)];
  };
  bool on_;
  std::unique_ptr<Room[]> room_;
  size_t entered_ = 0;
};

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
