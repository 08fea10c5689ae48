// The lines the command-line mode reports failures with.
#pragma once

#include <string>
#include <string_view>

namespace app {

// `text` on one line: each line feed and carriage return becomes a space,
// and the spaces at the end are dropped.
std::string oneLine(std::string_view text);

// "scraper: SOURCE: MESSAGE [Type]" and a line feed, the message on one
// line; without a source, "scraper: MESSAGE [Type]".
std::string failureLine(std::string_view source, std::string_view message, std::string_view typeName);

}  // namespace app
