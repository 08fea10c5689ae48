// The command-line mode as a user meets it: build/scraper run with
// arguments over files, standard input and loopback servers, with what it
// prints on each stream and its exit status.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "loopback_peer.h"
#include "mount_namespace.h"
#include "net/openssl.h"
#include "run_program.h"
#include "temp_dir.h"
#include "waiting.h"

namespace {

using testsupport::LoopbackPeer;
using testsupport::PeerReply;
using testsupport::ProgramResult;

// Every test runs the built program as a child process and judges it by standard output, standard
// error and exit status. Tests of the CommandLine fixture work on this page, written to a fresh
// temporary directory each time, while the URL tests script a loopback peer with replies given in
// order. What that peer saw, its requests and its count of connections, is read after finish().
// Tests that must act while the child is running, by closing a pipe, cutting a file or killing a
// worker, spawn it themselves or run it on a second thread.
const std::string kPage =
    "<html><head><title>T</title></head><body>\n"
    "<div id=\"menu\"><a href=\"/one\" class=\"x\">One</a> <a name=\"top\">Top</a></div>\n"
    "<h2>First  title</h2><p>outside <a href=\"rel/two\">Two</a></p>\n"
    "<h2>\n Second\ttitle </h2>\n</body></html>\n";

ProgramResult scraper(const std::vector<std::string>& arguments, const std::string& input = "") {
  std::vector<std::string> argv{testsupport::scraperPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  testsupport::ProgramOptions options;
  options.input = input;
  options.timeoutMs = 20000;
  return testsupport::runProgram(argv, options);
}

// Each JSON line parsed by Python's json module (which also requires valid
// UTF-8) and printed back with sorted keys, or the parser's complaint.
std::string canonicalJson(const std::string& lines) {
  testsupport::ProgramOptions options;
  options.input = lines;
  const ProgramResult r = testsupport::runProgram(
      {"python3", "-c",
       "import json, sys\n"
       "for line in sys.stdin.buffer.read().decode('utf-8').split('\\n')[:-1]:\n"
       "    print(json.dumps(json.loads(line), sort_keys=True))\n"},
      options);
  // The complaint is returned as the result, so a comparison against it fails and shows the
  // reason.
  return r.exitCode == 0 ? r.out : "python3 failed: " + r.err;
}

class CommandLine : public testing::Test {
 protected:
  void SetUp() override { page_ = dir_.write("page.html", kPage); }
  testsupport::TempDir dir_;
  std::string page_;
};

// The default selector leaves out "Two", whose link stands outside the div. In html format class
// is printed before href although the page writes them the other way round, and the anchor without
// an href adds no line to --links.
TEST_F(CommandLine, PrintsTheMatchesOfAFileInEachFormat) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;
  } rows[] = {
      {"html is the default, div a the default selector", {},
       "<a class=\"x\" href=\"/one\">One</a>\n<a name=\"top\">Top</a>\n"},
      {"text collapses whitespace", {"-s", "h2", "-f", "text"}, "First title\nSecond title\n"},
      {"attr prints only the matches that have it", {"-s", "a", "-f", "attr:href"}, "/one\nrel/two\n"},
      {"-a is attr", {"-s", "a", "-a", "name"}, "top\n"},
      {"links without a base are printed as written", {"--links"}, "/one\nrel/two\n"},
      {"links resolved against --base", {"--links", "--base", "http://h/dir/page"},
       "http://h/one\nhttp://h/dir/rel/two\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> arguments = row.arguments;
    arguments.push_back(page_);
    const ProgramResult r = scraper(arguments);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
  }
}

TEST_F(CommandLine, JsonLinesAreValidJsonWithEveryField) {
  // The page holds three things JSON has to treat with care: a quote, the control character 1 and
  // a byte that is not UTF-8. The byte becomes U+FFFD, and the tab stays a tab in the html field
  // but becomes a space in the text field.
  const std::string page = dir_.write(
      "odd.html", std::string("<div><a href=\"x\" title=\"q&quot;\x01\">bad \xff byte\ttab</a></div>"));
  const ProgramResult r = scraper({"-f", "json", page_, page});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(canonicalJson(r.out),
            "{\"attrs\": {\"class\": \"x\", \"href\": \"/one\"}, \"html\": \"<a class=\\\"x\\\" "
            "href=\\\"/one\\\">One</a>\", \"source\": \"" + page_ + "\", \"tag\": \"a\", \"text\": \"One\"}\n"
            "{\"attrs\": {\"name\": \"top\"}, \"html\": \"<a name=\\\"top\\\">Top</a>\", \"source\": \"" +
                page_ + "\", \"tag\": \"a\", \"text\": \"Top\"}\n"
            "{\"attrs\": {\"href\": \"x\", \"title\": \"q\\\"\\u0001\"}, \"html\": \"<a href=\\\"x\\\" "
            "title=\\\"q&quot;\\u0001\\\">bad \\ufffd byte\\ttab</a>\", \"source\": \"" + page +
                "\", \"tag\": \"a\", \"text\": \"bad \\ufffd byte tab\"}\n");
}

TEST_F(CommandLine, ReadsStandardInputWithoutSourcesOrAsDash) {
  // The second list names standard input as "-"; the first gives no source at all and must behave
  // the same.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-s", "h2", "-f", "text"}, {"-s", "h2", "-f", "text", "-"}}) {
    const ProgramResult r = scraper(arguments, kPage);
    EXPECT_EQ(r.out, "First title\nSecond title\n");
    EXPECT_EQ(r.exitCode, 0);
  }
  const ProgramResult json = scraper({"-s", "title", "-f", "json"}, kPage);
  // Without a file name or URL to show, the source field holds the dash.
  EXPECT_NE(canonicalJson(json.out).find("\"source\": \"-\""), std::string::npos) << json.out;
}

