// Failed internal checks: a broken rule of use inside the program, reported
// as AssertionDefect "file(line, column) `condition` detail", where the
// location is that of the check.
#pragma once

#include <source_location>
#include <string_view>

namespace base {

[[noreturn]] void failCheck(const char* condition, std::string_view detail,
                            std::source_location at = std::source_location::current());

}  // namespace base
