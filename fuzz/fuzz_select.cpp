// Compiles the bytes before the first line feed as a selector and matches it
// over the rest read as a page, both as one root and as a wrapper, with the
// text content of every match gathered. On small pages every answer is
// checked against the literal reference matcher.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dom/xmltree.h"
#include "html/htmlparser.h"
#include "reference_match.h"
#include "dom/treetext.h"
#include "select/selector.h"

namespace {

// The reader recurses per level of nesting, so pages with many `<` could
// reach the call limit, which ends the process by design.
constexpr size_t kMostTags = 600;
// The reference matcher is cubic or worse; it checks only small trees.
constexpr size_t kMostCheckedElements = 60;

bool shallowEnough(std::string_view page) {
  size_t tags = 0;
  for (char c : page) {
    if (c == '<' && ++tags > kMostTags) return false;
  }
  return true;
}

size_t countElements(const dom::XmlNode& root) {
  size_t count = 0;
  std::vector<const dom::XmlNodeObj*> work{root.get()};
  while (!work.empty()) {
    const dom::XmlNodeObj* n = work.back();
    work.pop_back();
    if (n->k != dom::xnElement) continue;
    ++count;
    for (const dom::XmlNode& child : n->parts) work.push_back(child.get());
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  const std::string_view selectorText = input.substr(0, split);
  // An empty page is kept pointing at real bytes: the reader hands its text
  // to memchr, which takes no null pointer.
  const std::string_view page = split == std::string_view::npos ? std::string_view("") : input.substr(split + 1);

  css::Selector selector;
  try {
    selector = css::compileSelector(selectorText);
  } catch (const css::SelectorError& error) {
    if (error.column < 1 || static_cast<size_t>(error.column) > selectorText.size() + 1 || error.expected.empty()) {
      __builtin_trap();
    }
    return 0;
  }
  if (!shallowEnough(page)) return -1;

  const dom::XmlNode root = html::parseHtml(page);
  const bool check = countElements(root) <= kMostCheckedElements;
  std::string text;
  std::string indexed;
  std::vector<dom::TextWalkEntry> work;
  // The index of the tree's texts gives what the walks give.
  dom::TreeTexts texts;
  texts.reset(root, dom::TreeTexts::Indexing::atOnce);
  for (css::RootIsWrapper wrapper : {css::RootIsWrapper::No, css::RootIsWrapper::Yes}) {
    std::vector<const dom::XmlNode*> matches;
    css::forEachMatch(selector, root, wrapper, [&](const dom::XmlNode& element) {
      matches.push_back(&element);
      text.clear();
      dom::appendCollapsedText(text, element, work);
      if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) __builtin_trap();
      indexed.clear();
      texts.append(indexed, element);
      if (indexed != text) __builtin_trap();
    });
    if (check && matches != reference::allMatches(selector, root, wrapper)) __builtin_trap();
  }
  return 0;
}
