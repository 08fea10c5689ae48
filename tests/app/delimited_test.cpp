// CSV and TSV fields and records: what is quoted or escaped, and bytes that
// are not UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/delimited.h"

namespace {

// Each value is written once as CSV and once as TSV and compared byte for byte, then whole records
// and joined arrays are checked. CSV quotes a field that holds a comma, a quote or a line break,
// while TSV escapes tabs, line breaks and backslashes and leaves quotes as they are.
struct Row {
  const char* name;
  std::string value;
  std::string csv;
  std::string tsv;
};

TEST(Delimited, FieldsAreQuotedOrEscapedOnlyWhenNeeded) {
  // Each byte of a surrogate or overlong form is replaced by itself, so five bad bytes give five
  // replacement characters.
  const Row rows[] = {
      {"plain", "abc def", "abc def", "abc def"},
      {"empty", "", "", ""},
      {"comma", "a,b", "\"a,b\"", "a,b"},
      {"quote", "say \"hi\"", "\"say \"\"hi\"\"\"", "say \"hi\""},
      {"line feed", "a\nb", "\"a\nb\"", "a\\nb"},
      {"carriage return", "a\rb", "\"a\rb\"", "a\\rb"},
      {"tab", "a\tb", "a\tb", "a\\tb"},
      {"backslash", "a\\b", "a\\b", "a\\\\b"},
      {"leading space kept", " a ", " a ", " a "},
      {"utf-8 kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"bad bytes replaced", "a\xFF" "b\xC3", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"surrogate and overlong", "\xED\xA0\x80\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string csv;
    app::appendDelimitedField(csv, app::Delimited::csv, row.value);
    EXPECT_EQ(csv, row.csv);
    std::string tsv;
    app::appendDelimitedField(tsv, app::Delimited::tsv, row.value);
    EXPECT_EQ(tsv, row.tsv);
  }
}

TEST(Delimited, RecordsAndJoinedArrays) {
  const std::vector<std::string> fields{"a", "b,c", "", "d\te"};
  std::string out;
  app::appendDelimitedRecord(out, app::Delimited::csv, fields);
  app::appendDelimitedRecord(out, app::Delimited::tsv, fields);
  // The empty field leaves two separators side by side, and the calls append, so the TSV record
  // follows the CSV one.
  EXPECT_EQ(out, "a,\"b,c\",,d\te\na\tb,c\t\td\\te\n");
  std::string joined;
  app::appendJoined(joined, fields, app::kDefaultJoin);
  // Joining neither quotes nor escapes: the comma and tab stay bare.
  EXPECT_EQ(joined, "a; b,c; ; d\te");
  joined.clear();
  app::appendJoined(joined, std::vector<std::string>{}, "|");
  EXPECT_EQ(joined, "");
}

}  // namespace
