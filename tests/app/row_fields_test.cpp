// The fields of rows read from a small page: every form of field, and what
// a row without a match gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/row_fields.h"
#include "html/htmlparser.h"
#include "http/resolve.h"

namespace {

// The first product has a case for each form of field: a padded href, an image without src before
// one with it, and markup inside the heading and the paragraph. The second has only a heading, so
// the other fields find nothing there.
constexpr const char* kPage =
    "<div>"
    "<div class=product id=p1><h2>First <i>one</i></h2><span class=price>9.50</span>"
    "<a href=' item/1 '>more</a><a href=/other>x</a><span class=tag>new</span><span class=tag>cheap</span>"
    "<img alt=none><img src=pic.png><p>see <b>this</b></p></div>"
    "<div class=product id=p2><h2>Second</h2></div>"
    "</div>";

// Each row's fields as "name=value" (arrays as [a,b], no match as null),
// rows on lines of their own.
std::string readRows(const std::vector<const char*>& texts, std::string_view base) {
  std::vector<app::FieldRule> fields;
  for (const char* text : texts) fields.push_back(app::parseFieldRule(text));
  const dom::XmlNode root = html::parseHtml(kPage);
  dom::ReadableTexts readable;
  readable.reset(root);
  app::RowReader reader(fields);
  // One vector serves all rows, so what a row gives is told by found and count, not by the size of
  // the strings held in it.
  std::vector<app::FieldValue> values;
  std::string out;
  const css::Selector rows = css::compileSelector(".product");
  css::forEachMatch(rows, root, css::RootIsWrapper::No, [&](const dom::XmlNode& row) {
    reader.read(row, base, readable, values);
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += ' ';
      out += fields[i].name + "=";
      const app::FieldValue& value = values[i];
      if (fields[i].every) {
        out += '[';
        // Stops at count, because strings beyond it are not part of this row's value.
        for (size_t k = 0; k < value.count; ++k) {
          if (k > 0) out += ',';
          out += value.values[k];
        }
        out += ']';
      } else {
        // The first string is read only when found is true; a single field without a match may
        // have none.
        out += value.found ? value.values[0] : std::string_view("null");
      }
    }
    out += '\n';
  });
  return out;
}

TEST(RowFields, EveryFormOfField) {
  EXPECT_EQ(readRows({"name=h2", "price=.price", "link=a::url(href)", "tags[]=.tag", "none[]=.nope"},
                     "https://example.com/dir/page"),
            "name=First one price=9.50 link=https://example.com/dir/item/1 tags=[new,cheap] none=[]\n"
            "name=Second price=null link=null tags=[] none=[]\n");
  EXPECT_EQ(readRows({"img=img::attr(src)", "alts[]=img::attr(alt)", "id=::attr(id)", "links[]=a::url(href)"}, ""),
            "img=pic.png alts=[none] id=p1 links=[item/1,/other]\n"
            "img=null alts=[] id=p2 links=[]\n");
  EXPECT_EQ(readRows({"b=p b::html", "inner=p::inner", "self=h2::text"}, ""),
            "b=<b>this</b> inner=see <b>this</b> self=First one\n"
            "b=null inner=null self=Second\n");
}

}  // namespace

