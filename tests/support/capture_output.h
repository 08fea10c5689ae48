// Captures what a call writes to the process's standard output.
#pragma once

#include <functional>
#include <string>

namespace testsupport {

std::string captureStdout(const std::function<void()>& call);

}  // namespace testsupport
