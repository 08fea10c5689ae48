#include "base/filemapguard.h"

#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>

namespace base {
namespace {

constexpr uintptr_t kPage = 4096;

// The guarded mappings. Read by the handler, which may run between any two
// instructions of the code that changes them: a slot is filled before its
// start is published, and its start is cleared before it is reused.
struct Guarded {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
};
constexpr int kSlots = 16;
Guarded guarded[kSlots];

std::atomic<uint64_t> shrunk{0};
struct sigaction previousAction;
bool installed = false;

void onBusError(int signal, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  // Only a fault has an address; a SIGBUS sent by a program has none.
  const bool fault = info->si_code > 0;
  for (const Guarded& g : guarded) {
    if (!fault) break;
    const uintptr_t begin = g.begin.load(std::memory_order_acquire);
    const uintptr_t end = g.end.load(std::memory_order_relaxed);
    if (begin == 0 || at < begin || at >= end) continue;
    // Zeros from the faulting page to the end of the mapping; the access
    // then runs again and reads them.
    const uintptr_t from = at & ~(kPage - 1);
    void* zeros = ::mmap(reinterpret_cast<void*>(from), end - from, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED) break;
    shrunk.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Not one of ours: what would have happened without the guard.
  if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
    previousAction.sa_sigaction(signal, info, context);
    return;
  }
  if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
    previousAction.sa_handler(signal);
    return;
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);  // delivered once the handler returns
}

bool install() noexcept {
  if (installed) return true;
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGBUS, &action, &previousAction) != 0) return false;
  installed = true;
  return true;
}

}  // namespace

bool guardMapping(const char* begin, size_t length) noexcept {
  if (!install()) return false;
  const auto first = reinterpret_cast<uintptr_t>(begin);
  for (Guarded& g : guarded) {
    if (g.begin.load(std::memory_order_relaxed) != 0) continue;
    g.end.store((first + length + kPage - 1) & ~(kPage - 1), std::memory_order_relaxed);
    g.begin.store(first, std::memory_order_release);
    return true;
  }
  return false;
}

void unguardMapping(const char* begin) noexcept {
  const auto first = reinterpret_cast<uintptr_t>(begin);
  for (Guarded& g : guarded) {
    if (g.begin.load(std::memory_order_relaxed) == first) g.begin.store(0, std::memory_order_release);
  }
}

uint64_t shrunkMappings() noexcept { return shrunk.load(std::memory_order_relaxed); }

}  // namespace base