TEST_F(CommandLine, AFailingSourceIsReportedOnOneLineAndTheRunGoesOn) {
  const std::string missing = dir_.file("missing.html");
  // A missing file and a directory both fail between two good pages, so the second "T" proves that
  // the run went on after them.
  const ProgramResult r = scraper({"-s", "title", "-f", "text", page_, missing, dir_.path(), page_});
  EXPECT_EQ(r.out, "T\nT\n");
  EXPECT_EQ(r.err, "scraper: " + missing + ": No such file or directory [IOError]\n" +
                       "scraper: " + dir_.path() + ": Is a directory [IOError]\n");
  EXPECT_EQ(r.exitCode, 1);

  // With --fail-fast the page after the missing file is not printed, though what came before the
  // failure is.
  const ProgramResult fast = scraper({"--fail-fast", "-s", "title", "-f", "text", page_, missing, page_});
  EXPECT_EQ(fast.out, "T\n");
  EXPECT_EQ(fast.err, "scraper: " + missing + ": No such file or directory [IOError]\n");
  EXPECT_EQ(fast.exitCode, 1);
}

// A large file is read in place; another program cutting it short while
// its matches are printed fails that source, and the run goes on. The
// matches' long texts stay in the file's pages, so printing them after the
// cut reads what the file lost.
TEST_F(CommandLine, AFileCutShortWhileItIsPrintedFailsItsSourceOnly) {
  // Forty texts of 100000 bytes make about 4 MB, far more than a pipe holds, so the scraper must
  // block while printing them.
  std::string big = "<div>";
  for (int i = 0; i < 40; ++i) big += "<a href=x>" + std::string(100000, 'w') + "</a>";
  const std::string cut = dir_.write("cut.html", big + "</div>");
  const std::string after = dir_.write("after.html", "<a>after</a>");
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const std::string errPath = dir_.file("err.txt");
  // Standard error goes to a file, so it can be read after the child has ended without draining a
  // second pipe meanwhile.
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(err, 0);
  const pid_t pid = testsupport::spawnProgram({testsupport::scraperPath(), "-s", "a", cut, after}, -1,
                                              out[1], err);
  ::close(out[1]);
  ::close(err);
  // Nothing is read until the pipe is full, its bytes no longer growing:
  // the scraper then waits in the middle of the big file's matches.
  bool full = false;
  int queued = 0;
  // Every 100 ms the number of bytes waiting in the pipe is compared with the one before. Readings
  // of 0, 65536 and 65536 end the loop at the third: one value above zero is not enough, as the
  // scraper might still be writing.
  for (const int64_t end = testsupport::nowMs() + 10000; !full && testsupport::nowMs() < end;) {
    const int before = queued;
    ::usleep(100000);
    if (::ioctl(out[0], FIONREAD, &queued) != 0) break;
    full = queued > 0 && queued == before;
  }
  // The cut has to come while the scraper is blocked; after the pipe is drained it could already
  // have finished with the file.
  ASSERT_EQ(::truncate(cut.c_str(), 0), 0);
  std::string printed;
  char piece[65536];
  // Reading frees the blocked scraper and goes on to the end of the pipe. That end comes only
  // because this process closed its own copy of the writing side.
  for (ssize_t got; (got = ::read(out[0], piece, sizeof piece)) > 0;) printed.append(piece, got);
  ::close(out[0]);
  int status = 0;
  const bool ended = testsupport::waitForExit(pid, 20000, status);
  // The child is stopped before the assertions below, which would otherwise return and leave it
  // running.
  if (!ended) testsupport::stopProgram(pid);
  ASSERT_TRUE(full);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(testsupport::readFile(errPath),
            "scraper: " + cut + ": the file shrank while it was read [IOError]\n");
  // The leading line feed checks that the next source's match starts on a line of its own, even
  // though the output before it was broken off.
  EXPECT_TRUE(printed.ends_with("\n<a>after</a>\n"));
}

