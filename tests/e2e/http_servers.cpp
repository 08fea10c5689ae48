#include "http_servers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <stdexcept>

#include "loopback_server.h"
#include "mount_namespace.h"

namespace e2e {
namespace {

// The program's full path found through PATH (runProgram does not search).
std::string programPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const std::string candidate = std::string(dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

const std::string kRecordsLine =
    "(name: @[(name: \"alink\", html_tag: \"a\", html_context_tag: \"div\", contains_string: \"\", "
    "attrs: \"href\"), (name: \"anotherlin\", html_tag: \"a\", html_context_tag: \"div\", "
    "contains_string: \"\", attrs: \"href\")])";
const std::string kFirstRecordLine =
    "(name: \"alink\", html_tag: \"a\", html_context_tag: \"div\", contains_string: \"\", attrs: "
    "\"href\")";

}  // namespace

NginxServer::NginxServer(const std::string& root, const std::string& certificate,
                         const std::string& key, const std::string& plainLocations,
                         const std::string& tlsLocations) {
  plainPort_ = testsupport::freeLoopbackPort();
  tlsPort_ = testsupport::freeLoopbackPort();
  while (tlsPort_ == plainPort_) tlsPort_ = testsupport::freeLoopbackPort();
  const std::string d = dir_.path();
  auto withPorts = [&](std::string text) {
    for (const auto& [name, port] : {std::pair{"{plain}", plainPort_}, std::pair{"{tls}", tlsPort_}}) {
      for (size_t at; (at = text.find(name)) != std::string::npos;) {
        text.replace(at, std::strlen(name), std::to_string(port));
      }
    }
    return text;
  };
  std::string conf;
  conf += "daemon off;\nmaster_process off;\nworker_processes 1;\n";
  conf += "pid " + d + "/nginx.pid;\nerror_log " + d + "/error.log info;\n";
  conf += "events { worker_connections 64; }\n";
  conf += "http {\n";
  conf += "  access_log " + d + "/access.log;\n";
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    conf += std::string("  ") + temp + "_temp_path " + d + "/" + temp + ";\n";
  }
  conf += "  types { text/html html; }\n  default_type application/octet-stream;\n";
  conf += "  server {\n    listen 127.0.0.1:" + std::to_string(plainPort_) + ";\n";
  conf += "    listen [::1]:" + std::to_string(plainPort_) + ";\n";
  conf += "    root " + root + ";\n" + withPorts(plainLocations) + "  }\n";
  conf += "  server {\n    listen 127.0.0.1:" + std::to_string(tlsPort_) + " ssl;\n";
  conf += "    listen [::1]:" + std::to_string(tlsPort_) + " ssl;\n";
  conf += "    server_name localhost;\n";
  conf += "    ssl_certificate " + certificate + ";\n    ssl_certificate_key " + key + ";\n";
  conf += "    root " + root + ";\n" + withPorts(tlsLocations) + "  }\n";
  conf += "}\n";
  testsupport::writeFile(dir_.file("nginx.conf"), conf);
  process_ = std::make_unique<testsupport::ChildProcess>(
      std::vector<std::string>{programPath("nginx"), "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"},
      d + "/stderr");
  ready_ = testsupport::waitForPort(plainPort_, 15000) && testsupport::waitForPort(tlsPort_, 15000);
}

NginxServer::~NginxServer() { process_.reset(); }

std::string NginxServer::accessLog() const { return testsupport::readFile(dir_.file("access.log")); }

std::string NginxServer::accessLogWith(std::string_view entry, double seconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    std::string log = accessLog();
    if (log.find(entry) != std::string::npos || std::chrono::steady_clock::now() >= deadline) {
      return log;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
std::string NginxServer::settledAccessLog(const std::string& origin) const {
  static int marks = 0;
  const std::string mark = std::string(kSettledMark) + std::to_string(++marks);
  runScraper({origin + mark});
  return accessLogWith(mark);
}

testsupport::ProgramResult runScraper(std::vector<std::string> arguments, int timeoutMs) {
  arguments.insert(arguments.begin(), testsupport::scraperPath());
  testsupport::ProgramOptions options;
  options.timeoutMs = timeoutMs;
  return testsupport::runProgram(arguments, options);
}

std::string NginxServer::errorLog() const {
  return testsupport::readFile(dir_.file("error.log")) + testsupport::readFile(dir_.file("stderr"));
}

bool canTrustPrivately() {
  static const bool can = [] {
    if (!testsupport::isRoot() || access(kSystemCaBundle.c_str(), F_OK) != 0) return false;
    testsupport::ProgramOptions options;
    options.timeoutMs = 10000;
    const auto r = testsupport::runProgram({programPath("unshare"), "-m", "true"}, options);
    return r.exitCode == 0;
  }();
  return can;
}

std::string recordsAndWalk(const std::string& walk) {
  return kRecordsLine + "\n" + kFirstRecordLine + "\n" + walk;
}

std::string echoedOnly(const std::string& echoedUrl) {
  return "URL:\ngiven url is: " + echoedUrl + "\n";
}

std::string successfulOutput(const std::string& echoedUrl, const std::string& walk) {
  return echoedOnly(echoedUrl) + recordsAndWalk(walk);
}

void expectOutcome(const testsupport::ProgramResult& r, const std::string& url,
                   const std::string& walk, const std::string& errorLine) {
  if (errorLine.empty()) {
    EXPECT_EQ(r.out, successfulOutput(url, walk));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0) << r.err;
  } else {
    EXPECT_EQ(r.out, echoedOnly(url));
    EXPECT_EQ(testsupport::lastLine(r.err), errorLine);
    EXPECT_EQ(r.exitCode, 1);
  }
}

std::string getRequest(const std::string& target, const std::string& hostPort) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + hostPort +
         "\r\nConnection: Keep-Alive\r\nuser-agent: scraper-httpclient/1\r\n\r\n";
}

std::string pageLinking(const std::string& href, const std::string& text) {
  return "<html><body><div><p>before</p><a href=\"" + href + "\">" + text +
         "</a></div></body></html>";
}

std::string walkOf(const std::string& href, const std::string& text) {
  return "<a href=\"" + href + "\">" + text + "</a>\nfound key\n";
}

}  // namespace e2e
