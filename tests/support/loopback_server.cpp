/*
 * Provides a listening loopback socket with one serving thread, plus helpers for sending, reading
 * and choosing ports. run() starts the thread and serve() wraps it for a script handling a single
 * connection; both join an earlier thread first, and the destructor joins before closing the
 * listener the thread may be using. accept() returns -1 on timeout, stop or error. The socket
 * helpers work on plain descriptors, which stay the caller's to close, except that
 * resetConnection() closes its own.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "waiting.h"

namespace testsupport {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A TCP socket bound to a free port on the loopback address; returns the
// descriptor and sets `port`. `reuse` lets a listener be restarted quickly;
// a socket that only holds a port goes without it, so no one can share it.
int bindLoopback(bool ipv6, uint16_t& port, bool reuse) {
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  if (reuse) {
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  }
  // Zeroed, so the port is 0 and bind() lets the system pick a free one; getsockname() then reads
  // back which.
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
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // close() may change errno, and fail() builds its message from it.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    fail("bind");
  }
  port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  return fd;
}

}  // namespace

LoopbackServer::LoopbackServer(bool ipv6) {
  listenFd_ = bindLoopback(ipv6, port_, true);
  if (listen(listenFd_, 8) != 0) {
    ::close(listenFd_);
    fail("listen");
  }
}

LoopbackServer::~LoopbackServer() {
  join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

int LoopbackServer::accept(int timeoutMs) {
  // Wait in short slices so that stopWaiting() is noticed soon.
  const int64_t deadline = nowMs() + timeoutMs;
  // A connection already queued is accepted even after a stop request, because stopping_ is looked
  // at only when nothing is waiting.
  while (!waitReadable(listenFd_, 0)) {
    const int64_t left = deadline - nowMs();
    if (stopping_ || left <= 0) return -1;
    waitReadable(listenFd_, static_cast<int>(std::min<int64_t>(left, 50)));
  }
  const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return -1;
  const int yes = 1;
  // Without this, small pieces sent one after another could be held back and merged by the system.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  // Bounds each later recv() on this connection to 20 seconds, so a silent client cannot block the
  // thread for good.
  timeval receiveTimeout{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, sizeof receiveTimeout);
  return fd;
}

void LoopbackServer::run(std::function<void()> body) {
  join();
  thread_ = std::thread(std::move(body));
}

void LoopbackServer::serve(std::function<void(int& fd)> script) {
  run([this, script = std::move(script)] {
    int fd = accept(10000);
    if (fd < 0) return;
    // The script gets the descriptor by reference: one that closes it must set it to -1, as
    // resetConnection() does, or it would be closed twice.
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
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the process. send() may take only part of the bytes, hence the loop.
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
    // The pause makes it likelier that the receiver sees the pieces in separate reads.
    usleep(500);
  }
}

void resetConnection(int& fd) {
  // Lingering switched on with a time of 0 makes close() drop the connection with a reset instead
  // of an orderly end.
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
    // Asking for no more than what is missing leaves later bytes in the socket for the next read.
    // The result is shorter than size if the connection ends, fails or times out first.
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - all.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buffer, static_cast<size_t>(n));
  }
  return all;
}

uint16_t closedPort() {
  // Bound without listening: connections to the port are refused while the
  // socket is kept, and no one else can take the port meanwhile.
  static uint16_t port = 0;
  // Initialized once, on the first call, which also sets port; later calls return the same number.
  // The descriptor stays open until the process ends.
  static const int holder = bindLoopback(false, port, false);
  (void)holder;
  return port;
}

uint16_t freeLoopbackPort() {
  uint16_t port = 0;
  ::close(bindLoopback(false, port, false));
  // The socket is already closed, so the port is free to bind but no longer reserved.
  return port;
}

bool waitForPort(uint16_t port, int timeoutMs) {
  const int64_t deadline = nowMs() + timeoutMs;
  while (nowMs() < deadline) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // A successful connect shows that something is listening; the probe connection is closed at
    // once, and the listener sees it as a client that sent nothing.
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) return true;
    usleep(20000);
  }
  return false;
}

}  // namespace testsupport
