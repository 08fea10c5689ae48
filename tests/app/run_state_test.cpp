/*
 * Checks that a run which stops at any point can be taken up again with no result lost or written
 * twice. The state is an SQLite database holding the sources in order, their outcomes and the
 * length of output that belongs to recorded sources. A run opens it, adds its sources, opens the
 * output, which cuts off unrecorded bytes, and then writes and records one source after another;
 * recordSources goes through these steps. The first tests check the steps one by one. The survival
 * tests kill that run or fill its disk, start it again on the same files and compare the output
 * with what resultsOf gives.
 */
#include "app/run_state.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "child_process.h"
#include "failure_assertions.h"
#include "mount_namespace.h"
#include "temp_dir.h"

namespace {

using app::RetryFailed;
using app::SourceState;

// The list is the same for a given count, so a resumed run gives the sources it gave before and
// the checker knows which to expect.
std::vector<std::string> numberedSources(int count) {
  std::vector<std::string> sources;
  for (int i = 0; i < count; ++i) sources.push_back("http://127.0.0.1/page/" + std::to_string(i));
  return sources;
}

// The results of one source: a first line, `padding` bytes, a last line. A
// kill between the two writes leaves a record cut in half.
std::string resultsOf(const std::string& source, size_t padding) {
  return "begin " + source + "\n" + std::string(padding, 'x') + "\nend " + source + "\n";
}

void writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    // A write may take only part of the bytes, so the loop goes on with the rest. On failure the
    // message starts with the path and ends with the system's cause, which the full disk test
    // looks for.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) throw base::IOError(path + ": " + std::strerror(errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// What a run does with its state: takes up where the last one stopped,
// writes each source's results and records it.
void recordSources(const std::string& statePath, const std::string& outputPath, int count,
                   size_t padding) {
  app::RunState state = app::openRunState(statePath);
  // On a resumed run the sources are known already and keep their outcomes, so this adds nothing.
  app::addToFrontier(state, app::givenSources(numberedSources(count)));
  // Has to come before the first write: it cuts off what a stopped run wrote without recording,
  // and new results then follow the last recorded ones.
  const int fd = app::openStateOutput(state, outputPath);
  // Only pending sources are taken, so those recorded as done by an earlier run are not written
  // again.
  for (const app::FrontierSource& entry : app::sourcesToTake(state, RetryFailed::No)) {
    const std::string& source = entry.source;
    const std::string results = resultsOf(source, padding);
    const size_t half = results.size() / 2;
    writeAll(fd, std::string_view(results).substr(0, half), outputPath);
    // Gives other processes a chance to run between the halves, which makes a kill at this point
    // more likely.
    std::this_thread::yield();
    writeAll(fd, std::string_view(results).substr(half), outputPath);
    // Recorded only once all its bytes are written. A run stopped before this leaves a tail that
    // the next one cuts off and writes again; recording first could mark a source done whose
    // results are missing.
    app::recordOutcome(state, source, SourceState::done);
  }
  app::closeRunState(state);
}

// "" when `output` holds the whole results of every source exactly once;
// otherwise what is wrong.
std::string checkEachOnce(const std::string& output, int count, size_t padding) {
  std::map<std::string, int> seen;
  size_t pos = 0;
  while (pos < output.size()) {
    const size_t lineEnd = output.find('\n', pos);
    // The 6 is the length of "begin ". A line without an end is a cut record too, and the check
    // keeps npos out of the arithmetic below.
    if (output.compare(pos, 6, "begin ") != 0 || lineEnd == std::string::npos) {
      return "unexpected bytes at offset " + std::to_string(pos);
    }
    const std::string source = output.substr(pos + 6, lineEnd - pos - 6);
    const std::string results = resultsOf(source, padding);
    // Compares the whole record, built with the same padding as the writer used. A record cut by
    // the end of the output is shorter and so differs.
    if (output.compare(pos, results.size(), results) != 0) {
      return "the results of " + source + " are cut at offset " + std::to_string(pos);
    }
    ++seen[source];
    pos += results.size();
  }
  for (const std::string& source : numberedSources(count)) {
    // Looking up a source that was not seen inserts it with 0, so a missing one is reported as
    // there 0 times.
    if (seen[source] != 1) return source + " is there " + std::to_string(seen[source]) + " times";
  }
  return "";
}

bool everySourceDone(const std::string& statePath) {
  // Opens the state as a run does, so no other run may hold it at this time.
  app::RunState state = app::openRunState(statePath);
  for (const app::StateSource& s : app::stateSources(state)) {
    if (s.state != SourceState::done) return false;
  }
  return true;
}

// The frontier as "source depth anchor" texts.
std::vector<std::string> shown(const std::vector<app::FrontierSource>& sources) {
  std::vector<std::string> texts;
  for (const app::FrontierSource& s : sources) {
    // With an empty anchor the text ends in a space, as in "a 0 ", and the expected lists keep
    // that space.
    texts.push_back(s.source + " " + std::to_string(s.depth) + " " + s.anchor);
  }
  return texts;
}

TEST(RunState, FrontierKeepsOrderAndOutcomesAcrossRuns) {
  testsupport::TempDir dir;
  const std::string path = dir.file("run.state");
  {
    app::RunState state = app::openRunState(path);
    // The second "b" is dropped and the first keeps its place.
    app::addToFrontier(state, app::givenSources({"a", "b", "c", "b"}));
    // The sources found in b are added together with its outcome. "a" is known already and keeps
    // depth 0 and its empty anchor; b1 and b2 go after c.
    app::recordOutcome(state, "b", SourceState::done, {},
                       {{"b1", 1, "http://b"}, {"a", 1, "http://b"}, {"b2", 1, "http://b"}});
    app::recordOutcome(state, "c", SourceState::failed, "Connection refused");
    app::closeRunState(state);
  }
  app::RunState state = app::openRunState(path);
  EXPECT_EQ(shown(app::sourcesToTake(state, RetryFailed::No)),
            (std::vector<std::string>{"a 0 ", "b1 1 http://b", "b2 1 http://b"}));
  // The failed c comes back at its own place between a and b1, not at the end.
  EXPECT_EQ(shown(app::sourcesToTake(state, RetryFailed::Yes)),
            (std::vector<std::string>{"a 0 ", "c 0 ", "b1 1 http://b", "b2 1 http://b"}));
  // Sources given again keep their place, depth and outcome; new ones go last.
  app::addToFrontier(state, {{"d", 2, "http://d"}, {"c", 0, ""}, {"b1", 0, ""}});
  EXPECT_EQ(shown(app::sourcesToTake(state, RetryFailed::No)),
            (std::vector<std::string>{"a 0 ", "b1 1 http://b", "b2 1 http://b", "d 2 http://d"}));
  // Giving c again above did not clear its failure.
  EXPECT_EQ(app::failedSources(state), (std::vector<std::string>{"c"}));
  // A retried source that now works is done; one never added is recorded too.
  app::recordOutcome(state, "c", SourceState::done);
  app::recordOutcome(state, "e", SourceState::failed, "404 Not Found");
  std::vector<std::string> outcomes;
  // All sources come in the order they were added, whatever their outcome; e, recorded without
  // being added, is last.
  for (const app::StateSource& s : app::stateSources(state)) {
    outcomes.push_back(s.source + " " + std::string(app::sourceStateName(s.state)) + " " +
                       s.message);
  }
  EXPECT_EQ(outcomes,
            (std::vector<std::string>{"a pending ", "b done ", "c done ", "b1 pending ",
                                      "b2 pending ", "d pending ", "e failed 404 Not Found"}));
}

TEST(RunState, OutputIsCutBackToTheLastRecordedSource) {
  testsupport::TempDir dir;
  const std::string statePath = dir.file("run.state");
  // The file already holds 16 bytes before the run. They count as recorded from the start, so they
  // are never cut off.
  const std::string outputPath = dir.write("out.txt", "earlier results\n");
  {
    app::RunState state = app::openRunState(statePath);
    const int fd = app::openStateOutput(state, outputPath);
    EXPECT_EQ(app::recordedOutputLength(state), 16);
    writeAll(fd, "one\n", outputPath);
    app::recordOutcome(state, "one", SourceState::done);
    // Recording "one" moved the length to 20. These bytes lie beyond it, and the state goes out of
    // scope without closeRunState.
    writeAll(fd, "two, cut sh", outputPath);
    // The run dies here: "two" was never recorded.
  }
  {
    app::RunState state = app::openRunState(statePath);
    const int fd = app::openStateOutput(state, outputPath);
    // Opening the output is enough to cut it back to 20 bytes, before anything new is written.
    EXPECT_EQ(testsupport::readFile(outputPath), "earlier results\none\n");
    writeAll(fd, "two\n", outputPath);
    app::recordOutcome(state, "two", SourceState::done);
    // 16 bytes from before, 4 for "one" and 4 for "two", each with its newline.
    EXPECT_EQ(app::recordedOutputLength(state), 24);
    app::closeRunState(state);
  }
  EXPECT_EQ(testsupport::readFile(outputPath), "earlier results\none\ntwo\n");

  // A file shorter than recorded has lost results: nothing is cut, the run stops.
  testsupport::writeFile(outputPath, "earlier");
  {
    app::RunState state = app::openRunState(statePath);
    EXPECT_FAILURE(app::openStateOutput(state, outputPath), "IOError",
                   outputPath + ": shorter (7 bytes) than " + statePath +
                       " records (24 bytes): results were lost");
    // Another file is never cut back to this run's length.
    const std::string other = dir.write("other.txt", "someone else's file, longer than 24 bytes\n");
    EXPECT_FAILURE(
        app::openStateOutput(state, other), "IOError",
        statePath + ": the run wrote its results to " + outputPath + ", not to " + other);
    EXPECT_EQ(testsupport::readFile(other), "someone else's file, longer than 24 bytes\n");
    // The kind of file is reported here rather than the different path.
    EXPECT_FAILURE(app::openStateOutput(state, "/dev/null"), "IOError",
                   "/dev/null: not a regular file (a resumed run could not cut it back)");
  }
}

TEST(RunState, FailuresNameTheStateAndTheCause) {
  testsupport::TempDir dir;
  // Plain text where a database is expected; the cause after the path is SQLite's own wording.
  const std::string text = dir.write("notes.txt", std::string(4096, 'n'));
  EXPECT_FAILURE(app::openRunState(text), "IOError", text + ": file is not a database");

  // A sound database whose only table is not one of a run state, so SQLite has no complaint and
  // the refusal has to come from openRunState. It is closed first so that this connection is not
  // in the way.
  const std::string other = dir.file("other.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_FAILURE(app::openRunState(other), "IOError",
                 other + ": not a run state (a database of something else)");

  // SQLite's message does not say why the file cannot be opened, so the system's cause follows in
  // brackets.
  EXPECT_FAILURE(app::openRunState(dir.file("no/such/dir/run.state")), "IOError",
                 dir.file("no/such/dir/run.state") +
                     ": unable to open database file (No such file or directory)");

  // One run at a time: a second one on the same state is turned away.
  const std::string path = dir.file("run.state");
  // Stays open to the end of the test, so the state is in use while the child tries it.
  app::RunState first = app::openRunState(path);
  // The second run is a separate process, as it would be in use. It returns 0 for the expected
  // message, 1 for another failure and 2 if the state could be opened.
  const int outcome = testsupport::runInChild([&] {
    try {
      app::openRunState(path);
    } catch (const base::Failure& failure) {
      return failure.message() == path + ": in use by another run" ? 0 : 1;
    }
    return 2;
  });
  EXPECT_EQ(outcome, 0);
}

// A state is for one kind of run: sources taken in turn, or one crawl.
TEST(RunState, IsTakenUpOnlyByTheRunItRecords) {
  testsupport::TempDir dir;
  const std::string path = dir.file("run.state");
  const std::string crawl = "crawl --follow 'a' --depth 2 --scope host";
  {
    app::RunState state = app::openRunState(path);
    app::claimRunState(state, crawl);
    // The same run may claim its state again, as it does each time it is resumed.
    app::claimRunState(state, crawl);
    // Only the depth differs, which is enough to make it another run.
    EXPECT_FAILURE(app::claimRunState(state, "crawl --follow 'a' --depth 3 --scope host"), "IOError",
                   path + ": records another run (" + crawl + "), not this one (crawl --follow 'a' --depth 3 --scope host)");
    EXPECT_FAILURE(app::claimRunState(state, ""), "IOError",
                   path + ": records another run (" + crawl + "), not this one (sources taken in turn)");
  }

  // A state of the first version, made before crawls were recorded, holds
  // sources taken in turn; its sources and outcomes are kept.
  const std::string old = dir.file("old.state");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(old.c_str(), &db), SQLITE_OK);
  // Writes the older layout by hand, with version 1 and no record of a kind of run. Source a is
  // stored with state 1 and b with 0, so only b is still to be taken below.
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode = WAL;"
                         "CREATE TABLE sources(id INTEGER PRIMARY KEY AUTOINCREMENT, source TEXT NOT NULL UNIQUE,"
                         "  state INTEGER NOT NULL DEFAULT 0, message TEXT NOT NULL DEFAULT '',"
                         "  depth INTEGER NOT NULL DEFAULT 0, anchor TEXT NOT NULL DEFAULT '');"
                         "CREATE TABLE output(id INTEGER PRIMARY KEY CHECK (id = 1), path TEXT NOT NULL,"
                         "  length INTEGER NOT NULL);"
                         "INSERT INTO sources(source, state) VALUES ('a', 1), ('b', 0);"
                         "PRAGMA user_version = 1;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  app::RunState state = app::openRunState(old);
  // A crawl is refused although this state was never claimed. The refusal must leave the state
  // usable, because the right kind of run claims it next.
  EXPECT_FAILURE(app::claimRunState(state, crawl), "IOError",
                 old + ": records another run (sources taken in turn), not this one (" + crawl + ")");
  app::claimRunState(state, "");
  EXPECT_EQ(shown(app::sourcesToTake(state, RetryFailed::No)), (std::vector<std::string>{"b 0 "}));
}