TEST_F(CommandLine, BothStreamsOnOnePipeKeepTheirOrder) {
  const std::string missing = dir_.file("missing.html");
  // The shell sends both streams into one pipe and then becomes the scraper. The first "T" must
  // therefore be written out before the error line, and not stay in a buffer until the end.
  const ProgramResult r = testsupport::runProgram(
      {"/bin/sh", "-c",
       "exec \"$0\" -s title -f text \"$1\" \"$2\" \"$1\" 2>&1", testsupport::scraperPath(), page_, missing},
      {});
  EXPECT_EQ(r.out, "T\nscraper: " + missing + ": No such file or directory [IOError]\nT\n");
}

TEST_F(CommandLine, SourcesListedInFilesComeAfterTheArguments) {
  // The list has blank lines, spaces around a path and a carriage return before the line feed;
  // none of them may become part of a name or a source of its own.
  const std::string list = dir_.write("list.txt", "\n  " + page_ + "  \r\n\n" + dir_.file("gone") + "\n");
  const ProgramResult r = scraper({"-s", "title", "-f", "json", "-i", list, page_});
  EXPECT_EQ(r.exitCode, 1);
  const std::string canonical = canonicalJson(r.out);
  EXPECT_EQ(canonical, "{\"attrs\": {}, \"html\": \"<title>T</title>\", \"source\": \"" + page_ +
                           "\", \"tag\": \"title\", \"text\": \"T\"}\n"
                           "{\"attrs\": {}, \"html\": \"<title>T</title>\", \"source\": \"" + page_ +
                           "\", \"tag\": \"title\", \"text\": \"T\"}\n");
  EXPECT_EQ(r.err, "scraper: " + dir_.file("gone") + ": No such file or directory [IOError]\n");

  // The last path has no line feed after it and must still be read.
  const ProgramResult fromInput = scraper({"-s", "title", "-f", "text", "-i", "-"}, page_ + "\n" + page_);
  EXPECT_EQ(fromInput.out, "T\nT\n");
}

