// Records from the command line, end to end: fields in every form and
// format over small pages, tables, the readable text, --limit,
// --require-match, bad fields and fields files, and several sources with -j.
// CSV is read back with Python's csv module and JSON with its json module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"

namespace {

using testsupport::ProgramResult;

constexpr const char* kShop =
    "<html><head><base href='https://shop.example/c/'></head><body>"
    "<div class=product id=p1><h2>First <i>one</i></h2><span class=price>9.50</span>"
    "<a href='item/1'>more</a><a href='/x'>x</a><img alt=a><img src=pic.png>"
    "<p>see <b>this</b></p><span class=tag>new</span><span class=tag>cheap</span></div>"
    "<div class=product id=p2><h2>Second, \"quoted\"\n line</h2><span class=tag>tab\there</span></div>"
    "</body></html>";

// Table t1 has a header, a rowspan, a colspan and a nested table, while t2 has no header. The cell
// "wide" fills columns b and c, and "1" is carried down a row, which then reads 1, 2 and an empty
// cell. The comma in "q, r" forces quoting in CSV but not in TSV.
constexpr const char* kTables =
    "<table id=t1><thead><tr><th>a</th><th>b</th><th>c</th></tr></thead>"
    "<tr><td rowspan=2>1</td><td colspan=2>wide</td></tr><tr><td>2</td></tr>"
    "<tr><td>x<table><tr><td>inner</td></tr></table></td></tr></table>"
    "<div>not a table</div>"
    "<table id=t2><tr><td>p</td><td>q, r</td></tr></table>";

// Each test writes its pages into a temporary directory, runs the real scraper on them and
// compares its streams and exit code with literal text. Since the source path is printed in every
// record with fields, expected strings are built around the path that page() returned.
class Records : public ::testing::Test {
 protected:
  std::string page(const std::string& name, const std::string& html) { return dir_.write(name, html); }

  // The arguments come by value because the program's own path is put in front of them. With no
  // input given, the scraper's standard input is empty.
  ProgramResult run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), testsupport::scraperPath());
    testsupport::ProgramOptions options;
    options.input = input;
    return testsupport::runProgram(args, options);
  }

  // What Python makes of a text: each JSON line parsed and dumped again, or
  // the CSV rows as one JSON list.
  static std::string python(const std::string& script, const std::string& input) {
    testsupport::ProgramOptions options;
    options.input = input;
    const ProgramResult r = testsupport::runProgram({"/usr/bin/python3", "-c", script}, options);
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value. If Python rejects the text, its error is reported and the caller's comparison then
    // fails as well.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }
  static std::string jsonLines(const std::string& text) {
    // json.dumps keeps the key order and puts one space after each comma and colon. Comparing its
    // result with the scraper's own line therefore checks spacing and order along with validity.
    return python("import json, sys\nfor line in sys.stdin: print(json.dumps(json.loads(line)))", text);
  }
  static std::string csvRows(const std::string& text) {
    // The reader gives an empty list for an empty line, so a caller passing several tables has to
    // cut the text at the first separator.
    return python("import csv, json, sys\nprint(json.dumps(list(csv.reader(sys.stdin))))", text);
  }

  // GoogleTest builds a new fixture for each test, so tests can reuse a name such as shop.html
  // without sharing the file.
  testsupport::TempDir dir_;
};

