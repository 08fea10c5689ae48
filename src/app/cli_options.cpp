#include "app/cli_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <utility>
#include <vector>
#include <optional>
#include <string_view>

#include "base/ascii.h"
#include "base/failure.h"
#include "http/proxy.h"

#ifndef SCRAPER_VERSION
#define SCRAPER_VERSION "unknown"
#endif

namespace app {
namespace {

constexpr const char* kDescription =
    "Fetches web pages (http, https), local files or standard input, reads them as HTML and\n"
    "prints the elements that match a CSS selector, in document order.\n"
    "Without any argument the scraper asks for one URL and prints every `a` inside a `div`.";

constexpr const char* kExamples = R"(Formats:
  html       each match as markup, then a line feed (the default)
  text       each match's text, whitespace collapsed, one line per match
  attr:NAME  the value of attribute NAME of each match that has it, one per line
  json       JSON Lines: {"source", "tag", "attrs", "text", "html"} per match; bytes that
             are not valid UTF-8 are each replaced by U+FFFD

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
  scraper -i urls.txt -s 'meta[name=description]' -a content
      a batch over a file of URLs, one per line
  xargs -P 8 -n 50 scraper -f json < urls.txt > results.jsonl
      the same batch over eight processes)";

EarlyExit usageError(const std::string& problem) {
  return {"scraper: " + problem + " (see scraper --help)\n", true, 2};
}

// Sets the format from its name; false when there is no such format.
bool setFormat(CommandLine& line, const std::string& name) {
  // Format names are not case-sensitive.
  const std::string lower = base::lowerAscii(name);
  if (lower == "html") {
    line.format = OutputFormat::html;
  } else if (lower == "text") {
    line.format = OutputFormat::text;
  } else if (lower == "json") {
    line.format = OutputFormat::json;
  } else if (lower.starts_with("attr:") && lower.size() > 5) {
    line.format = OutputFormat::attribute;
    line.attributeName = name.substr(5);
  } else {
    return false;
  }
  return true;
}

// A header as given with -H: a name of visible characters other than ":",
// then ":", then the value with the spaces around it dropped. Line breaks
// would start a header of their own, so they are refused.
std::optional<std::pair<std::string, std::string>> parseHeader(std::string_view header) {
  const size_t colon = header.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = header.substr(0, colon);
  for (char c : name) {
    if (c <= ' ' || c >= 127) return std::nullopt;
  }
  std::string_view value = header.substr(colon + 1);
  if (value.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  value = base::trimAscii(value, base::kSpaceAndTab);
  return std::pair{std::string(name), std::string(value)};
}

// A time limit of the command line (seconds, 0 for none) as the fetcher
// takes it: whole milliseconds, at least one.
http::TimeLimit timeLimit(double seconds) {
  if (seconds <= 0) return http::kNoTimeLimit;
  return http::TimeLimit(std::max<int64_t>(1, static_cast<int64_t>(seconds * 1000 + 0.5)));
}

// CLI11's messages may span lines; the report is one line.
std::string oneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

std::variant<CommandLine, EarlyExit> parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  std::string format;
  std::string attribute;
  CLI::App cli(kDescription, "scraper");
  cli.footer(kExamples);
  cli.set_version_flag("--version", std::string("scraper ") + SCRAPER_VERSION);
  cli.get_formatter()->column_width(26);
  cli.get_formatter()->label("REQUIRED", "");

  cli.add_option("-s,--select", line.selector, "CSS selector of the elements to print (default: div a)")
      ->type_name("SELECTOR");
  cli.add_option("-f,--format", format, "Output format: html, text, json or attr:NAME (default: html)")
      ->type_name("FORMAT");
  cli.add_option("-a,--attr", attribute, "Print attribute NAME of each match (-f attr:NAME)")
      ->type_name("NAME");
  cli.add_flag("--links", line.links, "Print links as absolute URLs (-s narrows the elements)");
  cli.add_option("--base", line.base, "Base URL for the links of files and stdin")
      ->type_name("URL");
  cli.add_option("-i,--input", line.inputLists, "Read more sources from FILE, one per line (- for stdin)")
      ->type_name("FILE")
      ->allow_extra_args(false);
  cli.add_flag("--fail-fast", line.failFast, "Stop at the first source that fails");
  cli.add_flag("-q,--quiet", line.quiet, "No progress line on a terminal's standard error");
  cli.add_option("-j,--jobs", line.jobs,
                 "Process N sources at once; output stays in order (default: 1)")
      ->type_name("N");
  std::vector<std::string> headers;
  cli.add_option("-H,--header", headers, "Send the header 'Name: value' (repeatable)")
      ->type_name("HEADER")
      ->allow_extra_args(false);
  cli.add_option("-A,--user-agent", line.fetch.userAgent, "Send TEXT as the User-Agent")->type_name("TEXT");
  cli.add_option("-e,--referer", line.fetch.referer, "Send URL as the Referer")->type_name("URL");
  cli.add_option("--max-redirs", line.fetch.maxRedirects, "Follow at most N redirects (default: 5)")
      ->type_name("N");
  bool allowDowngrade = false;
  cli.add_flag("--allow-downgrade", allowDowngrade, "Follow redirects from https to plain http");
  double connectTimeout = 30;
  cli.add_option("--connect-timeout", connectTimeout,
                 "Seconds to connect, TLS included (default: 30; 0: none)")
      ->type_name("SECONDS");
  double readTimeout = 60;
  cli.add_option("--timeout", readTimeout,
                 "Seconds a read may wait for data (default: 60; 0: none)")
      ->type_name("SECONDS");
  double maxTime = 0;
  cli.add_option("-m,--max-time", maxTime, "Seconds for a whole source, redirects included")
      ->type_name("SECONDS");
  bool noCompressed = false;
  cli.add_flag("--no-compressed", noCompressed, "Ask for bodies without content coding");
  cli.add_option("--max-size", line.fetch.maxSize,
                 "Most bytes of a body, received or decoded (default: 1 GiB)")
      ->type_name("BYTES");
  cli.add_option("--charset", line.charset,
                 "Read pages as character set NAME, whatever they declare")
      ->type_name("NAME");
  cli.add_option("--retry", line.fetch.retries,
                 "Retry N times on connection failures, timeouts, 429 and 5xx (default: 0)")
      ->type_name("N");
  double retryDelay = 1;
  cli.add_option("--retry-delay", retryDelay,
                 "Seconds before the first retry, doubled each time (default: 1)")
      ->type_name("SECONDS");
  double delay = 0;
  cli.add_option("--delay", delay, "Least seconds between two requests to one host")
      ->type_name("SECONDS");
  cli.add_option("--cacert", line.fetch.caBundle, "Trust the CA certificates in FILE, not the system's")
      ->type_name("FILE");
  cli.add_option("--capath", line.fetch.caDirectory, "Trust the CA certificates in DIR, not the system's")
      ->type_name("DIR");
  cli.add_option("-x,--proxy", line.fetch.proxy,
                 "Use the http proxy at URL (default: $http_proxy, $https_proxy)")
      ->type_name("URL");
  std::string noProxy;
  cli.add_option("--noproxy", noProxy,
                 "Hosts reached without proxy, comma-separated; * for all (default: $no_proxy)")
      ->type_name("LIST");
  cli.add_option("SOURCE", line.sources, "http(s):// URL, - for standard input, or a file")
      ->type_name("");
  // The help lists the options by what they are about.
  const std::pair<const char*, std::vector<const char*>> groups[] = {
      {"Selecting and printing", {"--select", "--format", "--attr", "--links", "--base"}},
      {"Sources", {"--input", "--fail-fast", "--jobs", "--quiet"}},
      {"Requests", {"--header", "--user-agent", "--referer", "--max-redirs", "--allow-downgrade",
                    "--cacert", "--capath", "--proxy", "--noproxy"}},
      {"Limits", {"--connect-timeout", "--timeout", "--max-time", "--max-size", "--no-compressed",
                  "--charset"}},
      {"Retries and politeness", {"--retry", "--retry-delay", "--delay"}},
  };
  for (const auto& [group, names] : groups) {
    for (const char* name : names) cli.get_option(name)->group(group);
  }

  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return EarlyExit{cli.help(), false, 0};
  } catch (const CLI::CallForVersion&) {
    return EarlyExit{std::string("scraper ") + SCRAPER_VERSION + "\n", false, 0};
  } catch (const CLI::ParseError& e) {
    return usageError(oneLine(e.what()));
  }

