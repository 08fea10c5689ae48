/*
 * Checks the text made from recorded calls: the padding of one trace line, the full listing of
 * active calls, the shortened form of long chains and the stop at the depth limit. Recursive
 * helpers put a known number of RECORD_CALL entries on the chain, so the expected line and
 * omission counts can be worked out exactly. Reaching the limit exits the process, so that case
 * runs as a death test.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/callchain.h"

namespace {

std::string traceLine(const char* file, int line, const char* proc) {
  char buffer[256];
  return std::string(buffer, base::formatTraceLine(buffer, sizeof buffer, file, line, proc));
}

TEST(TraceLine, PadsTheLocationTo25Columns) {
  struct Row {
    const char* file;
    int line;
    const char* proc;
    const char* expected;
  } rows[] = {
      {"main.cpp", 42, "main", "main.cpp(42)             main\n"},
      {"main.cpp", 0, "main", "main.cpp                 main\n"},
      {"main.cpp", -3, "main", "main.cpp                 main\n"},
      {"averyveryverylongname.cpp", 7, "f", "averyveryverylongname.cpp(7) f\n"},
      {"exactly24characters.cppx", 0, "g", "exactly24characters.cppx g\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(traceLine(row.file, row.line, row.proc), row.expected);
  }
}

std::string chainAtDepth(int depth) {
  // Each level records itself and the innermost one formats the chain while the outer calls are
  // still active, so a depth of 128 gives 128 entries.
  RECORD_CALL();
  if (depth > 1) return chainAtDepth(depth - 1);
  static char buffer[1 << 16];
  return std::string(buffer, base::formatActiveChain(buffer, sizeof buffer));
}

int countLines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

TEST(ActiveChain, ListsEveryCallUpTo128) {
  const std::string text = chainAtDepth(128);
  EXPECT_EQ(text.rfind("Traceback (most recent call last)\n", 0), 0u);
  EXPECT_EQ(countLines(text), 1 + 128);
  EXPECT_EQ(text.find("omitted"), std::string::npos);
}

TEST(ActiveChain, ElidesTheMiddleOfLongerChains) {
  const std::string text = chainAtDepth(300);
  // The heading, 31 + 96 = 127 calls and the omission line make 129 lines; 300 - 127 = 173 calls
  // are left out.
  EXPECT_EQ(countLines(text), 1 + 31 + 1 + 96);
  EXPECT_NE(text.find("\n(173 calls omitted) ...\n"), std::string::npos);
  EXPECT_EQ(base::activeCallCount(), 0);
}

// Counting starts at n = 0, so the 2001st call has n = 2000; with 127 calls shown, 2001 - 127 =
// 1874 are omitted.
int recurseForever(int n) {
  RECORD_CALL();
  // The bound is never reached: the depth limit stops the process first.
  return n < 1000000 ? recurseForever(n + 1) + 1 : n;
}

TEST(CallDepthLimitDeathTest, The2001stCallStopsWithTheChainAndExit1) {
  EXPECT_EXIT(recurseForever(0), ::testing::ExitedWithCode(1),
              "Traceback \\(most recent call last\\)\n"
              "callchain_test.cpp\\([0-9]+\\) +recurseForever\n"
              "(.|\n)*\\(1874 calls omitted\\) \\.\\.\\.\n"
              "(.|\n)*"
              "Error: call depth limit reached in a debug build \\(2000 function calls\\)\\. "
              "[^\n]+\n$");
}

}  // namespace
