// Captures what a call writes to the process's standard output or error.
#pragma once

#include <functional>
#include <string>

namespace testsupport {

std::string captureStdout(const std::function<void()>& call);
// The same for standard error.
std::string captureStderr(const std::function<void()>& call);

}  // namespace testsupport
