// Fetching https pages end to end from a TLS server on loopback. The
// program trusts only its built-in CA locations, so it runs in a private
// mount namespace where the test CA bundle stands in for the first one
// (needs root).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mount_namespace.h"
#include "net/ssl_certs.h"
#include "run_program.h"
#include "temp_dir.h"
#include "tls_peer.h"

namespace {

using nettest::hasLine;
using testsupport::lastLine;

constexpr const char* kPage =
    "<html><body><div><p>intro</p><a href=\"/next\">next page</a></div></body></html>";

TEST(TlsFetch, PagesOverTlsAndTheirFailures) {
  if (!testsupport::isRoot()) GTEST_SKIP() << "needs root for a private mount namespace";
  struct stat info {};
  const std::string& firstLocation = net::kCertificatePaths[0];
  if (stat(firstLocation.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    GTEST_SKIP() << firstLocation << " is not here to stand in for";
  }
  struct Row {
    const char* name;
    std::string certificate;
    bool ipv6;
    std::string host;       // as written in the URL
    std::string errorPart;  // "" for success, else part of the report's last line
    std::string sni;        // what the server saw
    bool closeNotify;
  } rows[] = {
      {"host name", "localhost", false, "localhost", "", "localhost", true},
      {"ipv4 literal", "ip", false, "127.0.0.1", "", "-", true},
      {"ipv6 literal in brackets", "ip", true, "[::1]", "", "-", true},
      {"certificate for another host", "wrong", false, "localhost",
       "Error: unhandled exception: SSL Certificate check failed. [SslError]", "localhost", true},
      {"self-signed certificate", "selfsigned", false, "localhost", "certificate verify failed",
       "localhost", false},
  };
  testsupport::TempDir scratch;
  const std::string body = scratch.write("page.html", kPage);
  const std::vector<testsupport::Mount> mounts = {{nettest::caBundlePath(), firstLocation}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    nettest::TlsPeerOptions options;
    options.certificate = row.certificate;
    options.ipv6 = row.ipv6;
    options.mode = "http";
    options.bodyFile = body;
    nettest::TlsPeer peer(options);
    const std::string url = "https://" + row.host + ":" + std::to_string(peer.port()) + "/";
    const auto r = testsupport::runScraperWithMounts(mounts, url + "\n");
    if (r.exitCode == testsupport::kMountFailed) GTEST_SKIP() << r.err;
    const std::vector<std::string> reports = peer.remainingReports();
    EXPECT_EQ(r.out.rfind("URL:\ngiven url is: " + url + "\n", 0), 0u) << r.out;
    if (row.errorPart.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_NE(r.out.find("next page"), std::string::npos) << r.out;
      EXPECT_EQ(lastLine(r.out), "found key") << r.out;
      EXPECT_TRUE(hasLine(reports, "REQUEST GET / HTTP/1.1")) << testing::PrintToString(reports);
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(lastLine(r.err).find(row.errorPart), std::string::npos) << r.err;
      EXPECT_TRUE(lastLine(r.err).ends_with("[SslError]")) << r.err;
    }
    EXPECT_TRUE(hasLine(reports, "SNI " + row.sni)) << testing::PrintToString(reports);
    EXPECT_EQ(hasLine(reports, "CLOSE_NOTIFY"), row.closeNotify)
        << testing::PrintToString(reports);
  }
}

}  // namespace
