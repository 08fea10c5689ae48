// robots.txt: RFC 9309's examples, then the reader's edge cases (groups,
// keys, comments, the size bound), pattern matching and its cost, and the
// policy for each answer status.
#include <gtest/gtest.h>

#include <string>

#include "http/robots.h"

namespace {

// Drives the robots.txt reader from text to verdict: the file is parsed once, a policy is drawn
// from it for an agent, and the policy is asked about paths. Most tables go through that whole
// chain, while the pattern tests call the matcher alone to pin down wildcards and count its steps.
// The last tests cover what surrounds the parser: the size bound, the answer status that decides
// whether a body is read, and the name taken from a user agent.
struct Verdict {
  const char* agent;
  const char* path;
  bool allowed;
};

// The policy is drawn again for each row because the rows of one file name different agents.
void expectVerdicts(std::string_view robotsTxt, const std::vector<Verdict>& rows) {
  const http::RobotsTxt robots = http::parseRobotsTxt(robotsTxt);
  for (const Verdict& row : rows) {
    SCOPED_TRACE(std::string(row.agent) + " " + row.path);
    EXPECT_EQ(http::isAllowedByRobots(http::robotsPolicy(robots, row.agent), row.path), row.allowed);
  }
}

// An agent with its own group gets nothing from the "*" group: barbot may fetch
// "/example/picture.gif" although "*.gif$" forbids it to others. The same holds for quxbot, whose
// group has no rules and so allows everything. For foobot, "Disallow:/" matches
// "/example/page.html" with 1 character and the Allow line with 18, so the path is allowed. "EOF"
// has no colon and is skipped.
TEST(HttpRobots, FollowsTheRfcSimpleExample) {
  constexpr std::string_view kRobots =
      "User-Agent: *\n"
      "Disallow: *.gif$\n"
      "Disallow: /example/\n"
      "Allow: /publications/\n"
      "\n"
      "User-Agent: foobot\n"
      "Disallow:/\n"
      "Allow:/example/page.html\n"
      "Allow:/example/allowed.gif\n"
      "\n"
      "User-Agent: barbot\n"
      "User-Agent: bazbot\n"
      "Disallow: /example/page.html\n"
      "\n"
      "User-Agent: quxbot\n"
      "\n"
      "EOF\n";
  expectVerdicts(kRobots, {
                              {"foobot", "/example/page.html", true},
                              {"foobot", "/example/allowed.gif", true},
                              {"foobot", "/example/other.html", false},
                              {"foobot", "/", false},
                              {"foobot", "/robots.txt", true},
                              {"FooBot", "/example/page.html", true},
                              {"barbot", "/example/page.html", false},
                              {"bazbot", "/example/page.html", false},
                              {"barbot", "/example/picture.gif", true},
                              {"bazbot", "/publications/", true},
                              {"quxbot", "/example/page.html", true},
                              {"quxbot", "/x.gif", true},
                              {"otherbot", "/example/page.html", false},
                              {"otherbot", "/images/a.gif", false},
                              {"otherbot", "/images/a.gif?x", true},
                              {"otherbot", "/publications/", true},
                              {"otherbot", "/publications/x", true},
                              {"otherbot", "/", true},
                          });
}

// The order of the lines doesn't matter. "/example/page/disallowed.gif" matches an Allow of 14
// characters and a Disallow of 28, so it is refused, while "/tie" matches both kinds at equal
// length and is allowed.
TEST(HttpRobots, LongestMatchWinsAndAllowWinsATie) {
  expectVerdicts(
      "User-Agent: foobot\n"
      "Allow: /example/page/\n"
      "Disallow: /example/page/disallowed.gif\n"
      "Disallow: /tie\n"
      "Allow: /tie\n"
      "Disallow: /tie/*\n"
      "Allow: /tie/**\n"
      "Disallow: /a\n"
      "Allow: /*a\n",
      {
          {"foobot", "/example/page/", true},
          {"foobot", "/example/page/x.html", true},
          {"foobot", "/example/page/disallowed.gif", false},
          {"foobot", "/tie", true},
          {"foobot", "/tie/x", true},
          // Length is the pattern's, not the matched text's: "/*a" is longer.
          {"foobot", "/a", true},
      });
}

// A pattern is tied to the start of the path and open at its end, unless a final "$" ties it there
// too. "*" may stand for nothing, as in "/fish*.php" against "/fish.php". With "$" the last piece
// has to be taken from the path's end: for "/a*bc$" and "/abcbc" the first "bc" ends too early,
// and the second one matches.
TEST(HttpRobots, MatchesWildcardsAndEndAnchors) {
  struct Row {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Row rows[] = {
      {"/fish", "/fish", true},
      {"/fish", "/fish.html", true},
      {"/fish", "/fish/salmon.html", true},
      {"/fish", "/Fish.asp", false},
      {"/fish", "/catfish", false},
      {"/fish*", "/fishheads/yummy.html", true},
      {"/fish/", "/fish", false},
      {"/*.php", "/index.php", true},
      {"/*.php", "/folder/any.php.file.html", true},
      {"/*.php", "/windows.PHP", false},
      {"/*.php$", "/filename.php", true},
      {"/*.php$", "/filename.php?parameters", false},
      {"/*.php$", "/filename.php5", false},
      {"/fish*.php", "/fish.php", true},
      {"/fish*.php", "/fishheads/catfish.php?parameters", true},
      {"/fish*.php", "/Fish.PHP", false},
      {"/this/path/exactly$", "/this/path/exactly", true},
      {"/this/path/exactly$", "/this/path/exactly/", false},
      {"/this/*/exactly", "/this/a/b/exactly/x", true},
      {"/a*b*c$", "/abxbc", true},
      {"/a*b*c$", "/acb", false},
      {"/a*bc$", "/abcbc", true},
      {"*", "/anything", true},
      {"/$", "/", true},
      {"/$", "/a", false},
      {"/**x", "/ax", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.pattern) + " " + row.path);
    EXPECT_EQ(http::robotsPatternMatches(row.pattern, row.path), row.matches);
  }
}

// Rule and path are brought to one spelling before they are compared. Escapes of unreserved
// characters are decoded, so "%62%61%7A" is "baz"; raw bytes above 0x7f are escaped, so E3 83 84
// becomes "%E3%83%84"; and hex digits lose their case. "%2F" stays an escape, because a decoded
// slash would change the path's structure. A "$" that isn't at the end of a rule is an ordinary
// character.
TEST(HttpRobots, ComparesPercentEncodingInNormalForm) {
  struct Row {
    const char* rule;
    const char* path;
    bool disallowed;
  };
  const Row rows[] = {
      // The RFC's table: the same octets written either way.
      {"/foo/bar?baz=quz", "/foo/bar?baz=quz", true},
      {"/foo/bar/\xE3\x83\x84", "/foo/bar/%E3%83%84", true},
      {"/foo/bar/%E3%83%84", "/foo/bar/\xE3\x83\x84", true},
      {"/foo/bar/%e3%83%84", "/foo/bar/%E3%83%84", true},
      {"/foo/bar/%62%61%7A", "/foo/bar/baz", true},
      {"/foo/bar/baz", "/foo/bar/%62%61%7A", true},
      // A reserved character's escape is not that character.
      {"/a%2Fb", "/a/b", false},
      // "*" and "$" as plain bytes of a path are written as escapes in rules.
      {"/path/file-with-a-%2A.html", "/path/file-with-a-*.html", true},
      {"/path/file-with-a-%2A.html", "/path/file-with-a-x.html", false},
      {"/path/foo-%24", "/path/foo-$", true},
      {"/a$b", "/a$b", true},
      {"/a$b", "/ab", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.rule) + " " + row.path);
    // Goes through the parser instead of calling the matcher, since the spelling of both the rule
    // and the path is under test.
    const http::RobotsTxt robots =
        http::parseRobotsTxt(std::string("User-agent: *\nDisallow: ") + row.rule + "\n");
    // The table says what is forbidden, hence the negation.
    EXPECT_EQ(http::isAllowedByRobots(http::robotsPolicy(robots, "bot"), row.path), !row.disallowed);
  }
}

