// Certificates for TLS tests, made at test time with the openssl
// command-line tool by make_test_certs.sh: a test CA ("ca.pem") and server
// certificates and keys ("localhost.pem" / "localhost.key" and others).
#pragma once

#include <string>

namespace testsupport {

// The directory holding them, made once per test program and removed at
// exit; "" when they could not be made.
const std::string& testCertificates();

}  // namespace testsupport
