// Reading the command line: what each option sets, and which combinations
// are usage errors (status 2, one line on standard error).
#include "app/cli_options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/emit.h"

namespace {

// Runs the command-line parser on arguments held in memory and checks the variant it returns,
// which is either a filled command line or an early exit with a status, a text and a choice of
// stream. Parsing goes through one helper, which puts a program name in front as argv[0] and lends
// the parser pointers into its own copy of the strings. Most tests loop over a table of rows under
// a trace, so that a failure says which row it came from. The last ones hold the option and format
// tables against the help text and the man page, so an entry added to a table without being
// documented fails there.
std::variant<app::CommandLine, app::EarlyExit> parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "scraper");
  std::vector<const char*> argv;
  // The pointers borrow the strings' buffers, so they are taken only after the insert above, which
  // can move every string. No null pointer is added at the end; the count passed along is what
  // bounds the array.
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  return app::parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLineOptions, SetWhatTheySay) {
  // A row states the whole result, not just what its options change, so it also checks the
  // defaults of what it leaves out: selector "div a", format html, no attribute name. With no
  // arguments at all the one source is "-". The format word is read in any case ("TEXT"), while
  // the name after "attr:" keeps its own ("Data-Id").
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> sources;
    std::string selector;
    app::OutputFormat format;
    std::string attribute;
  } rows[] = {
      {"defaults read standard input", {}, {"-"}, "div a", app::OutputFormat::html, ""},
      {"sources in order", {"b.html", "http://h/", "-"}, {"b.html", "http://h/", "-"}, "div a",
       app::OutputFormat::html, ""},
      {"selector and text", {"-s", "h2", "--format", "TEXT", "x"}, {"x"}, "h2", app::OutputFormat::text, ""},
      {"long selector option", {"--select=p > a", "x"}, {"x"}, "p > a", app::OutputFormat::html, ""},
      {"json", {"-f", "json", "x"}, {"x"}, "div a", app::OutputFormat::json, ""},
      {"attr format keeps the name's case", {"-f", "attr:Data-Id", "x"}, {"x"}, "div a",
       app::OutputFormat::attribute, "Data-Id"},
      {"-a", {"-a", "href", "x"}, {"x"}, "div a", app::OutputFormat::attribute, "href"},
      {"links", {"--links", "x"}, {"x"}, "a[href]", app::OutputFormat::attribute, "href"},
      {"links narrowed by a selector", {"--links", "-s", "nav a", "x"}, {"x"}, "nav a",
       app::OutputFormat::attribute, "href"},
      {"double dash ends the options", {"--", "-s", "--links"}, {"-s", "--links"}, "div a",
       app::OutputFormat::html, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto parsed = parse(row.arguments);
    // The streamed text is evaluated only when the assertion fails, and then the variant holds the
    // EarlyExit, so the std::get cannot throw. A failed ASSERT leaves the whole test, so the rows
    // after it are not tried.
    ASSERT_TRUE(std::holds_alternative<app::CommandLine>(parsed))
        << std::get<app::EarlyExit>(parsed).text;
    const app::CommandLine& line = std::get<app::CommandLine>(parsed);
    EXPECT_EQ(line.sources, row.sources);
    EXPECT_EQ(line.selector, row.selector);
    EXPECT_EQ(line.format, row.format);
    EXPECT_EQ(line.attributeName, row.attribute);
  }
}

TEST(CommandLineOptions, ListsOfSourcesTakeOneFileEach) {
  const auto parsed = parse({"-i", "a.txt", "x", "--input", "-", "--fail-fast"});
  ASSERT_TRUE(std::holds_alternative<app::CommandLine>(parsed));
  const app::CommandLine& line = std::get<app::CommandLine>(parsed);
  // Both spellings of the option add to one list, in the order given. The "-" is taken as the
  // value of --input, which is why it is missing from the sources checked next.
  EXPECT_EQ(line.inputLists, (std::vector<std::string>{"a.txt", "-"}));
  EXPECT_EQ(line.sources, std::vector<std::string>{"x"});
  EXPECT_TRUE(line.failFast);
}

