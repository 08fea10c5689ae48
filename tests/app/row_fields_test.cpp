// The fields of rows read from a small page: every form of field, and what
// a row without a match gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/row_fields.h"
#include "html/htmlparser.h"

namespace {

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
  std::vector<app::FieldSpec> fields;
  for (const char* text : texts) fields.push_back(app::parseFieldSpec(text));
  const dom::XmlNode root = html::parseHtml(kPage);
  dom::ReadableTexts readable;
  readable.reset(root);
  app::RowReader reader(fields);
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
        for (size_t k = 0; k < value.count; ++k) out += (k > 0 ? "," : "") + value.values[k];
        out += ']';
      } else {
        out += value.found ? value.values[0] : "null";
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