// Covers what a field yields when nothing matches: null for a plain field, [] for one marked with
// []. An empty selector, as in id=::attr(id), reads the row element itself, and "> h2" starts from
// the row.
TEST_F(Records, FieldsAsJsonInTheirOrderWithSourceFirst) {
  const std::string shop = page("shop.html", kShop);
  const ProgramResult r =
      run({"-s", ".product", "-F", "name=h2", "-F", "links[]=a::url(href)", "-F", "img=img::attr(src)",
           "-F", "html=p b::html", "-F", "inner=p::inner", "-F", "id=::attr(id)", "-F", "child=> h2",
           "-F", "none=.nope", "-F", "tags[]=.tag::text", shop});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);
  const std::string expected =
      "{\"source\": \"" + shop + "\", \"name\": \"First one\", \"links\": [\"https://shop.example/c/item/1\", "
      "\"https://shop.example/x\"], \"img\": \"pic.png\", \"html\": \"<b>this</b>\", \"inner\": \"see <b>this</b>\", "
      "\"id\": \"p1\", \"child\": \"First one\", \"none\": null, \"tags\": [\"new\", \"cheap\"]}\n"
      "{\"source\": \"" + shop + "\", \"name\": \"Second, \\\"quoted\\\" line\", \"links\": [], \"img\": null, "
      "\"html\": null, \"inner\": null, \"id\": \"p2\", \"child\": \"Second, \\\"quoted\\\" line\", \"none\": null, "
      "\"tags\": [\"tab here\"]}\n";
  EXPECT_EQ(r.out, expected);
  // The output must survive the round trip unchanged, so it has to be written just as Python would
  // write it.
  EXPECT_EQ(jsonLines(r.out), expected);
}

TEST_F(Records, FieldsAsCsvAndTsv) {
  const std::string shop = page("shop.html", kShop);
  const std::vector<std::string> fields{"-s", ".product", "-F", "name=h2", "-F", "tags[]=.tag", "-F",
                                        "price=.price", "-F", "raw=::attr(id)"};
  std::vector<std::string> csv = fields;
  csv.insert(csv.end(), {"-f", "csv", shop});
  const ProgramResult r = run(csv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // List values are joined with "; " unless --join says otherwise. The second product has no
  // price, which leaves an empty cell between two commas, and its quotes are doubled inside a
  // quoted cell.
  EXPECT_EQ(r.out,
            "source,name,tags,price,raw\n" + shop + ",First one,new; cheap,9.50,p1\n" + shop +
                ",\"Second, \"\"quoted\"\" line\",tab here,,p2\n");
  EXPECT_EQ(csvRows(r.out), "[[\"source\", \"name\", \"tags\", \"price\", \"raw\"], [\"" + shop +
                                "\", \"First one\", \"new; cheap\", \"9.50\", \"p1\"], [\"" + shop +
                                "\", \"Second, \\\"quoted\\\" line\", \"tab here\", \"\", \"p2\"]]\n");

  std::vector<std::string> tsv = fields;
  tsv.insert(tsv.end(), {"-f", "tsv", "--join", "|", "-F", "html=::inner", shop});
  const ProgramResult t = run(tsv);
  EXPECT_EQ(t.exitCode, 0) << t.err;
  // Finds the start of the third line, the second product's record. The header's newline is at
  // index 31, so the next search begins at 32 and ends at the first record's newline. This holds
  // only because line breaks inside values are written as a backslash and n.
  const size_t second = t.out.find('\n', t.out.find('\n') + 1) + 1;
  EXPECT_EQ(t.out.substr(0, t.out.find('\n') + 1), "source\tname\ttags\tprice\traw\thtml\n");
  // Plain text folds the tab and newline to a space, but ::inner keeps them, so they must be
  // escaped here or they would split the cell or the record. Quotes aren't doubled in TSV.
  EXPECT_EQ(t.out.substr(second),
            shop + "\tSecond, \"quoted\" line\ttab here\t\tp2\t<h2>Second, &quot;quoted&quot;\\n line</h2>"
                   "<span class=\"tag\">tab\\there</span>\n");
  EXPECT_NE(t.out.find("\tnew|cheap\t"), std::string::npos);
}

TEST_F(Records, MatchesWithoutFieldsAsCsv) {
  const std::string shop = page("shop.html", kShop);
  // The format name is given in capitals on purpose, as its case must not matter.
  const ProgramResult r = run({"-s", "h2", "-f", "CSV", shop});
  EXPECT_EQ(r.out, "source,tag,text\n" + shop + ",h2,First one\n" + shop + ",h2,\"Second, \"\"quoted\"\" line\"\n");
  EXPECT_EQ(csvRows(r.out).rfind("[[\"source\", \"tag\", \"text\"], [", 0), 0u);
}

TEST_F(Records, FieldsFile) {
  const std::string shop = page("shop.html", kShop);
  // The names z, a, m are out of alphabetical order, so the header shows that the file's order is
  // kept and not a sorted one.
  const std::string fields =
      dir_.write("fields.json", R"json({"rows": ".product", "fields": {"z": "h2", "a[]": ".tag", "m": "::attr(id)"}})json");
  const ProgramResult r = run({"--fields", fields, "-f", "csv", shop});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "source,z,a,m\n" + shop + ",First one,new; cheap,p1\n" + shop +
                       ",\"Second, \"\"quoted\"\" line\",tab here,p2\n");
  // -s takes the place of the file's rows; -F comes after the file's fields.
  const ProgramResult s = run({"--fields", fields, "-s", "#p2", "-F", "extra=span", "-f", "csv", shop});
  EXPECT_EQ(s.out, "source,z,a,m,extra\n" + shop + ",\"Second, \"\"quoted\"\" line\",tab here,p2,tab here\n");
}

