#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/console.h"
#include "capture_output.h"
#include "child_process.h"
#include "failure_assertions.h"

namespace {

// Reads every line of `input` until EOFError.
std::vector<std::string> readAllLines(const std::string& input) {
  FILE* f = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  std::vector<std::string> lines;
  try {
    for (;;) lines.push_back(app::readLine(f));
  } catch (const base::EOFError&) {
  }
  fclose(f);
  return lines;
}

TEST(ReadLine, SplitsAtLineFeedsAndDropsOneCarriageReturn) {
  struct Row {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  } rows[] = {
      {"crlf", "abc\r\n", {"abc"}},
      {"no final lf", "one\ntwo", {"one", "two"}},
      {"empty line", "\n\nx\n", {"", "", "x"}},
      {"lone cr kept", "a\rb\r\r\n", {"a\rb\r"}},
      {"nul kept", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
      {"spaces kept", "  x  \n", {"  x  "}},
      {"long line", std::string(5000, 'y') + "\n", {std::string(5000, 'y')}},
      {"cr at end of input", "z\r", {"z\r"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(readAllLines(row.input), row.lines);
  }
}

TEST(ReadLine, EndOfInputBeforeAnyByteIsEOFError) {
  FILE* f = fopen("/dev/null", "r");
  EXPECT_FAILURE(app::readLine(f), "EOFError", "EOF reached");
  fclose(f);
}

TEST(ReadLine, ReadErrorIsIOErrorWithErrnoText) {
  FILE* f = fopen("/dev/null", "w");  // reading a write-only stream fails with EBADF
  EXPECT_FAILURE(app::readLine(f), "IOError", "errno: 9 `Bad file descriptor`");
  fclose(f);
}

TEST(Echo, WritesPiecesBytesExactThenOneLineFeed) {
  const std::string out = testsupport::captureStdout([] {
    app::echo({"given url is: ", std::string_view("a\0\xff", 3)});
    app::echo("URL:");
  });
  EXPECT_EQ(out, std::string("given url is: a\0\xff\nURL:\n", 23));
}

TEST(Echo, OnAPipeLinesAreHeldUntilInputIsRead) {
  // The child prints the prompt on a pipe and reads a line; it ends without
  // any flush of its own, so only the one before the read can have written
  // the prompt. The line printed after the read stays held.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  testsupport::runInChild([&] {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    app::echo("URL:");
    char input[] = "x\n";
    FILE* f = fmemopen(input, 2, "r");
    app::readLine(f);
    app::echo("held");
    _exit(0);
    return 0;
  });
  close(fds[1]);
  std::string out;
  char chunk[256];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(out, "URL:\n");
}

}  // namespace
