#include "app/cli_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>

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

// Lower-case ASCII letters; the format names are not case-sensitive.
std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

EarlyExit usageError(const std::string& problem) {
  return {"scraper: " + problem + " (see scraper --help)\n", true, 2};
}

// Sets the format from its name; false when there is no such format.
bool setFormat(CommandLine& line, const std::string& name) {
  const std::string lower = lowered(name);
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
  cli.add_option("SOURCE", line.sources, "http(s):// URL, - for standard input, or a file")
      ->type_name("");

  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return EarlyExit{cli.help(), false, 0};
  } catch (const CLI::CallForVersion&) {
    return EarlyExit{std::string("scraper ") + SCRAPER_VERSION + "\n", false, 0};
  } catch (const CLI::ParseError& e) {
    return usageError(oneLine(e.what()));
  }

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