// A crawl's state: every source streamed back with its outcome, pages
// passed over apart from those taken, and the sitemaps in the order they
// are read, each root's tree before the next root.
TEST(RunState, RecordsACrawlsSitemapsAndPagesPassedOver) {
  testsupport::TempDir dir;
  app::RunState state = app::openRunState(dir.file("run.state"));
  app::addToFrontier(state, {{"http://h/", 0, "http://h"}, {"saved.html", 0, ""}});
  // The page found here is added one level deeper with the anchor of its source, and then passed
  // over on the next line.
  app::recordOutcome(state, "http://h/", SourceState::done, {}, {{"http://h/private", 1, "http://h"}});
  app::recordOutcome(state, "http://h/private", SourceState::skipped);
  std::vector<std::string> sources;
  app::forEachStateSource(state, [&](const app::FrontierSource& s, SourceState outcome) {
    sources.push_back(s.source + " " + std::to_string(s.depth) + " " + s.anchor + " " +
                      std::string(app::sourceStateName(outcome)));
  });
  EXPECT_EQ(sources, (std::vector<std::string>{"http://h/ 0 http://h done", "saved.html 0  pending",
                                               "http://h/private 1 http://h skipped"}));
  // A page passed over is not a failure, so it is not listed for a retry.
  EXPECT_TRUE(app::failedSources(state).empty());

  app::addSitemaps(state, {"http://h/a.xml", "http://h/b.xml"});
  // b.xml is known already and keeps its place, so only c.xml is new.
  app::addSitemaps(state, {"http://h/b.xml", "http://h/c.xml"});
  EXPECT_EQ(app::knownSitemaps(state), (std::vector<std::string>{"http://h/a.xml", "http://h/b.xml", "http://h/c.xml"}));
  std::optional<app::StateSitemap> next = app::nextSitemap(state);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->url, "http://h/a.xml");
  // An index: the sitemaps it names (b.xml is a root already), at most two for its root.
  app::recordSitemap(state, *next, SourceState::done, {}, {{"http://h/1", 0, "http://h"}},
                     {"http://h/a1.xml", "http://h/b.xml", "http://h/a2.xml", "http://h/a3.xml"}, 2);
  std::vector<std::string> order;
  // Recording a sitemap is what takes it out of the waiting ones, so the loop ends after the last.
  // a1.xml comes before b.xml and c.xml although it was added later, because it belongs to the
  // tree of the first root.
  for (next = app::nextSitemap(state); next; next = app::nextSitemap(state)) {
    order.push_back(next->url);
    const bool fails = next->url == "http://h/b.xml";
    app::recordSitemap(state, *next, fails ? SourceState::failed : SourceState::done, fails ? "404 Not Found" : "",
                       {}, {}, 2);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"http://h/a1.xml", "http://h/b.xml", "http://h/c.xml"}));
  // The page named by the sitemap joined the frontier after saved.html, at depth 0 and with its
  // anchor.
  EXPECT_EQ(shown(app::sourcesToTake(state, RetryFailed::No)),
            (std::vector<std::string>{"saved.html 0 ", "http://h/1 0 http://h"}));
  EXPECT_EQ(app::failedSitemaps(state), (std::vector<std::string>{"http://h/b.xml"}));
  // Makes failed sitemaps wait again, so b.xml is both the next to read and gone from the failed
  // ones.
  app::retryFailedSitemaps(state);
  next = app::nextSitemap(state);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->url, "http://h/b.xml");
  EXPECT_TRUE(app::failedSitemaps(state).empty());
}

