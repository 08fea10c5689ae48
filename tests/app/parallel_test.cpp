// Sources in worker processes: results printed whole and in source order
// whatever order they finish in, fail-fast in source order, and the spacing
// of each host's sources kept by the one table. Reports come back from the
// workers and are heard of in source order after the source's output; a
// feed may wait and add notes in their turn.
#include "app/parallel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/output.h"
#include "capture_output.h"

namespace {

// The program ignores SIGPIPE (installFatalSignalHandlers), so a source
// handed to a worker that has just ended fails to be written and is
// reported as that worker's; these runs are made in the same setting.
class BrokenPipesIgnored : public ::testing::Environment {
 public:
  void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
};
[[maybe_unused]] const ::testing::Environment* const kBrokenPipesIgnored =
    ::testing::AddGlobalTestEnvironment(new BrokenPipesIgnored);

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

TEST(SourceReport, RoundTripsAndEveryCutIsRefused) {
  app::SourceReport report;
  report.status = 503;
  report.failure = "503 Service Unavailable: 12:34";
  report.links = {"http://a.example/1", "", "http://a.example/x:y"};
  report.address = "http://a.example/base/";
  report.cookies = {{"http://a.example/login", "session=1:2; Path=/", 1767225600}};
  const std::string bytes = app::encodeSourceReport(report);
  const std::optional<app::SourceReport> back = app::decodeSourceReport(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, 503);
  EXPECT_EQ(back->failure, report.failure);
  EXPECT_EQ(back->links, report.links);
  EXPECT_EQ(back->address, report.address);
  ASSERT_EQ(back->cookies.size(), 1u);
  EXPECT_EQ(back->cookies[0].url, "http://a.example/login");
  EXPECT_EQ(back->cookies[0].value, "session=1:2; Path=/");
  EXPECT_EQ(back->cookies[0].at, 1767225600);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    EXPECT_FALSE(app::decodeSourceReport(std::string_view(bytes).substr(0, cut)));
  }
  struct Row {
    const char* name;
    std::string bytes;
  };
  const Row rows[] = {
      {"a byte more", bytes + "x"},
      {"a count beyond the bytes", "1:0" "0:" "9:999999999"},
      {"a negative count", "1:0" "0:" "2:-1" "1:0"},
      {"a length that is no number", "x:0" "0:" "1:0" "1:0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(app::decodeSourceReport(row.bytes));
  }
}

// Each source's report comes back as the worker described it (a worker
// that dies, with why), and `written` hears of the sources in source order,
// each after its output; a `written` that says no stops the run there.
TEST(ParallelRun, ReportsComeBackAndAreHeardOfInSourceOrderAfterTheOutput) {
  app::ParallelRun run;
  run.jobs = 3;
  run.process = [](const std::string& source) {
    if (source == "dies0") _exit(3);
    return slowEcho(source);
  };
  run.describe = [](const std::string& source, app::SourceReport& report) {
    report.status = static_cast<int64_t>(source.size());
    if (!report.ok) report.failure = "it failed";
    report.links = {source + "/1", source + "/2"};
  };
  std::set<int64_t> reported;
  run.reported = [&](int64_t number, const app::SourceReport&) { EXPECT_TRUE(reported.insert(number).second); };
  int64_t nextWritten = 0;
  run.written = [&](int64_t number, const app::SourceReport& report) {
    EXPECT_EQ(number, nextWritten++);
    EXPECT_TRUE(reported.contains(number));
    app::writeOut("written " + std::to_string(number) + " " + (report.ok ? "ok" : report.failure) + " " +
                  std::to_string(report.status) + " " +
                  (report.links.empty() ? std::string("-") : report.links.back()) + "\n");
    return number < 4;
  };
  const Outcome outcome = runAll({"a90", "dies0", "b0", "bad40", "c0", "d0", "e0"}, run);
  EXPECT_EQ(outcome.out,
            "a90 first\na90 second\nwritten 0 ok 3 a90/2\n"
            "written 1 the worker ended before finishing it (exit status 3) 0 -\n"
            "b0 first\nb0 second\nwritten 2 ok 2 b0/2\n"
            "written 3 it failed 5 bad40/2\n"
            "c0 first\nc0 second\nwritten 4 ok 2 c0/2\n");
  EXPECT_EQ(outcome.err,
            "scraper: dies0: the worker ended before finishing it (exit status 3) [OSError]\n"
            "scraper: bad40: failed [ValueError]\n");
  EXPECT_TRUE(outcome.anyFailed);
}

// A feed that has nothing yet: it may wait for a report or for a time, and
// notes take their turn among the results (`noted` hears of each, in that
// turn). With one source per worker, no worker is handed a source while it
// has one.
TEST(ParallelRun, AFeedWaitsForResultsAndPlacesNotesInTheirTurn) {
  app::ParallelRun run;
  run.jobs = 2;
  run.oneSourcePerWorker = true;
  run.process = slowEcho;
  int64_t handed = 0;
  int64_t reportsCome = 0;
  run.reported = [&](int64_t, const app::SourceReport&) { ++reportsCome; };
  std::vector<std::string> heard;
  run.written = [&](int64_t number, const app::SourceReport&) {
    heard.push_back("written " + std::to_string(number));
    return true;
  };
  run.noted = [&](int64_t number) { heard.push_back("noted " + std::to_string(number)); };
  std::optional<std::chrono::steady_clock::time_point> waitedUntil;
  int step = 0;
  run.nextStep = [&](int64_t number) {
    EXPECT_LT(handed - reportsCome, run.jobs);
    app::FeedStep next;
    const auto source = [&](std::string text) {
      next.kind = app::FeedStepKind::source;
      next.text = std::move(text);
      ++handed;
    };
    switch (step) {
      case 0: source("bad60"); break;
      case 1:
        next.kind = app::FeedStepKind::note;
        next.text = "scraper: x: skipped: a note\n";
        break;
      case 2: source("a0"); break;
      case 3:
        // Nothing more until both reports are in.
        if (reportsCome < 2) {
          next.kind = app::FeedStepKind::waitForResults;
          return next;
        }
        EXPECT_EQ(number, 3);
        next.kind = app::FeedStepKind::wait;
        waitedUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        next.until = *waitedUntil;
        break;
      case 4:
        if (std::chrono::steady_clock::now() < *waitedUntil) {
          next.kind = app::FeedStepKind::wait;
          next.until = *waitedUntil;
          return next;
        }
        source("bad0");
        break;
      default: return next;  // the end
    }
    ++step;
    return next;
  };
  const Outcome outcome = runAll({}, run);
  EXPECT_EQ(outcome.out, "a0 first\na0 second\n");
  EXPECT_EQ(outcome.err,
            "scraper: bad60: failed [ValueError]\nscraper: x: skipped: a note\nscraper: bad0: failed [ValueError]\n");
  EXPECT_TRUE(outcome.anyFailed);
  EXPECT_EQ(handed, 3);
  EXPECT_EQ(heard, (std::vector<std::string>{"written 0", "noted 1", "written 2", "written 3"}));
}

}  // namespace
