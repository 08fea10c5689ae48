// Helpers for the scraper's end-to-end runs over HTTP: a real nginx
// configured at test time (scripted replies come from LoopbackPeer), the
// output a run should print and the requests it should send. Servers run on
// loopback, are started by the test and stopped by it, and every wait is
// bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "run_program.h"
#include "temp_dir.h"

namespace e2e {

// nginx serving `root` over plain HTTP on `plainPort` and over TLS on
// `tlsPort` (certificate and key for localhost). The location blocks given
// for each server may name the ports as "{plain}" and "{tls}". Prefix,
// configuration, pid and logs live in a temporary directory; no daemon.
class NginxServer {
 public:
  NginxServer(const std::string& root, const std::string& certificate, const std::string& key,
              const std::string& plainLocations, const std::string& tlsLocations);
  ~NginxServer();
  uint16_t plainPort() const { return plainPort_; }
  uint16_t tlsPort() const { return tlsPort_; }
  bool ready() const { return ready_; }
  std::string accessLog() const;
  // The access log once it holds `entry`, waiting for at most `seconds`: the
  // server writes a request's line after the response has gone out, so a
  // client may be done a moment before the line is there.
  std::string accessLogWith(std::string_view entry, double seconds = 5) const;
  // The access log once the lines of every request made so far are in it:
  // a request of the test's own (kSettledMark and a number, from `origin`)
  // is made and its line awaited. With one worker, nginx has written the
  // lines of the requests before it by then.
  std::string settledAccessLog(const std::string& origin) const;
  std::string errorLog() const;

 private:
  testsupport::TempDir dir_;
  uint16_t plainPort_ = 0;
  uint16_t tlsPort_ = 0;
  bool ready_ = false;
  std::unique_ptr<testsupport::ChildProcess> process_;
};

// The path of the requests settledAccessLog makes, which tell one run's
// requests from the next's in the access log.
inline constexpr std::string_view kSettledMark = "/settled-";

// The scraper run with `arguments`, bounded by `timeoutMs`.
testsupport::ProgramResult runScraper(std::vector<std::string> arguments, int timeoutMs = 120000);

// The first CA location the scraper searches; a test CA is mounted over it.
inline const std::string kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

// Whether the scraper can be run in a private mount namespace with a test
// CA over kSystemCaBundle: root, unshare works, the location exists.
bool canTrustPrivately();

// What the scraper prints after "given url is: ...": the records line, the
// first record, then `walk`.
std::string recordsAndWalk(const std::string& walk);
// The standard output of a run that ends after the echoed URL.
std::string echoedOnly(const std::string& echoedUrl);
// The whole standard output of a successful run.
std::string successfulOutput(const std::string& echoedUrl, const std::string& walk);

// How a run for `url` ended: with an empty `errorLine`, successfully with
// `walk` printed, nothing on standard error and exit status 0; otherwise
// after the echoed URL, with `errorLine` as the report's last line and exit
// status 1.
void expectOutcome(const testsupport::ProgramResult& r, const std::string& url,
                   const std::string& walk, const std::string& errorLine);

// The exact request head the scraper writes for a GET of `target` from
// `hostPort`.
std::string getRequest(const std::string& target, const std::string& hostPort);

// A small page and what the walk prints for it.
std::string pageLinking(const std::string& href, const std::string& text);
std::string walkOf(const std::string& href, const std::string& text);

}  // namespace e2e
