// Runs that survive: a batch over nginx killed with SIGKILL at random
// moments and resumed from its state each time ends with every source's
// results in the output file exactly once.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "child_process.h"
#include "http_servers.h"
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

class SurvivingRunEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    site_.dir("p");
    for (int i = 0; i < kPages; ++i) site_.write("p/" + std::to_string(i) + ".html", pageText(i));
    const std::string& certs = testsupport::testCertificates();
    ASSERT_FALSE(certs.empty()) << "test certificates could not be made";
    nginx_ = std::make_unique<e2e::NginxServer>(site_.path(), certs + "/localhost.pem",
                                                certs + "/localhost.key", "", "");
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

}  // namespace
