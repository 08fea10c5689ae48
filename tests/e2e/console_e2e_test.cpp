// The scraper as a user meets it at the console: prompt, echo, exit status,
// the failure report and Ctrl-C.
#include <gtest/gtest.h>

#include <csignal>

#include "run_program.h"

namespace {

using testsupport::lastLine;
using testsupport::runScraper;

// The prompt is written before the read, so it appears even though there is no input.
TEST(Console, EmptyInputEndsWithEOFError) {
  const auto r = runScraper("");
  EXPECT_EQ(r.out, "URL:\n");
  EXPECT_EQ(lastLine(r.err), "Error: unhandled exception: EOF reached [EOFError]");
  EXPECT_EQ(r.exitCode, 1);
}

TEST(Console, EchoesTheFirstLineAsTyped) {
  struct Row {
    const char* name;
    std::string input;
    std::string echoed;
  } rows[] = {
      {"crlf", "abc\r\n", "abc"},
      {"no final lf", "abc", "abc"},
      {"spaces kept", "  x y  \n", "  x y  "},
      {"only the first line", "first\nsecond\n", "first"},
      {"several hundred bytes", std::string(700, 'q') + "\n", std::string(700, 'q')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = runScraper(row.input);
    // "URL:\n" takes up positions 0 to 4, so the search from 5 finds the end of the second line
    // and later output is cut off. Without a second line, npos + 1 wraps to 0 and the empty result
    // fails the comparison.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n', 5) + 1), "URL:\ngiven url is: " + row.echoed + "\n");
    EXPECT_FALSE(r.timedOut);
  }
}

TEST(Console, CtrlCAtThePromptPrintsTheChainAndEndsBySigint) {
  testsupport::ProgramOptions options;
  // Input stays open so that the program waits at the prompt instead of meeting end of file before
  // the signal arrives.
  options.closeInput = false;
  options.signalAfterOutput = "URL:\n";
  options.signal = SIGINT;
  options.timeoutMs = 20000;
  const auto r = testsupport::runProgram({testsupport::scraperPath()}, options);
  EXPECT_EQ(r.out, "URL:\n");
  // Searching backwards from position 0 can match only at the very start.
  EXPECT_EQ(r.err.rfind("Traceback (most recent call last)\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("readLine\n"), std::string::npos) << r.err;
  EXPECT_EQ(lastLine(r.err), "SIGINT: Interrupted by Ctrl-C.");
  EXPECT_EQ(r.termSignal, SIGINT);
}

}  // namespace
