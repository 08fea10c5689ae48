// The command-line mode through a real proxy (tinyproxy) on loopback in
// front of nginx: plain requests and tunnels, chosen by -x or by the
// environment, with and without credentials, and tunnels the proxy refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "child_process.h"
#include "http_servers.h"
#include "loopback_server.h"
#include "run_program.h"
#include "temp_dir.h"
#include "test_certificates.h"
#include "waiting.h"

namespace {

const std::string kUser = "scraper";
const std::string kPassword = "s3cret";

// tinyproxy in the foreground with a configuration of its own: loopback
// only, tunnels allowed to `connectPort` alone, Basic credentials required
// when `credentials` is set.
class TinyProxy {
 public:
  TinyProxy(uint16_t connectPort, bool credentials) : port_(testsupport::freeLoopbackPort()) {
    std::string conf;
    conf += "Listen 127.0.0.1\nPort " + std::to_string(port_) + "\n";
    conf += "Timeout 20\nMaxClients 16\nLogLevel Info\n";
    conf += "LogFile \"" + dir_.file("tinyproxy.log") + "\"\n";
    conf += "ConnectPort " + std::to_string(connectPort) + "\n";
    if (credentials) conf += "BasicAuth " + kUser + " " + kPassword + "\n";
    testsupport::writeFile(dir_.file("tinyproxy.conf"), conf);
    process_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"tinyproxy", "-d", "-c", dir_.file("tinyproxy.conf")}, dir_.file("stderr"));
    ready_ = testsupport::waitForPort(port_, 15000);
  }
  ~TinyProxy() { process_.reset(); }
  bool ready() const { return ready_; }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string log() const {
    return testsupport::readFile(dir_.file("tinyproxy.log")) + testsupport::readFile(dir_.file("stderr"));
  }
  // The log once it holds `entry`, waiting for at most five seconds: the
  // proxy may log a request a moment after the client is done.
  std::string logWith(const std::string& entry) const {
    const int64_t deadline = testsupport::nowMs() + 5000;
    for (;;) {
      std::string text = log();
      if (text.find(entry) != std::string::npos || testsupport::nowMs() >= deadline) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  testsupport::TempDir dir_;
  uint16_t port_;
  bool ready_ = false;
  std::unique_ptr<testsupport::ChildProcess> process_;
};

class ProxyEndToEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = std::make_unique<testsupport::TempDir>();
    site_->write("index.html", e2e::pageLinking("/a", "plain"));
    site_->write("tls.html", e2e::pageLinking("/s", "secure"));
    const std::string& certs = testsupport::testCertificates();
    if (certs.empty()) return;
    nginx_ = std::make_unique<e2e::NginxServer>(site_->path(), certs + "/localhost.pem",
                                                certs + "/localhost.key", "", "");
    open_ = std::make_unique<TinyProxy>(nginx_->tlsPort(), false);
    guarded_ = std::make_unique<TinyProxy>(nginx_->tlsPort(), true);
  }
  static void TearDownTestSuite() {
    guarded_.reset();
    open_.reset();
    nginx_.reset();
    site_.reset();
  }
  void SetUp() override {
    if (!nginx_) GTEST_FAIL() << "test certificates could not be made";
    if (!nginx_->ready()) GTEST_FAIL() << "nginx did not start:\n" << nginx_->errorLog();
    if (!open_->ready() || !guarded_->ready()) {
      GTEST_FAIL() << "tinyproxy did not start (is it installed?):\n" << open_->log() << guarded_->log();
    }
  }

  static std::string plain(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(nginx_->plainPort()) + path;
  }
  static std::string tls(const std::string& path) {
    return "https://localhost:" + std::to_string(nginx_->tlsPort()) + path;
  }
  // A port where nothing listens: a run that went through a proxy there
  // would fail.
  static std::string deadProxy() { return "http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()); }

  static testsupport::ProgramResult run(const std::vector<std::string>& arguments,
                                        const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv{testsupport::scraperPath(), "--cacert",
                                  testsupport::testCertificates() + "/ca.pem", "-s", "a", "-f", "text"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    testsupport::ProgramOptions options;
    options.timeoutMs = 30000;
    options.extraEnv = environment;
    return testsupport::runProgram(argv, options);
  }

  // Runs with both pages, the plain one and the one over TLS, as sources
  // after `arguments`, and checks that both came out and nothing failed.
  static void expectBothPages(const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment) {
    std::vector<std::string> withPages = arguments;
    withPages.push_back(plain("/index.html"));
    withPages.push_back(tls("/tls.html"));
    const auto r = run(withPages, environment);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, "plain\nsecure\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
  }

  static std::unique_ptr<testsupport::TempDir> site_;
  static std::unique_ptr<e2e::NginxServer> nginx_;
  static std::unique_ptr<TinyProxy> open_;
  static std::unique_ptr<TinyProxy> guarded_;
};

std::unique_ptr<testsupport::TempDir> ProxyEndToEnd::site_;
std::unique_ptr<e2e::NginxServer> ProxyEndToEnd::nginx_;
std::unique_ptr<TinyProxy> ProxyEndToEnd::open_;
std::unique_ptr<TinyProxy> ProxyEndToEnd::guarded_;

TEST_F(ProxyEndToEnd, PlainRequestsAndTunnelsGoThroughTheProxy) {
  const std::string withCredentials = "http://" + kUser + ":s%33cret@" + guarded_->hostPort();
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    const TinyProxy* proxy;  // the one whose log shows the requests
  } rows[] = {
      {"-x", {"-x", open_->hostPort()}, {}, open_.get()},
      {"the environment", {}, {"http_proxy=" + open_->hostPort(), "HTTPS_PROXY=http://" + open_->hostPort()},
       open_.get()},
      {"-x wins over the environment", {"-x", open_->hostPort()},
       {"http_proxy=" + deadProxy(), "https_proxy=" + deadProxy()}, open_.get()},
      {"credentials from the proxy URL", {"-x", withCredentials}, {}, guarded_.get()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    expectBothPages(row.arguments, row.environment);
    // tinyproxy logs the request line as it came: the absolute form, and
    // CONNECT with the server's name and port.
    const std::string absolute = "GET " + plain("/index.html") + " HTTP/1.1";
    const std::string connect = "CONNECT localhost:" + std::to_string(nginx_->tlsPort()) + " HTTP/1.1";
    EXPECT_NE(row.proxy->logWith(absolute).find(absolute), std::string::npos) << row.proxy->log();
    EXPECT_NE(row.proxy->logWith(connect).find(connect), std::string::npos) << row.proxy->log();
  }
}

TEST_F(ProxyEndToEnd, HostsLeftOutAndTheInteractiveModeGoDirectly) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
  } rows[] = {
      {"no_proxy", {}, {"http_proxy=" + deadProxy(), "https_proxy=" + deadProxy(), "no_proxy=localhost,127.0.0.1"}},
      {"NO_PROXY with a leading dot", {}, {"https_proxy=" + deadProxy(), "NO_PROXY=.localhost"}},
      {"--noproxy over -x", {"-x", deadProxy(), "--noproxy", "127.0.0.1, localhost"}, {}},
      {"--noproxy '*' over the environment", {"--noproxy", "*"}, {"https_proxy=" + deadProxy()}},
      {"HTTP_PROXY is not read", {"--noproxy", "localhost"}, {"HTTP_PROXY=" + deadProxy()}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    expectBothPages(row.arguments, row.environment);
  }

  testsupport::ProgramOptions options;
  options.input = plain("/index.html") + "\n";
  options.extraEnv = {"http_proxy=" + deadProxy()};
  const auto r = testsupport::runProgram({testsupport::scraperPath()}, options);
  e2e::expectOutcome(r, plain("/index.html"), e2e::walkOf("/a", "plain"), "");
}

