#include "base/keyedhash.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>

namespace base {
namespace {

SipKey drawKey() noexcept {
  SipKey key{};
  auto* out = reinterpret_cast<unsigned char*>(&key);
  size_t got = 0;
  while (got < sizeof key) {
    const ssize_t n = getrandom(out + got, sizeof key - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (got < sizeof key) {
    // No random source (a very old kernel or a sandbox without the call):
    // the clock and an address still differ from run to run.
    key.k0 ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    key.k1 ^= reinterpret_cast<uintptr_t>(&key) * 0x9e3779b97f4a7c15ULL;
  }
  return key;
}

}  // namespace

const SipKey& processHashKey() noexcept {
  static const SipKey key = drawKey();
  return key;
}

}  // namespace base