  if (line.fetch.maxRedirects < 0) return usageError("--max-redirs: expected 0 or more");
  if (line.fetch.retries < 0) return usageError("--retry: expected 0 or more");
  if (line.jobs < 1 || line.jobs > 1024) return usageError("--jobs: expected 1 to 1024");
  if (line.fetch.maxSize < 0) return usageError("--max-size: expected 0 or more");
  line.fetch.compressed = !noCompressed;
  line.fetch.downgrades = allowDowngrade ? http::Downgrades::follow : http::Downgrades::refuse;
  for (const auto& [name, seconds] : {std::pair{"--connect-timeout", connectTimeout},
                                      std::pair{"--timeout", readTimeout},
                                      std::pair{"--max-time", maxTime},
                                      std::pair{"--retry-delay", retryDelay},
                                      std::pair{"--delay", delay}}) {
    if (!(seconds >= 0 && seconds <= 1e9)) {
      return usageError(std::string(name) + ": expected a number of seconds, 0 or more");
    }
  }
  line.fetch.connectTimeout = timeLimit(connectTimeout);
  line.fetch.readTimeout = timeLimit(readTimeout);
  line.fetch.maxTime = timeLimit(maxTime);
  line.fetch.retryDelay = http::Seconds(retryDelay);
  line.fetch.hostSpacing = http::Seconds(delay);
  for (const std::string& header : headers) {
    std::optional<std::pair<std::string, std::string>> parsedHeader = parseHeader(header);
    if (!parsedHeader) return usageError("bad header '" + oneLine(header) + "': expected 'Name: value'");
    line.fetch.headers.push_back(std::move(*parsedHeader));
  }
  for (const std::string* text : {&line.fetch.userAgent, &line.fetch.referer}) {
    if (text->find_first_of("\r\n") != std::string::npos) {
      return usageError("a header value can't hold a line break");
    }
  }

