// Tables read as grids: each row gives a table and its grid written as
// "header: a|b" (when it has one) and one "a|b" line per row.
#include <gtest/gtest.h>

#include <string>

#include "dom/table_grid.h"
#include "html/htmlparser.h"

namespace {

// Reads the table and prints it in the notation of kRows. The header line appears only when the
// reader found a header, so a header that turns up unasked changes the text and fails the
// comparison.
std::string shown(dom::TableReader& reader, const dom::XmlNode& table) {
  reader.read(table);
  std::string out;
  if (!reader.header().empty()) {
    out += "header: ";
    for (size_t i = 0; i < reader.header().size(); ++i) {
      if (i > 0) out += '|';
      out += reader.header()[i];
    }
    out += '\n';
  }
  reader.forEachRow([&](std::span<const std::string_view> cells) {
    // A short row must still come out at full width. In "a||" the two bars stand for two empty
    // cells after the a, which makes three cells in a table three columns wide.
    EXPECT_EQ(cells.size(), reader.width());
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) out += '|';
      out += cells[i];
    }
    out += '\n';
  });
  return out;
}

struct Row {
  const char* name;
  const char* table;
  const char* grid;
};

// In the overlapping row, "down" already holds column 1 of the second row, so colspan=3 fills only
// columns 0 and 2 and gives "across|down|across". A trailing empty tr prints a line only where a
// span reaches into it: "B|B" appears, while the ragged table ends after its second row.
constexpr Row kRows[] = {
    {"header from thead", "<table><thead><tr><td>a</td><td>b</td></tr></thead><tbody><tr><td>1</td><td>2</td></tr></tbody></table>",
     "header: a|b\n1|2\n"},
    {"header from a first row of th", "<table><tr><th>a</th><th> b </th></tr><tr><th>1</th><td>2</td></tr></table>",
     "header: a|b\n1|2\n"},
    {"no header when the first row mixes", "<table><tr><th>a</th><td>b</td></tr><tr><td>1</td><td>2</td></tr></table>",
     "a|b\n1|2\n"},
    {"colspan", "<table><tr><td colspan=2>wide</td><td>c</td></tr><tr><td>1</td><td>2</td><td>3</td></tr></table>",
     "wide|wide|c\n1|2|3\n"},
    {"rowspan", "<table><tr><td rowspan=2>tall</td><td>a</td></tr><tr><td>b</td></tr><tr><td>x</td><td>y</td></tr></table>",
     "tall|a\ntall|b\nx|y\n"},
    {"both spans", "<table><tr><td rowspan=2 colspan=2>big</td><td>a</td></tr><tr><td>b</td></tr></table>",
     "big|big|a\nbig|big|b\n"},
    {"a span that starts under another takes over where it ends",
     "<table><tr><td>a</td><td rowspan=2>A</td></tr><tr><td colspan=2 rowspan=2>B</td></tr><tr></tr></table>",
     "a|A\nB|A\nB|B\n"},
    {"overlapping spans keep the first cell",
     "<table><tr><td>1</td><td rowspan=2>down</td><td>3</td></tr><tr><td colspan=3>across</td></tr></table>",
     "1|down|3\nacross|down|across\n"},
    {"ragged rows are padded", "<table><tr><td>a</td></tr><tr><td>1</td><td>2</td><td>3</td></tr><tr></tr></table>",
     "a||\n1|2|3\n"},
    {"nested tables stay out of the cell",
     "<table><tr><td>out<table><tr><td>in</td></tr></table>side</td><td>b</td></tr></table>", "outside|b\n"},
    {"rowspan 0 reaches the end of its group",
     "<table><tbody><tr><td rowspan=0>g</td><td>1</td></tr><tr><td>2</td></tr></tbody>"
     "<tbody><tr><td>x</td><td>y</td></tr></tbody></table>",
     "g|1\ng|2\nx|y\n"},
    {"rowspan past its group is cut", "<table><tbody><tr><td rowspan=5>g</td></tr></tbody><tbody><tr><td>x</td><td>y</td></tr></tbody></table>",
     "g|\nx|y\n"},
    {"bad spans count as one", "<table><tr><td colspan=0>a</td><td colspan=x rowspan=-1>b</td><td colspan=' 2'>c</td></tr></table>",
     "a|b|c|c\n"},
    {"header rows join per column",
     "<table><thead><tr><th rowspan=2>Name</th><th colspan=2>Sales</th></tr><tr><th>2023</th><th>2024</th></tr></thead>"
     "<tr><td>x</td><td>1</td><td>2</td></tr></table>",
     "header: Name|Sales 2023|Sales 2024\nx|1|2\n"},
    {"cells read like the page", "<table><tr><td><p>a</p><p>b</p><script>s</script></td></tr></table>", "a b\n"},
    {"caption and colgroup are not rows", "<table><caption>c</caption><colgroup><col></colgroup><tr><td>a</td></tr></table>",
     "a\n"},
};

TEST(TableGrid, TablesAsGrids) {
  dom::TableReader reader;  // one reader for all, as a run keeps it
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const dom::XmlNode table = html::parseHtml(row.table);
    // Stops here if the parser's root is something else, since a wrong root would otherwise show
    // up only as a puzzling grid.
    ASSERT_EQ(dom::tag(table), "table");
    EXPECT_EQ(shown(reader, table), row.grid);
  }
}

TEST(TableGrid, SpansAreBounded) {
  dom::TableReader reader;
  reader.read(html::parseHtml("<table><tr><td colspan=99999>a</td></tr></table>"));
  EXPECT_EQ(reader.width(), dom::kMostColumnsSpanned);
  std::string wide = "<table><tr>";
  // Twenty cells of 1000 columns ask for 20000 in total, so the limit on the whole table applies
  // here and not just the one on a single span.
  for (int i = 0; i < 20; ++i) wide += "<td colspan=1000>x</td>";
  reader.read(html::parseHtml(wide + "</tr></table>"));
  EXPECT_EQ(reader.width(), dom::kMostColumns);
  // The same reader has just held the widest table, so a width or rows left over from it would
  // show here.
  reader.read(html::parseHtml("<div>x</div>"));
  EXPECT_FALSE(reader.hasRows());
  EXPECT_EQ(reader.width(), 0u);
}

// Spans that reach far down cost the rows they cover, and memory holds
// one row at a time.
TEST(TableGrid, TallSpansArePlacedRowByRow) {
  // The span asks for 65534 rows but the table has 3000, so it must end with the table. The later
  // rows carry one cell each, which has to land in column 1 beside "tall".
  std::string page = "<table><tr><td rowspan=65534>tall</td><td>0</td></tr>";
  for (int i = 1; i < 3000; ++i) page += "<tr><td>" + std::to_string(i) + "</td></tr>";
  dom::TableReader reader;
  reader.read(html::parseHtml(page + "</table>"));
  size_t rows = 0;
  reader.forEachRow([&](std::span<const std::string_view> cells) {
    // A failed ASSERT leaves only the lambda, before the row is counted, so the total below comes
    // out wrong as well.
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0], "tall");
    // The count of rows seen so far is also the number written in the current row: 0 in the first,
    // 2999 in the last.
    EXPECT_EQ(cells[1], std::to_string(rows));
    ++rows;
  });
  EXPECT_EQ(rows, 3000u);
}

}  // namespace
