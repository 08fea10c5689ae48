// Test peers on loopback: a scripted TCP server running in a thread, a
// child process spoken to over its standard streams, and a helper that runs
// a function in a forked child.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace nettest {

// Listens on 127.0.0.1 or ::1 on a free port and serves one connection with
// a script run in its own thread. Every wait is bounded.
class LoopbackServer {
 public:
  explicit LoopbackServer(bool ipv6 = false);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const { return port_; }
  // Accepts one connection (within 10 s) and runs `script` on its descriptor;
  // the descriptor is closed after the script unless the script closed it and
  // set it to -1.
  void serve(std::function<void(int& fd)> script);
  // Waits for the script to end.
  void join();

 private:
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Script steps.
void sendAll(int fd, std::string_view bytes);
// Sends `bytes` in pieces of `pieceSize`, pausing briefly between pieces so
// that they tend to arrive apart.
void sendInPieces(int fd, std::string_view bytes, size_t pieceSize);
// Closes with a reset instead of an orderly close; sets fd to -1.
void resetConnection(int& fd);
// Reads until the peer closes (bounded by a 20 s receive timeout).
std::string readUntilClosed(int fd);
// Reads exactly `size` bytes (or until closed / timed out).
std::string readExactly(int fd, size_t size);

// A port on 127.0.0.1 where nothing listens.
uint16_t closedPort();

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