TEST(CommandLineOptions, AnEmptyNoProxyListIsGivenNotAbsent) {
  // Both pairs must have exactly the same type for the braced list to be deduced, hence the
  // optionals written out in full, the absent one included.
  for (const auto& [arguments, noProxy] :
       {std::pair{std::vector<std::string>{"-x", "p:3128", "x"}, std::optional<std::string>()},
        std::pair{std::vector<std::string>{"--noproxy", "", "--proxy", "p:3128", "x"},
                  std::optional<std::string>("")}}) {
    const auto parsed = parse(arguments);
    ASSERT_TRUE(std::holds_alternative<app::CommandLine>(parsed));
    const app::CommandLine& line = std::get<app::CommandLine>(parsed);
    EXPECT_EQ(line.fetch.proxy, "p:3128");
    // Compares optional with optional: an absent value and a present "" are unequal, so the two
    // rows cannot pass for one another.
    EXPECT_EQ(line.fetch.noProxy, noProxy);
  }
}

TEST(CommandLineOptions, UsageErrorsAreOneLineWithStatusTwo) {
  // Besides unknown options and missing or bad values, the rows cover options that conflict over
  // the output format, such as --links with -a, and standard input claimed twice, whether as two
  // sources, as two lists or as one of each.
  const std::vector<std::vector<std::string>> rows = {
      {"--nope"},          {"-s"},
      {"-f", "xml"},       {"-f", "attr:"},
      {"-f", "text", "-a", "x"}, {"--links", "-a", "x"},
      {"--links", "-f", "json"}, {"--base", "http://h/"},
      {"-i", "-", "-"},    {"-", "-"},
      {"-i", "-", "-i", "-"},
      {"-x", "https://p:443"}, {"-x", "p:0"},
  };
  for (const auto& arguments : rows) {
    SCOPED_TRACE(arguments.front());
    const auto parsed = parse(arguments);
    ASSERT_TRUE(std::holds_alternative<app::EarlyExit>(parsed));
    const app::EarlyExit& exit = std::get<app::EarlyExit>(parsed);
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.toStandardError);
    EXPECT_TRUE(exit.text.starts_with("scraper: ")) << exit.text;
    // The first newline being the last byte proves that there is exactly one and that it ends the
    // text. Empty text would pass here, since size() - 1 then wraps round to npos, which find also
    // returns; the prefix check above is what rejects it.
    EXPECT_EQ(exit.text.find('\n'), exit.text.size() - 1) << exit.text;
  }
}

TEST(CommandLineOptions, HelpAndVersionEndTheRunSuccessfully) {
  for (const char* option : {"-h", "--help", "--version"}) {
    SCOPED_TRACE(option);
    // The extra source shows that these options end the run even when there is something to read.
    const auto parsed = parse({option, "ignored"});
    ASSERT_TRUE(std::holds_alternative<app::EarlyExit>(parsed));
    const app::EarlyExit& exit = std::get<app::EarlyExit>(parsed);
    EXPECT_EQ(exit.status, 0);
    EXPECT_FALSE(exit.toStandardError);
    EXPECT_FALSE(exit.text.empty());
  }
}

