// The scraper's standard output off a terminal: lines are held in a buffer,
// yet what a reader sees of the two streams, apart or merged, and in what
// order, is what it would be with every line written at once.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

#include "child_process.h"
#include "http_servers.h"
#include "loopback_peer.h"
#include "run_program.h"
#include "waiting.h"

namespace {

using testsupport::LoopbackPeer;

// The scraper with both streams on one pipe, as `2>&1` gives them.
testsupport::ProgramResult runMerged(const std::string& url) {
  testsupport::ProgramOptions options;
  options.input = url + "\n";
  options.timeoutMs = 60000;
  return testsupport::runProgram({"/bin/sh", "-c", "exec \"$0\" 2>&1", testsupport::scraperPath()},
                                 options);
}

TEST(OutputOffATerminal, HeldLinesComeBeforeTheFailureReportOnOnePipe) {
  const struct Row {
    const char* name;
    std::string reply;
    std::string reportStart;  // the first line after the echoed URL, when fixed
    std::string lastLine;
  } rows[] = {
      {"error status", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
       "", "Error: unhandled exception: 404 Not Found [HttpRequestError]"},
      {"call-depth stop while reading",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n<html>" + [] {
         std::string divs;
         for (int i = 0; i < 3000; ++i) divs += "<div>";
         return divs;
       }(),
       "Traceback (most recent call last)", "Error: call depth limit reached"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackPeer peer({{row.reply, true}});
    const std::string url = "http://" + peer.hostPort() + "/";
    const auto r = runMerged(url);
    const std::string echoed = e2e::echoedOnly(url);
    ASSERT_EQ(r.out.substr(0, echoed.size()), echoed) << r.out.substr(0, 300);
    const std::string report = r.out.substr(echoed.size());
    if (!row.reportStart.empty()) {
      EXPECT_EQ(report.substr(0, report.find('\n')), row.reportStart);
    }
    EXPECT_EQ(testsupport::lastLine(report).substr(0, row.lastLine.size()), row.lastLine);
    EXPECT_EQ(r.exitCode, 1);
  }
}

// Reads what is there within `ms` into `sink`; false at end of output.
bool readFor(int fd, std::string& sink, int ms) {
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, ms) != 1) return true;
  char chunk[65536];
  const ssize_t n = read(fd, chunk, sizeof chunk);
  if (n > 0) sink.append(chunk, static_cast<size_t>(n));
  return n > 0;
}


// The virtual memory size of a running process, in bytes (0 if unknown).
[[maybe_unused]] uint64_t virtualSize(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

TEST(OutputOffATerminal, ARenderingLargerThanTheMemoryLeftIsPrintedAsItIsMade) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's own mappings defeat the address-space limit";
#else
  // Some matches, then one whose rendering could not be held: its attribute
  // value is 16 MB of quotes, each rendered as six bytes. Once the scraper
  // waits at the prompt, its address space is limited to what it has plus
  // 100 MB, room for the page and its tree but not for that rendering, which
  // goes out in pieces as it is made.
  std::string page = "<html><body>";
  std::string walk;
  for (int i = 0; i < 2000; ++i) {
    std::string href(1, '/');
    href += std::to_string(i);
    page += "<div><a href=\"" + href + "\">link</a></div>";
    walk += e2e::walkOf(href, "link");
  }
  page += "<div><a href=\"/big\" title='" + std::string(16 << 20, '"') + "'>big</a></div>";
  page += "</body></html>";
  LoopbackPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) +
                          "\r\n\r\n" + page,
                      false}});
  const std::string url = "http://" + peer.hostPort() + "/";

  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = testsupport::spawnProgram({testsupport::scraperPath()}, in[0], out[1], out[1]);
  close(in[0]);
  close(out[1]);
  std::string seen;
  const int64_t deadline = testsupport::nowMs() + 60000;
  while (seen.find("URL:\n") == std::string::npos && testsupport::nowMs() < deadline &&
         readFor(out[0], seen, 200)) {
  }
  ASSERT_EQ(seen, "URL:\n");
  const uint64_t size = virtualSize(pid);
  ASSERT_GT(size, 0u);
  const rlimit limit{size + (100u << 20), size + (100u << 20)};
  ASSERT_EQ(prlimit(pid, RLIMIT_AS, &limit, nullptr), 0);
  const std::string line = url + "\n";
  ASSERT_EQ(write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  close(in[1]);
  while (testsupport::nowMs() < deadline && readFor(out[0], seen, 200)) {
  }
  close(out[0]);
  int status = 0;
  ASSERT_TRUE(testsupport::waitForExit(pid, 10000, status)) << "the scraper did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen.substr(seen.size() - 300);

  std::string big = "<a href=\"/big\" title=\"";
  for (int i = 0; i < (16 << 20); ++i) big += "&quot;";
  big += "\">big</a>";
  walk += big + "\nfound key\n";
  EXPECT_TRUE(seen == e2e::successfulOutput(url, walk)) << seen.substr(seen.size() - 300);
  peer.finish();
#endif
}

TEST(OutputOffATerminal, CtrlCWhilePrintingIntoAPipeLosesAndRepeatsNoLine) {
  // About 4 MB of matches. The test stops reading once some of it has come,
  // so the scraper blocks writing into the full pipe, and interrupts it there.
  std::string page = "<html><body>";
  std::string walk;
  for (int i = 0; i < 100000; ++i) {
    std::string href(1, '/');
    href += std::to_string(i);
    page += "<div><a href=\"" + href + "\">link</a></div>";
    walk += e2e::walkOf(href, "link");
  }
  page += "</body></html>";
  LoopbackPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) +
                          "\r\n\r\n" + page,
                      false}});
  const std::string url = "http://" + peer.hostPort() + "/";
  const std::string full = e2e::successfulOutput(url, walk);

  int in[2], out[2], err[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  const pid_t pid = testsupport::spawnProgram({testsupport::scraperPath()}, in[0], out[1], err[1]);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  const std::string line = url + "\n";
  ASSERT_EQ(write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  close(in[1]);

  std::string seen;
  const int64_t deadline = testsupport::nowMs() + 30000;
  while (seen.size() < 256 * 1024 && testsupport::nowMs() < deadline && readFor(out[0], seen, 200)) {
  }
  ASSERT_GE(seen.size(), 256u * 1024) << "the scraper printed too little";
  usleep(200 * 1000);  // the pipe fills and the scraper waits in a write
  kill(pid, SIGINT);
  std::string errors;
  bool outOpen = true;
  bool errOpen = true;
  while ((outOpen || errOpen) && testsupport::nowMs() < deadline) {
    if (outOpen) outOpen = readFor(out[0], seen, 50);
    if (errOpen) errOpen = readFor(err[0], errors, 50);
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  ASSERT_TRUE(testsupport::waitForExit(pid, 10000, status)) << "the scraper did not end";
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);

  ASSERT_LT(seen.size(), full.size()) << "the run ended before the interruption";
  EXPECT_TRUE(seen == full.substr(0, seen.size())) << "the output is not the start of the full output";
  EXPECT_EQ(seen.back(), '\n') << "the output ends inside a line";
  EXPECT_EQ(errors.rfind("Traceback (most recent call last)\n", 0), 0u) << errors;
  EXPECT_TRUE(errors.ends_with("\nSIGINT: Interrupted by Ctrl-C.\n")) << errors;
  peer.finish();
}

}  // namespace