// The length lets the client see where the body ends without the connection closing, so several
// replies can follow each other on one connection.
std::string okReply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(CommandLine, WorkersKeepTheOrderAndStopAtTheFirstFailureWhenAsked) {
  std::vector<std::string> pages;
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    // Each page's title is its number, which makes the order of the printed lines show the order
    // of the sources.
    pages.push_back(dir_.write(std::string("p").append(n).append(".html"),
                               std::string("<title>").append(n).append("</title>")));
  }
  std::vector<std::string> arguments{"-j", "3", "-s", "title", "-f", "text"};
  arguments.insert(arguments.end(), pages.begin(), pages.end());
  const ProgramResult all = scraper(arguments);
  // Three workers may finish pages in any order, but the output must follow the arguments.
  EXPECT_EQ(all.out, "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n");
  EXPECT_EQ(all.exitCode, 0) << all.err;

  const std::string missing = dir_.file("missing.html");
  // Other workers may already have read pages that come after the missing one. Their output must
  // be dropped, so only the two pages before the failure are printed.
  const ProgramResult fast = scraper({"-j", "3", "--fail-fast", "-s", "title", "-f", "text", pages[0],
                                      pages[1], missing, pages[2], pages[3], pages[4], pages[5]});
  EXPECT_EQ(fast.out, "0\n1\n");
  EXPECT_EQ(fast.err, "scraper: " + missing + ": No such file or directory [IOError]\n");
  EXPECT_EQ(fast.exitCode, 1);
}

// Sloppy pages nest deeply: each unclosed <a> stays open around the next.
TEST_F(CommandLine, PagesNestedAHundredThousandLevelsDeepAreRead) {
  std::string page;
  for (int i = 0; i < 100000; ++i) page += "<a href=x>y";
  const std::string path = dir_.write("unclosed.html", page);
  // Only the attribute is printed, because the html of every nested element would repeat all that
  // is inside it and grow with the square of the depth.
  const ProgramResult hrefs = scraper({"-s", "a", "-a", "href", path});
  // The error text is cut to 2000 characters to keep a failure message readable.
  EXPECT_EQ(hrefs.exitCode, 0) << hrefs.err.substr(0, 2000);
  EXPECT_EQ(std::count(hrefs.out.begin(), hrefs.out.end(), '\n'), 100000);
  // The selector takes anchors that hold no other anchor. One line is expected: the last one
  // opened, with the text "y".
  const ProgramResult innermost = scraper({"-s", "a:not(:has(a))", "-f", "json", path});
  EXPECT_EQ(canonicalJson(innermost.out),
            "{\"attrs\": {\"href\": \"x\"}, \"html\": \"<a href=\\\"x\\\">y</a>\", \"source\": \"" +
                path + "\", \"tag\": \"a\", \"text\": \"y\"}\n");
}

// Kills the process, other than this one, that has `path` open, once one
// has (within a bounded wait); false when none came.
bool killTheReaderOf(const std::string& path) {
  // The test holds the pipe open as well, so without this check it could find and kill itself.
  const std::string self = std::to_string(::getpid());
  for (const int64_t end = testsupport::nowMs() + 10000; testsupport::nowMs() < end; ::usleep(10000)) {
    // Processes can end between being listed and being looked at, and some may not be inspected at
    // all. With an error_code, opening such a directory or reading such a link reports an error
    // instead of throwing.
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
      const std::string pid = process.path().filename();
      // Only names made of digits are processes; /proc also holds entries such as "self" and
      // "meminfo".
      if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos) continue;
      for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", error)) {
        // Each entry under fd is a symbolic link to what the process has open, so path must be
        // written just as the kernel shows it, absolute and without links.
        if (std::filesystem::read_symlink(fd.path(), error) == path) {
          return ::kill(std::stoi(pid), SIGKILL) == 0;
        }
      }
    }
  }
  return false;
}

