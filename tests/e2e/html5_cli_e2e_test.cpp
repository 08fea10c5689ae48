// Pages the command line reads as browsers read them, beside what the
// interactive mode prints for the same pages, which keeps its own reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_servers.h"
#include "loopback_peer.h"
#include "run_program.h"

namespace {

using testsupport::LoopbackPeer;
using testsupport::ProgramResult;

// The same page goes through the program in three ways: on standard input with the default reader,
// on standard input with --reader lenient, and over HTTP to the interactive mode, which gets only
// a URL on its standard input. This helper makes the command-line runs, and interactive() serves
// the page from a peer that lives for one call. The table holds one expected output per way, so a
// change to one reader that leaks into another shows up as a failing row.
ProgramResult scraper(const std::vector<std::string>& arguments, const std::string& input) {
  std::vector<std::string> argv{testsupport::scraperPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  testsupport::ProgramOptions options;
  options.input = input;
  options.timeoutMs = 20000;
  return testsupport::runProgram(argv, options);
}

// What the interactive mode prints for `page` served over HTTP.
ProgramResult interactive(const std::string& page, std::string& url) {
  // The peer has one reply to give and closes the connection after it. The length is counted from
  // the page, so rows may hold markup of any size.
  LoopbackPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) +
                          "\r\nConnection: close\r\n\r\n" + page,
                      true}});
  // The port is known only once the peer exists, and the interactive mode prints the URL, so the
  // caller gets it back to build the expected output.
  url = "http://" + peer.hostPort() + "/";
  return testsupport::runScraper(url + "\n", 20000);
}

// An empty expected string means that nothing matched, which still counts as a successful run with
// status 0.
struct Row {
  const char* name;
  std::string page;
  std::vector<std::string> arguments;
  std::string printed;         // by the command line, as browsers read the page
  std::string leniently;       // by the command line with --reader lenient
  std::string interactiveWalk; // what the interactive mode's walk prints
};

// For example, in "<p>x<div>y</div>" the div closes the paragraph for the default reader, so "p
// div" prints nothing, while the lenient reader keeps the div inside the paragraph and prints it.
const Row kRows[] = {
    {"markup inside a script is its text",
     "<script>if (a<b) x=\"<p>\";</script><div><a href=1>y</a></div>",
     {"-s", "div a"},
     "<a href=\"1\">y</a>\n",
     "",
     ""},
    {"a stray end tag closes nothing",
     "<div><span>x</span></p>t<a>1</a></div>",
     {"-s", "div a"},
     "<a>1</a>\n",
     "",
     ""},
    {"a stray end tag before a space",
     "<div><span>x</span></p> <a>1</a></div>",
     {"-s", "a"},
     "<a>1</a>\n",
     "",
     ""},
    {"a div ends the paragraph it starts in",
     "<p>x<div>y</div>",
     {"-s", "p div"},
     "",
     "<div>y</div>\n",
     ""},
    {"html, head and body are there",
     "<p>x<div>y</div>",
     {"-s", "body > div"},
     "<div>y</div>\n",
     "",
     ""},
    {"the root is the html element",
     "<!DOCTYPE html><!-- c --><title>t</title>",
     {"-s", ":root > head > title", "-f", "text"},
     "t\n",
     "",
     ""},
    {"a slash in an unquoted value is the value's",
     "<div><a id=x/>z</a></div>",
     {"-s", "div a"},
     "<a id=\"x/\">z</a>\n",
     "<a id=\"x/\">z</a>\n",
     ""},
};

TEST(CommandLineReadsAsBrowsers, IssueExamplesBesideTheLenientReaderAndTheInteractiveMode) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const ProgramResult html5 = scraper(row.arguments, row.page);
    EXPECT_EQ(html5.out, row.printed);
    EXPECT_EQ(html5.err, "");
    EXPECT_EQ(html5.exitCode, 0);

    std::vector<std::string> lenientArguments{"--reader", "lenient"};
    lenientArguments.insert(lenientArguments.end(), row.arguments.begin(), row.arguments.end());
    const ProgramResult lenient = scraper(lenientArguments, row.page);
    EXPECT_EQ(lenient.out, row.leniently);
    EXPECT_EQ(lenient.exitCode, 0);

    std::string url;
    const ProgramResult walked = interactive(row.page, url);
    // An empty walk does not mean empty output: successfulOutput still builds the text around it
    // from the URL.
    EXPECT_EQ(walked.out, e2e::successfulOutput(url, row.interactiveWalk));
    EXPECT_EQ(walked.err, "");
    EXPECT_EQ(walked.exitCode, 0);
  }
}

// Attribute values come out in double quotes with & and the double quote escaped. In text the
// apostrophes stay as they are, br loses its slash, and the script's "<" is not escaped because
// script content is raw text.
TEST(CommandLineReadsAsBrowsers, RendersInHtmlSyntax) {
  const ProgramResult r = scraper({"-s", "div"},
                                  "<div title='a&amp;\"b\"'>x &amp; 'y' <br/><span></span>"
                                  "<!--c--><script>1<2</script></div>");
  EXPECT_EQ(r.out,
            "<div title=\"a&amp;&quot;b&quot;\">x &amp; 'y' <br><span></span><!--c-->"
            "<script>1<2</script></div>\n");
  EXPECT_EQ(r.exitCode, 0);
}

// The name is refused before the page is read as markup: nothing is printed, and the status is 2,
// not the 1 of a source that failed.
TEST(CommandLineReadsAsBrowsers, AnUnknownReaderIsAUsageError) {
  const ProgramResult r = scraper({"--reader", "strict", "-"}, "<p>x</p>");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "scraper: unknown reader 'strict': expected html5 or lenient (see scraper --help)\n");
  EXPECT_EQ(r.exitCode, 2);
}

}  // namespace
