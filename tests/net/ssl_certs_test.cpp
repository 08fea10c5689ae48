// The order in which CA certificate candidates are produced and tried.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/ssl_certs.h"
#include "temp_dir.h"

namespace {

// A scratch directory tree, removed at the end of the test.
class CertTree : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(root_.remove()); }
  std::string path(const std::string& relative) const { return root_.file(relative); }
  // The contents do not matter: the scan hands out paths, and the callback decides about them.
  void file(const std::string& relative) const { root_.write(relative, "x"); }
  // mkdir creates one level, so a parent directory has to be made before its children. A failed
  // ASSERT in here leaves this helper but not the calling test.
  void dir(const std::string& relative) const { ASSERT_EQ(mkdir(path(relative).c_str(), 0755), 0); }

  // Every candidate produced for `locations`, none accepted.
  std::vector<std::string> allCandidates(const std::vector<std::string>& locations,
                                         net::SslCVerifyMode mode = net::SslCVerifyMode::checkPeer) {
    // Refusing each candidate keeps the scan going to its end, so the list shows everything on
    // offer in order, and the scan must then report that nothing was found.
    std::vector<std::string> seen;
    const bool found = net::scanCertificateCandidates(mode, locations, [&](const std::string& c) {
      seen.push_back(c);
      return false;
    });
    EXPECT_FALSE(found);
    return seen;
  }

  testsupport::TempDir root_;
};

TEST_F(CertTree, CandidatesComeInLocationOrder) {
  file("bundle.crt");
  file("other.pem");
  dir("bundle-dir.pem");  // named like a bundle but a directory: skipped
  dir("hashed");
  file("hashed/b.pem");
  // Eight hexadecimal digits and a number are the file name form OpenSSL looks up in a hashed
  // certificate directory.
  file("hashed/5ed36f99.0");
  file("hashed/a.crt");
  // Neither the hidden file nor the subdirectory sub.0 may turn up among the candidates.
  file("hashed/.hidden.pem");
  dir("hashed/sub.0");
  dir("plain");
  // z.pem is created before m.pem, so the expected order comes from sorting the names and not from
  // the order of creation.
  file("plain/z.pem");
  file("plain/m.pem");
  dir("plain/nested");
  file("not-a-dir");

  // A hashed directory is itself a candidate, written with exactly one trailing slash, followed by
  // its files by name: 5ed36f99.0, a.crt, b.pem. A plain directory contributes just its files. A
  // location that is missing or of the wrong kind yields no candidate and no error, and the scan
  // goes on to the next one.
  struct Row {
    const char* name;
    std::vector<std::string> locations;
    std::vector<std::string> candidates;
  } rows[] = {
      {"bundle file", {path("bundle.crt")}, {path("bundle.crt")}},
      {"missing entries skipped", {path("missing.pem"), path("missing-dir"), path("other.pem")},
       {path("other.pem")}},
      {"bundle entry that is a directory", {path("bundle-dir.pem")}, {}},
      {"directory entry that is a file", {path("not-a-dir")}, {}},
      {"hashed directory first, then its regular files sorted",
       {path("hashed")},
       {path("hashed/"), path("hashed/5ed36f99.0"), path("hashed/a.crt"), path("hashed/b.pem")}},
      {"trailing slash kept to one", {path("hashed/")},
       {path("hashed/"), path("hashed/5ed36f99.0"), path("hashed/a.crt"), path("hashed/b.pem")}},
      {"plain directory gives its files only", {path("plain")}, {path("plain/m.pem"), path("plain/z.pem")}},
      {"several locations", {path("plain"), path("bundle.crt")},
       {path("plain/m.pem"), path("plain/z.pem"), path("bundle.crt")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(allCandidates(row.locations), row.candidates);
  }
}

TEST_F(CertTree, SearchEndsAtTheFirstAcceptedCandidate) {
  dir("plain");
  file("plain/a.pem");
  file("plain/b.pem");
  file("later.pem");
  std::vector<std::string> seen;
  const std::vector<std::string> locations = {path("plain"), path("later.pem")};
  const bool found = net::scanCertificateCandidates(
      net::SslCVerifyMode::checkPeer, locations, [&](const std::string& candidate) {
        seen.push_back(candidate);
        // Accepting the second file has to stop the scan in the middle of the directory, so
        // later.pem is never offered.
        return candidate == path("plain/b.pem");
      });
  EXPECT_TRUE(found);
  EXPECT_EQ(seen, (std::vector<std::string>{path("plain/a.pem"), path("plain/b.pem")}));
}

TEST_F(CertTree, EnvironmentCountsOnlyWhenAskedFor) {
  file("env.pem");
  file("listed.pem");
  dir("envdir");
  file("envdir/x.pem");
  const std::vector<std::string> locations = {path("listed.pem")};
  setenv("SSL_CERT_FILE", path("env.pem").c_str(), 1);
  // The default mode of the helper is checkPeer, which ignores the variable although it is set.
  EXPECT_EQ(allCandidates(locations), std::vector<std::string>{path("listed.pem")});
  // The callback refuses env.pem, yet listed.pem is not offered after it: a variable that is set
  // replaces the given locations instead of merely coming before them.
  EXPECT_EQ(allCandidates(locations, net::SslCVerifyMode::checkPeerEnvFirst),
            std::vector<std::string>{path("env.pem")});
  // Cleared before the next step so that SSL_CERT_DIR is tested alone. The environment belongs to
  // the whole process, so leftovers would also reach later tests.
  unsetenv("SSL_CERT_FILE");
  setenv("SSL_CERT_DIR", path("envdir").c_str(), 1);
  EXPECT_EQ(allCandidates(locations, net::SslCVerifyMode::checkPeerEnvFirst),
            std::vector<std::string>{path("envdir/x.pem")});
  unsetenv("SSL_CERT_DIR");
  // With both variables unset, the same mode falls back to the given locations.
  EXPECT_EQ(allCandidates(locations, net::SslCVerifyMode::checkPeerEnvFirst),
            std::vector<std::string>{path("listed.pem")});
}

}  // namespace
