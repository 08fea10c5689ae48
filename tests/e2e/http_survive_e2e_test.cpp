// Runs that survive: a batch over nginx killed with SIGKILL at random
// moments and resumed from its state each time ends with every source's
// results in the output file exactly once, in one process and over -j
// workers; a session cookie set by a login page (or by its redirect) opens
// a page that needs it, within a run and from a cookie file, and -c keeps
// the cookies of every worker.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "http_servers.h"
#include "mount_namespace.h"
#include "run_program.h"
#include "temp_dir.h"
#include "test_certificates.h"

namespace {

constexpr int kPages = 2000;
constexpr int kKills = 5;

std::string pageText(int i) {
  return "<div><a href=\"/" + std::to_string(i) + "\">page " + std::to_string(i) + "</a></div>\n";
}
std::string printedFor(int i) {
  return "<a href=\"/" + std::to_string(i) + "\">page " + std::to_string(i) + "</a>\n";
}

// A login page that sets a session cookie, one that sets it on its way to
// the page, and a page that needs it.
const std::string kLoginLocations =
    "    location = /login-and-go { add_header Set-Cookie \"session=s3cret; Path=/\";\n"
    "      return 302 /private; }\n"
    "    location = /login { default_type text/html;\n"
    "      add_header Set-Cookie \"session=s3cret; Path=/; HttpOnly\";\n"
    "      return 200 \"<div><a href=/in>logged in</a></div>\"; }\n"
    "    location = /theme { default_type text/html;\n"
    "      add_header Set-Cookie \"theme=dark; Path=/p\";\n"
    "      return 200 \"<div><a href=/dark>dark</a></div>\"; }\n"
    "    location = /private { default_type text/html;\n"
    "      if ($cookie_session != \"s3cret\") { return 403; }\n"
    "      return 200 \"<div><a href=/secret>the private page</a></div>\"; }\n";

class SurvivingRunEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    site_.dir("p");
    for (int i = 0; i < kPages; ++i) site_.write("p/" + std::to_string(i) + ".html", pageText(i));
    const std::string& certs = testsupport::testCertificates();
    ASSERT_FALSE(certs.empty()) << "test certificates could not be made";
    nginx_ = std::make_unique<e2e::NginxServer>(site_.path(), certs + "/localhost.pem",
                                                certs + "/localhost.key", kLoginLocations, "");
    ASSERT_TRUE(nginx_->ready()) << "nginx did not start:\n" << nginx_->errorLog();
    std::string list;
    for (int i = 0; i < kPages; ++i) {
      list += "http://127.0.0.1:" + std::to_string(nginx_->plainPort()) + "/p/" +
              std::to_string(i) + ".html\n";
    }
    listPath_ = work_.write("urls.txt", list);
  }

  // Starts a run over every page with the state and output named, and the
  // options `more`.
  pid_t start(const std::string& state, const std::string& output,
              const std::vector<std::string>& more = {}) {
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int err =
        ::open(work_.file("stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    std::vector<std::string> arguments = {testsupport::scraperPath(), "--state", state, "-o", output,
                                          "-i", listPath_};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const pid_t pid = testsupport::spawnProgram(arguments, devNull, devNull, err);
    ::close(devNull);
    ::close(err);
    return pid;
  }

  // Runs over every page with `more`, killed with SIGKILL at kKills seeded
  // moments and resumed each time; at the end every page's result is in the
  // output once, and a rerun takes nothing.
  void killAndResumeUntilDone(const std::vector<std::string>& more);

  testsupport::TempDir site_;
  testsupport::TempDir work_;
  std::unique_ptr<e2e::NginxServer> nginx_;
  std::string listPath_;
};

