#include "loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testsupport {
namespace {

// Limit for one poll; an interrupted poll starts again with the full period.
constexpr int kWaitMs = 15000;

// A hang-up or socket error also makes poll return 1, so the following recv or accept4 reports it;
// a timeout gives false.
bool waitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, kWaitMs);
  } while (r < 0 && errno == EINTR);
  return r == 1;
}

// The Content-Length announced in a request head, 0 when none.
size_t announcedLength(const std::string& head) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The leading line break ties the match to the start of a header line. The pattern is 17
  // characters long, hence the offset below.
  const size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return std::strtoull(lower.c_str() + at + 17, nullptr, 10);
}

}  // namespace

LoopbackPeer::LoopbackPeer(std::vector<PeerReply> script, size_t pieceSize)
    : script_(std::move(script)), pieceSize_(pieceSize) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 8) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("cannot listen on loopback");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, once the listening socket and port are set.
  thread_ = std::thread([this] { serve(); });
}

LoopbackPeer::~LoopbackPeer() {
  finish();
  if (listenFd_ >= 0) ::close(listenFd_);
}

void LoopbackPeer::finish() {
  // A second join would throw, and the destructor calls this again after a test has.
  if (thread_.joinable()) thread_.join();
}

std::vector<PeerRequest> LoopbackPeer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

int LoopbackPeer::connections() {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::string LoopbackPeer::error() {
  std::lock_guard lock(mutex_);
  return error_;
}

bool LoopbackPeer::readRequest(int fd, std::string& request) {
  request.clear();
  char buf[4096];
  size_t wanted = 0;  // total size once the head is complete
  while (wanted == 0 || request.size() < wanted) {
    if (!waitReadable(fd)) return false;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    request.append(buf, static_cast<size_t>(n));
    if (wanted == 0) {
      const size_t end = request.find("\r\n\r\n");
      // A 60-byte head, blank line included, announcing 7 body bytes gives 67.
      if (end != std::string::npos) wanted = end + 4 + announcedLength(request.substr(0, end + 2));
    }
  }
  return true;
}

void LoopbackPeer::writeReply(int fd, const std::string& bytes) {
  // Ten bytes with a piece size of 4 go out as 4, 4 and 2; size 0 means one piece.
  const size_t piece = pieceSize_ == 0 ? bytes.size() : pieceSize_;
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = std::min(piece, bytes.size() - at);
    size_t done = 0;
    while (done < n) {
      const ssize_t w = ::send(fd, bytes.data() + at + done, n - done, MSG_NOSIGNAL);
      if (w <= 0) return;  // the client went away; it will notice
      done += static_cast<size_t>(w);
    }
    at += n;
  }
}

void LoopbackPeer::serve() {
  int conn = -1;
  int connectionIndex = -1;
  std::string request;
  // The step advances only after a reply was written, so a connection closed without a request
  // uses up no reply.
  for (size_t step = 0; step < script_.size();) {
    if (conn < 0) {
      if (!waitReadable(listenFd_)) {
        std::lock_guard lock(mutex_);
        error_ = "no connection for reply " + std::to_string(step);
        return;
      }
      conn = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::lock_guard lock(mutex_);
      connectionIndex = connections_++;
    }
    if (!readRequest(conn, request)) {
      // The client closed this connection; the reply goes to the next one.
      ::close(conn);
      conn = -1;
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({connectionIndex, request});
    }
    writeReply(conn, script_[step].bytes);
    if (script_[step].closeAfter) {
      ::close(conn);
      conn = -1;
    }
    ++step;
  }
  if (conn >= 0) {
    // Hold the connection until the client closes it.
    char buf[4096];
    while (waitReadable(conn) && ::recv(conn, buf, sizeof buf, 0) > 0) {
    }
    ::close(conn);
  }
}

}  // namespace testsupport
