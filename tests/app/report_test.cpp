/*
 * Checks the text reported for failures and fatal signals, and its order relative to held standard
 * output. The layout cases build reports in this process from recorded calls, with digits masked.
 * The ordering cases need a process that may die, so they fork a child and read both its streams
 * from one pipe.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "app/output.h"
#include "app/report.h"
#include "base/callchain.h"
#include "base/failure.h"

namespace {

[[noreturn]] void failDeep() {
  RECORD_CALL();
  throw base::ProtocolError("invalid headers");
}

// Catches and raises again within one recorded call, which is what gives the report its second,
// bracketed trace.
void failAndReraise() {
  RECORD_CALL();
  try {
    failDeep();
  } catch (base::Failure& f) {
    base::reraise(f);
  }
}

// Replace digits so the layout can be compared without fixing line numbers.
std::string withoutDigits(std::string s) {
  // Masks each digit but keeps their number, so the recorded calls must stay on two-digit lines of
  // this source file to match (99).
  for (char& c : s)
    if (c >= '0' && c <= '9') c = '9';
  return s;
}

TEST(UnhandledFailureReport, TraceLinesThenTheErrorLine) {
  try {
    failAndReraise();
  } catch (const base::Failure& f) {
    EXPECT_EQ(withoutDigits(app::unhandledFailureReport(f)),
              "report_test.cpp(99)      failAndReraise\n"
              "report_test.cpp(99)      failDeep\n"
              "[[reraised from:\n"
              "report_test.cpp(99)      failAndReraise\n"
              "]]\n"
              "Error: unhandled exception: invalid headers [ProtocolError]\n");
  }
}

TEST(UnhandledFailureReport, WithoutTraceOrActiveCalls) {
  base::EOFError noTrace("EOF reached");  // made outside any recorded call
  EXPECT_EQ(app::unhandledFailureReport(noTrace),
            "No stack traceback available\nError: unhandled exception: EOF reached [EOFError]\n");
}

TEST(UnhandledFailureReport, ForeignFailureShowsTheCurrentChain) {
  RECORD_CALL();
  EXPECT_EQ(withoutDigits(app::unhandledFailureReport("OutOfMemDefect", "out of memory")),
            "Traceback (most recent call last)\n"
            "report_test.cpp(99)      TestBody\n"
            "Error: unhandled exception: out of memory [OutOfMemDefect]\n");
}

// Both standard streams of a forked child on one pipe, as a reader of
// `2>&1` sees them, and the signal that ended the child (0 when it exited).
struct MergedRun {
  std::string out;
  int termSignal = 0;
};

MergedRun runMerged(const std::function<void()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    body();
    // Leaves without exit handlers, so output still held is not written and the child never goes
    // on into the test runner.
    _exit(0);
  }
  // The parent's copy of the write end must go, or the read loop would never see end of file.
  close(fds[1]);
  MergedRun run;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof chunk)) > 0) run.out.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waits only after reading to the end, because a child blocked on a full pipe would never
  // finish.
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) run.termSignal = WTERMSIG(status);
  return run;
}

TEST(FatalSignalReport, WritesTheHeldCompletedLinesFirst) {
  const MergedRun run = runMerged([] {
    app::installFatalSignalHandlers();
    app::setFlushEachLine(app::FlushEachLine::No);
    app::writeOutLine("<a href=\"/1\">one</a>");
    app::writeOutLine("found key");
    app::writeOut("<a href=\"/2\">half a li");
    // The unfinished link is still held at this point; the report must follow the two completed
    // lines and leave that piece out.
    std::raise(SIGINT);
  });
  // The child must die of the signal itself, not exit normally after reporting it.
  EXPECT_EQ(run.termSignal, SIGINT);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(run.out.rfind("<a href=\"/1\">one</a>\nfound key\nTraceback (most recent call last)\n", 0),
            0u)
      << run.out;
  EXPECT_EQ(run.out.find("half"), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with("\nSIGINT: Interrupted by Ctrl-C.\n")) << run.out;
}

TEST(UnhandledFailureReport, HeldOutputIsWrittenBeforeTheReport) {
  const MergedRun run = runMerged([] {
    app::setFlushEachLine(app::FlushEachLine::No);
    app::writeOutLine("URL:");
    app::writeOutLine("given url is: http://127.0.0.1/");
    app::writeReport("Error: unhandled exception: Not Found [HttpRequestError]\n");
    // Skips exit handlers, so the held lines can have come out only through the report call.
    _exit(1);
  });
  EXPECT_EQ(run.out,
            "URL:\ngiven url is: http://127.0.0.1/\n"
            "Error: unhandled exception: Not Found [HttpRequestError]\n");
}

}  // namespace
