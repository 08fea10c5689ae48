// The command-line printer writes each rendering as it is made; the bytes
// must be those of the rendering made whole, also as a JSON string whose
// UTF-8 sequences fall across the pieces.
#include <gtest/gtest.h>

#include <string>

#include "app/emit.h"
#include "app/json.h"
#include "app/output.h"
#include "capture_output.h"
#include "select/selector.h"
#include "dom/readable_text.h"
#include "small_trees.h"

namespace {

using testsupport::element;
using testsupport::text;

std::string printed(app::MatchPrinter& printer, const dom::XmlNode& n) {
  return testsupport::captureStdout([&] {
    app::printMatch(printer, n);
    app::flushOut();
  });
}

// An element whose rendering is many times the sink's buffer, with
// multi-byte sequences (and a broken one) at every offset of the pieces.
dom::XmlNode largeElement() {
  dom::XmlNode list = element("ul", {}, {{"title", "caf\xc3\xa9 \xe2\x82\xac"}});
  for (int i = 0; i < 4000; ++i) {
    std::string item(static_cast<size_t>(i % 7), 'x');
    item += i % 3 == 0 ? "\xf0\x9f\x98\x80" : i % 3 == 1 ? "\xe2\x82\xac" : "\xc3\xa9";
    if (i % 101 == 0) item += "\xe2\x82";  // cut short
    dom::add(list, element("li", {element("b", {text(item)})}));
  }
  return element("div", {list});
}

TEST(PrintMatch, StreamedRenderingsPrintTheWholeRenderingsBytes) {
  const dom::XmlNode n = largeElement();
  const std::string markup = dom::toString(n);
  ASSERT_GT(markup.size(), 150000u);

  app::MatchPrinter html;
  html.format = app::OutputFormat::html;
  EXPECT_TRUE(printed(html, n) == markup + "\n") << "html output differs";

  app::MatchPrinter json;
  json.format = app::OutputFormat::json;
  json.source = "page.html";
  std::string want = "{\"source\": \"page.html\", \"tag\": \"div\", \"attrs\": {}, \"text\": ";
  std::string readable;  // li are blocks: the items' texts stand apart
  dom::appendReadableText(readable, n, dom::TextLayout::oneLine);
  app::appendJsonString(want, readable);
  want += ", \"html\": ";
  app::appendJsonString(want, markup);
  want += "}\n";
  EXPECT_TRUE(printed(json, n) == want) << "json output differs";
}

}  // namespace