namespace {

// Every row of a page with rows nested in one another, read in one walk and
// row by row: the same values, rows in document order.
std::string readEveryRow(const dom::XmlNode& root, const std::vector<app::FieldRule>& fields, bool oneWalk,
                         size_t* tested = nullptr) {
  const css::Selector rows = css::compileSelector("div");
  // These point into the tree under root, which has to outlive them.
  std::vector<const dom::XmlNode*> found;
  css::forEachMatch(rows, root, css::RootIsWrapper::No, [&](const dom::XmlNode& row) { found.push_back(&row); });
  dom::ReadableTexts readable;
  readable.reset(root);
  std::string out;
  // Both ways of reading print through this one function, so a difference in the text is a
  // difference in the values or in the order of rows.
  const auto print = [&](const dom::XmlNode& row, std::span<const app::FieldValue> values) {
    out += std::string(dom::tag(row)) + ":";
    for (const app::FieldValue& value : values) {
      out += value.found ? " [" : " null[";
      for (size_t k = 0; k < value.count; ++k) {
          if (k > 0) out += ',';
          out += value.values[k];
        }
      out += "]";
    }
    out += "\n";
  };
  // The walk takes all rows at once and hands each to print; the other branch reads one row at a
  // time and serves as the reference.
  if (oneWalk) {
    app::RowsReader reader(fields);
    reader.readAll(root, found, "", readable, print);
    // The same reader reads the next tree afresh.
    out.clear();
    reader.readAll(root, found, "", readable, print);
    // Lets the cost test see how much work the walk did, which the printed values cannot show.
    if (tested != nullptr) *tested = reader.tested();
  } else {
    app::RowReader reader(fields);
    std::vector<app::FieldValue> values;
    for (const dom::XmlNode* row : found) {
      reader.read(*row, "", readable, values);
      print(*row, values);
    }
  }
  return out;
}

// The rows a to e overlap, so one element can belong to several: the link with href 3 lies in c, b
// and a. Row b also has its own h1 after c, so its first h1 in document order is C, not "B late".
// Row d is empty and must still be printed.
TEST(RowFields, OneWalkReadsNestedRowsAsEachRowAlone) {
  const dom::XmlNode root = html::parseHtml(
      "<div id=a><h1>A</h1><a href=1>x</a><div id=b><a href=2>y</a><div id=c><h1>C</h1><p><a>no href</a></p>"
      "<a href=3>z</a></div><h1>B late</h1></div><div id=d></div><a href=4>w</a><div id=e><a href=5>v</a></div></div>");
  const std::vector<std::vector<const char*>> fieldSets = {
      {"title=h1", "links[]=a::attr(href)"},
      {"direct[]=> a", "first=> h1", "self=:scope::attr(id)", "id=::attr(id)"},
      {"any[]=*", "p=p::text", "h=h1::html", "none=.nope", "ids[]=[id]::attr(id)"},
      {"deep[]=div a::attr(href)", "p=p a::text"},  // not plain: row by row on both sides
      {"link=a::attr(href)", "texts[]=a", "inner=h1::inner"},
  };
  for (const auto& texts : fieldSets) {
    SCOPED_TRACE(texts[0]);
    std::vector<app::FieldRule> fields;
    for (const char* text : texts) fields.push_back(app::parseFieldRule(text));
    EXPECT_EQ(readEveryRow(root, fields, true), readEveryRow(root, fields, false));
  }
}

// Rows found by the walk that reads their fields (a plain row selector) or
// by the matcher first: the same rows, the same values, the same limit.
TEST(RowFields, RowsFoundInTheWalkAreTheMatchersRows) {
  // The upper-case tag and attribute, and the span with the same class, tell selectors by tag, by
  // class and by both apart.
  const dom::XmlNode root = html::parseHtml(
      "<div><p class=r id=a><b>1</b><p class=r id=b><b>2</b></p></p><p class=r><i>x</i></p>"
      "<P CLASS=r><b>3</b></P><span class=r><b>4</b></span></div>");
  const std::vector<app::FieldRule> fields{app::parseFieldRule("b=b"), app::parseFieldRule("all[]=*"),
                                           app::parseFieldRule("id=::attr(id)")};
  // A list, :not, :root and a selector that matches no element are here as well as plain ones,
  // since readMatching has to agree with the matcher for all of them.
  for (const char* selector : {"p.r", ".r", "p, span", "div", "[id]", "p:not(#a)", ":root, b", "nothing"}) {
    // A limit of 0 means no limit; 1 and 2 stop after that many rows.
    for (int64_t limit : {0, 1, 2}) {
      SCOPED_TRACE(std::string(selector) + " limit " + std::to_string(limit));
      const css::Selector rows = css::compileSelector(selector);
      // Makes a sink bound to the string it is given, so that the walk and the reference write in
      // one format to separate strings.
      const auto print = [](std::string& out) {
        return [&out](const dom::XmlNode& row, std::span<const app::FieldValue> values) {
          out += std::string(dom::tag(row)) + ":";
          for (const app::FieldValue& value : values) {
            out += value.found ? " [" : " null[";
            for (size_t k = 0; k < value.count; ++k) {
              if (k > 0) out += ',';
              out += value.values[k];
            }
            out += "]";
          }
          out += "\n";
        };
      };
      dom::ReadableTexts readable;
      readable.reset(root);
      std::string walked;
      app::RowsReader reader(fields);
      auto sinkWalked = print(walked);
      const int64_t count =
          reader.readMatching(root, css::RootIsWrapper::No, rows, limit, "", readable, sinkWalked);
      std::vector<const dom::XmlNode*> found;
      css::forEachMatch(rows, root, css::RootIsWrapper::No, [&](const dom::XmlNode& row) {
        // The matcher goes on after the limit, but later rows are not kept, which leaves the first
        // ones in document order.
        if (limit == 0 || static_cast<int64_t>(found.size()) < limit) found.push_back(&row);
      });
      std::string listed;
      app::RowReader single(fields);
      std::vector<app::FieldValue> values;
      auto sinkListed = print(listed);
      for (const dom::XmlNode* row : found) {
        single.read(*row, "", readable, values);
        sinkListed(*row, values);
      }
      EXPECT_EQ(walked, listed);
      EXPECT_EQ(count, static_cast<int64_t>(found.size()));
    }
  }
}

// Each div holds the next, so reading every row alone would test all elements below it again:
// about 400 million at a depth of 20000. One walk has to stay in proportion to the number of
// elements.
TEST(RowFields, NestedRowsCostInProportionToThePage) {
  const auto tested = [](int depth) {
    dom::XmlNode outer = dom::newElement("div");
    // A copy of an XmlNode has to name the same node here: children added through at are expected
    // to show up under outer.
    dom::XmlNode at = outer;
    for (int i = 1; i < depth; ++i) {
      dom::XmlNode next = dom::newElement("div");
      dom::add(at, dom::newElement("span"));
      dom::add(at, next);
      at = next;
    }
    dom::XmlNode link = dom::newElement("a");
    dom::add(link, dom::newText("x"));
    // The only link is at the very bottom, so it belongs to every row, while no row has an h1.
    dom::add(at, link);
    const std::vector<app::FieldRule> fields{app::parseFieldRule("title=h1"), app::parseFieldRule("links[]=a")};
    size_t count = 0;
    const std::string out = readEveryRow(outer, fields, true, &count);
    // Each row prints the same 16 characters, so the length alone shows that all rows came and
    // each found the link; 20000 rows give 320000.
    EXPECT_EQ(out.size(), static_cast<size_t>(depth) * std::string("div: null[] [x]\n").size());
    return count;
  };
  const size_t small = tested(20000);
  const size_t large = tested(40000);
  // Doubling the depth should about double the count, while work that grows with the square would
  // make it four times as large. A factor of 3 lies between the two.
  EXPECT_LE(large, 3 * small) << small << " " << large;
  // Bounds the count itself too, at 20 for each level, or 400000.
  EXPECT_LE(small, 20u * 20000) << small;
}

TEST(RowFields, UrlsFollowThePagesFirstBaseWhereverItIs) {
  const struct Row {
    const char* name;
    const char* page;
    const char* pageBase;
    const char* expected;
  } rows[] = {
      {"base in head", "<html><head><base href='https://ex.com/d/'></head><body><div><a href=x>1</a></div></body></html>",
       "", "https://ex.com/d/x"},
      {"base after the rows", "<html><body><div><a href=x>1</a></div><base href=https://late.example/></body></html>", "",
       "https://late.example/x"},
      {"relative base against the page's address", "<html><head><base href='/sub/'></head><div><a href=' y '>1</a></div></html>",
       "http://h.example/a/b", "http://h.example/sub/y"},
      {"no base", "<html><div><a href=' y '>1</a></div></html>", "", "y"},
      {"no base, an address", "<html><div><a href=' y '>1</a></div></html>", "http://h.example/a/b", "http://h.example/a/y"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const dom::XmlNode root = html::parseHtml(row.page);
    const css::Selector divs = css::compileSelector("div");
    std::vector<const dom::XmlNode*> found;
    css::forEachMatch(divs, root, css::RootIsWrapper::No, [&](const dom::XmlNode& div) { found.push_back(&div); });
    dom::ReadableTexts readable;
    readable.reset(root);
    // Plain fields in one walk, and a field that is not plain row by row.
    for (const char* text : {"u[]=a::url(href)", "u[]=div a, a::url(href)"}) {
      SCOPED_TRACE(text);
      const std::vector<app::FieldRule> fields{app::parseFieldRule(text)};
      app::RowsReader reader(fields);
      std::string out;
      // As the source's run does: the page's base first.
      std::string base = row.pageBase;
      if (const std::optional<std::string_view> href = app::firstBaseHref(root)) {
        base = base.empty() ? std::string(*href) : http::resolveReference(base, *href);
      }
      reader.readAll(root, found, base, readable,
                     [&](const dom::XmlNode&, std::span<const app::FieldValue> values) {
                       // No separator is needed: each page has one div with one link, so out is a
                       // single URL.
                       for (size_t k = 0; k < values[0].count; ++k) out += values[0].values[k];
                     });
      EXPECT_EQ(out, row.expected);
    }
  }
}

}  // namespace
