/*
 * Builds failure reports as strings for the caller to write, flattening the message before the
 * type is appended.
 */
#include "app/messages.h"

namespace app {

std::string oneLine(std::string_view text) {
  std::string line(text);
  // Replacing comes before trimming, so line ends at the end vanish too: "a\r\n" becomes "a" and
  // two spaces, then "a".
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string failureLine(std::string_view source, std::string_view message, std::string_view typeName) {
  std::string line = "scraper: ";
  if (!source.empty()) {
    line += source;
    line += ": ";
  }
  line += oneLine(message);
  line += " [";
  line += typeName;
  line += "]\n";
  return line;
}

}  // namespace app
