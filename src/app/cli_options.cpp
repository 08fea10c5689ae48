/*
 * Turns the program's arguments into a filled-in command line, or into the text and exit status of
 * a run that ends early. One table declares each option with its help, its default and a small
 * function that stores its value; CLI11 is set up from that table and collects raw text. A second
 * pass over the same rows substitutes defaults, checks numbers and stores each value in a scratch
 * structure shared by the later steps. Rules that span several options run after that, because
 * they need to know what was given and what was left at its default. The first problem found ends
 * parsing with a one-problem message and status 2.
 */
#include "app/cli_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/messages.h"
#include "base/ascii.h"
#include "base/failure.h"
#include "html5/encoding.h"
#include "http/proxy.h"

#ifndef SCRAPER_VERSION
// Fallback for a build that defines no version: --version then prints "scraper unknown".
#define SCRAPER_VERSION "unknown"
#endif

namespace app {

// The line being filled in, and what the options only choose between.
struct ParsedOptions {
  // Starts with the defaults written in CommandLine; the rows' stores overwrite them, and the
  // combined checks adjust the result before it is moved out to the caller.
  CommandLine line;
  std::string scope;   // --scope as given
  std::string robots;  // --robots as given
  std::string shard;   // --shard as given
  // Needed because the default depth is stored too: without it, --depth 1 could not be told from
  // no --depth, and combine refuses the option when there is no --follow.
  bool depthGiven = false;
  // Empty means that no format was asked for. The conflict checks with --attr and --links, and the
  // switch of records to JSON, depend on that, so the row's default must not be stored here.
  std::string format;                    // -f as given
  std::optional<std::string> attribute;  // -a, when given
  // Separates -a '' from no -a at all: the first is a usage error, the second leaves the format
  // alone.
  bool attributeGiven = false;           // -a, even with an empty name
  // The selector's own text can't show this, since "div a" may be typed as well as defaulted.
  // --links and the rows of a fields file replace the selector only while this is false.
  bool selectorGiven = false;
  std::vector<std::string> headers;  // -H as given, checked once all are read
  // Kept as text until the fields file has been read, so that its fields come first, and so that
  // an error can quote the argument as it was typed.
  std::vector<std::string> fieldTexts;  // -F as given
  std::string fieldsFile;               // --fields
  std::string reader;                   // --reader as given
};

namespace {

constexpr const char* kDescription =
    "Fetches web pages (http, https), local files or standard input, reads them as HTML and\n"
    "prints the elements that match a CSS selector, in document order.\n"
    "Without any argument the scraper asks for one URL and prints every `a` inside a `div`.";

// The text opens with a line break, and the formats list before it ends with one, which leaves an
// empty line between the two in the help. Being a raw string, it prints its quotes and other
// characters exactly as they stand here.
constexpr const char* kAfterFormats = R"(
Exit status: 0 when every source succeeded, 1 when any failed, 2 for a usage error
(a bad option or selector; nothing is fetched then).

Examples:
  scraper --links https://example.com/
      every link of the page, as an absolute URL
  scraper -s 'h2.title' -f text page.html
      the titles of a saved page, as text
  curl -s https://example.com/ | scraper -s 'table tr:nth-child(odd) > td:first-child' -f text
      a filter over standard input
  scraper -s 'a[href$=".pdf"]' -f json https://example.com/ | jq -r .attrs.href
      JSON Lines into jq
  scraper -s .product -F name=h2 -F price=.price -F 'link=a::url(href)' -f csv shop.html
      one CSV line per product: its name, price and link
  scraper -s table --table -f tsv page.html
      every table of a page, its spans expanded
  scraper -i urls.txt -s 'meta[name=description]' -a content
      a batch over a file of URLs, one per line
  xargs -P 8 -n 50 scraper -f json < urls.txt > results.jsonl
      the same batch over eight processes)";

// Group headings of the help. CLI11 lists options with equal group text together, so rows should
// share these constants rather than repeat the words.
constexpr const char* kSelecting = "Selecting and printing";
constexpr const char* kSources = "Sources";
constexpr const char* kRequests = "Requests";
constexpr const char* kLimits = "Limits";
constexpr const char* kPoliteness = "Retries and politeness";
constexpr const char* kCrawling = "Crawling";
constexpr const char* kSurviving = "Runs that survive";

// A time limit of the command line (seconds, 0 for none) as the fetcher
// takes it: whole milliseconds, at least one.
http::TimeLimit timeLimit(double seconds) {
  // Zero has to be caught before the conversion below, whose lower bound would turn "no limit"
  // into a limit of one millisecond.
  if (seconds <= 0) return http::kNoTimeLimit;
  // Adding 0.5 rounds to the nearest millisecond: 1.5 gives 1500. A limit of 0.0004 gives 0.9, cut
  // to 0, and max raises it to 1 so that a tiny limit does not become zero. The largest accepted
  // value, 1e9 seconds, is 1e12 milliseconds and fits easily.
  return http::TimeLimit(std::max<int64_t>(1, static_cast<int64_t>(seconds * 1000 + 0.5)));
}

// The options. A row's store puts the value where it belongs; checks that
// involve several options come after the table is read.
const OptionRow kOptions[] = {
    {"-s,--select", kSelecting, "SELECTOR", "CSS selector of the elements to print", "div a", ValueKind::text,
     [](ParsedOptions& p, const OptionValue& v) {
       // Stored even when the option is absent, in which case the text is the row's default.
       p.line.selector = v.text;
       p.selectorGiven = v.given;
     }},
    {"-f,--format", kSelecting, "FORMAT", "Output format: see Formats below", "html", ValueKind::text,
     [](ParsedOptions& p, const OptionValue& v) {
       // The default "html" in this row serves the help; CommandLine already starts with that
       // format. Storing it here would make every run look as if -f had been given.
       if (v.given) p.format = v.text;
     }},
    {"-a,--attr", kSelecting, "NAME", "Print attribute NAME of each match (-f attr:NAME)", "",
     ValueKind::text,
     [](ParsedOptions& p, const OptionValue& v) {
       if (v.given) p.attribute = v.text;
       p.attributeGiven = v.given;
     }},
    {"--links", kSelecting, "", "Print links as absolute URLs (-s narrows the elements)", "", ValueKind::flag,
     [](ParsedOptions& p, const OptionValue&) { p.line.links = true; }},
    {"--base", kSelecting, "URL", "Base URL for the links of files and stdin", "", ValueKind::text,
     [](ParsedOptions& p, const OptionValue& v) { p.line.base = v.text; }},
    {"-F,--field", kSelecting, "NAME=SEL",
     "Print each match as a record: field NAME from the first match of SEL inside it, every match "
     "for NAME[]; SEL may end in ::text ::attr(A) ::url(A) ::html ::inner (repeatable)",
     "", ValueKind::texts, [](ParsedOptions& p, const OptionValue& v) { p.fieldTexts = v.texts; }},
    {"--fields", kSelecting, "FILE", "Read the rows and fields from FILE: {\"rows\": SEL, \"fields\": {NAME: SEL, ...}}",
     "", ValueKind::text, [](ParsedOptions& p, const OptionValue& v) { p.fieldsFile = v.text; }},
    {"--join", kSelecting, "TEXT", "Join the values of an array field with TEXT in CSV and TSV", "; ",
     ValueKind::text, [](ParsedOptions& p, const OptionValue& v) { p.line.join = v.text; }},
    {"--table", kSelecting, "", "Print each matched table as rows, its spans expanded", "", ValueKind::flag,
     [](ParsedOptions& p, const OptionValue&) { p.line.table = true; }},

    {"-i,--input", kSources, "FILE", "Read more sources from FILE, one per line (- for stdin)", "",
     ValueKind::texts, [](ParsedOptions& p, const OptionValue& v) { p.line.inputLists = v.texts; }},
    {"--fail-fast", kSources, "", "Stop at the first source that fails", "", ValueKind::flag,
     [](ParsedOptions& p, const OptionValue&) { p.line.failFast = true; }},
    {"-j,--jobs", kSources, "N", "Process N sources at once; output stays in order", "1", ValueKind::count,
     [](ParsedOptions& p, const OptionValue& v) { p.line.jobs = static_cast<int>(v.number); }, 1, 1024},
    {"-q,--quiet", kSources, "", "No progress line on a terminal's standard error", "", ValueKind::flag,
     [](ParsedOptions& p, const OptionValue&) { p.line.quiet = true; }},
    {"--limit", kSources, "N", "Take at most N matches (rows) of each source; 0: all", "0", ValueKind::count,
     [](ParsedOptions& p, const OptionValue& v) { p.line.limit = static_cast<int64_t>(v.number); }},
    {"--require-match", kSources, "", "Fail a source where nothing matches", "", ValueKind::flag,
     [](ParsedOptions& p, const OptionValue&) { p.line.requireMatch = true; }},

    {"-H,--header", kRequests, "HEADER", "Send the header 'Name: value' (repeatable)", "", ValueKind::texts,
     [](ParsedOptions& p, const OptionValue& v) { p.headers = v.texts; }},
    {"-A,--user-agent", kRequests, "TEXT", "Send TEXT as the User-Agent", "", ValueKind::text,
     [](ParsedOptions& p, const OptionValue& v) { p.line.fetch.userAgent = v.text; }},
    {"-e,--referer", kRequests, "URL", "Send URL as the Referer", "", ValueKind::text,
     [](ParsedOptions& p, const OptionValue& v) { p.line.fetch.referer = v.text; }},
    {"--max-redirs", kRequests, "N", "Follow at most N redirects", "5", ValueKind::count,
     [](ParsedOptions& p, const OptionValue& v) {
       // Counts arrive as double. The row's upper bound of 1e18 lies within int64_t, so the cast
       // can't overflow, though counts above 2^53 may already have been rounded.
       p.line.fetch.maxRedirects = static_cast<int64_t>(v.number);
     }},
    {"--allow-downgrade", kRequests, "", "Follow redirects from https to plain http", "", ValueKind::flag,
     [](ParsedOptions& p, const OptionValue&) { p.line.fetch.downgrades = http::Downgrades::follow; }},
    {"--cacert", kRequests, "FILE", "Trust the CA certificates in FILE, not the system's", "",
     ValueKind::text, [](ParsedOptions& p, const OptionValue& v) { p.line.fetch.caBundle = v.text; }},
    {"--capath", kRequests, "DIR", "Trust the CA certificates in DIR, not the system's", "", ValueKind::text,
     [](ParsedOptions& p, const OptionValue& v) { p.line.fetch.caDirectory = v.text; }},
    {"-x,--proxy", kRequests, "URL", "Use the http proxy at URL (default: $http_proxy, $https_proxy)", "",
     ValueKind::text, [](ParsedOptions& p, const OptionValue& v) { p.line.fetch.proxy = v.text; }},
    {"--noproxy", kRequests, "LIST",
     "Hosts reached without proxy, comma-separated; * for all (default: $no_proxy)", "", ValueKind::text,
     [](ParsedOptions& p, const OptionValue& v) {
       // An absent option leaves the field as FetchOptions initialised it, while --noproxy '' does
       // store an empty list. Dropping the condition would erase that difference.
       if (v.given) p.line.fetch.noProxy = v.text;
     }},

    {"--connect-timeout", kLimits, "SECONDS", "Seconds to connect, TLS included; 0: none", "30",
     ValueKind::seconds,
     [](ParsedOptions& p, const OptionValue& v) { p.line.fetch.connectTimeout = timeLimit(v.number); }},
    {"--timeout", kLimits, "SECONDS", "Seconds a read may wait for data; 0: none", "60", ValueKind::seconds,
     [](ParsedOptions& p, const OptionValue& v) { p.line.fetch.readTimeout = timeLimit(v.number); }},
    {"-m,--max-time", kLimits, "SECONDS", "Seconds for a whole source, redirects included; 0: none", "0",
     ValueKind::seconds,
     [](ParsedOptions& p, const OptionValue& v) { p.line.fetch.maxTime = timeLimit(v.number); }},
    {"--max-size", kLimits, "BYTES", "Most bytes of a body, received or decoded", "1073741824",
     ValueKind::count,
     [](ParsedOptions& p, const OptionValue& v) { p.line.fetch.maxSize = static_cast<int64_t>(v.number); }},
    {"--no-compressed", kLimits, "", "Ask for bodies without content coding", "", ValueKind::flag,
     [](ParsedOptions& p, const OptionValue&) { p.line.fetch.compressed = false; }},
    {"--charset", kLimits, "NAME",
     "Read pages in character set NAME unless they start with a byte order mark", "", ValueKind::text,
     [](ParsedOptions& p, const OptionValue& v) { p.line.charset = v.text; }},
    {"--reader", kLimits, "NAME",
     "Read pages as browsers do (html5), or with the interactive mode's reader (lenient)", "html5",
     ValueKind::text, [](ParsedOptions& p, const OptionValue& v) { p.reader = v.text; }},

    {"--retry", kPoliteness, "N", "Retry N times on connection failures, timeouts, 429 and 5xx", "0",
     ValueKind::count,
     [](ParsedOptions& p, const OptionValue& v) { p.line.fetch.retries = static_cast<int>(v.number); }, 0,
     1000000},
    {"--retry-delay", kPoliteness, "SECONDS", "Seconds before the first retry, doubled each time", "1",
     ValueKind::seconds,
     [](ParsedOptions& p, const OptionValue& v) { p.line.fetch.retryDelay = http::Seconds(v.number); }},
    {"--delay", kPoliteness, "SECONDS", "Least seconds between two requests to one host", "0",
     ValueKind::seconds,
     [](ParsedOptions& p, const OptionValue& v) { p.line.fetch.hostSpacing = http::Seconds(v.number); }},

    {"--follow", kCrawling, "SELECTOR", "After each page, take the href of its elements matching SELECTOR as sources",
     "", ValueKind::text, [](ParsedOptions& p, const OptionValue& v) { p.line.crawl.follow = v.text; }},
    {"--depth", kCrawling, "N", "Follow links at most N deep from the sources (with --follow)", "1",
     ValueKind::count,
     [](ParsedOptions& p, const OptionValue& v) {
       // Runs for the default as well, so a crawl without --depth gets depth 1 from the table;
       // depthGiven records which case it was.
       p.line.crawl.depth = static_cast<int64_t>(v.number);
       p.depthGiven = v.given;
     },
     0, 1000000},
    {"--scope", kCrawling, "SCOPE", "Where followed links may lead: host, domain, prefix or any", "host",
     ValueKind::text, [](ParsedOptions& p, const OptionValue& v) { p.scope = v.text; }},
    {"--max-pages", kCrawling, "N", "Take at most N pages in all; 0: no bound", "0", ValueKind::count,
     [](ParsedOptions& p, const OptionValue& v) { p.line.crawl.maxPages = static_cast<int64_t>(v.number); }},
    {"--robots", kCrawling, "obey|ignore",
     "Obey robots.txt for every page, or never read it (default: followed pages obey it)", "", ValueKind::text,
     [](ParsedOptions& p, const OptionValue& v) { p.robots = v.text; }},
    {"--sitemap", kCrawling, "URL", "Take the pages the sitemap at URL lists as sources (repeatable)", "",
     ValueKind::texts, [](ParsedOptions& p, const OptionValue& v) { p.line.crawl.sitemaps = v.texts; }},
    {"--shard", kCrawling, "K/N", "Take only the URLs whose host hashes to K of N", "", ValueKind::text,
     [](ParsedOptions& p, const OptionValue& v) { p.shard = v.text; }},
    {"--per-host", kCrawling, "N", "At most N requests to one host at a time", "2", ValueKind::count,
     [](ParsedOptions& p, const OptionValue& v) { p.line.crawl.perHost = static_cast<int>(v.number); }, 1,
     1000},
    {"--state", kSurviving, "FILE", "Record the run in FILE and resume it from there", "", ValueKind::text,
     [](ParsedOptions& p, const OptionValue& v) { p.line.statePath = v.text; }},
    {"-o,--output", kSurviving, "FILE", "Append the results to FILE instead of standard output", "",
     ValueKind::text, [](ParsedOptions& p, const OptionValue& v) { p.line.outputPath = v.text; }},
    {"--retry-failed", kSurviving, "", "Take the sources that failed in the state again", "",
     ValueKind::flag, [](ParsedOptions& p, const OptionValue&) { p.line.retryFailed = true; }},
    {"--failures", kSurviving, "FILE", "Write the sources that failed to FILE, one per line", "",
     ValueKind::text, [](ParsedOptions& p, const OptionValue& v) { p.line.failuresPath = v.text; }},
    {"--cache", kSurviving, "DIR", "Keep the responses in DIR and revalidate them", "", ValueKind::text,
     [](ParsedOptions& p, const OptionValue& v) { p.line.cacheDirectory = v.text; }},
    {"--offline", kSurviving, "", "Answer from the cache only: a page not in it fails", "",
     ValueKind::flag, [](ParsedOptions& p, const OptionValue&) { p.line.offline = true; }},
    {"-b,--cookie", kSurviving, "FILE", "Send the cookies of the cookie file FILE", "", ValueKind::text,
     [](ParsedOptions& p, const OptionValue& v) { p.line.cookieFile = v.text; }},
    {"-c,--cookie-jar", kSurviving, "FILE", "Write the run's cookies to FILE at the end", "",
     ValueKind::text, [](ParsedOptions& p, const OptionValue& v) { p.line.cookieJarPath = v.text; }},
};

// The long name of a row ("--select").
std::string_view longName(const OptionRow& row) {
  const std::string_view names = row.names;
  // For "-s,--select" the last comma is at 2, so the result starts at 3. For a single name such as
  // "--links", rfind returns npos, and npos + 1 wraps to 0, which keeps the whole name. The view
  // points into the row's literal, so it stays valid.
  return names.substr(names.rfind(',') + 1);
}

// The "Formats:" part of the help, one line per format name.
std::string formatsHelp() {
  std::string text = "Formats:\n";
  for (const FormatName& format : kFormatNames) {
    std::string name = format.name;
    // Pads the name to 11 columns, but keeps at least one space before the help: a 4-letter name
    // grows to 11, a 12-letter one to 13.
    name.resize(std::max<size_t>(name.size() + 1, 11), ' ');
    std::string help = format.help;
    // Each line break in a format's help is replaced by a break and 13 spaces, which is the
    // 2-space indent plus the 11-column name. The step of 14 jumps over the inserted text; a
    // smaller step from the same position could find the same break again and never finish.
    for (size_t at = 0; (at = help.find('\n', at)) != std::string::npos; at += 14)
      help.replace(at, 1, "\n             ");
    text += "  " + name + help + "\n";
  }
  return text;
}

// The names of a table of named values, as "a, b or c".
template <typename Named, size_t count>
std::string nameList(const Named (&table)[count]) {
  std::string list;
  for (size_t i = 0; i < count; ++i) {
    // The separator goes before every name but the first, and the last one gets " or ": two names
    // give "a or b", three give "a, b or c", and a single name stands alone.
    if (i > 0) list += i + 1 == count ? " or " : ", ";
    list += table[i].name;
  }
  return list;
}

// "html, text, json or attr:NAME".
std::string formatList() { return nameList(kFormatNames); }

// Sets the reader from its name (any case); false when there is no such reader.
bool setReader(CommandLine& line, const std::string& name) {
  // Only the given name is lowered, so the names in the table must themselves be in lower case to
  // be found.
  const std::string lower = base::lowerAscii(name);
  for (const PageReaderName& reader : kPageReaderNames) {
    if (lower == reader.name) {
      line.reader = reader.reader;
      return true;
    }
  }
  return false;
}

// Sets the format from its name (any case); false when there is no such format.
bool setFormat(CommandLine& line, const std::string& name) {
  // Lowered for comparison only; the original spelling is still needed for the attribute name
  // below.
  const std::string lower = base::lowerAscii(name);
  for (const FormatName& format : kFormatNames) {
    const std::string_view known = format.name;
    // A colon in a table name marks a format with an argument, as in attr:NAME: what stands before
    // and including the colon is fixed, and the rest is a placeholder for the help.
    const size_t colon = known.find(':');
    if (colon == std::string_view::npos) {
      if (lower != known) continue;
    } else {
      const std::string_view prefix = known.substr(0, colon + 1);
      // The second test refuses a bare "attr:", which has the prefix but names no attribute.
      if (!lower.starts_with(prefix) || lower.size() == prefix.size()) continue;
      // Cut from the text as given, so the case of the attribute name is kept: "ATTR:viewBox"
      // matches the prefix and yields "viewBox".
      line.attributeName = name.substr(prefix.size());
    }
    line.format = format.format;
    return true;
  }
  return false;
}

// Builds the one kind of early exit that goes to standard error with status 2. The problem text is
// inserted unchanged and the pointer to --help is added here, so callers pass neither the program
// name nor a final line break.
EarlyExit usageError(const std::string& problem) {
  return {"scraper: " + problem + " (see scraper --help)\n", true, 2};
}

// A number as the whole text; nothing for an empty text or any other byte.
std::optional<double> wholeNumber(const std::string& text, ValueKind kind) {
  // std::from_chars doesn't depend on the locale and skips no leading spaces, and it accepts no
  // plus sign. Comparing its end position with the end of the text is what refuses leftovers, as
  // in "5x".
  const char* const end = text.data() + text.size();
  if (kind == ValueKind::count) {
    int64_t count = 0;
    const auto [at, error] = std::from_chars(text.data(), end, count);
    // A count too large for int64_t is reported through the error code, so it ends here as no
    // number. A negative count does parse, and is left to the row's bounds.
    if (text.empty() || error != std::errc() || at != end) return std::nullopt;
    return static_cast<double>(count);
  }
  double seconds = 0;
  // The fixed format takes "0.5" but not an exponent: in "1e3" parsing stops at the "e", and the
  // leftover makes the text invalid.
  const auto [at, error] = std::from_chars(text.data(), end, seconds, std::chars_format::fixed);
  if (text.empty() || error != std::errc() || at != end) return std::nullopt;
  return seconds;
}

// The value of a number option, or the usage problem.
std::variant<double, std::string> numberValue(const OptionRow& row, const std::string& text) {
  // Defaults from the table come through here too, so a row whose default lies outside its own
  // bounds would fail every run that doesn't give the option.
  const std::optional<double> number = wholeNumber(text, row.kind);
  const std::string name(longName(row));
  if (row.kind == ValueKind::seconds) {
    // Written as a negated range so that NaN, for which both comparisons are false, is refused;
    // from_chars can produce it from the text "nan". Infinity fails the upper bound. The row's
    // least and most are not consulted for seconds.
    if (!number || !(*number >= 0 && *number <= 1e9))
      return name + ": expected a number of seconds, 0 or more";
    return *number;
  }
  if (!number || *number < row.least || *number > row.most) {
    // std::to_string on a double would print decimals, "1024.000000", so the bounds are made
    // integers first.
    const auto whole = [](double n) { return std::to_string(static_cast<int64_t>(n)); };
    // A row that keeps the default upper bound is described as open-ended: --jobs 0 gives "--jobs:
    // expected 1 to 1024", while --limit -1 gives "--limit: expected 0 or more".
    return name + ": expected " + whole(row.least) +
           (row.most < 1e18 ? " to " + whole(row.most) : " or more");
  }
  return *number;
}

// A header as given with -H: a name of visible characters other than ":",
// then ":", then the value with the spaces around it dropped. Line breaks
// would start a header of their own, so they are refused.
std::optional<std::pair<std::string, std::string>> parseHeader(std::string_view header) {
  const size_t colon = header.find(':');
  // Refuses a header with no colon and one with an empty name. An empty value, as in "X-Test:", is
  // accepted.
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = header.substr(0, colon);
  for (char c : name) {
    // Refuses spaces, control characters, DEL and bytes outside ASCII. The last hold whether char
    // is signed or not: such a byte is either negative, and so below the space, or above 127. A
    // space before the colon, as in "Name : x", is refused by the same test.
    if (c <= ' ' || c >= 127) return std::nullopt;
  }
  std::string_view value = header.substr(colon + 1);
  // Checked on the whole value before trimming, which removes spaces and tabs only; a break at the
  // very end is refused like one in the middle.
  if (value.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  value = base::trimAscii(value, base::kSpaceAndTab);
  return std::pair{std::string(name), std::string(value)};
}

// What CLI11 fills in for each row.
struct RawValue {
  // Holds counts and seconds as well as text, so that numbers are converted by wholeNumber, with
  // its own strictness and messages, and not by CLI11.
  std::string text;
  std::vector<std::string> texts;
  bool flag = false;
};

// The fields of --fields and -F, checked, and the formats records take.
std::optional<EarlyExit> readFields(ParsedOptions& p) {
  // Must run after the format, --attr and --links have been settled, since the checks at its end
  // read the format they leave behind.
  CommandLine& line = p.line;
  // The number of fields that came from the file. Both sources end up in one list, and this is the
  // border used to tell which of them an error belongs to.
  size_t fromFile = 0;
  if (!p.fieldsFile.empty()) {
    std::ifstream in(p.fieldsFile, std::ios::binary);
    if (!in.is_open()) return usageError(p.fieldsFile + ": can't be opened: " + std::strerror(errno));
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Reaching the end of the file is not an error here; bad() reports a failed read, which would
    // otherwise pass a shortened text to the parser.
    if (in.bad()) return usageError(p.fieldsFile + ": can't be read");
    try {
      FieldsFile file = parseFieldsFile(text);
      // A selector on the command line wins over the file's rows.
      if (file.rows && !p.selectorGiven) line.selector = *file.rows;
      fromFile = file.fields.size();
      for (FieldRule& field : file.fields) line.fields.push_back(std::move(field));
    } catch (const base::ValueError& e) {
      return usageError(p.fieldsFile + ": " + oneLine(e.message()));
    }
  }
  for (const std::string& text : p.fieldTexts) {
    try {
      line.fields.push_back(parseFieldRule(text));
    } catch (const FieldError& e) {
      return usageError("bad field '" + oneLine(text) + "' at column " + std::to_string(e.column) + ": " + e.expected);
    }
  }
  try {
    // Names are checked once both sources are joined, so the check sees the complete list of a
    // record's fields.
    checkFieldNames(line.fields);
  } catch (const FieldNameError& e) {
    // The index counts through the joined list. With 2 fields from the file, index 1 is the file's
    // second field, while index 3 is the -F argument at 3 - 2 = 1.
    if (e.fieldIndex < fromFile) {
      return usageError(p.fieldsFile + ": field \"" + line.fields[e.fieldIndex].name + "\": " + e.expected);
    }
    return usageError("bad field '" + oneLine(p.fieldTexts[e.fieldIndex - fromFile]) + "' at column 1: " + e.expected);
  }
  // Without fields or --table, matches are printed as they are, and the limits on record formats
  // below don't apply.
  if (line.fields.empty() && !line.table) return std::nullopt;
  const char* what = line.table ? "--table" : "fields";
  if (line.table && !line.fields.empty()) return usageError("--table and fields can't be given together");
  // JSON replaces the html default only when nothing chose a format. With --attr or --links the
  // format is already the attribute one, so the next check refuses the combination.
  if (p.format.empty() && !p.attributeGiven && !line.links) line.format = OutputFormat::json;
  if (line.format != OutputFormat::json && line.format != OutputFormat::csv && line.format != OutputFormat::tsv) {
    return usageError(std::string(what) + " print records: the format is json, csv or tsv");
  }
  return std::nullopt;
}

// The checks that involve several options, and the format chosen.
std::optional<EarlyExit> combine(ParsedOptions& p) {
  // The order below matters in places: the chosen format is set before --links overrides it, and
  // both before readFields judges it. Nothing is fetched here, and the first problem found is
  // returned.
  CommandLine& line = p.line;
  if (line.offline && line.cacheDirectory.empty()) return usageError("--offline needs --cache");
  if (line.retryFailed && line.statePath.empty()) return usageError("--retry-failed needs --state");
  for (const std::string& header : p.headers) {
    std::optional<std::pair<std::string, std::string>> parsedHeader = parseHeader(header);
    if (!parsedHeader) return usageError("bad header '" + oneLine(header) + "': expected 'Name: value'");
    line.fetch.headers.push_back(std::move(*parsedHeader));
  }
  // These two have options of their own and don't pass through parseHeader, so the rule against
  // line breaks is applied to them separately.
  for (const std::string* text : {&line.fetch.userAgent, &line.fetch.referer}) {
    if (text->find_first_of("\r\n") != std::string::npos) {
      return usageError("a header value can't hold a line break");
    }
  }
  if (!line.fetch.proxy.empty()) {
    try {
      // The result is dropped: the call is made for the ValueError it throws on a bad proxy, which
      // turns the mistake into a usage error before any request. The text itself stays in the
      // fetch options.
      http::parseProxy(line.fetch.proxy);
    } catch (const base::ValueError& e) {
      return usageError(oneLine(e.message()));
    }
  }
  if (!line.charset.empty() && !html5::encodingForLabel(line.charset)) {
    return usageError("unknown character set '" + oneLine(line.charset) + "'");
  }
  // Needs no test for being given, because the row's default "html5" takes the same path as a
  // typed name.
  if (!setReader(line, p.reader)) {
    return usageError("unknown reader '" + oneLine(p.reader) + "': expected " + nameList(kPageReaderNames));
  }
  if (!p.format.empty() && !setFormat(line, p.format)) {
    return usageError("unknown format '" + p.format + "': expected " + formatList());
  }
  // The attribute name is used exactly as typed. An empty one falls through to the branch below,
  // which reports it.
  if (p.attribute && !p.attribute->empty()) {
    if (!p.format.empty()) return usageError("--attr and --format can't be given together");
    line.format = OutputFormat::attribute;
    line.attributeName = *p.attribute;
  } else if (p.attributeGiven) {
    return usageError("--attr needs an attribute name");
  }
  if (line.links) {
    if (!p.format.empty() || p.attributeGiven) {
      return usageError("--links prints URLs: it can't be given with --format or --attr");
    }
    // Links are printed as an attribute format fixed to href. The links flag stays set beside it,
    // which marks the values as ones to resolve to absolute URLs.
    line.format = OutputFormat::attribute;
    line.attributeName = "href";
    // The general default would miss links outside a div, so without -s every anchor that has an
    // href is taken.
    if (!p.selectorGiven) line.selector = "a[href]";
  }
  if (!line.base.empty() && !line.links) return usageError("--base is for --links");
  if (std::optional<EarlyExit> problem = readFields(p)) return problem;

  const auto isStandardInput = [](const std::string& s) { return s == "-"; };
  // Standard input can be named by -i and as a source, so both lists are counted together: "-i -
  // -" makes 2 and is refused. The "-" implied further down can't add a second use, since it is
  // added only when both lists are empty.
  const auto listsOnInput = std::count_if(line.inputLists.begin(), line.inputLists.end(), isStandardInput);
  const auto sourcesOnInput = std::count_if(line.sources.begin(), line.sources.end(), isStandardInput);
  if (listsOnInput + sourcesOnInput > 1) {
    return usageError("standard input can be read only once (as one source or one list of sources)");
  }
  if (const std::optional<CrawlScope> scope = crawlScopeNamed(p.scope)) {
    line.crawl.scope = *scope;
  } else {
    return usageError("unknown scope '" + oneLine(p.scope) + "': expected " + crawlScopeNames());
  }
  // With neither word given, obeyRobots keeps its initial value, which leaves the default that the
  // help describes: followed pages obey robots.txt. An empty text counts as not given.
  if (p.robots == "obey" || p.robots == "ignore") {
    line.crawl.obeyRobots = p.robots == "obey";
  } else if (!p.robots.empty()) {
    return usageError("--robots: expected obey or ignore");
  }
  if (!p.shard.empty()) {
    // The result is stored first and then tested, so an unusable K/N leaves no shard behind and is
    // reported at once.
    line.crawl.shard = parseCrawlShard(p.shard);
    if (!line.crawl.shard) return usageError("--shard: expected K/N with 1 <= K <= N");
  }
  if (p.depthGiven && line.crawl.follow.empty()) return usageError("--depth is for --follow");
  // A crawl from sitemaps alone reads no standard input.
  if (line.sources.empty() && line.inputLists.empty() && line.crawl.sitemaps.empty()) {
    line.sources.emplace_back("-");
  }
  return std::nullopt;
}

}  // namespace

// The span refers to an array that lives as long as the program, so callers may keep it.
std::span<const OptionRow> optionTable() { return kOptions; }

// Works in two passes over the table: the first registers each row with CLI11, the second hands
// each value to the row's store. The vectors of both passes share the table's indexes.
std::variant<CommandLine, EarlyExit> parseCommandLine(int argc, const char* const* argv) {
  ParsedOptions parsed;
  CLI::App cli(kDescription, "scraper");
  cli.footer(formatsHelp() + kAfterFormats);
  cli.set_version_flag("--version", std::string("scraper ") + SCRAPER_VERSION);
  cli.get_formatter()->column_width(26);
  cli.get_formatter()->label("REQUIRED", "");

  // Sized once, before any option is registered. CLI11 keeps references to these elements until
  // parse runs, so a vector that grew in between would leave them dangling.
  std::vector<RawValue> raw(std::size(kOptions));
  std::vector<CLI::Option*> made(std::size(kOptions));
  for (size_t i = 0; i < std::size(kOptions); ++i) {
    const OptionRow& row = kOptions[i];
    std::string help = row.help;
    // The default is only written into the help. CLI11 isn't told of it, and the second pass fills
    // it in.
    if (*row.byDefault != '\0' && row.kind != ValueKind::flag)
      help += std::string(" (default: ") + row.byDefault + ")";
    CLI::Option* option = nullptr;
    switch (row.kind) {
      case ValueKind::flag:
        option = cli.add_flag(row.names, raw[i].flag, help);
        break;
      case ValueKind::texts:
        // An option bound to a vector would otherwise go on taking arguments: in "-H 'A: b'
        // page.html" the page would become a second header. With this, each use takes one value
        // and the option is repeated for more.
        option = cli.add_option(row.names, raw[i].texts, help)->allow_extra_args(false);
        break;
      case ValueKind::text:
      case ValueKind::count:
      case ValueKind::seconds:
        option = cli.add_option(row.names, raw[i].text, help);
        break;
    }
    if (*row.valueName != '\0') option->type_name(row.valueName);
    option->group(row.group);
    // Kept for the second pass, which asks each option whether it appeared.
    made[i] = option;
  }
  // The sources are the one value CLI11 writes straight into the result, so parsed must stay in
  // place until parse has returned.
  cli.add_option("SOURCE", parsed.line.sources, "http(s):// URL, - for standard input, or a file")
      ->type_name("");

  try {
    // Help and version requests arrive as exceptions derived from ParseError, so their handlers
    // must come before the general one; after it, --help would be reported as a usage error with
    // status 2.
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return EarlyExit{cli.help(), false, 0};
  } catch (const CLI::CallForVersion&) {
    return EarlyExit{std::string("scraper ") + SCRAPER_VERSION + "\n", false, 0};
  } catch (const CLI::ParseError& e) {
    return usageError(oneLine(e.what()));
  }

  for (size_t i = 0; i < std::size(kOptions); ++i) {
    const OptionRow& row = kOptions[i];
    OptionValue value;
    value.given = made[i]->count() > 0;
    // A flag's store sets its field without looking at the value, so calling it for an absent flag
    // would switch the flag on.
    if (row.kind == ValueKind::flag && !value.given) continue;
    // Given and defaulted values look the same from here on; a store that cares about the
    // difference reads value.given.
    value.text = value.given ? raw[i].text : row.byDefault;
    // Empty when a repeatable option is absent: the row's default is used for the text, not for
    // the list.
    value.texts = std::move(raw[i].texts);
    if (row.kind == ValueKind::count || row.kind == ValueKind::seconds) {
      std::variant<double, std::string> number = numberValue(row, value.text);
      if (const std::string* problem = std::get_if<std::string>(&number)) return usageError(*problem);
      value.number = std::get<double>(number);
    }
    row.store(parsed, value);
  }
  // Runs once all rows are stored, so the order of options on the command line has no effect on
  // these checks.
  if (std::optional<EarlyExit> problem = combine(parsed)) return std::move(*problem);
  return std::move(parsed.line);
}

}  // namespace app
