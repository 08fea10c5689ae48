// Selectors that do not compile: where the problem is and what was expected.
#include <gtest/gtest.h>

#include <string>

#include "failure_assertions.h"
#include "select/selector.h"

namespace {

// Feeds selector text to css::compileSelector and checks what comes out. Bad selectors must throw
// css::SelectorError, whose column and expected fields are compared with a table. Further tests
// build selectors right at the limits for nesting and chain length and then go one step past them.
// The last two read the compiled simples to check how names, escapes and an+b arguments were
// understood.
struct BadRow {
  const char* selector;
  // Columns count from 1, and a problem at the end of the input is reported one past the last
  // character: "a >" has three characters and gives column 4.
  int64_t column;
  const char* expected;
};

constexpr BadRow kBadRows[] = {
    {"", 1, "a selector"},
    {"   ", 4, "a selector"},
    {"a,", 3, "a selector"},
    {",a", 1, "a selector"},
    {"a >", 4, "a selector"},
    {"a > > b", 5, "a selector"},
    {"a b)", 4, "an end of input"},
    {"a $", 3, "an end of input"},
    {"#", 2, "an identifier"},
    {"#1a", 2, "an identifier"},
    {".", 2, "an identifier"},
    {"a.-", 3, "an identifier"},
    {"[", 2, "an identifier"},
    {"[a", 3, "]"},
    {"[a!=b]", 3, "]"},
    {"[a=]", 4, "an identifier or a string"},
    {"[a=\"b]", 7, "\""},
    {"[a='b\n']", 6, "'"},
    {"[a=b c]", 6, "the flag i or s"},
    {"[a=b i x]", 8, "]"},
    {"[a=b", 5, "]"},
    {":", 2, "a pseudo-class"},
    {"::before", 2, "a pseudo-class, not a pseudo-element"},
    {"p::first-line", 3, "a pseudo-class, not a pseudo-element"},
    {":hover", 2, "a known pseudo-class"},
    {":root()", 2, "a known pseudo-class"},
    {":not", 5, "("},
    {":not()", 6, "a selector"},
    {":not(a", 7, ")"},
    {":is(a,)", 7, "a selector"},
    {":where(a b c", 13, ")"},
    {":has()", 6, "a selector"},
    {":has(>)", 7, "a selector"},
    {":has(a:has(b))", 8, "a selector without :has()"},
    {":has(:not(:has(b)))", 12, "a selector without :has()"},
    {":nth-child()", 12, "an+b, odd or even"},
    {":nth-child(x)", 12, "an+b, odd or even"},
    {":nth-child(+ 2)", 12, "an+b, odd or even"},
    {":nth-child(2n+)", 15, "a number"},
    {":nth-child(2 n)", 14, ")"},
    {":nth-child(2n+1 of)", 19, "a selector"},
    {":nth-child(2n+1 to .x)", 17, ")"},
    {":nth-of-type(2n of p)", 17, ")"},
    {":contains()", 11, "a string or an identifier"},
    {":contains(\"a\" b)", 15, ")"},
    {"ns|a", 3, "a selector without a namespace"},
    {"|a", 1, "a selector without a namespace"},
    {"*|a", 2, "a selector without a namespace"},
    {"[ns|a]", 4, "a selector without a namespace"},
    {"[*|a]", 2, "a selector without a namespace"},
    {"div /* c */ $", 13, "an end of input"},
    {"/* only */", 11, "a selector"},
    {"a\\\n", 2, "an end of input"},
};

TEST(SelectorCompile, BadSelectorsNameColumnAndExpectation) {
  for (const BadRow& row : kBadRows) {
    SCOPED_TRACE(row.selector);
    // A try block is used because both fields of the caught error are compared. ADD_FAILURE does
    // not end the test, so later rows still run when one selector compiles by mistake.
    try {
      (void)css::compileSelector(row.selector);
      ADD_FAILURE() << "compiled";
    } catch (const css::SelectorError& error) {
      EXPECT_EQ(error.column, row.column);
      EXPECT_EQ(error.expected, row.expected);
    }
  }
}

TEST(SelectorCompile, ErrorIsAValueErrorWithItsMessage) {
  // The message joins the column and the expectation. "div >" has five characters, so the missing
  // selector is reported at column 6.
  EXPECT_FAILURE(css::compileSelector("div >"), "ValueError", "bad selector at column 6: a selector");
}

TEST(SelectorCompile, NestingIsCapped) {
  std::string nested;
  // Exactly kMostNesting levels must still compile. The extra ":not(" added below is the one level
  // too many.
  for (int i = 0; i < css::kMostNesting; ++i) nested += ":is(";
  nested += "a";
  for (int i = 0; i < css::kMostNesting; ++i) nested += ")";
  EXPECT_NO_THROW((void)css::compileSelector(nested));
  const std::string deeper = ":not(" + nested + ")";
  try {
    (void)css::compileSelector(deeper);
    ADD_FAILURE() << "compiled";
  } catch (const css::SelectorError& error) {
    // ":not(" takes five columns and each ":is(" four, so the innermost "a" stands at 5 + 4 *
    // kMostNesting + 1. With a limit of 64 that is column 262.
    EXPECT_EQ(error.column, 4 * css::kMostNesting + 6);
    EXPECT_EQ(error.expected, "at most 64 nested selectors");
  }
}

TEST(SelectorCompile, LongChainsAreCapped) {
  std::string chain = "a";
  // Counting starts at 1 because the chain already holds one "a". It ends with exactly
  // kMostChainedCompounds compounds, and one more must throw.
  for (int i = 1; i < css::kMostChainedCompounds; ++i) chain += " a";
  EXPECT_NO_THROW((void)css::compileSelector(chain));
  EXPECT_THROW((void)css::compileSelector(chain + " a"), css::SelectorError);
  // Long lists of short selectors are fine.
  std::string list = "a";
  for (int i = 1; i < 5000; ++i) list += ", a";
  EXPECT_NO_THROW((void)css::compileSelector(list));
}

TEST(SelectorCompile, EscapesAndCaseInNames) {
  // The selector text holds "\31 23", where the blank ends the hex escape for "1", giving the id
  // "123". "\." puts a dot into the class name instead of starting a second class, and "\41" is
  // "A". Type and attribute names come out in lower case, while the value keeps its case.
  const css::Selector s = css::compileSelector("DIV#\\31 23.a\\.b[Data-X=\"q\\\"\\41\"]:FIRST-CHILD");
  // ASSERT stops the test here, because the lines below index into simples.
  ASSERT_EQ(s.simples.size(), 5u);
  EXPECT_EQ(s.simples[0].name, "div");
  EXPECT_EQ(s.simples[1].name, "123");
  EXPECT_EQ(s.simples[2].name, "a.b");
  EXPECT_EQ(s.simples[3].name, "data-x");
  EXPECT_EQ(s.simples[3].value, "q\"A");
  EXPECT_EQ(s.simples[4].kind, css::SimpleKind::firstChild);
}

TEST(SelectorCompile, NthForms) {
  struct NthRow {
    const char* text;
    int64_t a;
    int64_t b;
  };
  // A plain number gives a = 0, and a bare "n" gives a = 1 and b = 0. Blanks may stand on either
  // side of the sign after "n".
  constexpr NthRow kRows[] = {
      {"odd", 2, 1},   {"EVEN", 2, 0},   {"5", 0, 5},      {"+5", 0, 5},     {"-5", 0, -5},
      {"n", 1, 0},     {"-n+3", -1, 3},  {"+n", 1, 0},     {"2n+1", 2, 1},   {" 2n + 1 ", 2, 1},
      {"2n- 1", 2, -1}, {"2n -1", 2, -1}, {"-2N-3", -2, -3}, {"0n+0", 0, 0},
  };
  for (const NthRow& row : kRows) {
    SCOPED_TRACE(row.text);
    const css::Selector s = css::compileSelector(std::string(":nth-child(") + row.text + ")");
    ASSERT_EQ(s.simples.size(), 1u);
    EXPECT_EQ(s.simples[0].a, row.a);
    EXPECT_EQ(s.simples[0].b, row.b);
  }
}

}  // namespace