void SurvivingRunEndToEnd::killAndResumeUntilDone(const std::vector<std::string>& more) {
  std::string expected;
  for (int i = 0; i < kPages; ++i) expected += printedFor(i);

  // An undisturbed run, to spread the kills over the time a run takes.
  const auto began = std::chrono::steady_clock::now();
  int status = 0;
  pid_t pid = start(work_.file("trial.state"), work_.file("trial.txt"), more);
  ASSERT_TRUE(testsupport::waitForExit(pid, 240000, status));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << testsupport::readFile(work_.file("stderr"));
  const auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - began);
  ASSERT_EQ(testsupport::readFile(work_.file("trial.txt")), expected);

  std::mt19937 random(2026);
  std::uniform_int_distribution<int64_t> delayUs(0, runTime.count() / kKills);
  const std::string state = work_.file("run.state");
  const std::string output = work_.file("out.txt");
  int kills = 0;
  int killsMidRun = 0;  // with some results written and some not
  for (bool finished = false; !finished;) {
    pid = start(state, output, more);
    if (kills < kKills) {
      std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
      ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(testsupport::waitForExit(pid, 240000, status));
    if (WIFSIGNALED(status)) {
      ++kills;
      const size_t written = testsupport::readFile(output).size();
      if (written > 0 && written < expected.size()) ++killsMidRun;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << testsupport::readFile(work_.file("stderr"));
      finished = true;
    }
  }
  EXPECT_GE(kills, kKills - 1);
  EXPECT_GE(killsMidRun, 2) << "the kills did not come in the middle of the run";
  EXPECT_EQ(testsupport::readFile(output), expected);
  // Given again, the finished run takes nothing and prints nothing more.
  pid = start(state, output, more);
  ASSERT_TRUE(testsupport::waitForExit(pid, 60000, status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(testsupport::readFile(output), expected);
  EXPECT_EQ(nginx_->accessLog().find("\" 404 "), std::string::npos);
}

TEST_F(SurvivingRunEndToEnd, KilledAtRandomMomentsAndResumedEveryResultOnce) { killAndResumeUntilDone({}); }

// The workers' results are recorded by this process in source order, so a
// kill at any moment leaves the same promise.
TEST_F(SurvivingRunEndToEnd, OverWorkersKilledAtRandomMomentsAndResumedEveryResultOnce) {
  killAndResumeUntilDone({"-j", "4"});
}

TEST_F(SurvivingRunEndToEnd, ASessionCookieOpensThePageThatNeedsIt) {
  const std::string site = "http://127.0.0.1:" + std::to_string(nginx_->plainPort());
  const std::string jar = work_.file("jar.txt");
  testsupport::ProgramResult r = testsupport::runProgram(
      {testsupport::scraperPath(), "-c", jar, site + "/login", site + "/private"}, {});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "<a href=\"/in\">logged in</a>\n<a href=\"/secret\">the private page</a>\n");
  EXPECT_EQ(
      testsupport::readFile(jar),
      "# Netscape HTTP Cookie File\n#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\ts3cret\n");
  struct stat info{};
  ASSERT_EQ(::stat(jar.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A later run sends the cookies of the file; without them the page is refused.
  r = testsupport::runProgram({testsupport::scraperPath(), "-b", jar, site + "/private"}, {});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "<a href=\"/secret\">the private page</a>\n");
  r = testsupport::runProgram({testsupport::scraperPath(), site + "/private"}, {});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("403 Forbidden"), std::string::npos) << r.err;
  // No cookie on standard error, even for a file with lines it can't read.
  testsupport::writeFile(work_.file("bad.txt"),
                         "127.0.0.1\tFALSE\t/\tFALSE\tsoon\tsession\ts3cret\n");
  r = testsupport::runProgram(
      {testsupport::scraperPath(), "-b", work_.file("bad.txt"), site + "/login"}, {});
  EXPECT_EQ(r.err, "scraper: " + work_.file("bad.txt") + ": not a cookie, skipped: line 1\n");
}

// Each worker keeps what its own pages set; -c writes every worker's
// cookies, kept in source order, and -b gives every worker the file's.
TEST_F(SurvivingRunEndToEnd, OverWorkersTheJarKeepsTheCookiesOfEveryWorker) {
  const std::string site = "http://127.0.0.1:" + std::to_string(nginx_->plainPort());
  const std::string jar = work_.file("jar.txt");
  testsupport::ProgramResult r = testsupport::runProgram(
      {testsupport::scraperPath(), "-j", "2", "-c", jar, site + "/login", site + "/p/1.html", site + "/theme"},
      {});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "<a href=\"/in\">logged in</a>\n" + printedFor(1) + "<a href=\"/dark\">dark</a>\n");
  const std::string both =
      "# Netscape HTTP Cookie File\n#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\ts3cret\n"
      "127.0.0.1\tFALSE\t/p\tFALSE\t0\ttheme\tdark\n";
  EXPECT_EQ(testsupport::readFile(jar), both);

  // Every worker sends the file's cookies; the jar written keeps them.
  const std::string again = work_.file("again.txt");
  r = testsupport::runProgram({testsupport::scraperPath(), "-j", "3", "-b", jar, "-c", again, site + "/private",
                               site + "/private", site + "/private", site + "/private"},
                              {});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string fourTimes;
  for (int i = 0; i < 4; ++i) fourTimes += "<a href=\"/secret\">the private page</a>\n";
  EXPECT_EQ(r.out, fourTimes);
  EXPECT_EQ(testsupport::readFile(again), both);
}

