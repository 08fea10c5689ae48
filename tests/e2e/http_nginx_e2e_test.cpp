// The scraper against a real web server: nginx on loopback, configured at
// test time, serving pages over plain HTTP and over TLS with a certificate
// from a test CA, and redirecting from one to the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "http_servers.h"
#include "mount_namespace.h"
#include "run_program.h"
#include "test_certificates.h"

namespace {

using testsupport::lastLine;

// Holds three anchors that tell the modes apart: one with `href` inside the div, one with only a
// `name` there, and one with `href` outside it.
const std::string kIndex =
    "<!DOCTYPE html>\n<html><head><title>index</title></head><body>\n"
    "<div><a href=\"/a.html\">A</a><a name=\"n\">N</a></div>\n"
    "<p><a href=\"/outside\">not in a div</a></p>\n</body></html>\n";
// The walk expected for `kIndex` has only the two anchors inside the div, and `found key` follows
// just the one that has an `href`.
const std::string kIndexWalk = "<a href=\"/a.html\">A</a>\nfound key\n<a name=\"n\">N</a>\n";
// The page and its expected walk are built from the same two arguments, which must be changed
// together.
const std::string kSecure = e2e::pageLinking("/secure", "over tls");
const std::string kSecureWalk = e2e::walkOf("/secure", "over tls");

// Shares one site directory and one nginx among all tests of the suite through static members. The
// access log is shared as well, so a test that looks for its own request needs a log text that
// other tests do not produce.
class HttpNginxEndToEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = std::make_unique<testsupport::TempDir>();
    site_->write("index.html", kIndex);
    site_->write("tls.html", kSecure);
    // The page inside `dir` lets a request for `/dir` be redirected by nginx to `/dir/` and then
    // answered.
    site_->dir("dir");
    site_->write("dir/index.html", kSecure);
    const std::string& certs = testsupport::testCertificates();
    // Without certificates `nginx_` stays null, and `SetUp` then fails each test with a message
    // before anything uses the pointer.
    if (certs.empty()) return;
    nginx_ = std::make_unique<e2e::NginxServer>(
        site_->path(), certs + "/localhost.pem", certs + "/localhost.key",
        "    location = /to-tls { return 302 https://localhost:{tls}/tls.html; }\n",
        "    location = /to-plain { return 301 http://127.0.0.1:{plain}/index.html; }\n");
  }
  // The server is destroyed before the directory it serves files from.
  static void TearDownTestSuite() {
    nginx_.reset();
    site_.reset();
  }
  // A fatal failure here keeps the test body from running, so the tests and the URL helpers may
  // use `nginx_` without checking it. The null check has to come before the call to `ready()`.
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
    // Each value ends with the status and a space, so the request and its result are matched
    // together. For `/dir` it is the second request, after the redirect, that is looked for.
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
    // `[::1]` is a marker rather than a path. Its URL has no path at all, and the log must still
    // show a request for `/`.
    const std::string url = row.path == "[::1]"
                                ? "http://[::1]:" + std::to_string(nginx_->plainPort())
                                : plain(row.path);
    const auto r = testsupport::runScraper(url + "\n");
    ASSERT_FALSE(r.timedOut);
    e2e::expectOutcome(r, url, row.walk, row.errorLine);
    const std::string log = nginx_->accessLogWith(row.logged);
    EXPECT_NE(log.find(row.logged), std::string::npos) << log;
    // Without `-A`, the scraper sends its own default user agent, which the log shows in quotes.
    EXPECT_NE(log.find("\"scraper-httpclient/1\""), std::string::npos) << log;
  }
}

TEST_F(HttpNginxEndToEnd, TlsPagesAndRedirectsBetweenTheTwo) {
  // Replacing the system's CA bundle for one run takes rights that an ordinary user lacks, so the
  // test is skipped rather than failed there.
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
    // This mode is given only a URL, with no option for a CA, so the test CA is mounted in place
    // of the system bundle. A redirect from TLS to plain HTTP is followed here, whereas the
    // command-line mode refuses it unless told otherwise.
    const auto r = testsupport::runScraperWithMounts(
        {{testsupport::testCertificates() + "/ca.pem", e2e::kSystemCaBundle}}, row.url + "\n");
    ASSERT_FALSE(r.timedOut);
    e2e::expectOutcome(r, row.url, row.walk, "");
  }
}

// Requests the same page as the TLS test but without mounting the CA, so the handshake must fail
// and the output holds nothing beyond the echo of the URL.
TEST_F(HttpNginxEndToEnd, UntrustedCertificateFailsTheHandshake) {
  const std::string url = tls("/tls.html");
  const auto r = testsupport::runScraper(url + "\n");
  EXPECT_EQ(r.out, e2e::echoedOnly(url));
  EXPECT_NE(lastLine(r.err).find("certificate verify failed"), std::string::npos) << r.err;
  EXPECT_TRUE(lastLine(r.err).ends_with(" [SslError]")) << r.err;
  EXPECT_EQ(r.exitCode, 1);
}

