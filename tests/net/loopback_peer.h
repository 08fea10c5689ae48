// Test peers: a child process spoken to over its standard streams, and a
// helper that runs a function in a forked child.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace nettest {

// A child process whose standard output is read line by line.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void start(const std::vector<std::string>& argv);
  // The next line of standard output without its line feed; "" after 10 s
  // or at end of output (and `ok` false).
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

bool isRoot();

}  // namespace nettest
