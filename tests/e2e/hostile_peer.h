// Hostile peers for the scraper's end-to-end runs: a loopback server on a
// thread of the test that answers one connection with a scripted stream
// (bounded in bytes, stopped with the test), and a runner that reports the
// child's peak resident memory besides its output and exit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "loopback_server.h"

namespace hostile {

// The server's side of the one connection.
class Peer {
 public:
  Peer(int fd, int64_t budget) : fd_(fd), budget_(budget) {}
  // Writes all of `bytes` in one go or, with `trickle`, one byte per write.
  // False once the client has gone, a write has stalled for seconds, or
  // the byte budget is spent: the script should stop then.
  bool send(std::string_view bytes, bool trickle = false);
  int64_t sent() const { return sent_; }

 private:
  int fd_;
  int64_t budget_;
  int64_t sent_ = 0;
};

using Script = std::function<void(Peer&)>;

// Listens on 127.0.0.1; for the first connection reads the request head,
// runs `script`, then closes the connection. At most `budget` bytes are
// sent. The destructor stops the server and joins its thread.
class Server {
 public:
  Server(Script script, int64_t budget);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  uint16_t port() const { return server_.port(); }
  std::string url(std::string_view path = "/") const;
  // Waits for the script to end (it ends once the client has gone) and
  // returns the bytes it got out.
  int64_t finish();

 private:
  testsupport::LoopbackServer server_;
  int64_t sent_ = 0;  // written by the server thread, read after joining it
};

struct RunResult {
  std::string out;
  std::string err;
  int exitCode = -1;   // -1 when ended by a signal
  int termSignal = 0;
  bool timedOut = false;
  int64_t peakRssBytes = 0;  // the child's high-water mark of resident memory
};

// Runs the scraper with `input` on standard input, killing it after
// `timeoutMs`; reports its peak resident memory from wait4's usage record,
// taken by a small launcher process (hostile_launch.cpp).
RunResult runScraper(const std::string& input, int timeoutMs);

// The last line of a text, without its line feed.
std::string lastLine(const std::string& text);

// A generous allowance for the memory the scraper may hold on top of what it
// received: its own start-up (TLS library, CA store), plus room for a
// sanitizer's shadow memory in instrumented builds.
int64_t memoryAllowance(int64_t bytesReceived, int64_t factor);

}  // namespace hostile
