// A TCP server on 127.0.0.1 or ::1 for tests: it listens on a free port and
// runs its work in one thread of its own. Every wait is bounded, so a test
// that goes wrong fails instead of hanging. Also the byte-level steps that
// scripts run on an accepted connection, and ports for connect tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace testsupport {

class LoopbackServer {
 public:
  explicit LoopbackServer(bool ipv6 = false);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const { return port_; }
  // The next connection within `timeoutMs` (TCP_NODELAY, a 20 s receive
  // timeout), or -1 when none came. After stopWaiting() only a connection
  // already made is taken; there is no more waiting for one.
  int accept(int timeoutMs);
  // Ends the waits of accept() (from any thread), e.g. when the test is done
  // with a server whose script was not used up.
  void stopWaiting() { stopping_ = true; }
  // Runs `body` in the server's thread (after the previous body has ended).
  void run(std::function<void()> body);
  // Accepts one connection (within 10 s) and runs `script` on its descriptor
  // in the server's thread; the descriptor is closed after the script unless
  // the script closed it and set it to -1.
  void serve(std::function<void(int& fd)> script);
  // Waits for the body or script to end.
  void join();

 private:
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Writes all of `bytes`, stopping quietly when the peer has gone.
void sendAll(int fd, std::string_view bytes);
// Sends `bytes` in pieces of `pieceSize`, pausing briefly between pieces so
// that they tend to arrive apart.
void sendInPieces(int fd, std::string_view bytes, size_t pieceSize);
// Closes with a reset instead of an orderly close; sets fd to -1.
void resetConnection(int& fd);
// Reads until the peer closes (bounded by the receive timeout).
std::string readUntilClosed(int fd);
// Reads exactly `size` bytes (or until closed / timed out).
std::string readExactly(int fd, size_t size);

// A port on 127.0.0.1 where nothing listens, held for the whole program so
// that connections to it are refused.
uint16_t closedPort();
// A loopback port nothing listens on right now (released, so a server started
// by the test can take it).
uint16_t freeLoopbackPort();
// Waits (bounded) until something accepts connections on 127.0.0.1:port.
bool waitForPort(uint16_t port, int timeoutMs);

}  // namespace testsupport
