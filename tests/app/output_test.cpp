// The standard-output writer is process-wide, so each case runs in a forked
// child whose standard output is a pipe read here.
#include "app/output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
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
    // Set here: an earlier test in this process may have left another mode.
    app::setFlushEachLine(app::FlushEachLine::Yes);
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

namespace {

TEST(OutputWriter, AFullBufferWritesItsCompletedLinesAndKeepsTheUnfinishedOne) {
  // The lines fill most of the buffer; the unfinished line overflows it. The
  // completed lines must go out without any of the unfinished one, which the
  // signal path then leaves out as well.
  std::string lines;
  for (int i = 0; lines.size() < app::kOutputBufferSize - 100; ++i) {
    lines += "line " + std::to_string(i) + "\n";
  }
  const ChildRun run = runWithOutputPipe([&] {
    app::setFlushEachLine(app::FlushEachLine::No);
    for (size_t at = 0; at < lines.size();) {
      const size_t end = lines.find('\n', at);
      app::writeOutLine(std::string_view(lines).substr(at, end - at));
      at = end + 1;
    }
    app::writeOut(std::string(300, 'p'));
    app::writeCompletedLinesNow();
    _exit(0);
    return 0;
  });
  EXPECT_EQ(run.out.size(), lines.size());
  EXPECT_TRUE(run.out == lines) << "the output holds more than the completed lines";
}

TEST(OutputWriter, NormalExitWritesWhatIsHeld) {
  const ChildRun run = runWithOutputPipe([] {
    app::setFlushEachLine(app::FlushEachLine::No);
    app::writeOutLine("held");
    app::writeOut("and a tail");
    std::exit(0);
    return 0;
  });
  EXPECT_EQ(run.out, "held\nand a tail");
}

TEST(OutputWriter, FollowsTheTerminal) {
  // On a pipe lines are held; on a terminal each line is written at once
  // (the terminal turns its line feed into CR LF).
  const ChildRun onPipe = runWithOutputPipe([] {
    app::followTerminal();
    app::writeOutLine("x");
    _exit(0);
    return 0;
  });
  EXPECT_EQ(onPipe.out, "");

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  testsupport::runInChild([&] {
    dup2(terminal, STDOUT_FILENO);
    app::followTerminal();
    app::writeOutLine("x");
    _exit(0);
    return 0;
  });
  pollfd ready{master, POLLIN, 0};
  std::string out;
  char chunk[64];
  while (out.size() < 3 && poll(&ready, 1, 5000) == 1) {
    const ssize_t n = read(master, chunk, sizeof chunk);
    if (n <= 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  close(terminal);
  close(master);
  EXPECT_EQ(out, "x\r\n");
}

}  // namespace
