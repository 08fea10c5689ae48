#include "loopback_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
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

void setReceiveTimeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace

LoopbackServer::LoopbackServer(bool ipv6) {
  listenFd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) fail("socket");
  const int yes = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&address);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *a;
  }
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0) fail("bind");
  if (listen(listenFd_, 8) != 0) fail("listen");
  if (getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail("getsockname");
  }
  port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

LoopbackServer::~LoopbackServer() {
  join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

void LoopbackServer::serve(std::function<void(int& fd)> script) {
  join();
  thread_ = std::thread([this, script = std::move(script)] {
    pollfd entry{listenFd_, POLLIN, 0};
    if (poll(&entry, 1, 10000) != 1) return;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    setReceiveTimeout(fd, 20);
    script(fd);
    if (fd >= 0) ::close(fd);
  });
}

void LoopbackServer::join() {
  if (thread_.joinable()) thread_.join();
}

void sendAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

void sendInPieces(int fd, std::string_view bytes, size_t pieceSize) {
  for (size_t at = 0; at < bytes.size(); at += pieceSize) {
    sendAll(fd, bytes.substr(at, pieceSize));
    usleep(500);
  }
}

void resetConnection(int& fd) {
  linger option{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  ::close(fd);
  fd = -1;
}

std::string readUntilClosed(int fd) {
  std::string all;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return all;
    all.append(buffer, static_cast<size_t>(n));
  }
}

std::string readExactly(int fd, size_t size) {
  std::string all;
  char buffer[4096];
  while (all.size() < size) {
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - all.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buffer, static_cast<size_t>(n));
  }
  return all;
}

uint16_t closedPort() {
  // Bind without listening: connections to the port are refused while the
  // socket is kept, and no one else can take the port meanwhile.
  static int holder = -1;
  static uint16_t port = 0;
  if (holder >= 0) return port;
  holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (bind(holder, reinterpret_cast<sockaddr*>(&a), length) != 0) fail("bind");
  getsockname(holder, reinterpret_cast<sockaddr*>(&a), &length);
  port = ntohs(a.sin_port);
  return port;
}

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