// Columns count from 1 and may point just past the end: "title" has five characters, so the
// missing = is reported at column 6. For a selector in a fields file the column counts within the
// selector alone, while broken JSON is placed by line and column of the file.
TEST_F(Records, BadFieldsAndFilesAreUsageErrors) {
  const std::string shop = page("shop.html", kShop);
  const std::string broken = dir_.write("broken.json", "{\"rows\": \"div\",\n  \"fields\": {\"a\": \"p\",}}");
  const std::string badSelector = dir_.write("bad.json", "{\"fields\": {\"a\": \"p >\"}}");
  const std::string unknown = dir_.write("unknown.json", "{\"row\": \"div\", \"fields\": {\"a\": \"p\"}}");
  const std::string reserved = dir_.write("reserved.json", "{\"fields\": {\"source\": \"p\"}}");
  const std::string hint = " (see scraper --help)\n";
  const struct Row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"-F", "title"}, "scraper: bad field 'title' at column 6: = between the name and the selector (NAME=SELECTOR)" + hint},
      {{"-F", "=h1"}, "scraper: bad field '=h1' at column 1: a field name" + hint},
      {{"-F", "t=h1["}, "scraper: bad field 't=h1[' at column 6: an identifier" + hint},
      {{"-F", "t=+ a"}, "scraper: bad field 't=+ a' at column 3: a selector inside the row, not + or ~" + hint},
      {{"-F", "t=a::bogus"}, "scraper: bad field 't=a::bogus' at column 4: ::text, ::attr(NAME), ::url(NAME), ::html or ::inner" + hint},
      {{"-F", "t=a::attr()"}, "scraper: bad field 't=a::attr()' at column 11: an attribute name" + hint},
      {{"-F", "source=h1"}, "scraper: bad field 'source=h1' at column 1: a name other than \"source\", which names the page" + hint},
      {{"-F", "a=h1", "-F", "a[]=h2"}, "scraper: bad field 'a[]=h2' at column 1: a name not given before (\"a\" is)" + hint},
      {{"-F", "a=h1", "-f", "text"}, "scraper: fields print records: the format is json, csv or tsv" + hint},
      {{"-F", "a=h1", "--table"}, "scraper: --table and fields can't be given together" + hint},
      {{"--table", "-f", "lines"}, "scraper: --table print records: the format is json, csv or tsv" + hint},
      {{"--fields", broken}, "scraper: " + broken + ": line 2, column 23: syntax error while parsing object key - unexpected '}'; expected string literal" + hint},
      {{"--fields", badSelector}, "scraper: " + badSelector + ": field \"a\": bad selector at column 4: a selector" + hint},
      {{"--fields", unknown}, "scraper: " + unknown + ": unknown key \"row\": expected \"rows\" and \"fields\"" + hint},
      {{"--fields", reserved}, "scraper: " + reserved + ": field \"source\": a name other than \"source\", which names the page" + hint},
      {{"--fields", dir_.file("missing.json")}, "scraper: " + dir_.file("missing.json") + ": can't be opened: No such file or directory" + hint},
      {{"--limit", "-1"}, "scraper: --limit: expected 0 or more" + hint},
  };
  for (const Row& row : rows) {
    // Every row has at least two arguments, so index 1 exists. The label isn't unique: three rows
    // show a=h1.
    SCOPED_TRACE(row.args[1]);
    std::vector<std::string> args = row.args;
    // The page is a good one, so the arguments before it are the only cause of failure, and the
    // empty output shows that it was not printed.
    args.push_back(shop);
    const ProgramResult r = run(args);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitCode, 2);
  }
}

