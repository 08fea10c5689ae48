// Child processes for tests: starting a program on given standard streams,
// bounded waits for a child to end, a program whose standard output is read
// line by line, and a function run in a forked child.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Starts `argv` (argv[0] is looked up through PATH when it has no slash) with
// `inFd`, `outFd` and `errFd` as its standard streams; a negative descriptor
// leaves that stream as this process has it. `extraEnv` holds NAME=value
// pairs added to the environment. The child starts with default signal
// dispositions and an empty signal mask. Throws when it cannot fork.
pid_t spawnProgram(const std::vector<std::string>& argv, int inFd, int outFd, int errFd,
                   const std::vector<std::string>& extraEnv = {});

// Waits up to `timeoutMs` for `pid` to end; true with its `status` when it
// did, false (still running) otherwise.
bool waitForExit(pid_t pid, int timeoutMs, int& status);

// SIGTERM, a bounded wait, then SIGKILL; the child is reaped.
void stopProgram(pid_t pid);

// A child process whose standard output is read line by line. Its standard
// input is /dev/null; its standard error goes to `stderrPath` (appended)
// when one is given.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& stderrPath = "") {
    start(argv, stderrPath);
  }
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void start(const std::vector<std::string>& argv, const std::string& stderrPath = "");
  // The next line of standard output without its line feed; "" when none
  // came within `timeoutMs` or at end of output (and `ok` false).
  std::string nextLine(bool* ok = nullptr, int timeoutMs = 10000);
  // Every remaining line once the process has ended (stopping it after
  // `timeoutMs`).
  std::vector<std::string> remainingLines(int timeoutMs = 10000);
  void stop();

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  std::string pending_;
};

// Runs `body` in a forked child and returns its exit status (the body's
// return value), or -1 when it crashed or did not end within `timeoutMs`.
int runInChild(const std::function<int()>& body, int timeoutMs = 20000);

}  // namespace testsupport
