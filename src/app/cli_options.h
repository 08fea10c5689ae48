// The options of the command-line mode and their parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <span>
#include <vector>

#include "app/crawl.h"
#include "app/emit.h"
#include "app/page_reader.h"
#include "app/fields.h"
#include "http/fetcher.h"

namespace app {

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
  PageReader reader = PageReader::html5;

  // Records.
  std::vector<FieldRule> fields;    // --fields' then -F's, in order; none: matches are printed
  std::string join{kDefaultJoin};   // between an array's values in a CSV or TSV cell
  bool table = false;               // each matched table printed as rows
  int64_t limit = 0;                // the most matches taken from a source; 0: all
  bool requireMatch = false;        // a source without a match fails
  bool inWorker = false;            // a worker process's run: every block is preceded by an empty line

  CrawlLine crawl;  // following links, robots.txt, sitemaps, shards
  // Runs that survive a kill.
  std::string statePath;     // --state: the run's record, to resume from; "" for none
  std::string outputPath;    // -o: results appended to this file; "" for standard output
  bool retryFailed = false;  // failed sources of the state are taken again
  std::string failuresPath;  // --failures: the failed sources written there, one per line

  std::string cacheDirectory;  // --cache: responses kept there and revalidated
  bool offline = false;        // pages from the cache only

  // Cookies.
  std::string cookieFile;     // -b: cookies read from this cookie file
  std::string cookieJarPath;  // -c: the run's cookies written there at the end
};

// The end of a run that did not get as far as the sources: the text to
// print (help or version on standard output, or one line on standard error
// naming the problem) and the exit status (0 or 2).
struct EarlyExit {
  std::string text;
  bool toStandardError = false;
  int status = 0;
};

// What an option's value is read as.
enum class ValueKind : unsigned char {
  flag,     // no value
  text,     // the last one given
  texts,    // every one given, in order (the option may be repeated)
  count,    // a whole number within the row's bounds
  seconds,  // a number of seconds, 0 or more (fractions allowed)
};

// An option's value as read, handed to its row's `store`.
struct OptionValue {
  bool given = false;  // on the command line, rather than the row's default
  std::string text;
  std::vector<std::string> texts;
  double number = 0;  // count and seconds
};

struct ParsedOptions;  // the command line being filled in

// One option: everything about it is declared here, once. The help lists
// the options by group, in the table's order.
struct OptionRow {
  const char* names;      // as CLI11 takes them: "-s,--select"
  const char* group;      // the heading it is listed under
  const char* valueName;  // "SECONDS"; "" for a flag
  const char* help;
  const char* byDefault;  // the value taken when it is not given ("" for none), shown in the help
  ValueKind kind;
  void (*store)(ParsedOptions& parsed, const OptionValue& value);
  double least = 0;    // bounds of a count
  double most = 1e18;
};

// Every option but the sources, in the order of the help.
std::span<const OptionRow> optionTable();

// Reads the arguments (argv[0] is the program name). Checks only the
// options themselves; the selector is compiled by the caller.
std::variant<CommandLine, EarlyExit> parseCommandLine(int argc, const char* const* argv);

}  // namespace app