TEST_F(Records, TablesWithSpans) {
  const std::string tables = page("tables.html", kTables);
  const ProgramResult csv = run({"-s", "table", "--table", "-f", "csv", tables});
  EXPECT_EQ(csv.exitCode, 0) << csv.err;
  // The nested table is a match of its own.
  EXPECT_EQ(csv.out, "a,b,c\n1,wide,wide\n1,2,\nx,,\n\ninner\n\np,\"q, r\"\n");
  // Keeps the first table with its final newline and drops the separator and the tables after it.
  EXPECT_EQ(csvRows(csv.out.substr(0, csv.out.find("\n\n") + 1)),
            "[[\"a\", \"b\", \"c\"], [\"1\", \"wide\", \"wide\"], [\"1\", \"2\", \"\"], [\"x\", \"\", \"\"]]\n");
  // A table with a header gives one object per row, one without gives arrays. The matched div adds
  // nothing, and JSON has no empty lines between tables.
  const ProgramResult json = run({"-s", "table, div", "--table", tables});
  const std::string expected =
      "{\"a\": \"1\", \"b\": \"wide\", \"c\": \"wide\"}\n{\"a\": \"1\", \"b\": \"2\", \"c\": \"\"}\n"
      "{\"a\": \"x\", \"b\": \"\", \"c\": \"\"}\n[\"inner\"]\n[\"p\", \"q, r\"]\n";
  EXPECT_EQ(json.out, expected);
  EXPECT_EQ(jsonLines(json.out), expected);
  // Across sources the tables are still separated by one empty line.
  const ProgramResult two = run({"-s", "#t2", "--table", "-f", "tsv", tables, tables});
  EXPECT_EQ(two.out, "p\tq, r\n\np\tq, r\n");
}

// The same markup is read as one line by text and as a layout by lines, where br breaks the line,
// cells are parted by tabs, and paragraphs and headings stand apart. No-break and ideographic
// spaces fold like ordinary ones. The hex escapes end at x, y or z; a letter from a to f there
// would be read as part of the escape.
TEST_F(Records, TextThatReadsLikeThePage) {
  const std::string issue = page(
      "text.html",
      "<div id=d><p>A<br>next</p><ul><li>one</li><li>two</li></ul><script>var x=1</script>"
      "<table><tr><td>c1</td><td>c2</td></tr><tr><td>d1</td><td>d2</td></tr></table>"
      "<h2>Head</h2>x\xC2\xA0\xC2\xA0y\xE3\x80\x80z</div>"
      "<script type=\"application/ld+json\">{\"@type\": \"Product\"}</script>");
  const ProgramResult text = run({"-s", "#d", "-f", "text", issue});
  EXPECT_EQ(text.out, "A next one two c1 c2 d1 d2 Head x y z\n");
  const ProgramResult lines = run({"-s", "#d, li", "-f", "lines", issue});
  // The list items come twice, once inside the div and once as matches of their own, with an empty
  // line between matches.
  EXPECT_EQ(lines.out, "A\nnext\n\none\ntwo\nc1\tc2\nd1\td2\n\nHead\n\nx y z\n\none\n\ntwo\n");
  const ProgramResult json = run({"-s", "ul", "-f", "json", issue});
  EXPECT_NE(json.out.find("\"text\": \"one two\""), std::string::npos) << json.out;
  const ProgramResult ld = run({"-s", "script[type=\"application/ld+json\"]", "-f", "text", issue});
  // A script's content is left out of the text around it, but is printed when the script itself is
  // the match.
  EXPECT_EQ(ld.out, "{\"@type\": \"Product\"}\n");
}