TEST(RunState, FailuresFileListsOneSourceALine) {
  testsupport::TempDir dir;
  const std::string path = dir.file("failed.txt");
  app::writeFailuresFile(path, {"http://a/", "pages/b.html"});
  EXPECT_EQ(testsupport::readFile(path), "http://a/\npages/b.html\n");
  // An empty list empties the file, so failures of an earlier run do not stay in it.
  app::writeFailuresFile(path, {});
  EXPECT_EQ(testsupport::readFile(path), "");
}

// A run killed at random moments and resumed each time ends with every
// source's results in the output exactly once.
TEST(RunStateSurvival, KilledAtRandomMomentsEverySourceOnce) {
  constexpr int kSources = 2000;
  constexpr size_t kPadding = 200;
  constexpr int kKills = 8;
  testsupport::TempDir dir;
  std::string statePath = dir.file("trial.state");
  std::string outputPath = dir.file("trial.txt");
  // Takes the paths by reference, so the same function works on the new files once both are
  // changed below.
  const auto runInChild = [&]() {
    const pid_t pid = ::fork();
    // The child leaves through _exit on both ways out. Returning would run the rest of the test a
    // second time, and the TempDir's cleanup with it.
    if (pid == 0) {
      try {
        recordSources(statePath, outputPath, kSources, kPadding);
      } catch (const base::Failure& failure) {
        std::fprintf(stderr, "%s\n", failure.message().c_str());
        ::_exit(1);
      }
      ::_exit(0);
    }
    return pid;
  };

  // An undisturbed run, to spread the kills over the time a run takes.
  const auto started = std::chrono::steady_clock::now();
  int status = 0;
  pid_t pid = runInChild();
  ASSERT_GE(pid, 0);
  ASSERT_TRUE(testsupport::waitForExit(pid, 120000, status));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  ASSERT_EQ(checkEachOnce(testsupport::readFile(outputPath), kSources, kPadding), "");
  // From here on the runs use fresh files; the finished trial would leave them nothing to do.
  statePath = dir.file("run.state");
  outputPath = dir.file("out.txt");

  // The fixed seed repeats the same delays each time, though where a kill lands still depends on
  // how fast the child runs.
  std::mt19937 random(26);
  // The longest delay is 3/16 of a full run and the average half of that, so eight kills take up
  // about three quarters of one. For a run of 1.6 s the delays go up to 0.3 s.
  std::uniform_int_distribution<int64_t> delayUs(0, runTime.count() * 3 / (2 * kKills));
  int kills = 0;
  int killsWithPartialOutput = 0;
  bool finished = false;
  while (!finished) {
    pid = runInChild();
    ASSERT_GE(pid, 0);
    // After eight kills the run is left to complete. A run that ends before its kill also ends the
    // loop.
    if (kills < kKills) {
      // A child that has ended keeps its process id until waitForExit collects it, so the signal
      // after this sleep cannot reach another process.
      std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
      ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(testsupport::waitForExit(pid, 120000, status));
    if (WIFSIGNALED(status)) {
      ++kills;
      // Read before the next run starts, since that one cuts off the unrecorded tail.
      const std::string output = testsupport::readFile(outputPath);
      if (!output.empty() && checkEachOnce(output, kSources, kPadding) != "")
        ++killsWithPartialOutput;
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_EQ(WEXITSTATUS(status), 0);
      finished = true;
    }
  }
  // Of eight kills at least four must have hit a running child, and two must have left output that
  // was begun but not complete. Otherwise the final check would show little about resuming.
  EXPECT_GE(kills, kKills / 2) << "the runs ended before they were killed";
  EXPECT_GE(killsWithPartialOutput, kKills / 4) << "no kill came in the middle of a run";
  EXPECT_EQ(checkEachOnce(testsupport::readFile(outputPath), kSources, kPadding), "");
  EXPECT_TRUE(everySourceDone(statePath));
}

// On a full disk the run stops with the cause; once there is room, a resumed
// run completes with nothing lost and nothing twice. The disk that fills
// holds the output, or the state alone.
TEST(RunStateSurvival, FullDiskStopsTheRunAndAResumeCompletes) {
  // Mounting needs privileges, and without them the test is skipped, not failed.
  if (!testsupport::isRoot()) GTEST_SKIP() << "needs root for a private mount namespace";
  // 300 records of over 2000 bytes make more than 600000 bytes, far beyond the 128k disk but well
  // within the 8m it gets later. With the output elsewhere, the state has to outgrow 128k by
  // itself.
  constexpr int kSources = 300;
  constexpr size_t kPadding = 2000;
  struct Row {
    const char* name;
    bool outputOnFullDisk;
  };
  for (const Row row :
       {Row{"output and state on the full disk", true}, Row{"state on the full disk", false}}) {
    SCOPED_TRACE(row.name);
    testsupport::TempDir disk;  // mounted over in the child only
    testsupport::TempDir elsewhere;
    // Only a name at this point: in the child it leads into the small disk, once that is mounted
    // over the directory.
    const std::string statePath = disk.file("run.state");
    const std::string outputPath =
        row.outputOnFullDisk ? disk.file("out.txt") : elsewhere.file("out.txt");
    // Both reports lie outside the small disk, because that one is full and its mount is seen only
    // in the child.
    const std::string messagePath = elsewhere.file("message");
    const std::string checkPath = elsewhere.file("check");
    enum Outcome { ok = 0, noNamespace = 10, notFull, resumeFailed };
    const int outcome = testsupport::runInChild(
        [&]() -> int {
          if (::unshare(CLONE_NEWNS) != 0) return noNamespace;
          // Cuts the new namespace off from the parent's mounts. Without it a mount that is shared
          // would pass the small disk on to the parent, so this has to come before that disk is
          // mounted.
          if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return noNamespace;
          if (::mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=128k") != 0)
            return noNamespace;
          try {
            // Expected to throw. Coming to the end means the disk never filled, and the test then
            // fails with notFull.
            recordSources(statePath, outputPath, kSources, kPadding);
            return notFull;
          } catch (const base::Failure& failure) {
            testsupport::writeFile(messagePath, failure.message());
          }
          // Remounting changes only the size; the files stay, so the next run finds the state and
          // output as the full disk left them.
          if (::mount("tmpfs", disk.path().c_str(), "tmpfs", MS_REMOUNT, "size=8m") != 0) {
            return noNamespace;
          }
          try {
            // The same call resumes the run. The state it had open was released when the failure
            // left recordSources.
            recordSources(statePath, outputPath, kSources, kPadding);
          } catch (const base::Failure& failure) {
            testsupport::writeFile(checkPath, failure.message());
            return resumeFailed;
          }
          // Joins two verdicts, on the output and on the state, so an empty file means that both
          // hold.
          testsupport::writeFile(
              checkPath, checkEachOnce(testsupport::readFile(outputPath), kSources, kPadding) +
                             (everySourceDone(statePath) ? "" : "not every source is done"));
          return ok;
        },
        60000);
    if (outcome == noNamespace) GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(outcome, ok) << testsupport::readFile(checkPath);
    const std::string message = testsupport::readFile(messagePath);
    // With both files on the full disk, either may be the first that cannot grow, so the message
    // may name one or the other. With the state alone there, the message is known exactly.
    if (row.outputOnFullDisk) {
      const bool namesFile =
          message.starts_with(outputPath + ": ") || message.starts_with(statePath + ": ");
      EXPECT_TRUE(namesFile) << message;
      EXPECT_TRUE(message.ends_with(": No space left on device")) << message;
    } else {
      EXPECT_EQ(message, statePath + ": No space left on device");
    }
    EXPECT_EQ(testsupport::readFile(checkPath), "");
  }
}

}  // namespace