TEST_F(CommandLine, AWorkerThatIsKilledFailsItsSourceOnly) {
  // The worker that takes the pipe waits on it until it is killed, with
  // the source after it in hand: that one goes to the worker that takes its
  // place.
  const std::string pipe = dir_.file("slow.fifo");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Held open so that the reader never sees the end.
  const int writer = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // The pipe is the first source and there are two workers, so one gets stuck on it while the
  // other can go on with the pages.
  std::vector<std::string> arguments{"-j", "2", "-s", "title", "-f", "text", pipe};
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i);
    arguments.push_back(dir_.write(std::string("t").append(n).append(".html"),
                                   std::string("<title>").append(n).append("</title>")));
  }
  ProgramResult r;
  // scraper() returns only when the child has ended, so it runs on a thread of its own while this
  // one looks for the worker to kill.
  std::thread run([&] { r = scraper(arguments); });
  const bool killed = killTheReaderOf(pipe);
  // The join comes before any assertion: returning from the test with the thread still joinable
  // would end the whole test program. It also makes r ready to read.
  run.join();
  ::close(writer);
  ASSERT_TRUE(killed);
  // All five pages are printed, including the one the killed worker had already been given.
  EXPECT_EQ(r.out, "0\n1\n2\n3\n4\n");
  EXPECT_EQ(r.err, "scraper: " + pipe +
                       ": the worker ended before finishing it (killed by signal 9) [OSError]\n");
  EXPECT_EQ(r.exitCode, 1);
}

TEST_F(CommandLine, UsageErrorsPrintOneLineAndFetchNothing) {
  // A run that wrongly fetched would wait for a reply until it is stopped.
  LoopbackPeer peer({});
  const std::string url = "http://" + peer.hostPort() + "/";
  // For "div >" the expected column is 6, one past the five characters, because the selector ends
  // where another part must follow.
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::string err;  // "" checks only that there is one line
  } rows[] = {
      {"unknown option", {"--no-such-option", url}, ""},
      {"missing value", {url, "-s"}, ""},
      {"unknown format", {"-f", "xml", url},
       "scraper: unknown format 'xml': expected html, text, json, attr:NAME, csv, tsv or lines (see scraper --help)\n"},
      {"bad selector", {"-s", "div >", url}, "scraper: bad selector at column 6: a selector\n"},
      {"empty selector", {"-s", "", url}, ""},
      {"empty number", {"--max-time", "", url},
       "scraper: --max-time: expected a number of seconds, 0 or more (see scraper --help)\n"},
      {"links with a format", {"--links", "-f", "text", url}, ""},
      {"standard input twice", {"-i", "-", "-"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ProgramResult r = scraper(row.arguments);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    // This has to stop the test when the text is empty, since size() - 1 further down would wrap
    // round to a huge number.
    ASSERT_FALSE(r.err.empty());
    EXPECT_TRUE(r.err.starts_with("scraper: ")) << r.err;
    // The first line feed must be the last character, which means there is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    if (!row.err.empty()) {
      EXPECT_EQ(r.err, row.err);
    }
  }
  peer.finish();
  // The count is checked after finish(), once for all the rows: not one of them may have
  // connected.
  EXPECT_EQ(peer.connections(), 0);
}