// Every number an option takes is checked whole: an empty or malformed
// value is a usage error like a value out of range.
TEST(CommandLineOptions, NumbersAreReadWholeOrRefused) {
  // The message is compared in full, and it names the long option even when the short one was
  // given: -m is reported as --max-time and -j as --jobs.
  struct Row {
    std::vector<std::string> arguments;
    std::string err;  // "" when accepted
  } rows[] = {
      {{"--max-time", ""}, "scraper: --max-time: expected a number of seconds, 0 or more (see scraper --help)\n"},
      {{"--timeout", ""}, "scraper: --timeout: expected a number of seconds, 0 or more (see scraper --help)\n"},
      {{"--delay", ""}, "scraper: --delay: expected a number of seconds, 0 or more (see scraper --help)\n"},
      {{"--connect-timeout", "1s"}, "scraper: --connect-timeout: expected a number of seconds, 0 or more (see scraper --help)\n"},
      {{"--retry-delay", "-1"}, "scraper: --retry-delay: expected a number of seconds, 0 or more (see scraper --help)\n"},
      {{"-m", "nan"}, "scraper: --max-time: expected a number of seconds, 0 or more (see scraper --help)\n"},
      {{"--retry", ""}, "scraper: --retry: expected 0 to 1000000 (see scraper --help)\n"},
      {{"--retry", "2.5"}, "scraper: --retry: expected 0 to 1000000 (see scraper --help)\n"},
      {{"--max-size", " 5"}, "scraper: --max-size: expected 0 or more (see scraper --help)\n"},
      {{"--max-redirs", "-1"}, "scraper: --max-redirs: expected 0 or more (see scraper --help)\n"},
      {{"-j", ""}, "scraper: --jobs: expected 1 to 1024 (see scraper --help)\n"},
      {{"-j", "1025"}, "scraper: --jobs: expected 1 to 1024 (see scraper --help)\n"},
      {{"--max-time", "0.25", "--retry", "3", "--max-size", "0", "-j", "1024"}, ""},
  };
  for (const Row& row : rows) {
    // Reads arguments[1], so every row needs at least an option and its value.
    SCOPED_TRACE(row.arguments.front() + " '" + row.arguments[1] + "'");
    std::vector<std::string> arguments = row.arguments;
    arguments.push_back("page.html");
    const auto parsed = parse(arguments);
    if (row.err.empty()) {
      ASSERT_TRUE(std::holds_alternative<app::CommandLine>(parsed)) << std::get<app::EarlyExit>(parsed).text;
      const app::CommandLine& line = std::get<app::CommandLine>(parsed);
      // These values belong to the one accepted row: 0.25 seconds become 250 milliseconds, and
      // 1024 jobs is the top of the range whose next value, 1025, is refused above. A further
      // accepted row would have to give the same numbers or bring its own expectations.
      EXPECT_EQ(line.fetch.maxTime, std::chrono::milliseconds(250));
      EXPECT_EQ(line.fetch.retries, 3);
      EXPECT_EQ(line.fetch.maxSize, 0);
      EXPECT_EQ(line.jobs, 1024);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<app::EarlyExit>(parsed));
    const app::EarlyExit& exit = std::get<app::EarlyExit>(parsed);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.text, row.err);
  }
}

TEST(CommandLineOptions, TimeLimitsOfZeroMeanNone) {
  const auto defaults = parse({"x"});
  ASSERT_TRUE(std::holds_alternative<app::CommandLine>(defaults));
  const http::FetchOptions& fetch = std::get<app::CommandLine>(defaults).fetch;
  EXPECT_EQ(fetch.connectTimeout, std::chrono::seconds(30));
  EXPECT_EQ(fetch.readTimeout, std::chrono::seconds(60));
  // Unlike the connect and read limits, the limit on the whole transfer is off unless asked for.
  EXPECT_EQ(fetch.maxTime, http::kNoTimeLimit);
  const auto none = parse({"--timeout", "0", "--connect-timeout", "0", "x"});
  ASSERT_TRUE(std::holds_alternative<app::CommandLine>(none));
  EXPECT_EQ(std::get<app::CommandLine>(none).fetch.readTimeout, http::kNoTimeLimit);
  EXPECT_EQ(std::get<app::CommandLine>(none).fetch.connectTimeout, http::kNoTimeLimit);
}

std::string helpText() {
  const auto parsed = parse({"--help"});
  // Throws if --help did not give an early exit, which fails the test that called this.
  return std::get<app::EarlyExit>(parsed).text;
}