// Agent lines gather into one group until a rule line comes; the next agent line then opens a new
// group. Unknown keys such as "Foo" don't end the gathering, so a and b share "/x" in that row.
// Agent names match whole, so "bo" and "botx" are not "bot". The exemption of "/robots.txt" is
// exact too: "/robots.txt.bak" falls under "Disallow: /", and so does an empty path.
TEST(HttpRobots, ReadsGroupsKeysAndComments) {
  struct Row {
    const char* name;
    std::string robots;
    std::vector<Verdict> verdicts;
  };
  const std::vector<Row> rows = {
      {"keys without case, blanks and comments",
       "# a comment\nUSER-AGENT : Bot # mine\n  disallow\t:  /private  # keep out\nALLOW:/private/ok\n",
       {{"bot", "/private/x", false}, {"bot", "/private/ok", true}, {"bot", "/public", true}}},
      {"product token of a versioned agent line",
       "User-agent: Bot/2.1 (compatible)\nDisallow: /\n",
       {{"bot", "/a", false}, {"bo", "/a", true}, {"botx", "/a", true}}},
      {"groups naming one agent are joined",
       "User-agent: bot\nDisallow: /a\n\nUser-agent: other\nDisallow: /b\n\nUser-agent: bot\nDisallow: /c\n",
       {{"bot", "/a", false}, {"bot", "/b", true}, {"bot", "/c", false}, {"other", "/a", true}}},
      {"the star groups are joined too",
       "User-agent: *\nDisallow: /a\nUser-agent: *\nDisallow: /b\n",
       {{"bot", "/a", false}, {"bot", "/b", false}, {"bot", "/c", true}}},
      {"a named group hides the star group",
       "User-agent: *\nDisallow: /\nUser-agent: bot\nDisallow: /x\n",
       {{"bot", "/a", true}, {"bot", "/x", false}, {"other", "/a", false}}},
      {"other lines do not end a group's agents",
       "User-agent: a\nSitemap: http://h/s.xml\nFoo: bar\nUser-agent: b\nDisallow: /x\n",
       {{"a", "/x", false}, {"b", "/x", false}}},
      {"a rule ends the agents, the next agent line opens a group",
       "User-agent: a\nDisallow: /x\nUser-agent: b\nDisallow: /y\n",
       {{"a", "/y", true}, {"b", "/x", true}, {"b", "/y", false}}},
      {"rules before any agent line count for nobody",
       "Disallow: /\nUser-agent: *\nDisallow: /x\n",
       {{"bot", "/a", true}, {"bot", "/x", false}}},
      {"an empty Disallow allows everything", "User-agent: *\nDisallow:\n", {{"bot", "/a", true}}},
      {"no file allows everything", "", {{"bot", "/", true}}},
      {"a path without its slash", "User-agent: *\nDisallow: private/\n", {{"bot", "/private/a", false}}},
      {"CR and CR LF line ends, a byte order mark",
       "\xEF\xBB\xBFUser-agent: *\r\nDisallow: /a\rDisallow: /b\r\n",
       {{"bot", "/a", false}, {"bot", "/b", false}, {"bot", "/c", true}}},
      {"lines without a colon are skipped",
       "User-agent: *\nDisallow /a\nDisallow: /b\n",
       {{"bot", "/a", true}, {"bot", "/b", false}}},
      {"a disallowed root still gives robots.txt",
       "User-agent: *\nDisallow: /\n",
       {{"bot", "/robots.txt", true}, {"bot", "/robots.txt.bak", false}, {"bot", "", false}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Adds its own trace for agent and path, so a failure shows the row's name together with the
    // verdict that went wrong.
    expectVerdicts(row.robots, row.verdicts);
  }
}

// Sitemap lines belong to no group: they are collected in file order from before, between and
// after the groups, and their key is read without regard to case. Delays do follow the groups, and
// the two groups for "bot" are joined to give 4.
TEST(HttpRobots, ReadsCrawlDelayAndSitemaps) {
  const http::RobotsTxt robots = http::parseRobotsTxt(
      "Sitemap: https://h/sitemap.xml\n"
      "User-agent: *\nCrawl-delay: 2.5\nDisallow: /x\n"
      "User-agent: bot\nCrawl-delay: 1\n"
      "User-agent: bot\nCrawl-delay: 4\n"
      "User-agent: bad\nCrawl-delay: soon\n"
      "sitemap: https://h/other.xml.gz\n");
  EXPECT_EQ(robots.sitemaps, (std::vector<std::string>{"https://h/sitemap.xml", "https://h/other.xml.gz"}));
  EXPECT_EQ(http::robotsPolicy(robots, "someone").crawlDelaySeconds, 2.5);
  EXPECT_EQ(http::robotsPolicy(robots, "bot").crawlDelaySeconds, 4);
  // -1 stands for no delay. A value that isn't a number counts as none given, and the 2.5 of the
  // "*" group isn't borrowed.
  EXPECT_EQ(http::robotsPolicy(robots, "bad").crawlDelaySeconds, -1);
  // A Crawl-delay line ends the agents like a rule does.
  const http::RobotsTxt split = http::parseRobotsTxt("User-agent: a\nCrawl-delay: 3\nUser-agent: b\nDisallow: /\n");
  // If the Crawl-delay line didn't end a's group, a and b would share one group, and this would be
  // 3.
  EXPECT_EQ(http::robotsPolicy(split, "b").crawlDelaySeconds, -1);
  // A group with just a delay has no rules, and b's "Disallow: /" must not reach it.
  EXPECT_TRUE(http::isAllowedByRobots(http::robotsPolicy(split, "a"), "/x"));
}

// Lays out a file whose size bound falls in the middle of a rule, with one whole rule before it
// and one after it.
TEST(HttpRobots, ReadsOnlyTheFirst500KiB) {
  std::string robots = "User-agent: *\nDisallow: /early\n";
  // Fills up to 20 bytes before the bound. The "#" bytes start on a line of their own, so the
  // reader takes them as one long comment.
  robots.append(http::kRobotsTxtMostBytes - robots.size() - 20, '#');
  // The line break and "Disallow: " use 11 of the 20 bytes left, so the bound comes after 9 bytes
  // of this path.
  robots += "\nDisallow: /cut-by-the-bound\nDisallow: /late\n";
  // Guards the set-up: if the text fitted within the bound, the checks below would prove nothing
  // about it.
  ASSERT_GT(robots.size(), http::kRobotsTxtMostBytes);
  const http::RobotsPolicy policy = http::robotsPolicy(http::parseRobotsTxt(robots), "bot");
  EXPECT_FALSE(http::isAllowedByRobots(policy, "/early"));
  // The bound falls inside "/cut-by-the-bound": that line is not read as "/cut".
  EXPECT_TRUE(http::isAllowedByRobots(policy, "/cut"));
  EXPECT_TRUE(http::isAllowedByRobots(policy, "/late"));
}

// Two hundred "*a" pieces can be placed on 20000 letters in a vast number of ways, and the final
// "b" fits none of them. A matcher that went back to try other placements would not finish in
// reasonable time.
TEST(HttpRobots, MatchingCostStaysBoundedWithManyWildcards) {
  std::string pattern = "/";
  for (int i = 0; i < 200; ++i) pattern += "*a";
  pattern += "*b$";
  const std::string path = "/" + std::string(20000, 'a');
  uint64_t steps = 0;
  // The third argument receives the number of steps, which makes the cost testable without
  // measuring time.
  EXPECT_FALSE(http::robotsPatternMatches(pattern, path, &steps));
  // The general bound, pattern length times path length: 405 * 20002, about 8.1 million steps.
  EXPECT_LE(steps, (pattern.size() + 1) * (path.size() + 1));
  // Pieces are found left to right once each: here about one pass of the path.
  EXPECT_LE(steps, 4 * path.size());
}

// A 2xx answer has its body read. The 3xx and 4xx rows allow everything, except 429, which forbids
// everything just as the 5xx rows and 100 do.
TEST(HttpRobots, PolicyFollowsTheAnswerStatus) {
  // Passed with every status, so the "/x" column shows whether the body was read: 404 allows "/x"
  // although this text forbids it.
  constexpr std::string_view kBody = "User-agent: *\nDisallow: /x\n";
  struct Row {
    int64_t status;
    bool allowsA;
    bool allowsX;
  };
  const Row rows[] = {
      {200, true, false}, {204, true, false}, {301, true, true},  {400, true, true},
      {401, true, true},  {403, true, true},  {404, true, true},  {410, true, true},
      {429, false, false}, {500, false, false}, {503, false, false}, {100, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    const http::RobotsPolicy policy = http::robotsPolicyForStatus(row.status, kBody, "bot");
    EXPECT_EQ(http::isAllowedByRobots(policy, "/a"), row.allowsA);
    EXPECT_EQ(http::isAllowedByRobots(policy, "/x"), row.allowsX);
    // Holds even for the policies that forbid everything, so the file can be asked for again
    // later.
    EXPECT_TRUE(http::isAllowedByRobots(policy, "/robots.txt"));
  }
  // Getting no answer at all is treated like a server error: the root is refused.
  EXPECT_FALSE(http::isAllowedByRobots(http::robotsPolicyUnreachable(), "/"));
}

// The token is the leading run of letters, "_" and "-", in lower case and after skipped blanks. A
// digit ends it, so "my_bot-2" gives "my_bot-", and text that starts with "/" gives an empty
// token.
TEST(HttpRobots, TakesTheProductTokenOfAUserAgent) {
  EXPECT_EQ(http::robotsProductToken("Scraper/1.2 (+https://example.com/bot)"), "scraper");
  EXPECT_EQ(http::robotsProductToken("  my_bot-2"), "my_bot-");
  EXPECT_EQ(http::robotsProductToken("/1.0"), "");
}

}  // namespace