TEST_F(CommandLine, HelpListsEveryOptionAndVersionNamesTheProgram) {
  const ProgramResult help = scraper({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* option : {"--select", "--format", "--attr", "--links", "--base", "--input",
                             "--fail-fast", "--version", "--help", "Examples:", "U+FFFD"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  // The short option must print exactly the same text as the long one.
  EXPECT_EQ(scraper({"-h"}).out, help.out);
  const ProgramResult version = scraper({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(version.out.starts_with("scraper ")) << version.out;
}

// Standard output is a pipe whose reader goes away after the first line.
TEST_F(CommandLine, AClosedOutputEndsTheRunQuietlyAndFetchesNothingMore) {
  std::string big = "<div>";
  // The links add up to more than 2 MB, too much for the pipe, so the scraper is still writing
  // when the reader goes away.
  for (int i = 0; i < 100000; ++i) big += "<a href=\"/" + std::to_string(i) + "\">link</a>";
  const std::string page = dir_.write("big.html", big + "</div>");
  LoopbackPeer peer({});
  int out[2], err[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  const pid_t pid = testsupport::spawnProgram(
      {testsupport::scraperPath(), page, "http://" + peer.hostPort() + "/"}, -1, out[1], err[1]);
  // Both writing ends are closed here so that the child holds the only ones. Otherwise the read of
  // the error pipe at the end would wait for this process itself.
  close(out[1]);
  close(err[1]);
  // Waiting for the first output makes sure the pipe is closed in the middle of the page and not
  // before the scraper has begun.
  ASSERT_TRUE(testsupport::waitReadable(out[0], 10000));
  char first[16];
  ASSERT_GT(read(out[0], first, sizeof first), 0);
  // This was the only reading end, so from here on the scraper's writes to standard output fail.
  close(out[0]);
  int status = 0;
  ASSERT_TRUE(testsupport::waitForExit(pid, 20000, status));
  // A normal exit is required, which a process killed by SIGPIPE would not show.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  char errBytes[256];
  // Zero is the end of the pipe: the child has ended and wrote nothing to standard error.
  EXPECT_EQ(read(err[0], errBytes, sizeof errBytes), 0);
  close(err[0]);
  peer.finish();
  // The URL after the big page must not be fetched once nobody can read its result.
  EXPECT_EQ(peer.connections(), 0);
}

TEST_F(CommandLine, OutputThatCannotBeWrittenFailsTheRun) {
  // The order of the redirections matters: standard error is first joined to the captured pipe,
  // and only then is standard output closed. The other way round both would be closed and the
  // message lost, so it is looked for in r.out.
  const ProgramResult r = testsupport::runProgram(
      {"/bin/sh", "-c", "exec \"$0\" \"$1\" 2>&1 >&-", testsupport::scraperPath(), page_}, {});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "scraper: error writing output: Bad file descriptor\n");
}

TEST(CommandLineUrls, ConsecutiveUrlsOnOneServerShareOneConnection) {
  LoopbackPeer peer({{okReply("<title>1</title>")},
                     {okReply("<title>2</title>")},
                     {okReply("<title>3</title>")}});
  const std::string at = "http://" + peer.hostPort();
  const ProgramResult r = scraper({"-s", "title", "-f", "text", at + "/1", at + "/2", at + "/3"});
  EXPECT_EQ(r.out, "1\n2\n3\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);
  peer.finish();
  // Three replies over one connection show that the client kept it open between the URLs.
  EXPECT_EQ(peer.connections(), 1);
  ASSERT_EQ(peer.requests().size(), 3u);
  EXPECT_TRUE(peer.requests()[2].bytes.starts_with("GET /3 HTTP/1.1\r\n"));
}

TEST(CommandLineUrls, AConnectionTheServerClosedIsReplacedForTheNextUrl) {
  // The flag makes the peer close the connection after the first reply although no header
  // announces it, so the client has to notice and connect again for the second URL.
  LoopbackPeer peer({{okReply("<title>1</title>"), true}, {okReply("<title>2</title>")}});
  const std::string at = "http://" + peer.hostPort();
  const ProgramResult r = scraper({"-s", "title", "-f", "text", at + "/1", at + "/2"});
  EXPECT_EQ(r.out, "1\n2\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  peer.finish();
  EXPECT_EQ(peer.connections(), 2);
}

TEST(CommandLineUrls, AnErrorStatusInTheMiddleFailsThatSourceOnly) {
  // The 404 declares an empty body, so the reply for the third URL can follow without the two
  // being mixed up.
  LoopbackPeer peer({{okReply("<title>1</title>")},
                     {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
                     {okReply("<title>3</title>")}});
  const std::string at = "http://u:secret@" + peer.hostPort();
  const ProgramResult r = scraper({"-s", "title", "-f", "json", at + "/1", at + "/2", at + "/3"});
  EXPECT_EQ(r.exitCode, 1);
  // The password is replaced by *** in the error line and in the JSON source field, while the user
  // name and the rest of the URL stay readable.
  EXPECT_EQ(r.err, "scraper: http://u:***@" + peer.hostPort() + "/2: 404 Not Found [HttpRequestError]\n");
  EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
  EXPECT_NE(canonicalJson(r.out).find("\"source\": \"http://u:***@" + peer.hostPort() + "/3\""),
            std::string::npos);
}

TEST(CommandLineUrls, LinksAreResolvedAgainstTheUrlAfterRedirects) {
  LoopbackPeer peer({{"HTTP/1.1 302 Found\r\nLocation: /docs/guide/\r\nContent-Length: 0\r\n\r\n"},
                     {okReply("<a href=\"intro.html\">i</a><a href=\"../api#x\">a</a>"
                              "<a href=\"//cdn.example/s.js\">s</a><a>none</a>")}});
  const std::string at = "http://" + peer.hostPort();
  const ProgramResult r = scraper({"--links", at + "/start"});
  // The base is the redirect's target, /docs/guide/, and not /start. So "intro.html" lands in that
  // directory, "../api#x" goes one level up and keeps its fragment, the address beginning with two
  // slashes takes over the scheme, and the anchor without an href gives no line.
  EXPECT_EQ(r.out, at + "/docs/guide/intro.html\n" + at + "/docs/api#x\nhttp://cdn.example/s.js\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(CommandLineUrls, HeadersGoInTheOrderGivenAfterTheClientsOwn) {
  LoopbackPeer peer({{okReply("")}, {okReply("")}});
  const std::string at = "http://" + peer.hostPort();
  // -A sets User-Agent and -e sets Referer. The lower-case name given here is sent as X-Two, with
  // the spaces around its value removed.
  const ProgramResult r = scraper({"--no-compressed", "-H", "X-One: 1", "-A", "me/1", "-e", "http://from/",
                                   "-H", "x-two:  two  ", at + "/a"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Headers that the client would send itself are replaced when given and not sent twice. They
  // then stand in the order given, so Host comes after User-Agent.
  const ProgramResult replaced =
      scraper({"-H", "User-Agent: given", "-H", "Host: named.example", "-H", "Accept-Encoding: identity",
               at + "/b"});
  EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
  peer.finish();
  ASSERT_EQ(peer.requests().size(), 2u);
  // The whole request is compared, so an added header or a changed order fails the test. With
  // --no-compressed there is no Accept-Encoding line.
  EXPECT_EQ(peer.requests()[0].bytes,
            "GET /a HTTP/1.1\r\nHost: " + peer.hostPort() +
                "\r\nConnection: Keep-Alive\r\nUser-Agent: me/1\r\nReferer: http://from/\r\n"
                "X-One: 1\r\nX-Two: two\r\n\r\n");
  EXPECT_EQ(peer.requests()[1].bytes,
            "GET /b HTTP/1.1\r\nConnection: Keep-Alive\r\nUser-Agent: given\r\n"
            "Host: named.example\r\nAccept-Encoding: identity\r\n\r\n");
}

TEST(CommandLineUrls, CredentialsAreDroppedWhenARedirectLeavesTheHost) {
  // The target is made first because the origin's reply has to contain its port.
  LoopbackPeer target({{okReply("")}});
  LoopbackPeer origin({{"HTTP/1.1 302 Found\r\nLocation: http://localhost:" + std::to_string(target.port()) +
                            "/landed\r\nContent-Length: 0\r\n\r\n"}});
  const ProgramResult r = scraper({"-H", "Authorization: Basic c2VjcmV0", "-H", "Cookie: id=1", "-H",
                                   "X-Kept: yes", "http://" + origin.hostPort() + "/start"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  origin.finish();
  target.finish();
  ASSERT_EQ(origin.requests().size(), 1u);
  // The first server must have received the header; only then does its absence from the second
  // request say anything about the redirect.
  EXPECT_NE(origin.requests()[0].bytes.find("Authorization: Basic c2VjcmV0\r\n"), std::string::npos);
  ASSERT_EQ(target.requests().size(), 1u);
  const std::string landed = target.requests()[0].bytes;
  EXPECT_EQ(landed.find("Authorization"), std::string::npos) << landed;
  EXPECT_EQ(landed.find("Cookie"), std::string::npos) << landed;
  // A header that carries no credentials must survive the change of host.
  EXPECT_NE(landed.find("X-Kept: yes\r\n"), std::string::npos) << landed;
}

TEST(CommandLineUrls, ARedirectPastTheLimitFailsTheSource) {
  // With a limit of 1 the redirect to /b is followed and the one to /c is not. The error names the
  // URL that was given, /a, and the body of the last reply is not printed although the selector
  // would match anything.
  LoopbackPeer peer({{"HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n"},
                     {"HTTP/1.1 302 Found\r\nLocation: /c\r\nContent-Length: 4\r\n\r\nbody"}});
  const ProgramResult r = scraper({"--max-redirs", "1", "-s", "*", "http://" + peer.hostPort() + "/a"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "scraper: http://" + peer.hostPort() + "/a: stopped after 1 redirects: 302 Found [HttpRequestError]\n");
  EXPECT_EQ(r.exitCode, 1);
}

TEST(CommandLineUrls, AConnectionFailureNamesTheSource) {
  const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::closedPort()) + "/";
  const ProgramResult r = scraper({url});
  EXPECT_EQ(r.exitCode, 1);
  // Only the start and the end of the line are compared, so the text between them is free to vary.
  EXPECT_TRUE(r.err.starts_with("scraper: " + url + ": Connection refused")) << r.err;
  EXPECT_TRUE(r.err.ends_with(" [OSError]\n")) << r.err;
}

// Plain sources never open the TLS library; without it, an https source
// fails on its own and the others are served.
TEST(CommandLineTls, AMissingTlsLibraryFailsOnlyTheHttpsSources) {
  if (!testsupport::isRoot()) GTEST_SKIP() << "needs root for a private mount namespace";
  testsupport::TempDir scratch;
  // An empty file takes the place of the library inside a private mount namespace: the name is
  // still found, but loading it fails, and the rest of the system does not notice.
  const std::string empty = scratch.write("empty.so", "");
  const std::string page = scratch.write("p.html", "<title>T</title>");
  std::vector<testsupport::Mount> mounts;
  for (const char* directory : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu"}) {
    for (const char* name : {"libssl.so.3", "libssl.so"}) {
      const std::string path = std::string(directory) + "/" + name;
      // A mount needs an existing target, so only the names present on this machine are covered.
      if (access(path.c_str(), F_OK) == 0) mounts.push_back({empty, path});
    }
  }
  // If no library was found at these paths, nothing would be hidden and the test would prove
  // nothing.
  ASSERT_FALSE(mounts.empty());
  LoopbackPeer peer({{okReply("<title>P</title>")}});
  const std::string plain = "http://" + peer.hostPort() + "/";
  // The https URL stands between a file and a plain URL, so both neighbours show that the run goes
  // on. Its address is never connected to, since the library has to load first.
  const ProgramResult r = testsupport::runScraperWithMounts(
      mounts, "", 30000, {"-s", "title", "-f", "text", page, "https://127.0.0.1:1/", plain});
  // A system that refuses the mounts skips the test, because the scraper was not run under the
  // conditions it needs.
  if (r.exitCode == testsupport::kMountFailed) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.out, "T\nP\n");
  EXPECT_TRUE(r.err.starts_with(std::string("scraper: https://127.0.0.1:1/: could not load: ") +
                                net::kLibSslPattern))
      << r.err;
  EXPECT_TRUE(r.err.ends_with(" [LibraryError]\n")) << r.err;
  EXPECT_EQ(r.exitCode, 1);
}

}  // namespace
