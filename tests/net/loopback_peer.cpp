#include "loopback_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace nettest {

namespace {

int64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

ChildProcess::~ChildProcess() { stop(); }

void ChildProcess::start(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) fail("pipe");
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    dup2(out[1], 1);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    execvp(args[0], args.data());
    _exit(127);
  }
  ::close(out[1]);
  outFd_ = out[0];
}

std::string ChildProcess::nextLine(bool* ok, int timeoutMs) {
  const int64_t deadline = nowMs() + timeoutMs;
  while (true) {
    const size_t lf = pending_.find('\n');
    if (lf != std::string::npos) {
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      if (ok) *ok = true;
      return line;
    }
    const int64_t left = deadline - nowMs();
    if (outFd_ < 0 || left <= 0) break;
    pollfd entry{outFd_, POLLIN, 0};
    const int r = poll(&entry, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(outFd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(outFd_);
      outFd_ = -1;
      break;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
  if (ok) *ok = false;
  return {};
}

std::vector<std::string> ChildProcess::remainingLines(int timeoutMs) {
  std::vector<std::string> lines;
  const int64_t deadline = nowMs() + timeoutMs;
  while (true) {
    bool ok = false;
    const int64_t left = deadline - nowMs();
    std::string line = nextLine(&ok, static_cast<int>(left > 0 ? left : 0));
    if (!ok) break;
    lines.push_back(std::move(line));
  }
  stop();
  return lines;
}

void ChildProcess::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const int64_t deadline = nowMs() + 5000;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (nowMs() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      usleep(10000);
    }
    pid_ = -1;
  }
  if (outFd_ >= 0) {
    ::close(outFd_);
    outFd_ = -1;
  }
}

int runInChild(const std::function<int()>& body, int timeoutMs) {
  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) _exit(body());
  const int64_t deadline = nowMs() + timeoutMs;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (nowMs() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(5000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool isRoot() { return geteuid() == 0; }

}  // namespace nettest
