// The options of the command-line mode and their parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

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

  // The requests.
  std::vector<std::pair<std::string, std::string>> headers;  // -H, in the order given
  std::string userAgent;  // "" for the client's own
  std::string referer;
  int64_t maxRedirects = 5;
  bool allowDowngrade = false;  // follow redirects from https to plain http
  std::string caBundle;         // trusted CA certificates instead of the system's
  std::string caDirectory;
  std::string proxy;                   // "" for the environment's choice
  std::optional<std::string> noProxy;  // hosts reached directly; nothing: the environment's list

  // Time limits in seconds; 0 for none.
  double connectTimeout = 30;  // lookup, connect and TLS handshake
  double readTimeout = 60;     // the longest wait for any one read
  double maxTime = 0;          // the whole source, redirects included

  // Bodies.
  bool compressed = true;            // ask for compressed bodies and decode them
  int64_t maxSize = int64_t{1} << 30;  // the most bytes of a body, received or decoded
  std::string charset;               // "" to detect each page's own

  // Politeness.
  int retries = 0;          // more tries after a failure worth retrying
  double retryDelay = 1;    // seconds before the first retry, doubled for each next
  double delay = 0;         // the least seconds between two requests to one host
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
