// The options of the command-line mode and their parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "http/fetcher.h"

namespace app {

enum class OutputFormat : unsigned char {
  html,       // each match rendered as markup
  text,       // each match's text content on one line
  attribute,  // the value of one attribute, for the matches that have it
  json,       // one JSON object per match
};

struct CommandLine {
  std::vector<std::string> sources;     // as given; "-" is standard input
  std::vector<std::string> inputLists;  // files naming more sources, one per line
  std::string selector = "div a";
  OutputFormat format = OutputFormat::html;
  std::string attributeName;  // for OutputFormat::attribute
  bool links = false;         // attribute href, resolved to absolute URLs
  std::string base;           // the base URL for files and standard input
  bool failFast = false;
  bool quiet = false;  // no progress line
  int jobs = 1;        // sources processed at once, each in a worker process

  http::FetchOptions fetch;  // the requests, their limits, retries and spacing
  std::string charset;       // "" to detect each page's own
};

// The end of a run that did not get as far as the sources: the text to
// print (help or version on standard output, or one line on standard error
// naming the problem) and the exit status (0 or 2).
struct EarlyExit {
  std::string text;
  bool toStandardError = false;
  int status = 0;
};

// Reads the arguments (argv[0] is the program name). Checks only the
// options themselves; the selector is compiled by the caller.
std::variant<CommandLine, EarlyExit> parseCommandLine(int argc, const char* const* argv);

}  // namespace app