TEST_F(Records, LimitAndRequireMatch) {
  const std::string shop = page("shop.html", kShop);
  const ProgramResult limited = run({"-s", ".tag", "-f", "text", "--limit", "2", shop, shop});
  // The limit counts anew for each source: the page has three tags, and two are printed from each
  // of its two readings.
  EXPECT_EQ(limited.out, "new\ncheap\nnew\ncheap\n");
  const ProgramResult rows = run({"-s", ".product", "-F", "n=h2", "-f", "csv", "--limit", "1", shop});
  EXPECT_EQ(rows.out, "source,n\n" + shop + ",First one\n");
  const ProgramResult none = run({"-s", "h3", "--require-match", shop, "-"}, "<h3>here</h3>");
  // A source without a match is reported and makes the exit code 1, yet the next source, standard
  // input, is still read and printed.
  EXPECT_EQ(none.err, "scraper: " + shop + ": no element matches h3 [NoMatch]\n");
  EXPECT_EQ(none.out, "<h3>here</h3>\n");
  EXPECT_EQ(none.exitCode, 1);
  const ProgramResult found = run({"-s", "h2", "--require-match", "-f", "text", shop});
  EXPECT_EQ(found.exitCode, 0);
  // Without --require-match, finding nothing is no failure.
  EXPECT_EQ(run({"-s", "h3", shop}).exitCode, 0);
}

// Nine sources for four workers, so pages must wait their turn and may finish out of order. The
// output must still follow the command line, with a single CSV header.
TEST_F(Records, SeveralSourcesInWorkersKeepOrderAndOneHeader) {
  std::vector<std::string> pages;
  std::string expectedCsv = "source,n,k\n";
  std::string expectedLines;
  std::string expectedTables;
  for (int i = 0; i < 9; ++i) {
    const std::string n = std::to_string(i);
    pages.push_back(page("p" + n + ".html", "<div class=r><b>" + n + "</b><i>a</i><i>b" + n + "</i></div>"
                                            "<div class=r><b>" + n + "-2</b></div>"
                                            "<table><tr><td>t" + n + "</td></tr></table>"));
    // For page 3 the records end in 3,a; b3 and 3-2, where the last cell is empty because the
    // second row has no i element.
    expectedCsv += pages.back() + "," + n + ",a; b" + n + "\n" + pages.back() + "," + n + "-2,\n";
    // The empty line goes between sources, so the first page gets none before it. Page 0 adds
    // 0ab0, an empty line and 0-2; page 1 then starts with its separator.
    if (i > 0) {
      expectedLines += '\n';
      expectedTables += '\n';
    }
    expectedLines += n + "ab" + n + "\n\n" + n + "-2\n";
    expectedTables += "t" + n + "\n";
  }
  std::vector<std::string> csv{"-j", "4", "-s", ".r", "-F", "n=b", "-F", "k[]=i", "-f", "csv"};
  csv.insert(csv.end(), pages.begin(), pages.end());
  const ProgramResult r = run(csv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, expectedCsv);

  std::vector<std::string> lines{"-j", "4", "-s", ".r", "-f", "lines"};
  lines.insert(lines.end(), pages.begin(), pages.end());
  const ProgramResult l = run(lines);
  EXPECT_EQ(l.out, expectedLines);

  std::vector<std::string> tables{"-j", "4", "-s", "table", "--table", "-f", "csv"};
  tables.insert(tables.end(), pages.begin(), pages.end());
  const ProgramResult t = run(tables);
  EXPECT_EQ(t.out, expectedTables);

  // A list of sources with -i gives the same rows.
  std::string list;
  for (const std::string& p : pages) list += p + "\n";
  const ProgramResult fromList = run({"-j", "4", "-s", ".r", "-F", "n=b", "-F", "k[]=i", "-f", "csv", "-i", "-"}, list);
  EXPECT_EQ(fromList.out, r.out);
}

}  // namespace
