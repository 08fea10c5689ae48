/*
 * Builds the text of a failed check from its location, condition and detail, and throws it as
 * AssertionDefect.
 */
#include "check.h"

#include <cstring>
#include <string>

#include "failure.h"

namespace base {

void failCheck(const char* condition, std::string_view detail, std::source_location at) {
  const char* file = at.file_name();
  // A path without a slash is kept whole.
  if (const char* slash = std::strrchr(file, '/')) file = slash + 1;
  std::string message = file;
  message += '(' + std::to_string(at.line()) + ", " + std::to_string(at.column()) + ") `";
  message += condition;
  message += "` ";
  message += detail;
  throw AssertionDefect(std::move(message), at);
}

}  // namespace base
