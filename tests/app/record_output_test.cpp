// Records as printed: rows of fields and tables in JSON, CSV and TSV.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/record_output.h"

namespace {

// Rule i goes with value i of someValues: a single field, an array field marked by [], and a
// single field left without a match.
std::vector<app::FieldRule> someFields() {
  return {app::parseFieldRule("name=h2"), app::parseFieldRule("tags[]=.tag"), app::parseFieldRule("price=.p")};
}

std::vector<app::FieldValue> someValues() {
  std::vector<app::FieldValue> values(3);
  values[0] = {true, {"A, \"quoted\""}, 1};
  // Three strings but a count of 2, so "stale" must not be printed. The next value holds one too,
  // with found false, and must come out as null or an empty cell.
  values[1] = {true, {"x", "y\tz", "stale"}, 2};
  values[2] = {false, {"stale"}, 0};
  return values;
}

TEST(RecordOutput, FieldRowsInEachFormat) {
  const std::vector<app::FieldRule> fields = someFields();
  const std::vector<app::FieldValue> values = someValues();
  struct Row {
    app::RecordFormat format;
    const char* join;
    const char* expected;
  };
  // CSV doubles the quotes and leaves the tab raw in its cell. TSV leaves the quotes and writes
  // the tab as a backslash and a t, since a raw tab would start a new column. JSON needs neither
  // join nor a header line.
  const Row rows[] = {
      {app::RecordFormat::json, "; ",
       "{\"source\": \"p.html\", \"name\": \"A, \\\"quoted\\\"\", \"tags\": [\"x\", \"y\\tz\"], \"price\": null}\n"},
      {app::RecordFormat::csv, "; ", "source,name,tags,price\np.html,\"A, \"\"quoted\"\"\",x; y\tz,\n"},
      {app::RecordFormat::tsv, "|", "source\tname\ttags\tprice\np.html\tA, \"quoted\"\tx|y\\tz\t\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.format));
    app::RecordPrinter printer;
    printer.format = row.format;
    printer.fields = fields;
    printer.join = row.join;
    printer.source = "p.html";
    std::string out;
    app::appendRecordHeader(out, printer);
    app::appendFieldRow(out, printer, values);
    EXPECT_EQ(out, row.expected);
  }
}

TEST(RecordOutput, MatchesWithoutFields) {
  app::RecordPrinter printer;
  printer.format = app::RecordFormat::csv;
  printer.source = "-";
  std::string out;
  app::appendRecordHeader(out, printer);
  app::appendMatchRow(out, printer, "p", "a\nb");
  EXPECT_EQ(out, "source,tag,text\n-,p,\"a\nb\"\n");
}

TEST(RecordOutput, TablesWithAndWithoutHeader) {
  const std::vector<std::string> header{"a", "", "a"};
  const std::vector<std::string_view> row{"1", "2", "3"};
  const std::vector<std::string_view> shortRow{"3", ""};
  app::RecordPrinter printer;
  std::string out;
  // JSON objects get a distinct name for each column: the second "a" becomes "a_2" and the unnamed
  // one "column 2".
  const std::vector<std::string> keys = app::tableKeys(header);
  app::appendTableHeader(out, printer, header);
  app::appendTableRow(out, printer, keys, row);
  // Without keys a row is printed as a JSON array.
  app::appendTableRow(out, printer, {}, shortRow);
  EXPECT_EQ(out, "{\"a\": \"1\", \"column 2\": \"2\", \"a_2\": \"3\"}\n[\"3\", \"\"]\n");
  out.clear();
  printer.format = app::RecordFormat::csv;
  // CSV prints the header as given, not the keys, so the empty and repeated names stay.
  app::appendTableHeader(out, printer, header);
  app::appendTableRow(out, printer, {}, row);
  EXPECT_EQ(out, "a,,a\n1,2,3\n");
}

TEST(RecordOutput, BlocksAreSeparatedByAnEmptyLine) {
  std::string out;
  app::BlockSeparator alone;
  alone.appendBefore(out);
  out += "a\n";
  alone.appendBefore(out);
  out += "b\n";
  EXPECT_EQ(out, "a\n\nb\n");
  out.clear();
  // Starting with true acts as if a block had been written already, so the empty line comes even
  // before the first.
  app::BlockSeparator worker{true};
  worker.appendBefore(out);
  EXPECT_EQ(out, "\n");
}

}  // namespace
