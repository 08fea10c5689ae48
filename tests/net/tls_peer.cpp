/*
 * Starts a Python TLS server as a child process and passes on the lines it prints. The constructor
 * turns the options into command-line arguments and waits for the first line, which must announce
 * the port; later lines are the reports handed to the tests. Certificate and key paths are derived
 * from a single directory.
 */
#include "tls_peer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "test_certificates.h"

namespace nettest {

const std::string& certificateDirectory() {
  // An empty directory name means that making the certificates failed; turning it into an
  // exception here covers the path helpers below as well.
  const std::string& dir = testsupport::testCertificates();
  if (dir.empty()) throw std::runtime_error("making the test certificates failed");
  return dir;
}

std::string certificatePath(const std::string& name) {
  return certificateDirectory() + "/" + name + ".pem";
}

std::string keyPath(const std::string& name) { return certificateDirectory() + "/" + name + ".key"; }

std::string caBundlePath() { return certificatePath("ca"); }

TlsPeer::TlsPeer(const TlsPeerOptions& options) {
  std::vector<std::string> argv = {"python3",
                                   std::string(NET_TEST_DIR) + "/tls_peer.py",
                                   "--cert",
                                   certificatePath(options.certificate),
                                   "--key",
                                   keyPath(options.certificate),
                                   "--mode",
                                   options.mode};
  if (options.ipv6) argv.push_back("--ipv6");
  if (!options.bodyFile.empty()) {
    argv.push_back("--body");
    argv.push_back(options.bodyFile);
  }
  // The piece size is passed on in this mode alone; in the others the option has no effect.
  if (options.mode == "pieces") {
    argv.push_back("--piece");
    argv.push_back(std::to_string(options.piece));
  }
  process_.start(argv);
  bool ok = false;
  // Waiting for this line means that the port is known before a client dials.
  const std::string line = process_.nextLine(&ok);
  if (!ok || line.rfind("PORT ", 0) != 0) {
    throw std::runtime_error("the TLS peer did not start: '" + line + "'");
  }
  // Skips the five characters of "PORT ", so "PORT 40123" gives 40123.
  port_ = static_cast<uint16_t>(std::stoi(line.substr(5)));
}

std::string TlsPeer::nextReport() { return process_.nextLine(); }

std::vector<std::string> TlsPeer::remainingReports() { return process_.remainingLines(); }

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace nettest
