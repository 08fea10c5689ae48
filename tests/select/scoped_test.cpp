// Selectors relative to a row, as the fields of a record read them: each row
// names the elements found inside one row (by id), first or every one.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "select/selector.h"
#include "html/htmlparser.h"

namespace {

// In document order the first row holds h1, d1, a1, a2, p1 and a3, the second only s1. Both rows
// are themselves divs, which lets the table below tell a div inside a row from the row itself.
constexpr std::string_view kRows =
    "<div id=r1 class=row><h2 id=h1>T</h2><div id=d1><a id=a1 href=x>1</a></div><a id=a2>2</a>"
    "<p id=p1><a id=a3>3</a></p></div>"
    "<div id=r2 class=row><span id=s1>x</span></div>";

// An element without an id comes back as its tag in angle brackets, so an unexpected match still
// shows in a failed comparison.
std::string idOf(const dom::XmlNode& element) {
  if (const dom::StringTable& table = dom::attrs(element)) {
    for (const dom::TableSlot& pair : dom::pairs(table)) {
      if (pair.key == "id") return std::string(pair.value);
    }
  }
  std::string shown(1, '<');
  shown.append(dom::tag(element));
  shown.push_back('>');
  return shown;
}

// The ids found inside each row, rows separated by " | ".
std::string idsWithin(std::string_view field, css::ScopedMatcher::Take take) {
  const dom::XmlNode root = html::parseHtml(kRows);
  const css::Selector rows = css::compileSelector(".row");
  const css::Selector selector = css::compileRelativeSelector(field);
  // One matcher serves both rows, so a result carried over from one row would show up in the next.
  css::ScopedMatcher matcher(selector);
  std::string out;
  bool firstRow = true;
  css::forEachMatch(rows, root, css::RootIsWrapper::Yes, [&](const dom::XmlNode& row) {
    // The separator is written even when a row matches nothing, so a match in the first row alone
    // reads as "h1 | ".
    if (!firstRow) out += " | ";
    firstRow = false;
    std::string ids;
    matcher.forEachMatchWithin(row, take, [&ids](const dom::XmlNode& element) {
      if (!ids.empty()) ids += ' ';
      ids += idOf(element);
    });
    out += ids;
  });
  return out;
}

struct Row {
  const char* field;
  const char* first;
  const char* every;
};

// "div a" gives a1 alone, since a2 and a3 have no div above them but the row. "p a, h2" takes h1
// first because the order follows the document, not the selector list. An empty or blank field
// selects the row itself, as :scope does, while :root matches nothing because a row is not the
// root.
constexpr Row kFieldRows[] = {
    {"h2", "h1 | ", "h1 | "},
    {"a", "a1 | ", "a1 a2 a3 | "},
    {"div a", "a1 | ", "a1 | "},  // the div inside the row, not the row
    {"> a", "a2 | ", "a2 | "},
    {"> div > a", "a1 | ", "a1 | "},
    {"p a, h2", "h1 | ", "h1 a3 | "},
    {"a + p", "p1 | ", "p1 | "},
    {"a ~ p", "p1 | ", "p1 | "},
    {"p:has(a)", "p1 | ", "p1 | "},
    {"a:first-child", "a1 | ", "a1 a3 | "},
    {":not(a)", "h1 | s1", "h1 d1 p1 | s1"},
    {"*", "h1 | s1", "h1 d1 a1 a2 p1 a3 | s1"},
    {":scope", "r1 | r2", "r1 | r2"},
    {"", "r1 | r2", "r1 | r2"},
    {"  ", "r1 | r2", "r1 | r2"},
    {":scope > a", "a2 | ", "a2 | "},
    {":SCOPE > span", " | s1", " | s1"},
    {":scope:has(span)", " | r2", " | r2"},
    {":scope div a", "a1 | ", "a1 | "},
    {"div", "d1 | ", "d1 | "},
    {":root, :root a", " | ", " | "},
    {"/* c */ span", " | s1", " | s1"},
};

TEST(ScopedMatch, FieldSelectorsInsideEachRow) {
  for (const Row& row : kFieldRows) {
    SCOPED_TRACE(row.field);
    EXPECT_EQ(idsWithin(row.field, css::ScopedMatcher::Take::first), row.first);
    EXPECT_EQ(idsWithin(row.field, css::ScopedMatcher::Take::every), row.every);
  }
}

TEST(ScopedMatch, SelectorsBesideTheRowAreRefused) {
  struct Bad {
    const char* field;
    // Counted from 1. A selector missing at the end is reported one past it, so "a >" with its
    // three characters gives 4.
    int64_t column;
    const char* expected;
  };
  constexpr Bad kBad[] = {
      {"+ a", 1, "a selector inside the row, not + or ~"},
      {"a, ~ b", 4, "a selector inside the row, not + or ~"},
      {">", 2, "a selector"},
      {"a >", 4, "a selector"},
      {"a::text", 3, "a pseudo-class, not a pseudo-element"},
      {"a,", 3, "a selector"},
  };
  for (const Bad& row : kBad) {
    SCOPED_TRACE(row.field);
    try {
      (void)css::compileRelativeSelector(row.field);
      // Reached only when nothing was thrown; the failure is not fatal, so the remaining selectors
      // are still tried.
      ADD_FAILURE() << "compiled";
    } catch (const css::SelectorError& error) {
      EXPECT_EQ(error.column, row.column);
      EXPECT_EQ(error.expected, row.expected);
    }
  }
  // Inside :has() of a field the siblings of its own anchor are allowed.
  EXPECT_NO_THROW((void)css::compileRelativeSelector("a:has(+ p)"));
}

TEST(ScopedMatch, FirstMatchStopsTheSearch) {
  // A row of many links: the first costs a few tests, not the row.
  std::string page = "<div class=row>";
  for (int i = 0; i < 1000; ++i) page += "<a>x</a>";
  page += "</div>";
  const dom::XmlNode root = html::parseHtml(page);
  const css::Selector selector = css::compileRelativeSelector("a");
  css::ScopedMatcher matcher(selector);
  int found = 0;
  matcher.forEachMatchWithin(root, css::ScopedMatcher::Take::first, [&](const dom::XmlNode&) { ++found; });
  EXPECT_EQ(found, 1);
  // Read before the second search, which has to go through every link. The scope is the parsed
  // root, so the div comes before the first link and the limit leaves room for both.
  EXPECT_LE(matcher.tested(), 3u);
  matcher.forEachMatchWithin(root, css::ScopedMatcher::Take::every, [&](const dom::XmlNode&) { ++found; });
  // The count is not reset: 1 from the first search plus 1000 links.
  EXPECT_EQ(found, 1001);
}

}  // namespace
