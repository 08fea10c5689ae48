// TLS peers for tests: certificates made at test time with the openssl
// command-line tool, and a Python TLS server that reports what it saw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"

namespace nettest {

// The directory holding the test CA and server certificates (see
// test_certificates.h); throws when they could not be made.
const std::string& certificateDirectory();
std::string certificatePath(const std::string& name);  // e.g. "localhost" -> .../localhost.pem
std::string keyPath(const std::string& name);
std::string caBundlePath();

struct TlsPeerOptions {
  std::string certificate = "localhost";  // base name of the server's certificate
  std::string mode = "hold";              // hold, echo, reset, http, pieces
  bool ipv6 = false;
  std::string bodyFile;                   // http and pieces modes: the bytes served
  int piece = 7;                          // pieces mode: bytes per TLS record
};

// A Python TLS server serving one connection.
class TlsPeer {
 public:
  explicit TlsPeer(const TlsPeerOptions& options);
  uint16_t port() const { return port_; }
  // The server's next report line ("" when none came within the bound).
  std::string nextReport();
  // The remaining report lines, once the server has ended.
  std::vector<std::string> remainingReports();

 private:
  testsupport::ChildProcess process_;
  uint16_t port_ = 0;
};

// True when `lines` holds `line`.
bool hasLine(const std::vector<std::string>& lines, const std::string& line);

}  // namespace nettest