// The man page with its escaped dashes read as dashes.
std::string manPage() {
  std::ifstream file(SCRAPER_MAN_PAGE);
  std::stringstream text;
  // If the file cannot be opened nothing is copied and the page comes back empty, which the option
  // test asserts against before it searches.
  text << file.rdbuf();
  std::string page = text.str();
  // Erasing one byte at the match drops the backslash and keeps the dash. The search resumes from
  // that dash, so "\-\-retry" becomes "-\-retry" and then "--retry".
  for (size_t at = 0; (at = page.find("\\-", at)) != std::string::npos;) page.erase(at, 1);
  return page;
}

// Whether `text` holds `name` not followed by more of a name ("--retry" is
// not found in "--retry-delay").
bool mentions(const std::string& text, const std::string& name) {
  // A rejected match is stepped over and the search goes on, so "--retry" is still found when
  // "--retry-delay" comes first. `name` must not be empty, as its length is what moves the search
  // forward.
  for (size_t at = 0; (at = text.find(name, at)) != std::string::npos; at += name.size()) {
    const size_t end = at + name.size();
    // The end of the text is tested first, so text[end] is read only within it. The cast is needed
    // because isalnum is undefined for negative char values.
    if (end == text.size() || !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-')) return true;
  }
  return false;
}

// The crawl's options: what each sets, and the values refused.
TEST(CommandLineOptions, ReadsTheCrawlOptions) {
  const auto parsed = parse({"--follow", "a.next", "--depth", "3", "--scope", "domain", "--max-pages", "50",
                             "--robots", "obey", "--sitemap", "http://h/a.xml", "--sitemap", "http://h/b.xml",
                             "--shard", "2/4", "--per-host", "5", "http://h/"});
  ASSERT_TRUE(std::holds_alternative<app::CommandLine>(parsed)) << std::get<app::EarlyExit>(parsed).text;
  const app::CrawlLine& crawl = std::get<app::CommandLine>(parsed).crawl;
  EXPECT_EQ(crawl.follow, "a.next");
  EXPECT_EQ(crawl.depth, 3);
  EXPECT_EQ(crawl.scope, app::CrawlScope::domain);
  EXPECT_EQ(crawl.maxPages, 50);
  EXPECT_EQ(crawl.obeyRobots, true);
  EXPECT_EQ(crawl.sitemaps, (std::vector<std::string>{"http://h/a.xml", "http://h/b.xml"}));
  // Asserted rather than expected, because the lines below dereference the shard.
  ASSERT_TRUE(crawl.shard);
  EXPECT_EQ(crawl.shard->index, 2u);
  EXPECT_EQ(crawl.shard->count, 4u);
  EXPECT_EQ(crawl.perHost, 5);

  // A crawl from a sitemap alone reads no standard input.
  const auto fromSitemap = parse({"--sitemap", "http://h/s.xml"});
  ASSERT_TRUE(std::holds_alternative<app::CommandLine>(fromSitemap));
  // With no arguments at all the sources would be "-"; naming a sitemap suppresses that default.
  EXPECT_TRUE(std::get<app::CommandLine>(fromSitemap).sources.empty());

  // A crawl's frontier is recorded in the state like any run's sources.
  const auto recorded = parse({"--follow", "a", "--sitemap", "http://h/s.xml", "--state", "run.state", "http://h/"});
  ASSERT_TRUE(std::holds_alternative<app::CommandLine>(recorded));
  EXPECT_EQ(std::get<app::CommandLine>(recorded).statePath, "run.state");

  // The shard rows lie just outside each end of 1 <= K <= N. The row with an empty --depth also
  // gives --follow, since without it the complaint would be that --depth needs --follow, as in the
  // row before.
  struct Row {
    std::vector<std::string> arguments;
    std::string err;
  } rows[] = {
      {{"--scope", "site"}, "scraper: unknown scope 'site': expected host, domain, prefix, any (see scraper --help)\n"},
      {{"--robots", "maybe"}, "scraper: --robots: expected obey or ignore (see scraper --help)\n"},
      {{"--shard", "0/4"}, "scraper: --shard: expected K/N with 1 <= K <= N (see scraper --help)\n"},
      {{"--shard", "5/4"}, "scraper: --shard: expected K/N with 1 <= K <= N (see scraper --help)\n"},
      {{"--depth", "2"}, "scraper: --depth is for --follow (see scraper --help)\n"},
      {{"--follow", "a", "--depth", ""}, "scraper: --depth: expected 0 to 1000000 (see scraper --help)\n"},
      {{"--per-host", "0"}, "scraper: --per-host: expected 1 to 1000 (see scraper --help)\n"},
      {{"--max-pages", "-1"}, "scraper: --max-pages: expected 0 or more (see scraper --help)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.err);
    std::vector<std::string> arguments = row.arguments;
    arguments.push_back("http://h/");
    const auto refused = parse(arguments);
    ASSERT_TRUE(std::holds_alternative<app::EarlyExit>(refused));
    EXPECT_EQ(std::get<app::EarlyExit>(refused).status, 2);
    EXPECT_EQ(std::get<app::EarlyExit>(refused).text, row.err);
  }
}

TEST(OptionTable, EveryOptionIsInTheHelpAndTheManPage) {
  const std::string help = helpText();
  const std::string man = manPage();
  // Stops here when the page was not read, instead of reporting every option as missing from it.
  ASSERT_FALSE(man.empty()) << SCRAPER_MAN_PAGE;
  for (const app::OptionRow& row : app::optionTable()) {
    std::stringstream names(row.names);
    // A row holds all spellings of its option in one comma-separated string, and each must be
    // documented by itself. A space after a comma would become part of the name searched for.
    for (std::string name; std::getline(names, name, ',');) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(mentions(help, name));
      EXPECT_TRUE(mentions(man, name));
    }
    EXPECT_NE(help.find(std::string(row.group) + ":\n"), std::string::npos) << row.group;
  }
}

TEST(OptionTable, EveryFormatIsListedOnce) {
  const std::string help = helpText();
  const std::string man = manPage();
  for (const app::FormatName& format : app::kFormatNames) {
    SCOPED_TRACE(format.name);
    // The newline and two spaces tie the match to the start of a help line, and the trailing space
    // keeps a format from matching a longer name that begins with it.
    const std::string line = std::string("\n  ") + format.name + " ";
    const size_t first = help.find(line);
    EXPECT_NE(first, std::string::npos);
    // Searches on from just past the first match. If there was none, npos + 1 wraps to 0 and the
    // search finds nothing again, so only the check above fails.
    EXPECT_EQ(help.find(line, first + 1), std::string::npos);
    const std::string name = format.name;
    // A plain name must stand alone on a .B line. One with a colon, such as attr:NAME, is cut
    // after the colon and looked for as ".BI attr: ", leaving its placeholder out of the
    // comparison.
    const std::string manName = name.find(':') == std::string::npos ? ".B " + name + "\n" : ".BI " + name.substr(0, name.find(':') + 1) + " ";
    EXPECT_NE(man.find(manName), std::string::npos) << manName;
    // -f takes it in any case.
    std::string given = name.find(':') == std::string::npos ? name : name.substr(0, name.find(':') + 1) + "x";
    // Upper-cases the whole argument, so "attr:x" is given as "ATTR:X". The attribute name changes
    // with it, which is why only the format is compared below.
    for (char& c : given) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto parsed = parse({"-f", given, "x"});
    ASSERT_TRUE(std::holds_alternative<app::CommandLine>(parsed));
    EXPECT_EQ(std::get<app::CommandLine>(parsed).format, format.format);
  }
}

}  // namespace
