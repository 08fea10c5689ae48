/*
 * Checks the exact text made from entries and entry lists, and the quoting of the strings inside
 * them. The list form wraps the single-entry form, and each field value appears in quotes, so the
 * cases go from whole lists down to single bytes.
 */
#include <gtest/gtest.h>

#include "app/records.h"

namespace {

TEST(Records, BuiltInListPrintsAsOneLine) {
  const app::EntryList list = app::builtInEntries();
  EXPECT_EQ(app::toString(list),
            "(name: @[(name: \"alink\", html_tag: \"a\", html_context_tag: \"div\", "
            "contains_string: \"\", attrs: \"href\"), (name: \"anotherlin\", html_tag: \"a\", "
            "html_context_tag: \"div\", contains_string: \"\", attrs: \"href\")])");
  EXPECT_EQ(app::toString(list.name[0]),
            "(name: \"alink\", html_tag: \"a\", html_context_tag: \"div\", contains_string: \"\", "
            "attrs: \"href\")");
}

// An empty list keeps its brackets, and empty fields are still printed as a pair of quotes.
TEST(Records, ListForms) {
  app::EntryList empty;
  EXPECT_EQ(app::toString(empty), "(name: @[])");
  app::EntryList one;
  one.name.push_back(app::Entry{"n", "", "", "", ""});
  EXPECT_EQ(app::toString(one),
            "(name: @[(name: \"n\", html_tag: \"\", html_context_tag: \"\", contains_string: \"\", "
            "attrs: \"\")])");
}

// Controls without a short escape become \x and two uppercase digits, 1F giving \x1F, while bytes
// from 0x80 up pass unchanged. Single quotes are escaped too, unlike in JSON.
TEST(Records, QuotedFormEscapesBytesBelow128) {
  struct Row {
    std::string value;
    std::string expected;
  } rows[] = {
      {"", "\"\""},
      {"a\tb\nc\\d", "\"a\\tb\\nc\\\\d\""},
      {std::string("\x01", 1), "\"\\x01\""},
      {"\x7f", "\"\\x7F\""},
      {"\x1b", "\"\\e\""},
      {std::string("\0", 1), "\"\\x00\""},
      {"\a\b\v\f\r", "\"\\a\\b\\v\\f\\r\""},
      {"it's", "\"it\\'s\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
      {"\x1f ~", "\"\\x1F ~\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    std::string out;
    app::addQuoted(out, row.value);
    EXPECT_EQ(out, row.expected);
  }
}

// Each field holds a different letter, so two swapped fields would show.
TEST(Records, EveryFieldIsQuotedInOrder) {
  const app::Entry e{"a\"", "b", "c", "d", "e"};
  EXPECT_EQ(app::toString(e),
            "(name: \"a\\\"\", html_tag: \"b\", html_context_tag: \"c\", contains_string: \"d\", "
            "attrs: \"e\")");
}

}  // namespace
