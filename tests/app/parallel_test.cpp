// Sources in worker processes: results printed whole and in source order
// whatever order they finish in, fail-fast in source order, and the spacing
// of each host's sources kept by the one table.
#include "app/parallel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/output.h"
#include "capture_output.h"

namespace {

struct Outcome {
  std::string out;
  std::string err;
  bool anyFailed = false;
};

// Runs `sources` in `jobs` workers; `process` runs in the workers.
Outcome runAll(const std::vector<std::string>& sources, app::ParallelRun run) {
  size_t next = 0;
  run.nextSource = [&]() -> std::optional<std::string> {
    if (next == sources.size()) return std::nullopt;
    return sources[next++];
  };
  Outcome outcome;
  outcome.out = testsupport::captureStdout([&] {
    outcome.err = testsupport::captureStderr([&] { outcome.anyFailed = app::runInParallel(run); });
  });
  return outcome;
}

// Sleeps for the number the source ends with (in ms), then prints it on
// two lines; a source starting with "bad" fails.
bool slowEcho(const std::string& source) {
  const size_t digits = source.find_last_not_of("0123456789") + 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(source.substr(digits))));
  if (source.starts_with("bad")) {
    app::writeError("scraper: " + source + ": failed [ValueError]\n");
    return false;
  }
  app::writeOut(source + " first\n");
  app::writeOut(source + " second\n");
  return true;
}

TEST(ParallelRun, ResultsComeWholeInSourceOrder) {
  app::ParallelRun run;
  run.jobs = 3;
  run.process = slowEcho;
  const Outcome outcome = runAll({"a120", "b10", "bad30", "c0", "d60"}, run);
  EXPECT_EQ(outcome.out,
            "a120 first\na120 second\nb10 first\nb10 second\nc0 first\nc0 second\nd60 first\nd60 second\n");
  EXPECT_EQ(outcome.err, "scraper: bad30: failed [ValueError]\n");
  EXPECT_TRUE(outcome.anyFailed);
}

TEST(ParallelRun, FailFastStopsAfterTheFirstFailureInSourceOrder) {
  app::ParallelRun run;
  run.jobs = 2;
  run.failFast = true;
  run.process = slowEcho;
  // "b" finishes before "bad" fails; nothing after "bad" is printed.
  const Outcome outcome = runAll({"a0", "bad80", "b0", "c0", "d0", "e0"}, run);
  EXPECT_EQ(outcome.out, "a0 first\na0 second\n");
  EXPECT_EQ(outcome.err, "scraper: bad80: failed [ValueError]\n");
  EXPECT_TRUE(outcome.anyFailed);
}

// Each worker prints when it started its source; sources of one host start
// at least the spacing apart, other hosts' and files at once. Sources are
// handed out in order, so one waiting for its host's turn holds back those
// after it.
TEST(ParallelRun, SourcesOfOneHostAreHandedOutSpacedApart) {
  app::ParallelRun run;
  run.jobs = 4;
  run.hostSpacing = http::Seconds(0.3);
  run.process = [](const std::string& source) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    app::writeOut(source + " " + std::to_string(ms.count()) + "\n");
    return true;
  };
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = runAll({"http://A.example/1", "http://b.example/1", "page.html",
                                  "http://a.example/2", "http://a.example:81/3"},
                                 run);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
  std::vector<long long> at;
  std::istringstream lines(outcome.out);
  for (std::string source; lines >> source;) {
    long long ms = 0;
    lines >> ms;
    at.push_back(ms);
  }
  ASSERT_EQ(at.size(), 5u) << outcome.out;
  EXPECT_LT(at[1] - at[0], 250) << outcome.out;  // b.example
  EXPECT_LT(at[2] - at[0], 250) << outcome.out;  // a file
  EXPECT_GE(at[3] - at[0], 290) << outcome.out;  // a.example, in any case
  EXPECT_GE(at[4] - at[3], 290) << outcome.out;  // a.example again, whatever the port
  EXPECT_FALSE(outcome.anyFailed);
}

}  // namespace
