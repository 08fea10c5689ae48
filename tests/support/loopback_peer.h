// A scripted HTTP peer on 127.0.0.1, served by a thread of a LoopbackServer:
// it reads each request (head and announced body), records it, and answers
// with the next scripted reply, written whole or in pieces of a given size.
// Replies are given out in order, one per request, across connections.
// Every wait is bounded, so a test that goes wrong fails instead of hanging.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "loopback_server.h"

namespace testsupport {

struct PeerReply {
  std::string bytes;        // written as they are; "{port}" stands for the peer's port
  bool closeAfter = false;  // close the connection after writing them
  bool resetAfter = false;  // close it with a reset instead
};

struct PeerRequest {
  int connection;     // 0 for the first connection accepted, then 1, ...
  std::string bytes;  // the head and any body, as received
};

class LoopbackPeer {
 public:
  // pieceSize 0 writes each reply in one call.
  explicit LoopbackPeer(std::vector<PeerReply> script, size_t pieceSize = 0);
  // Stops waiting for connections the script still expects, then ends.
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  uint16_t port() const { return server_.port(); }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port()); }
  // Waits (bounded) for the serving thread to end: after the last reply it
  // waits for the client to close a connection that is still open, recording
  // any further request on it (those get no reply).
  void finish();
  // The requests received so far, in arrival order.
  std::vector<PeerRequest> requests() const;
  int connections() const;
  std::string error() const;  // empty when the script ran as planned

 private:
  void serve();
  bool readRequest(int fd, std::string& request);
  void writeReply(int fd, const std::string& bytes);
  void record(int connection, const std::string& request);

  std::vector<PeerReply> script_;
  size_t pieceSize_;
  LoopbackServer server_;
  mutable std::mutex mutex_;
  std::vector<PeerRequest> requests_;
  int connections_ = 0;
  std::string error_;
};

}  // namespace testsupport
