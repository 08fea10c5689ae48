#include "hostile_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "run_program.h"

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
  int in[2], out[2], err[2], peak[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) ||
      ::pipe2(peak, O_CLOEXEC))
    throw std::runtime_error("pipe");
  const std::string path = testsupport::scraperPath();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::dup2(peak[1], 3);
    // An instrumented build keeps freed memory aside for a while; keep that
    // small so the peak reflects what the program holds.
    ::setenv("ASAN_OPTIONS", "quarantine_size_mb=8:detect_leaks=0", 1);
    ::execl(HOSTILE_LAUNCH, HOSTILE_LAUNCH, path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::close(peak[1]);
  RunResult r;
  size_t written = 0;
  int inFd = in[1];
  ::fcntl(inFd, F_SETFL, O_NONBLOCK);
  if (input.empty()) closeFd(inFd);
  int outFd = out[0], errFd = err[0];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[65536];
  while (outFd >= 0 || errFd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      r.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p[3];
    int n = 0;
    if (outFd >= 0) p[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) p[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) p[n++] = {inFd, POLLOUT, 0};
    if (::poll(p, n, static_cast<int>(std::min<int64_t>(left, 1000))) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (!p[i].revents) continue;
      if (p[i].fd == inFd) {
        const ssize_t w = ::write(inFd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == input.size()) closeFd(inFd);
        continue;
      }
      const ssize_t got = ::read(p[i].fd, buf, sizeof buf);
      std::string& into = p[i].fd == outFd ? r.out : r.err;
      if (got > 0) {
        into.append(buf, static_cast<size_t>(got));
      } else {
        closeFd(p[i].fd == outFd ? outFd : errFd);
      }
    }
  }
  closeFd(inFd);
  closeFd(outFd);
  closeFd(errFd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.termSignal = WTERMSIG(status);
  // The launcher's report; missing only when it was killed.
  char report[64] = {};
  const ssize_t got = ::read(peak[0], report, sizeof report - 1);
  ::close(peak[0]);
  long long bytes = 0;
  if (got > 0 && std::sscanf(report, "peak %lld", &bytes) == 1) r.peakRssBytes = bytes;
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