  if (!line.fetch.proxy.empty()) {
    try {
      http::parseProxy(line.fetch.proxy);
    } catch (const base::ValueError& e) {
      return usageError(oneLine(e.message()));
    }
  }
  if (cli.count("--noproxy") > 0) line.fetch.noProxy = noProxy;

  const bool selectorGiven = cli.count("--select") > 0;
  if (!format.empty() && !setFormat(line, format)) {
    return usageError("unknown format '" + format + "': expected html, text, json or attr:NAME");
  }
  if (!attribute.empty()) {
    if (!format.empty()) return usageError("--attr and --format can't be given together");
    line.format = OutputFormat::attribute;
    line.attributeName = attribute;
  } else if (cli.count("--attr") > 0) {
    return usageError("--attr needs an attribute name");
  }
  if (line.links) {
    if (!format.empty() || cli.count("--attr") > 0) {
      return usageError("--links prints URLs: it can't be given with --format or --attr");
    }
    line.format = OutputFormat::attribute;
    line.attributeName = "href";
    if (!selectorGiven) line.selector = "a[href]";
  }
  if (!line.base.empty() && !line.links) return usageError("--base is for --links");

  const auto isStandardInput = [](const std::string& s) { return s == "-"; };
  const auto listsOnInput = std::count_if(line.inputLists.begin(), line.inputLists.end(), isStandardInput);
  const auto sourcesOnInput = std::count_if(line.sources.begin(), line.sources.end(), isStandardInput);
  if (listsOnInput + sourcesOnInput > 1) {
    return usageError("standard input can be read only once (as one source or one list of sources)");
  }
  if (line.sources.empty() && line.inputLists.empty()) line.sources.emplace_back("-");
  return line;
}

}  // namespace app
