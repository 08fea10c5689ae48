/*
 * Starts programs and functions in forked children and bounds the waits for them. waitForExit()
 * polls against a deadline, and both stopProgram() and runInChild() fall back to SIGKILL and reap
 * the child when it runs out. ChildProcess owns one child and the read end of its output pipe:
 * start() first stops an earlier child, nextLine() gathers bytes in pending_ and cuts lines from
 * it, and stop() ends the child and closes the pipe.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "waiting.h"

extern char** environ;

namespace testsupport {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

pid_t spawnProgram(const std::vector<std::string>& argv, int inFd, int outFd, int errFd,
                   const std::vector<std::string>& extraEnv) {
  // Everything the child needs is built before the fork: between fork and
  // exec it only moves descriptors and resets signals.
  // An extra NAME=value replaces the inherited setting of NAME.
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const auto& x : extraEnv) replaced = replaced || nameOf(x) == nameOf(*e);
    if (!replaced) env.emplace_back(*e);
  }
  for (const auto& e : extraEnv) env.push_back(e);
  // These pointers lead into the strings of env, so env must not change from here until the exec.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  std::vector<char*> args;
  for (auto& a : argvCopy) args.push_back(a.data());
  args.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    if (inFd >= 0) dup2(inFd, 0);
    if (outFd >= 0) dup2(outFd, 1);
    if (errFd >= 0) dup2(errFd, 2);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    execvpe(args[0], args.data(), envp.data());
    // Reached only when the exec fails; _exit() leaves alone the exit handlers and stdio buffers
    // copied from the parent.
    _exit(127);
  }
  return pid;
}

bool waitForExit(pid_t pid, int timeoutMs, int& status) {
  const int64_t deadline = nowMs() + timeoutMs;
  while (true) {
    // WNOHANG returns 0 while the child still runs, which falls through to the deadline check and
    // a 5 ms sleep.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) {
      status = -1;  // not ours to wait for: neither an exit nor a signal
      return true;
    }
    if (nowMs() > deadline) return false;
    usleep(5000);
  }
}

void stopProgram(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  if (!waitForExit(pid, 5000, status)) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

ChildProcess::~ChildProcess() { stop(); }

void ChildProcess::start(const std::vector<std::string>& argv, const std::string& stderrPath) {
  stop();
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) fail("pipe");
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int err = stderrPath.empty()
                      ? -1
                      : open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  try {
    pid_ = spawnProgram(argv, in, out[1], err);
  } catch (...) {
    for (const int fd : {in, err, out[0], out[1]}) {
      if (fd >= 0) ::close(fd);
    }
    throw;
  }
  // The parent's copy of the write end has to go: while it is open, reading the pipe would never
  // report end of output.
  for (const int fd : {in, err, out[1]}) {
    if (fd >= 0) ::close(fd);
  }
  outFd_ = out[0];
  pending_.clear();
}

std::string ChildProcess::nextLine(bool* ok, int timeoutMs) {
  const int64_t deadline = nowMs() + timeoutMs;
  while (true) {
    // Lines already gathered are handed out before the deadline is looked at, so a timeout of 0
    // still yields them.
    const size_t lf = pending_.find('\n');
    if (lf != std::string::npos) {
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      if (ok) *ok = true;
      return line;
    }
    const int64_t left = deadline - nowMs();
    if (outFd_ < 0 || left <= 0) break;
    if (!waitReadable(outFd_, static_cast<int>(left))) break;
    char buffer[4096];
    const ssize_t n = ::read(outFd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of output or a read error closes the pipe, so later calls return at once. A last piece
    // without a line feed stays in pending_: output "a\nb" gives "a", then ok is false.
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
    // All lines share one deadline. Once it has passed, the timeout is 0 and only lines already in
    // pending_ come out.
    std::string line = nextLine(&ok, static_cast<int>(left > 0 ? left : 0));
    if (!ok) break;
    lines.push_back(std::move(line));
  }
  stop();
  return lines;
}

void ChildProcess::stop() {
  if (pid_ > 0) {
    stopProgram(pid_);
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
  // _exit() keeps the child from returning into the test runner and from writing out stdio text
  // inherited from the parent.
  if (pid == 0) _exit(body());
  int status = 0;
  if (!waitForExit(pid, timeoutMs, status)) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  // A body returning 3 gives 3; a child ended by a signal gives -1. Only the low eight bits
  // survive, so -1 from the body arrives as 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport
