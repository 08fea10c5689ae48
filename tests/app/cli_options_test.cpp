// Reading the command line: what each option sets, and which combinations
// are usage errors (status 2, one line on standard error).
#include "app/cli_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::variant<app::CommandLine, app::EarlyExit> parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "scraper");
  std::vector<const char*> argv;
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  return app::parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLineOptions, SetWhatTheySay) {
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
  EXPECT_EQ(line.inputLists, (std::vector<std::string>{"a.txt", "-"}));
  EXPECT_EQ(line.sources, std::vector<std::string>{"x"});
  EXPECT_TRUE(line.failFast);
}

TEST(CommandLineOptions, AnEmptyNoProxyListIsGivenNotAbsent) {
  for (const auto& [arguments, noProxy] :
       {std::pair{std::vector<std::string>{"-x", "p:3128", "x"}, std::optional<std::string>()},
        std::pair{std::vector<std::string>{"--noproxy", "", "--proxy", "p:3128", "x"},
                  std::optional<std::string>("")}}) {
    const auto parsed = parse(arguments);
    ASSERT_TRUE(std::holds_alternative<app::CommandLine>(parsed));
    const app::CommandLine& line = std::get<app::CommandLine>(parsed);
    EXPECT_EQ(line.fetch.proxy, "p:3128");
    EXPECT_EQ(line.fetch.noProxy, noProxy);
  }
}

TEST(CommandLineOptions, UsageErrorsAreOneLineWithStatusTwo) {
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
    EXPECT_EQ(exit.text.find('\n'), exit.text.size() - 1) << exit.text;
  }
}

TEST(CommandLineOptions, HelpAndVersionEndTheRunSuccessfully) {
  for (const char* option : {"-h", "--help", "--version"}) {
    SCOPED_TRACE(option);
    const auto parsed = parse({option, "ignored"});
    ASSERT_TRUE(std::holds_alternative<app::EarlyExit>(parsed));
    const app::EarlyExit& exit = std::get<app::EarlyExit>(parsed);
    EXPECT_EQ(exit.status, 0);
    EXPECT_FALSE(exit.toStandardError);
    EXPECT_FALSE(exit.text.empty());
  }
}

}  // namespace
