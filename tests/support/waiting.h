// Bounded waits shared by the test helpers: a monotonic clock in
// milliseconds and a poll for readability that retries when interrupted.
#pragma once

#include <cstdint>

namespace testsupport {

int64_t nowMs();

// Whether `fd` becomes readable (or reaches end of input) within `timeoutMs`.
bool waitReadable(int fd, int timeoutMs);

}  // namespace testsupport