TEST_F(ProxyEndToEnd, RefusalsAndProxiesThatCantBeUsedFailTheSource) {
  const std::string refusedPort = "https://127.0.0.1:" + std::to_string(nginx_->plainPort()) + "/";
  const std::string byAddress = "https://127.0.0.1:" + std::to_string(nginx_->tlsPort()) + "/tls.html";
  const std::string wrongPassword = "http://" + kUser + ":wrong@" + guarded_->hostPort();
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string err;
    int exitCode;
  } rows[] = {
      {"no credentials, plain", {"-x", guarded_->hostPort(), plain("/index.html")}, {},
       "scraper: " + plain("/index.html") + ": 407 Proxy Authentication Required [HttpRequestError]\n", 1},
      {"no credentials, tunnel", {"-x", guarded_->hostPort(), tls("/tls.html")}, {},
       "scraper: " + tls("/tls.html") +
           ": proxy refused the tunnel: 407 Proxy Authentication Required [HttpRequestError]\n",
       1},
      {"wrong password, tunnel", {"-x", wrongPassword, tls("/tls.html")}, {},
       "scraper: " + tls("/tls.html") + ": proxy refused the tunnel: 401 Unauthorized [HttpRequestError]\n", 1},
      // The certificate names localhost: the check is against the server
      // asked for, not the proxy, and a tunnel does not skip it.
      {"a tunnel to a name the certificate lacks", {"-x", open_->hostPort(), byAddress}, {},
       "scraper: " + byAddress + ": SSL Certificate check failed. [SslError]\n", 1},
      {"a port the proxy does not tunnel to", {"-x", open_->hostPort(), refusedPort}, {},
       "scraper: " + refusedPort + ": proxy refused the tunnel: 403 Access violation [HttpRequestError]\n", 1},
      {"an https proxy from the environment", {tls("/tls.html")}, {"https_proxy=https://127.0.0.1:1"},
       "scraper: " + tls("/tls.html") +
           ": unsupported proxy 'https://127.0.0.1:1': only http:// proxies are supported [ValueError]\n",
       1},
      {"an https proxy given with -x", {"-x", "https://u:pw@127.0.0.1:1", plain("/index.html")}, {},
       "scraper: unsupported proxy 'https://u:***@127.0.0.1:1': only http:// proxies are supported "
       "(see scraper --help)\n",
       2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = run(row.arguments, row.environment);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.exitCode, row.exitCode);
  }
}

}  // namespace
