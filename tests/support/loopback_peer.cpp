/*
 * Plays a fixed list of replies to a client over a loopback listener. The constructor completes
 * the replies and then starts the serving thread, which reads a request, records it and writes the
 * next reply, accepting a new connection whenever it has none. The request list, connection count
 * and error text are shared with the test's thread under one mutex. The script is read without it,
 * so it must not change once the thread runs.
 */
#include "loopback_peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "waiting.h"

namespace testsupport {
namespace {

constexpr int kWaitMs = 15000;

// The Content-Length announced in a request head, 0 when none.
size_t announcedLength(const std::string& head) {
  // Header names may come in either case, so the search runs on a lower-case copy.
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The leading line break ties the match to the start of a header line, so a name merely ending
  // in content-length is passed over. The searched text is 17 characters long, hence the offset
  // below.
  const size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return std::strtoull(lower.c_str() + at + 17, nullptr, 10);
}

}  // namespace

LoopbackPeer::LoopbackPeer(std::vector<PeerReply> script, size_t pieceSize)
    : script_(std::move(script)), pieceSize_(pieceSize) {
  const std::string port = std::to_string(server_.port());
  for (PeerReply& reply : script_) {
    for (size_t at = 0; (at = reply.bytes.find("{port}", at)) != std::string::npos;) {
      reply.bytes.replace(at, 6, port);
      // Continues after the inserted digits, so that a reply may hold several placeholders.
      at += port.size();
    }
  }
  server_.run([this] { serve(); });
}

LoopbackPeer::~LoopbackPeer() {
  server_.stopWaiting();
  // The thread uses the mutex and the lists, so it must end before they are destroyed.
  finish();
}

void LoopbackPeer::finish() { server_.join(); }

std::vector<PeerRequest> LoopbackPeer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int LoopbackPeer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::string LoopbackPeer::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void LoopbackPeer::record(int connection, const std::string& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back({connection, request});
}

bool LoopbackPeer::readRequest(int fd, std::string& request) {
  request.clear();
  char buf[4096];
  size_t wanted = 0;  // total size once the head is complete
  while (wanted == 0 || request.size() < wanted) {
    if (!waitReadable(fd, kWaitMs)) return false;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    request.append(buf, static_cast<size_t>(n));
    if (wanted == 0) {
      const size_t end = request.find("\r\n\r\n");
      // With the blank line found at 60 and an announced length of 5, the request is complete at
      // 69 bytes. Body bytes that came along with the head are already counted in the size.
      if (end != std::string::npos) wanted = end + 4 + announcedLength(request.substr(0, end + 2));
    }
  }
  return true;
}

void LoopbackPeer::writeReply(int fd, const std::string& bytes) {
  if (pieceSize_ == 0) {
    sendAll(fd, bytes);
  } else {
    for (size_t at = 0; at < bytes.size(); at += pieceSize_) {
      sendAll(fd, std::string_view(bytes).substr(at, pieceSize_));
    }
  }
}

void LoopbackPeer::serve() {
  int conn = -1;
  int connectionIndex = -1;
  std::string request;
  // The step advances only after a reply is written, so a connection closed early does not use one
  // up.
  for (size_t step = 0; step < script_.size();) {
    if (conn < 0) {
      conn = server_.accept(kWaitMs);
      if (conn < 0) {
        std::lock_guard lock(mutex_);
        error_ = "no connection for reply " + std::to_string(step);
        return;
      }
      std::lock_guard lock(mutex_);
      connectionIndex = connections_++;
    }
    if (!readRequest(conn, request)) {
      // The client closed this connection; the reply goes to the next one.
      ::close(conn);
      conn = -1;
      continue;
    }
    record(connectionIndex, request);
    writeReply(conn, script_[step].bytes);
    if (script_[step].resetAfter) {
      // This sets conn to -1 itself, so the next step accepts anew; a reset takes precedence over
      // closeAfter.
      resetConnection(conn);
    } else if (script_[step].closeAfter) {
      ::close(conn);
      conn = -1;
    }
    ++step;
  }
  if (conn >= 0) {
    // Hold the connection until the client closes it; a request beyond the
    // script is recorded and left unanswered.
    while (readRequest(conn, request)) record(connectionIndex, request);
    ::close(conn);
  }
}

}  // namespace testsupport
