// One source at a time: fetched or read, decoded to UTF-8, matched and
// printed, or reported on one line when it fails.
#include "app/source_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli_options.h"
#include "app/output.h"
#include "capture_output.h"
#include "loopback_peer.h"
#include "temp_dir.h"

namespace {

using testsupport::LoopbackPeer;
using testsupport::PeerReply;

// The line of a command-line run with `arguments` (and no terminal).
app::CommandLine commandLine(std::vector<std::string> arguments) {
  // The program name has to stand in argv[0] and "-q" goes last, so a row's own options sit
  // between them: {"-f", "text"} becomes scraper -f text -q.
  arguments.insert(arguments.begin(), "scraper");
  arguments.push_back("-q");
  // argv borrows the characters of `arguments`, so every insertion has to come before this loop: a
  // later one could move the strings and leave the pointers dangling. No null pointer ends the
  // array; its size is passed as the count.
  std::vector<const char*> argv;
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  auto parsed = app::parseCommandLine(static_cast<int>(argv.size()), argv.data());
  // An EXPECT does not stop the helper. If the parser returned its other result, std::get below
  // would throw std::bad_variant_access and end the test there.
  EXPECT_TRUE(std::holds_alternative<app::CommandLine>(parsed));
  return std::get<app::CommandLine>(std::move(parsed));
}

// What one call of process left on each stream, together with its return value.
struct Printed {
  std::string out;
  std::string err;
  bool carriesOn = true;  // what process said
};

Printed processOne(app::SourceRun& run, const std::string& source) {
  Printed printed;
  // The stderr capture runs inside the stdout capture, so one call of process fills both: the
  // inner lambda sets err and carriesOn, and out is assigned once the outer capture returns.
  printed.out = testsupport::captureStdout(
      [&] { printed.err = testsupport::captureStderr([&] { printed.carriesOn = run.process(source); }); });
  return printed;
}

// Content-Length is counted from the body's bytes, not its characters, so it also fits a Latin-1
// body, where "\xe9" is one byte.
std::string ok(const std::string& body, const std::string& type = "text/html") {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

TEST(SourceRun, PrintsTheMatchesOfAFileInEachFormat) {
  testsupport::TempDir dir;
  const std::string page =
      dir.write("p.html", "<div><a href='x/1'>One <b id=a>two</b></a></div><a href=y>no</a>");
  struct Row {
    std::vector<std::string> arguments;
    std::string out;
  } rows[] = {
      {{}, "<a href=\"x/1\">One <b id=\"a\">two</b></a>\n"},
      {{"-f", "text"}, "One two\n"},
      {{"-s", "b", "-a", "id"}, "a\n"},
      {{"--links"}, "x/1\ny\n"},
      {{"--links", "--base", "http://h/d/"}, "http://h/d/x/1\nhttp://h/d/y\n"},
      {{"-f", "json", "-s", "b"},
       "{\"source\": \"" + page +
           "\", \"tag\": \"b\", \"attrs\": {\"id\": \"a\"}, \"text\": \"two\", \"html\": \"<b "
           "id=\\\"a\\\">two</b>\"}\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.out);
    const app::CommandLine line = commandLine(row.arguments);
    app::SourceRun run(line, css::compileSelector(line.selector));
    const Printed printed = processOne(run, page);
    EXPECT_EQ(printed.out, row.out);
    EXPECT_EQ(printed.err, "");
    EXPECT_TRUE(printed.carriesOn);
    EXPECT_FALSE(run.anyFailed());
  }
}

// A fetched page is read in its declared character set, and its links are
// resolved against the URL it finally came from, or its own <base href>.
TEST(SourceRun, DecodesAFetchedPageAndResolvesItsLinksWhereItCameFrom) {
  // The replies are used in order: the redirect and its target answer the first call of process,
  // the third answers the second.
  LoopbackPeer peer({{"HTTP/1.1 301 Moved\r\nLocation: /moved/here\r\nContent-Length: 0\r\n\r\n"},
                     {ok("<a href=next>caf\xe9</a>", "text/html; charset=iso-8859-1")},
                     {ok("<base href='http://elsewhere/b/'><a href=c>c</a>")}});
  const app::CommandLine line = commandLine({"-s", "a", "-f", "json"});
  app::SourceRun run(line, css::compileSelector("a"));
  const std::string url = "http://" + peer.hostPort() + "/start";
  // The source is the URL asked for, not the one redirected to, and href stays as the page wrote
  // it. The single byte E9 of the Latin-1 page comes out as the UTF-8 pair C3 A9.
  EXPECT_EQ(
      processOne(run, url).out,
      "{\"source\": \"" + url +
          "\", \"tag\": \"a\", \"attrs\": {\"href\": \"next\"}, \"text\": \"caf\xc3\xa9\", \"html\": \"<a "
          "href=\\\"next\\\">caf\xc3\xa9</a>\"}\n");
  run.close();  // the peer serves one connection at a time
  const app::CommandLine links = commandLine({"--links"});
  app::SourceRun linkRun(links, css::compileSelector(links.selector));
  // Resolved against the page's own URL, "c" would lie under the peer's address at /b/c, so the
  // host "elsewhere" shows that the base href was used.
  EXPECT_EQ(processOne(linkRun, "http://" + peer.hostPort() + "/b/page").out, "http://elsewhere/b/c\n");
  linkRun.close();
}

TEST(SourceRun, AFailedSourceIsOneLineAndTheRunGoesOnUnlessFailFast) {
  const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  for (const bool failFast : {false, true}) {
    SCOPED_TRACE(failFast ? "fail fast" : "carry on");
    // The second reply is needed in both rounds: process only returns false under --fail-fast, and
    // stopping is left to the caller, so the same run can still take another source.
    LoopbackPeer peer({{notFound}, {ok("<div><a>fine</a></div>")}});
    const app::CommandLine line =
        commandLine(failFast ? std::vector<std::string>{"--fail-fast"} : std::vector<std::string>{});
    app::SourceRun run(line, css::compileSelector(line.selector));
    const std::string url = "http://user:secret@" + peer.hostPort() + "/gone";
    const Printed failed = processOne(run, url);
    EXPECT_EQ(failed.out, "");
    // The password is masked in the reported URL while the user name stays.
    EXPECT_EQ(failed.err,
              "scraper: http://user:***@" + peer.hostPort() + "/gone: 404 Not Found [HttpRequestError]\n");
    EXPECT_EQ(failed.carriesOn, !failFast);
    EXPECT_TRUE(run.lastFailed());
    const Printed next = processOne(run, "http://" + peer.hostPort() + "/fine");
    EXPECT_EQ(next.out, "<a>fine</a>\n");
    // lastFailed follows the latest source, whereas anyFailed stays true once a source has failed,
    // even after a later success.
    EXPECT_FALSE(run.lastFailed());
    EXPECT_TRUE(run.anyFailed());
    run.close();
  }
}

}  // namespace
