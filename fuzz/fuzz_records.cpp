// Reads the first line as a row selector, the second as a field
// (NAME=SELECTOR) and the rest as a page. The rows' fields read in one walk
// of the tree must equal those read row by row; every element's readable
// text through the tree's index must equal its walk, in both layouts; every
// table must read as a grid of rows as wide as the grid says.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/fields.h"
#include "app/row_fields.h"
#include "select/selector.h"
#include "dom/readable_text.h"
#include "dom/table_grid.h"
#include "dom/xmltree.h"
#include "html/htmlparser.h"

namespace {

// The reader recurses per level of nesting (see fuzz_select).
constexpr size_t kMostTags = 600;

bool shallowEnough(std::string_view page) {
  size_t tags = 0;
  for (char c : page) {
    if (c == '<' && ++tags > kMostTags) return false;
  }
  return true;
}

std::string shown(const dom::XmlNode& row, std::span<const app::FieldValue> values) {
  std::string out(dom::tag(row));
  for (const app::FieldValue& value : values) {
    out += value.found ? "|" : "|-";
    for (size_t k = 0; k < value.count; ++k) {
      out += '[';
      out += value.values[k];
      out += ']';
    }
  }
  out += '\n';
  return out;
}

void collect(const dom::XmlNode& root, std::vector<dom::XmlNode>& elements) {
  std::vector<dom::XmlNode> work{root};
  while (!work.empty()) {
    dom::XmlNode n = work.back();
    work.pop_back();
    if (dom::kind(n) != dom::xnElement) continue;
    elements.push_back(n);
    for (int64_t i = dom::len(n); i-- > 0;) work.push_back(dom::child(n, i));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t first = input.find('\n');
  if (first == std::string_view::npos) return 0;
  const size_t second = input.find('\n', first + 1);
  if (second == std::string_view::npos) return 0;
  const std::string_view rowsText = input.substr(0, first);
  const std::string_view fieldText = input.substr(first + 1, second - first - 1);
  const std::string_view page = input.substr(second + 1);
  if (!shallowEnough(page)) return 0;

  std::vector<app::FieldRule> fields;
  try {
    fields.push_back(app::parseFieldRule(fieldText));
    fields.push_back(app::parseFieldRule("text=" + std::string(fieldText.substr(fieldText.find('=') + 1))));
  } catch (const app::FieldError& error) {
    if (error.column < 1 || static_cast<size_t>(error.column) > fieldText.size() + 1) __builtin_trap();
    return 0;
  }
  css::Selector rows;
  try {
    rows = css::compileSelector(rowsText);
  } catch (const css::SelectorError&) {
    return 0;
  }

  const dom::XmlNode root = html::parseHtml(page.empty() ? std::string_view("", 0) : page);
  if (!root || dom::kind(root) != dom::xnElement) return 0;
  dom::ReadableTexts texts;
  texts.reset(root);
  std::vector<const dom::XmlNode*> found;
  css::forEachMatch(rows, root, css::RootIsWrapper::No, [&](const dom::XmlNode& row) { found.push_back(&row); });

  std::string oneWalk;
  app::RowsReader reader(fields);
  reader.readAll(root, found, "http://h.example/a/", texts,
                 [&](const dom::XmlNode& row, std::span<const app::FieldValue> values) { oneWalk += shown(row, values); });
  std::string rowByRow;
  app::RowReader single(fields);
  std::vector<app::FieldValue> values;
  for (const dom::XmlNode* row : found) {
    single.read(*row, "http://h.example/a/", texts, values);
    rowByRow += shown(*row, values);
  }
  if (oneWalk != rowByRow) __builtin_trap();
  // The rows found in the walk itself, when their selector allows.
  std::string matching;
  const int64_t count = reader.readMatching(
      root, css::RootIsWrapper::No, rows, 0, "http://h.example/a/", texts,
      [&](const dom::XmlNode& row, std::span<const app::FieldValue> values) { matching += shown(row, values); });
  if (matching != rowByRow || count != static_cast<int64_t>(found.size())) __builtin_trap();

  std::vector<dom::XmlNode> elements;
  collect(root, elements);
  dom::ReadableTexts indexed;
  indexed.reset(root, 0, dom::ReadableTexts::Indexing::atOnce);
  dom::TableReader tables;
  for (const dom::XmlNode& element : elements) {
    for (dom::TextLayout layout : {dom::TextLayout::oneLine, dom::TextLayout::lines}) {
      std::string walked;
      std::string fromIndex;
      dom::appendReadableText(walked, element, layout);
      indexed.append(fromIndex, element, layout);
      if (walked != fromIndex) __builtin_trap();
    }
    tables.read(element);
    if (!tables.header().empty() && tables.header().size() != tables.width()) __builtin_trap();
    tables.forEachRow([&](std::span<const std::string_view> row) {
      if (row.size() != tables.width()) __builtin_trap();
    });
  }
  return 0;
}
