// The scraper against a real web server: nginx on loopback, configured at
// test time, serving pages over plain HTTP and over TLS with a certificate
// from a test CA, and redirecting from one to the other.
#include <gtest/gtest.h>

#include <memory>

#include "http_servers.h"
#include "mount_namespace.h"
#include "run_program.h"
#include "test_certificates.h"

namespace {

using testsupport::lastLine;

const std::string kIndex =
    "<!DOCTYPE html>\n<html><head><title>index</title></head><body>\n"
    "<div><a href=\"/a.html\">A</a><a name=\"n\">N</a></div>\n"
    "<p><a href=\"/outside\">not in a div</a></p>\n</body></html>\n";
const std::string kIndexWalk = "<a href=\"/a.html\">A</a>\nfound key\n<a name=\"n\">N</a>\n";
const std::string kSecure = e2e::pageLinking("/secure", "over tls");
const std::string kSecureWalk = e2e::walkOf("/secure", "over tls");

class HttpNginxEndToEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = std::make_unique<testsupport::TempDir>();
    site_->write("index.html", kIndex);
    site_->write("tls.html", kSecure);
    site_->dir("dir");
    site_->write("dir/index.html", kSecure);
    const std::string& certs = testsupport::testCertificates();
    if (certs.empty()) return;
    nginx_ = std::make_unique<e2e::NginxServer>(
        site_->path(), certs + "/localhost.pem", certs + "/localhost.key",
        "    location = /to-tls { return 302 https://localhost:{tls}/tls.html; }\n",
        "    location = /to-plain { return 301 http://127.0.0.1:{plain}/index.html; }\n");
  }
  static void TearDownTestSuite() {
    nginx_.reset();
    site_.reset();
  }
  void SetUp() override {
    if (!nginx_) GTEST_FAIL() << "test certificates could not be made";
    if (!nginx_->ready()) GTEST_FAIL() << "nginx did not start:\n" << nginx_->errorLog();
  }

  static std::string plain(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(nginx_->plainPort()) + path;
  }
  static std::string tls(const std::string& path) {
    return "https://localhost:" + std::to_string(nginx_->tlsPort()) + path;
  }

  static std::unique_ptr<testsupport::TempDir> site_;
  static std::unique_ptr<e2e::NginxServer> nginx_;
};

std::unique_ptr<testsupport::TempDir> HttpNginxEndToEnd::site_;
std::unique_ptr<e2e::NginxServer> HttpNginxEndToEnd::nginx_;

TEST_F(HttpNginxEndToEnd, PlainPagesAndErrors) {
  struct Row {
    const char* name;
    std::string path;
    std::string walk;
    std::string errorLine;
    std::string logged;  // request line and status in the access log
  } rows[] = {
      {"page", "/index.html", kIndexWalk, "", "\"GET /index.html HTTP/1.1\" 200 "},
      {"ipv6 literal", "[::1]", kIndexWalk, "", "\"GET / HTTP/1.1\" 200 "},
      {"directory redirect from the server", "/dir", kSecureWalk, "", "\"GET /dir/ HTTP/1.1\" 200 "},
      {"missing page", "/missing.html", "",
       "Error: unhandled exception: 404 Not Found [HttpRequestError]",
       "\"GET /missing.html HTTP/1.1\" 404 "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string url = row.path == "[::1]"
                                ? "http://[::1]:" + std::to_string(nginx_->plainPort())
                                : plain(row.path);
    const auto r = testsupport::runScraper(url + "\n");
    ASSERT_FALSE(r.timedOut);
    e2e::expectOutcome(r, url, row.walk, row.errorLine);
    const std::string log = nginx_->accessLogWith(row.logged);
    EXPECT_NE(log.find(row.logged), std::string::npos) << log;
    EXPECT_NE(log.find("\"scraper-httpclient/1\""), std::string::npos) << log;
  }
}

TEST_F(HttpNginxEndToEnd, TlsPagesAndRedirectsBetweenTheTwo) {
  if (!e2e::canTrustPrivately()) {
    GTEST_SKIP() << "needs root and a private mount namespace to trust the test CA";
  }
  struct Row {
    const char* name;
    std::string url;
    std::string walk;
  } rows[] = {
      {"page over tls", tls("/tls.html"), kSecureWalk},
      {"plain redirects to tls", plain("/to-tls"), kSecureWalk},
      {"tls redirects to plain", tls("/to-plain"), kIndexWalk},
      {"scheme in capitals is tls too",
       "HTTPS://localhost:" + std::to_string(nginx_->tlsPort()) + "/tls.html", kSecureWalk},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = testsupport::runScraperWithMounts(
        {{testsupport::testCertificates() + "/ca.pem", e2e::kSystemCaBundle}}, row.url + "\n");
    ASSERT_FALSE(r.timedOut);
    e2e::expectOutcome(r, row.url, row.walk, "");
  }
}

TEST_F(HttpNginxEndToEnd, UntrustedCertificateFailsTheHandshake) {
  const std::string url = tls("/tls.html");
  const auto r = testsupport::runScraper(url + "\n");
  EXPECT_EQ(r.out, e2e::echoedOnly(url));
  EXPECT_NE(lastLine(r.err).find("certificate verify failed"), std::string::npos) << r.err;
  EXPECT_TRUE(lastLine(r.err).ends_with(" [SslError]")) << r.err;
  EXPECT_EQ(r.exitCode, 1);
}

}  // namespace
