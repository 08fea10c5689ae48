/*
 * Runs the certificate script on the first call, into a static directory, and keeps the resulting
 * path or "" for later calls.
 */
#include "test_certificates.h"

#include <cstdlib>

#include "temp_dir.h"

namespace testsupport {

const std::string& testCertificates() {
  static TempDir dir;
  static const std::string path = [] {
    const std::string command =
        std::string("sh '") + TEST_CERT_SCRIPT + "' '" + dir.path() + "' >/dev/null";
    return std::system(command.c_str()) == 0 ? dir.path() : std::string();
  }();
  return path;
}

}  // namespace testsupport