// The command-line mode against the same server: sources over both
// schemes, a CA given on the command line, the refused downgrade, and the
// identity headers as the server logged them.
testsupport::ProgramResult runCommandLine(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{testsupport::scraperPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testsupport::runProgram(argv, {});
}

// With `--links` the addresses come out absolute, resolved against the page finally reached:
// `/to-tls` on the plain port yields `/secure` on the TLS port. The anchor without `href` is left
// out. When the downgrade is refused, the next source is still printed and the exit code is 1.
TEST_F(HttpNginxEndToEnd, CommandLineSourcesOverBothSchemes) {
  const std::string ca = testsupport::testCertificates() + "/ca.pem";
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    int exitCode;
  } rows[] = {
      {"plain and tls with the CA given", {"--cacert", ca, "-s", "a", "-f", "text", plain("/index.html"),
       tls("/tls.html")}, "A\nN\nnot in a div\nover tls\n", "", 0},
      {"redirect to tls", {"--cacert", ca, "--links", plain("/to-tls")},
       "https://localhost:" + std::to_string(nginx_->tlsPort()) + "/secure\n", "", 0},
      {"downgrade refused", {"--cacert", ca, "--links", tls("/to-plain"), plain("/index.html")},
       plain("/a.html") + "\n" + plain("/outside") + "\n",
       "scraper: " + tls("/to-plain") +
           ": refused a redirect from https to plain http: " + plain("/index.html") + " [HttpRequestError]\n",
       1},
      {"downgrade allowed", {"--cacert", ca, "--allow-downgrade", "--links", tls("/to-plain")},
       plain("/a.html") + "\n" + plain("/outside") + "\n", "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = runCommandLine(row.arguments);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.exitCode, row.exitCode);
  }
}

// No `--cacert` is given, so the TLS source fails while the plain one after it still prints its
// title. The message is checked by its start, one phrase and its end, leaving the wording between
// them open.
TEST_F(HttpNginxEndToEnd, CommandLineUntrustedCertificateFailsThatSourceOnly) {
  const auto r = runCommandLine({"-s", "title", "-f", "text", tls("/tls.html"), plain("/index.html")});
  EXPECT_EQ(r.out, "index\n");
  EXPECT_TRUE(r.err.starts_with("scraper: " + tls("/tls.html") + ": ")) << r.err;
  EXPECT_NE(r.err.find("certificate verify failed"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with(" [SslError]\n")) << r.err;
  EXPECT_EQ(r.exitCode, 1);
}

TEST_F(HttpNginxEndToEnd, CommandLineIdentityHeadersReachTheServer) {
  // The query `who=cli` makes this request's log entry distinct from the other requests for
  // `/index.html`.
  const auto r = runCommandLine({"-A", "tester/2.0", "-e", "http://referrer.example/", "-H",
                                 "X-Extra: 1", "-s", "title", plain("/index.html?who=cli")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string logged = "\"GET /index.html?who=cli HTTP/1.1\" 200 ";
  const std::string log = nginx_->accessLogWith(logged);
  const size_t at = log.find(logged);
  // This must be an assertion that stops the test, because `substr` throws when its start is
  // `npos`.
  ASSERT_NE(at, std::string::npos) << log;
  // Cutting the log down to the one entry keeps headers logged for another request from satisfying
  // the check.
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_NE(line.find("\"http://referrer.example/\" \"tester/2.0\""), std::string::npos) << line;
}

TEST_F(HttpNginxEndToEnd, CommandLineWorkersPrintInSourceOrder) {
  std::vector<std::string> arguments{"-s", "title, a", "-f", "text"};
  for (int i = 0; i < 24; ++i) {
    // Sources 1, 4, 7 and so on up to 22 are missing pages, 8 of the 24. The others get a distinct
    // query each.
    arguments.push_back(plain(i % 3 == 1 ? "/missing.html" : "/index.html?n=" + std::to_string(i)));
  }
  const auto serial = runCommandLine(arguments);
  // The serial run has to be done before `-j 4` is put in front, since both runs use the same
  // vector.
  arguments.insert(arguments.begin(), {"-j", "4"});
  const auto parallel = runCommandLine(arguments);
  // Four workers may finish out of order, so equality with the serial run shows that both output
  // and errors are put back in source order.
  EXPECT_EQ(parallel.out, serial.out);
  EXPECT_EQ(parallel.err, serial.err);
  EXPECT_EQ(parallel.exitCode, 1);
  EXPECT_EQ(serial.exitCode, 1);
  // One error line for each of the 8 missing pages also proves that the compared error texts are
  // not both empty.
  EXPECT_EQ(std::count(serial.err.begin(), serial.err.end(), '\n'), 8) << serial.err;
}

}  // namespace
