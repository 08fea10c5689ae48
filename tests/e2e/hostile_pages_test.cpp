// The scraper on pages built to hurt a reader: nesting far past the call
// limit, elements that are never closed, one tag with a million attributes,
// nothing but reference and tag openers, NUL bytes. Each ends with the
// call-depth stop or with the right output, never a crash, and with memory
// in proportion to the page.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "hostile_peer.h"
#include "http_servers.h"

namespace {

constexpr int64_t MiB = 1 << 20;
constexpr int kRunTimeoutMs = 120000;

// Writes the page in pieces as `produce` hands them out, framed by the
// close of the connection, so the test never holds a whole page.
using Producer = std::function<void(const std::function<bool(const std::string&)>&)>;

hostile::Script servePage(Producer produce) {
  return [produce](hostile::Peer& p) {
    // Inside an html element, so that a div is never the root the walk
    // starts from.
    if (!p.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n<html>")) return;
    produce([&p](const std::string& piece) { return p.send(piece); });
  };
}

Producer repeated(std::string head, std::string piece, int64_t times, std::string tail) {
  return [=](const std::function<bool(const std::string&)>& put) {
    if (!put(head)) return;
    std::string block;
    for (int64_t i = 0; i < times; ++i) {
      block += piece;
      if (block.size() >= 64 * 1024) {
        if (!put(block)) return;
        block.clear();
      }
    }
    put(block + tail);
  };
}

Producer manyAttributes(int64_t count) {
  return [count](const std::function<bool(const std::string&)>& put) {
    std::string block = "<div><a ";
    for (int64_t i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      block.append("a").append(n).append("=\"").append(n).append("\" ");
      if (block.size() >= 64 * 1024) {
        if (!put(block)) return;
        block.clear();
      }
    }
    put(block + "href=\"/x\">x</a></div>");
  };
}

// One anchor around `depth` nested spans, the innermost holding `children`
// empty elements: the anchor's rendering indents every child by about twice
// the depth, so it is thousands of times the page.
Producer deepBlock(int depth, int64_t children) {
  return [=](const std::function<bool(const std::string&)>& put) {
    std::string block = "<div><a>";
    for (int i = 0; i < depth; ++i) block += "<span>";
    for (int64_t i = 0; i < children; ++i) {
      block += "<br>";
      if (block.size() >= 64 * 1024) {
        if (!put(block)) return;
        block.clear();
      }
    }
    put(block);
  };
}

// The walk of a deepBlock page: the anchor rendered as an indented block.
std::string deepBlockWalk(int depth, int64_t children) {
  std::string r = "<a>";
  const auto line = [&r](int indent, const char* tag) {
    r += '\n';
    r.append(static_cast<size_t>(indent), ' ');
    r += tag;
  };
  for (int i = 1; i <= depth; ++i) line(2 * i, "<span>");
  for (int64_t i = 0; i < children; ++i) line(2 * (depth + 1), "<br />");
  for (int i = depth; i >= 1; --i) line(2 * i, "</span>");
  return r + "\n</a>\n";
}

std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct Row {
  const char* name;
  Producer page;
  int exitCode;
  // Checks of standard output and error beyond the exit code.
  std::function<void(const std::string& url, const hostile::RunResult&)> check;
  int64_t memoryFactor;  // peak RSS allowed per page byte, see memoryAllowance
};

// The tail of a long text, for failure messages.
std::string ending(const std::string& text) {
  return text.size() <= 300 ? text : "..." + text.substr(text.size() - 300);
}

void expectWalk(const std::string& url, const hostile::RunResult& r, const std::string& walk) {
  const std::string want = e2e::successfulOutput(url, walk);
  EXPECT_TRUE(r.out == want) << "output of " << r.out.size() << " bytes, wanted "
                             << want.size() << "; it ends with " << ending(r.out);
  EXPECT_EQ(r.err, "");
}

TEST(HostilePages, StopAtTheCallLimitOrPrintTheRightOutput) {
  const Row rows[] = {
      {"100000 nested divs", repeated("", "<div>", 100000, "<a href=\"/x\">x</a>"), 1,
       [](const std::string& url, const hostile::RunResult& r) {
         // The reader is stopped before anything of the page is printed.
         EXPECT_EQ(r.out, "URL:\ngiven url is: " + url + "\n") << ending(r.out);
         EXPECT_EQ(hostile::lastLine(r.err).rfind("Error: call depth limit reached", 0), 0u)
             << hostile::lastLine(r.err);
         EXPECT_NE(r.err.find("calls omitted"), std::string::npos);
       },
       32},
      {"100000 unclosed list items", repeated("<div><ul>", "<li><a href=\"/x\">x</a>", 100000, ""),
       0,
       [](const std::string& url, const hostile::RunResult& r) {
         expectWalk(url, r, times(e2e::walkOf("/x", "x"), 100000));
       },
       32},
      {"a million attributes on one tag", manyAttributes(1000000), 0,
       [](const std::string& url, const hostile::RunResult& r) {
         const std::string before = e2e::successfulOutput(url, "");
         ASSERT_EQ(r.out.compare(0, before.size(), before), 0) << ending(r.out);
         const std::string walk = r.out.substr(before.size());
         // One rendering on one line, then "found key".
         ASSERT_GT(walk.size(), 14u * 1000000);
         const std::string end = ">x</a>\nfound key\n";
         EXPECT_EQ(walk.rfind(end), walk.size() - end.size());
         EXPECT_EQ(walk.find('\n'), walk.size() - end.size() + 6);
         EXPECT_EQ(walk.compare(0, 3, "<a "), 0);
         EXPECT_NE(walk.find(" href=\"/x\""), std::string::npos);
         EXPECT_NE(walk.find(" a999999=\"999999\""), std::string::npos);
         EXPECT_EQ(r.err, "");
       },
       12},
      {"nothing but & and <", repeated("", "&<", 1000000, ""), 0,
       [](const std::string& url, const hostile::RunResult& r) { expectWalk(url, r, ""); }, 160},
      // Each rendering goes out as it is made: memory follows the page, not
      // the 50 and 100 MB printed.
      {"a rendering of 50 MB", deepBlock(900, 28000), 0,
       [](const std::string& url, const hostile::RunResult& r) {
         expectWalk(url, r, deepBlockWalk(900, 28000));
       },
       16},
      {"a rendering of 100 MB", deepBlock(900, 56000), 0,
       [](const std::string& url, const hostile::RunResult& r) {
         expectWalk(url, r, deepBlockWalk(900, 56000));
       },
       16},
      {"NUL bytes end the page",
       repeated("<div><a href=\"/x\">x</a></div>", std::string("\0<div><a href=\"/y\">y</a></div>", 30),
                100000, ""),
       0,
       [](const std::string& url, const hostile::RunResult& r) {
         expectWalk(url, r, e2e::walkOf("/x", "x"));
       },
       16},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    hostile::Server server(servePage(row.page), 64 * MiB);
    const std::string url = server.url("/page.html");
    const hostile::RunResult r = hostile::runScraper(url + "\n", kRunTimeoutMs);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.termSignal, 0) << r.err;
    EXPECT_EQ(r.exitCode, row.exitCode) << hostile::lastLine(r.err);
    row.check(url, r);
    const int64_t sent = server.finish();
    EXPECT_GT(r.peakRssBytes, 0) << "no peak memory reported";
    EXPECT_LE(r.peakRssBytes, hostile::memoryAllowance(sent, row.memoryFactor))
        << "page of " << sent << " bytes";
  }
}

}  // namespace
