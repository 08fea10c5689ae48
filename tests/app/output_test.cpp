// The standard-output writer is process-wide, so each case runs in a forked
// child whose standard output is a pipe read here.
#include "app/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"

namespace {

struct ChildRun {
  int status;
  std::string out;
};

// Runs `body` in a child with standard output on a pipe; returns the child's
// status and everything it wrote. With `closeReader`, the read end is closed
// before the child starts, so every write fails with EPIPE.
ChildRun runWithOutputPipe(const std::function<int()>& body, bool closeReader = false) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, ""};
  fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
  if (closeReader) {
    close(fds[0]);
    fds[0] = -1;
  }
  const int status = testsupport::runInChild([&] {
    signal(SIGPIPE, SIG_IGN);
    dup2(fds[1], STDOUT_FILENO);
    return body();
  });
  close(fds[1]);
  std::string out;
  if (fds[0] >= 0) {
    char chunk[4096];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(n));
    close(fds[0]);
  }
  return {status, out};
}

TEST(OutputWriter, WritesPiecesAndLinesInOrderAtFlush) {
  const ChildRun run = runWithOutputPipe([] {
    app::setFlushEachLine(app::FlushEachLine::No);
    app::writeOut("one ");
    app::writeOutLine("two");
    app::writeOut(std::string(3, '\0'));
    app::endOutLine();
    app::writeOut("tail without a line feed");
    app::flushOut();
    return app::outputState() == app::OutputState::open ? 0 : 1;
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string("one two\n") + std::string(3, '\0') + "\ntail without a line feed");
}

TEST(OutputWriter, PiecesLargerThanTheBufferArriveWhole) {
  std::string big;
  for (size_t i = 0; big.size() < 3 * app::kOutputBufferSize + 17; ++i) big += std::to_string(i) + ',';
  const ChildRun run = runWithOutputPipe([&] {
    app::setFlushEachLine(app::FlushEachLine::No);
    app::writeOut("<");
    app::writeOutLine(big);
    app::flushOut();
    return 0;
  });
  EXPECT_EQ(run.out, "<" + big + "\n");
}

TEST(OutputWriter, BufferedModeHoldsLinesUntilTheBufferFills) {
  // The child writes a line, then ends without flushing: in buffered mode
  // nothing is out; in line mode the line is.
  for (const auto mode : {app::FlushEachLine::No, app::FlushEachLine::Yes}) {
    const ChildRun run = runWithOutputPipe([&] {
      app::setFlushEachLine(mode);
      app::writeOutLine("held");
      _exit(0);
      return 0;
    });
    EXPECT_EQ(run.out, mode == app::FlushEachLine::Yes ? "held\n" : "");
  }
}

TEST(OutputWriter, AClosedReaderIsNotedAndLaterWritesAreDropped) {
  const ChildRun run = runWithOutputPipe(
      [] {
        app::setFlushEachLine(app::FlushEachLine::Yes);
        app::writeOutLine("lost");
        if (app::outputState() != app::OutputState::readerGone) return 1;
        if (app::outputErrorCode() != EPIPE) return 2;
        app::writeOutLine("also lost");
        app::flushOut();
        return app::outputState() == app::OutputState::readerGone ? 0 : 3;
      },
      /*closeReader=*/true);
  EXPECT_EQ(run.status, 0);
}

TEST(OutputWriter, OtherWriteFailuresAreNotedAsFailed) {
  const ChildRun run = runWithOutputPipe([] {
    const int readOnly = open("/dev/null", O_RDONLY);
    dup2(readOnly, STDOUT_FILENO);
    app::writeOutLine("x");
    if (app::outputState() != app::OutputState::failed) return 1;
    return app::outputErrorCode() == EBADF ? 0 : 2;
  });
  EXPECT_EQ(run.status, 0);
}

TEST(OutputWriter, TheSignalPathWritesCompletedLinesOnlyAndOnce) {
  const ChildRun run = runWithOutputPipe([] {
    app::setFlushEachLine(app::FlushEachLine::No);
    app::writeOutLine("first");
    app::writeOut("second, multi\nline rendering");
    app::endOutLine();
    app::writeOut("half a line");
    app::writeCompletedLinesNow();
    app::writeCompletedLinesNow();
    _exit(0);
    return 0;
  });
  EXPECT_EQ(run.out, "first\nsecond, multi\nline rendering\n");
}

TEST(OutputWriter, TheSignalPathAfterTheBufferFilledRepeatsNothing) {
  std::string expected;
  const ChildRun run = runWithOutputPipe([] {
    app::setFlushEachLine(app::FlushEachLine::No);
    for (int i = 0; i < 20000; ++i) app::writeOutLine("line " + std::to_string(i));
    app::writeOut("unfinished");
    app::writeCompletedLinesNow();
    _exit(0);
    return 0;
  });
  for (int i = 0; i < 20000; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(run.out, expected);
}

}  // namespace
