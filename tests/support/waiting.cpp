/*
 * Measures waits on the monotonic clock, so setting the system time does not change their length.
 */
#include "waiting.h"

#include <poll.h>
#include <time.h>

#include <cerrno>

namespace testsupport {

int64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool waitReadable(int fd, int timeoutMs) {
  const int64_t deadline = nowMs() + timeoutMs;
  while (true) {
    // Recomputed after each interruption, so signals do not extend the wait; once it is used up,
    // poll still checks without blocking.
    const int64_t left = deadline - nowMs();
    pollfd entry{fd, POLLIN, 0};
    const int r = poll(&entry, 1, static_cast<int>(left > 0 ? left : 0));
    if (r < 0 && errno == EINTR) continue;
    return r == 1;
  }
}

}  // namespace testsupport
