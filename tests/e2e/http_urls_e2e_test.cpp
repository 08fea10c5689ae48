// URLs the scraper cannot fetch end the run after the echoed line; a
// password typed in the URL is never echoed.
#include <gtest/gtest.h>

#include "http_servers.h"
#include "loopback_peer.h"
#include "loopback_server.h"
#include "run_program.h"

namespace {

using testsupport::lastLine;

TEST(HttpUrlsEndToEnd, UnfetchableUrlsEndTheRun) {
  struct Row {
    const char* name;
    std::string line;
    std::string errorStart;  // the report's last line starts with this ...
    std::string errorEnd;    // ... and ends with this
  } rows[] = {
      {"no scheme", "example.com/page", "Error: unhandled exception: No uri scheme supplied. [ValueError]",
       ""},
      // The host name is taken as the scheme, which leaves no host to dial.
      {"host and port without scheme", "localhost:8080",
       "Error: unhandled exception: Additional info: ", " [OSError]"},
      {"carriage return inside the line", "http://127.0.0.1:1/a\rb",
       "Error: unhandled exception: url shouldn't contain any newline characters [ValueError]", ""},
      {"unresolvable name", "http://no-such-host.invalid/",
       "Error: unhandled exception: Additional info: ", " [OSError]"},
      {"refused connection", "http://127.0.0.1:" + std::to_string(testsupport::closedPort()) + "/",
       "Error: unhandled exception: Connection refused [OSError]", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = testsupport::runScraper(row.line + "\n");
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, e2e::echoedOnly(row.line));
    const std::string last = lastLine(r.err);
    EXPECT_TRUE(last.starts_with(row.errorStart)) << last;
    EXPECT_TRUE(last.ends_with(row.errorEnd)) << last;
    EXPECT_EQ(r.exitCode, 1);
  }
}

TEST(HttpUrlsEndToEnd, PasswordIsHiddenInTheEcho) {
  struct Row {
    const char* name;
    std::string userInfo;
    std::string shown;
  } rows[] = {
      {"user and password", "user:s3cret@", "user:***@"},
      {"no user info", "", ""},
      {"user name only", "user@", "user@"},
  };
  const std::string page = e2e::pageLinking("/x", "x");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::LoopbackPeer server(
        {{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page,
          false}});
    const std::string typed = "http://" + row.userInfo + server.hostPort() + "/p";
    const std::string shown = "http://" + row.shown + server.hostPort() + "/p";
    const auto r = testsupport::runScraper(typed + "\n");
    EXPECT_EQ(r.out, e2e::successfulOutput(shown, e2e::walkOf("/x", "x")));
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The fetch used the URL as typed; user info is never sent.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].bytes, e2e::getRequest("/p", server.hostPort()));
  }
}

}  // namespace
