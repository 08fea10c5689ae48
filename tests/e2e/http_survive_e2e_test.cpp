// Runs that survive: a batch over nginx killed with SIGKILL at random
// moments and resumed from its state each time ends with every source's
// results in the output file exactly once; a session cookie set by a login
// page (or by its redirect) opens a page that needs it, within a run and
// from a cookie file.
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

  // Starts a run over every page with the state and output named.
  pid_t start(const std::string& state, const std::string& output) {
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int err =
        ::open(work_.file("stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t pid = testsupport::spawnProgram(
        {testsupport::scraperPath(), "--state", state, "-o", output, "-i", listPath_}, devNull,
        devNull, err);
    ::close(devNull);
    ::close(err);
    return pid;
  }

  testsupport::TempDir site_;
  testsupport::TempDir work_;
  std::unique_ptr<e2e::NginxServer> nginx_;
  std::string listPath_;
};

TEST_F(SurvivingRunEndToEnd, KilledAtRandomMomentsAndResumedEveryResultOnce) {
  std::string expected;
  for (int i = 0; i < kPages; ++i) expected += printedFor(i);

  // An undisturbed run, to spread the kills over the time a run takes.
  const auto began = std::chrono::steady_clock::now();
  int status = 0;
  pid_t pid = start(work_.file("trial.state"), work_.file("trial.txt"));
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
    pid = start(state, output);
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
  pid = start(state, output);
  ASSERT_TRUE(testsupport::waitForExit(pid, 60000, status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(testsupport::readFile(output), expected);
  EXPECT_EQ(nginx_->accessLog().find("\" 404 "), std::string::npos);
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
// the same run resumes and completes with every page once.
TEST_F(SurvivingRunEndToEnd, AFullDiskStopsTheRunAndAResumeCompletes) {
  if (!testsupport::isRoot()) GTEST_SKIP() << "needs root for a private mount namespace";
  const std::string disk = work_.dir("disk");
  const std::string run = testsupport::scraperPath() + " --state " + disk + "/run.state -o " +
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

}  // namespace
