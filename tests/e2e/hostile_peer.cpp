#include "hostile_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "run_program.h"
#include "temp_dir.h"

namespace hostile {

namespace {

constexpr int kStallMs = 10000;  // a client that reads nothing for this long has gone

bool waitWritable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, kStallMs) == 1 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL));
}

// Reads until the empty line that ends a request head, or until the client
// goes or stalls.
void readRequestHead(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kStallMs) != 1) return;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

bool Peer::send(std::string_view bytes, bool trickle) {
  while (!bytes.empty()) {
    if (sent_ >= budget_) return false;
    size_t n = trickle ? 1 : bytes.size();
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), budget_ - sent_));
    if (!waitWritable(fd_)) return false;
    const ssize_t w = ::send(fd_, bytes.data(), n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    sent_ += w;
    bytes.remove_prefix(static_cast<size_t>(w));
  }
  return sent_ < budget_;
}

Server::Server(Script script, int64_t budget) {
  server_.run([this, script = std::move(script), budget] {
    int fd = server_.accept(60000);
    if (fd < 0) return;
    readRequestHead(fd);
    Peer peer(fd, budget);
    script(peer);
    sent_ = peer.sent();
    closeFd(fd);
  });
}

int64_t Server::finish() {
  server_.join();
  return sent_;
}

Server::~Server() {
  server_.stopWaiting();
  finish();
}

std::string Server::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

RunResult runScraper(const std::string& input, int timeoutMs) {
  const testsupport::TempDir dir;
  const std::string reportPath = dir.file("peak");
  testsupport::ProgramOptions options;
  options.input = input;
  options.timeoutMs = timeoutMs;
  // An instrumented build keeps freed memory aside for a while; keep that
  // small so the peak reflects what the program holds.
  options.extraEnv = {"ASAN_OPTIONS=quarantine_size_mb=8:detect_leaks=0"};
  testsupport::ProgramResult p =
      testsupport::runProgram({HOSTILE_LAUNCH, reportPath, testsupport::scraperPath()}, options);
  RunResult r;
  r.out = std::move(p.out);
  r.err = std::move(p.err);
  r.exitCode = p.exitCode;
  r.termSignal = p.termSignal;
  r.timedOut = p.timedOut;
  // The launcher's report; missing only when it was killed.
  long long bytes = 0;
  if (std::sscanf(testsupport::readFile(reportPath).c_str(), "peak %lld", &bytes) == 1)
    r.peakRssBytes = bytes;
  return r;
}

std::string lastLine(const std::string& text) { return testsupport::lastLine(text); }

int64_t memoryAllowance(int64_t bytesReceived, int64_t factor) {
  constexpr int64_t MiB = 1 << 20;
#if defined(__SANITIZE_ADDRESS__)
  return 2 * factor * bytesReceived + 160 * MiB;
#else
  return factor * bytesReceived + 48 * MiB;
#endif
}

}  // namespace hostile
