// The search for trusted CA certificates on the local system.
//
// Locations are tried in a fixed order. An entry ending in ".pem" or ".crt"
// is a bundle file; any other entry is a directory, which yields itself as a
// hashed lookup directory when it holds a regular "*.0" file, and then each
// of its regular files as a bundle, in sorted order. Entries that do not
// exist are skipped.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "net/net.h"

namespace net {

inline const std::array<std::string, 7> kCertificatePaths = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/usr/share/ssl/certs/ca-bundle.crt",
    "/etc/pki/tls/certs",
    "/data/data/com.termux/files/usr/etc/tls/cert.pem",
    "/system/etc/security/cacerts",
};

// Produces the candidates one at a time, in order, until `tryCandidate`
// returns true; returns whether one did. A candidate ending in "/" is a
// lookup directory, any other a bundle file. With checkPeerEnvFirst the
// environment (SSL_CERT_FILE, then SSL_CERT_DIR) is consulted before the
// locations.
bool scanCertificateCandidates(SslCVerifyMode mode, std::span<const std::string> locations,
                               const std::function<bool(const std::string&)>& tryCandidate);

// Loads the first candidate the TLS library accepts into `ctx`.
bool loadCertificateStore(SSL_CTX* ctx, SslCVerifyMode mode,
                          std::span<const std::string> locations);

}  // namespace net
