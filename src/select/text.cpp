// The collapsed text content of a node, gathered with an explicit work list
// so that trees of any depth are read without recursion.
#include <string>
#include <string_view>
#include <vector>

#include "select/selector.h"

namespace css {
namespace {

bool isCssSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Appends `bytes` to `out` with whitespace runs collapsed. `pendingSpace`
// remembers a run seen after the last byte written; `start` is where this
// text content began in `out`, so no space is written before its first byte.
void appendCollapsed(std::string& out, size_t start, bool& pendingSpace, std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (isCssSpace(bytes[i])) {
      pendingSpace = true;
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < bytes.size() && !isCssSpace(bytes[end])) ++end;
    if (pendingSpace && out.size() > start) out.push_back(' ');
    pendingSpace = false;
    out.append(bytes.data() + i, end - i);
    i = end;
  }
}

void appendLeaf(std::string& out, size_t start, bool& pendingSpace, const dom::XmlNodeObj& node) {
  switch (node.k) {
    case dom::xnText:
    case dom::xnVerbatimText:
    case dom::xnCData:
      appendCollapsed(out, start, pendingSpace, node.fText.view());
      break;
    case dom::xnEntity:
      if (pendingSpace && out.size() > start) out.push_back(' ');
      pendingSpace = false;
      out.push_back('&');
      out.append(node.fText.view());
      out.push_back(';');
      break;
    case dom::xnElement:
    case dom::xnComment:
      break;
  }
}

}  // namespace

void appendCollapsedText(std::string& out, const dom::XmlNode& node,
                         std::vector<TextWalkEntry>& work) {
  if (!node) return;
  const size_t start = out.size();
  bool pendingSpace = false;
  if (node->k != dom::xnElement) {
    appendLeaf(out, start, pendingSpace, *node);
    return;
  }
  work.clear();
  work.push_back({node.get(), 0});
  while (!work.empty()) {
    TextWalkEntry& top = work.back();
    if (top.next == top.node->parts.size()) {
      work.pop_back();
      continue;
    }
    const dom::XmlNodeObj& child = *top.node->parts[top.next++];
    if (child.k == dom::xnElement) {
      if (!child.parts.empty()) work.push_back({&child, 0});
    } else {
      appendLeaf(out, start, pendingSpace, child);
    }
  }
}

void appendCollapsedText(std::string& out, const dom::XmlNode& node) {
  std::vector<TextWalkEntry> work;
  appendCollapsedText(out, node, work);
}

}  // namespace css
