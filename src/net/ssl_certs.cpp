/*
 * Finds trusted CA certificates and loads them into a TLS context. scanCertificateCandidates walks
 * the environment settings or the listed locations and offers one path at a time to a callback,
 * which ends the walk by returning true. loadCertificateStore supplies a callback that hands the
 * path to the TLS library. A trailing slash is the mark that tells a lookup directory from a
 * bundle file, so scanDirectory and that callback must agree on it.
 */
#include "net/ssl_certs.h"

#include <glob.h>
#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "base/callchain.h"

namespace net {

namespace {

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool isBundleEntry(std::string_view path) { return endsWith(path, ".pem") || endsWith(path, ".crt"); }

bool isRegularFile(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isDirectory(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A lone "/" is kept so that the root remains a path: "/etc//" becomes "/etc", while "//" becomes
// "/".
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The names matching `pattern`, sorted, hidden names excluded.
std::vector<std::string> globMatches(const std::string& pattern) {
  glob_t found{};
  std::vector<std::string> names;
  // A pattern without matches also gives a nonzero result, and the caller then gets an empty list.
  if (::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
    names.reserve(found.gl_pathc);
    for (size_t i = 0; i < found.gl_pathc; ++i) names.emplace_back(found.gl_pathv[i]);
  }
  ::globfree(&found);
  return names;
}

std::string joinPath(const std::string& directory, const char* name) {
  std::string path = withoutTrailingSlashes(directory);
  if (path != "/") path += '/';
  return path + name;
}

// A directory yields itself when it is a hashed lookup directory, then each
// of its regular files as a bundle.
bool scanDirectory(const std::string& directory,
                   const std::function<bool(const std::string&)>& tryCandidate) {
  for (const std::string& match : globMatches(joinPath(directory, "*.0"))) {
    if (isRegularFile(match)) {
      // The empty name leaves a trailing slash, which marks the directory itself as the candidate.
      // One regular "*.0" file is enough, so the loop stops after a single offer even if it is
      // refused.
      if (tryCandidate(joinPath(directory, ""))) return true;
      break;
    }
  }
  for (const std::string& match : globMatches(joinPath(directory, "*"))) {
    if (isRegularFile(match) && tryCandidate(match)) return true;
  }
  return false;
}

}  // namespace

bool scanCertificateCandidates(SslCVerifyMode mode, std::span<const std::string> locations,
                               const std::function<bool(const std::string&)>& tryCandidate) {
  RECORD_CALL();
  if (mode == SslCVerifyMode::checkPeerEnvFirst) {
    // A set variable settles the search: if its file is refused, neither SSL_CERT_DIR nor the
    // locations are tried.
    if (const char* file = std::getenv("SSL_CERT_FILE")) return tryCandidate(file);
    if (const char* dir = std::getenv("SSL_CERT_DIR")) {
      // Files here are offered whatever their extension, and a fruitless walk ends the search
      // without trying the locations.
      for (const std::string& match : globMatches(joinPath(dir, "*"))) {
        if (isRegularFile(match) && tryCandidate(match)) return true;
      }
      return false;
    }
  }
  for (const std::string& location : locations) {
    if (isBundleEntry(location)) {
      if (isRegularFile(location) && tryCandidate(location)) return true;
    } else if (isDirectory(location)) {
      if (scanDirectory(location, tryCandidate)) return true;
    }
  }
  return false;
}

bool loadCertificateStore(SSL_CTX* ctx, SslCVerifyMode mode,
                          std::span<const std::string> locations) {
  RECORD_CALL();
  return scanCertificateCandidates(mode, locations, [ctx](const std::string& candidate) {
    if (!candidate.empty() && candidate.back() == '/') {
      const std::string directory = withoutTrailingSlashes(candidate);
      return tls::api.SSL_CTX_load_verify_locations(ctx, nullptr, directory.c_str()) == 1;
    }
    return tls::api.SSL_CTX_load_verify_locations(ctx, candidate.c_str(), nullptr) == 1;
  });
}

}  // namespace net