// --failures lists the sources that failed in source order, in one process
// and over workers, with a state or without.
TEST_F(SurvivingRunEndToEnd, TheFailedSourcesAreWrittenInSourceOrder) {
  const std::string site = "http://127.0.0.1:" + std::to_string(nginx_->plainPort());
  const std::vector<std::string> sources = {site + "/p/1.html", site + "/missing/a", site + "/p/2.html",
                                            work_.file("no-such-file.html"), site + "/missing/b",
                                            site + "/p/3.html"};
  const std::string failedSources =
      site + "/missing/a\n" + work_.file("no-such-file.html") + "\n" + site + "/missing/b\n";
  const std::string printed = printedFor(1) + printedFor(2) + printedFor(3);
  struct Row {
    const char* name;
    std::vector<std::string> options;
    bool toFile;  // -o out.txt
  };
  const std::vector<Row> rows = {
      {"one process", {}, false},
      {"workers", {"-j", "3"}, false},
      {"workers with a state", {"-j", "3", "--state", work_.file("failures.state"), "-o", work_.file("out.txt")},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string failures = work_.file("failures.txt");
    std::vector<std::string> arguments = {testsupport::scraperPath(), "--failures", failures};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    arguments.insert(arguments.end(), sources.begin(), sources.end());
    const testsupport::ProgramResult r = testsupport::runProgram(arguments, {});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(row.toFile ? testsupport::readFile(work_.file("out.txt")) : r.out, printed);
    EXPECT_EQ(testsupport::readFile(failures), failedSources);
  }
}

TEST_F(SurvivingRunEndToEnd, ASessionCookieSetByARedirectOpensThePageItLeadsTo) {
  const std::string site = "http://127.0.0.1:" + std::to_string(nginx_->plainPort());
  const std::string jar = work_.file("jar.txt");
  const testsupport::ProgramResult r =
      testsupport::runProgram({testsupport::scraperPath(), "-c", jar, site + "/login-and-go"}, {});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "<a href=\"/secret\">the private page</a>\n");
  EXPECT_EQ(testsupport::readFile(jar),
            "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\ts3cret\n");
  EXPECT_NE(nginx_->accessLog().find("\"GET /login-and-go HTTP/1.1\" 302 "), std::string::npos);
}

TEST_F(SurvivingRunEndToEnd, TheCacheRevalidatesAndAnswersOffline) {
  const std::string site = "http://127.0.0.1:" + std::to_string(nginx_->plainPort());
  const std::string cache = work_.file("cache");
  const auto count = [](const std::string& log, const std::string& entry) {
    size_t n = 0;
    for (size_t at = log.find(entry); at != std::string::npos; at = log.find(entry, at + 1)) ++n;
    return n;
  };
  testsupport::ProgramResult r = testsupport::runProgram(
      {testsupport::scraperPath(), "--cache", cache, site + "/p/7.html"}, {});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, printedFor(7));
  nginx_->accessLogWith("\"GET /p/7.html HTTP/1.1\" 200 ");

  // Again: the server is asked whether the page changed, and the kept one is used.
  r = testsupport::runProgram({testsupport::scraperPath(), "--cache", cache, site + "/p/7.html"},
                              {});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, printedFor(7));
  EXPECT_EQ(count(nginx_->accessLogWith("\"GET /p/7.html HTTP/1.1\" 304 "),
                  "\"GET /p/7.html HTTP/1.1\" 304 "),
            1u);

  // Offline: no request at all; a page never fetched fails.
  const std::string before = nginx_->accessLog();
  r = testsupport::runProgram({testsupport::scraperPath(), "--cache", cache, "--offline",
                               site + "/p/7.html", site + "/p/8.html"},
                              {});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, printedFor(7));
  EXPECT_EQ(r.err, "scraper: " + site + "/p/8.html: not in the cache (offline) [KeyError]\n");
  EXPECT_EQ(nginx_->accessLog(), before);
}

// On a full disk the run stops with one line naming the cause; given room,
// the same run resumes and completes with every page once, in one process
// and over workers.
TEST_F(SurvivingRunEndToEnd, AFullDiskStopsTheRunAndAResumeCompletes) {
  if (!testsupport::isRoot()) GTEST_SKIP() << "needs root for a private mount namespace";
  for (const auto& [jobs, diskName] : {std::pair{"", "disk"}, std::pair{" -j 3", "disk-j3"}}) {
    SCOPED_TRACE(diskName);
    const std::string disk = work_.dir(diskName);
    const std::string run = testsupport::scraperPath() + jobs + " --state " + disk + "/run.state -o " +
                            disk + "/out.txt -i " + listPath_;
    const std::string script = "mount -t tmpfs -o size=48k tmpfs " + disk + " || exit 97\n" + run +
                               " 2>" + work_.file("full.err") + "; echo $? > " +
                               work_.file("full.rc") + "\nmount -o remount,size=8m " + disk +
                               " || exit 97\n" + run + " || exit 1\ncat " + disk + "/out.txt\n";
    testsupport::ProgramOptions options;
    options.timeoutMs = 120000;
    const testsupport::ProgramResult r = testsupport::runProgram(
        {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script},
        options);
    if (r.exitCode == 97) GTEST_SKIP() << "no tmpfs in a private mount namespace here";
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testsupport::readFile(work_.file("full.rc")), "1\n");
    const std::string message = testsupport::readFile(work_.file("full.err"));
    const bool namesCause =
        message == "scraper: " + disk + "/out.txt: No space left on device [IOError]\n" ||
        message == "scraper: " + disk + "/run.state: No space left on device [IOError]\n" ||
        message == "scraper: error writing output: No space left on device\n";
    EXPECT_TRUE(namesCause) << message;
    std::string expected;
    for (int i = 0; i < kPages; ++i) expected += printedFor(i);
    EXPECT_EQ(r.out, expected);
  }
}

}  // namespace
