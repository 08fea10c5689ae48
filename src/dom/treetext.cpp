#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/segmentedstack.h"
#include "dom/treetext.h"

namespace dom {
namespace {

// Appends `bytes` to `out` with whitespace runs collapsed. `pendingSpace`
// remembers a run seen after the last byte written; `start` is where this
// text content began in `out`, so no space is written before its first byte.
void appendCollapsed(std::string& out, size_t start, bool& pendingSpace, std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (base::isAsciiWhitespace(bytes[i])) {
      pendingSpace = true;
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < bytes.size() && !base::isAsciiWhitespace(bytes[end])) ++end;
    if (pendingSpace && out.size() > start) out.push_back(' ');
    pendingSpace = false;
    out.append(bytes.data() + i, end - i);
    i = end;
  }
}

void appendLeaf(std::string& out, size_t start, bool& pendingSpace, const XmlNodeObj& node) {
  switch (node.k) {
    case xnText:
    case xnVerbatimText:
    case xnCData:
      appendCollapsed(out, start, pendingSpace, node.fText.view());
      break;
    case xnEntity:
      if (pendingSpace && out.size() > start) out.push_back(' ');
      pendingSpace = false;
      out.push_back('&');
      out.append(node.fText.view());
      out.push_back(';');
      break;
    case xnElement:
    case xnComment:
      break;
  }
}

// How a leaf counts in a text content: not at all (comments, empty texts),
// as whitespace only, or with bytes of its own.
enum class LeafText : uint8_t { none, space, bytes };

LeafText leafText(const XmlNodeObj& node) {
  switch (node.k) {
    case xnText:
    case xnVerbatimText:
    case xnCData: {
      const std::string_view bytes = node.fText.view();
      if (bytes.empty()) return LeafText::none;
      for (char c : bytes) {
        if (!base::isAsciiWhitespace(c)) return LeafText::bytes;
      }
      return LeafText::space;
    }
    case xnEntity:
      return LeafText::bytes;
    case xnElement:
    case xnComment:
      break;
  }
  return LeafText::none;
}

// Spreads element addresses over the index.
size_t slotOf(const XmlNodeObj* element, size_t mask) {
  const auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(element));
  return static_cast<size_t>((bits >> 4) * 0x9E3779B97F4A7C15ull >> 20) & mask;
}

}  // namespace

size_t appendCollapsedText(std::string& out, const XmlNode& node,
                           std::vector<TextWalkEntry>& work) {
  if (!node) return 0;
  const size_t start = out.size();
  bool pendingSpace = false;
  if (node->k != xnElement) {
    appendLeaf(out, start, pendingSpace, *node);
    return 1;
  }
  size_t visited = 1;
  work.clear();
  work.push_back({node.get(), 0});
  while (!work.empty()) {
    TextWalkEntry& top = work.back();
    if (top.next == top.node->parts.size()) {
      work.pop_back();
      continue;
    }
    const XmlNodeObj& child = *top.node->parts[top.next++];
    ++visited;
    if (child.k == xnElement) {
      if (!child.parts.empty()) work.push_back({&child, 0});
    } else {
      appendLeaf(out, start, pendingSpace, child);
    }
  }
  return visited;
}

void appendCollapsedText(std::string& out, const XmlNode& node) {
  std::vector<TextWalkEntry> work;
  appendCollapsedText(out, node, work);
}

void TreeTexts::reset(const XmlNode& root, Indexing indexing, size_t mostNodes) {
  clear();
  root_ = root.get();
  // Past twice the bound the walks have cost more than twice the tree, so
  // the count then finds the index worth making.
  if (mostNodes > nextCheck_ / 2) nextCheck_ = mostNodes > SIZE_MAX / 2 ? SIZE_MAX : 2 * mostNodes;
  if (indexing == Indexing::atOnce && root_ != nullptr && root_->k == xnElement) {
    treeNodes_ = countNodes();
    if (treeNodes_ < UINT32_MAX) buildIndex();
  }
}

void TreeTexts::clear() {
  root_ = nullptr;
  visited_ = 0;
  work_ = 0;
  nextCheck_ = size_t{1} << 16;
  treeNodes_ = 0;
  treeElements_ = 0;
  indexed_ = false;
  std::vector<Span>().swap(spans_);
  std::vector<const XmlNodeObj*>().swap(leaves_);
}

void TreeTexts::append(std::string& out, const XmlNode& node) {
  if (indexed_ && node && node->k == xnElement) {
    if (const Span* span = find(node.get())) {
      const size_t start = out.size();
      bool pendingSpace = false;
      work_ += 1 + (span->end - span->begin);
      for (uint32_t i = span->begin; i < span->end; ++i) {
        if (leaves_[i] == nullptr) {
          pendingSpace = true;
        } else {
          appendLeaf(out, start, pendingSpace, *leaves_[i]);
        }
      }
      return;
    }
  }
  visited_ += appendCollapsedText(out, node, walk_);
  if (indexed_ || root_ == nullptr || visited_ <= nextCheck_) return;
  if (treeNodes_ == 0) treeNodes_ = countNodes();
  // Ranges are 32-bit: a tree past that many nodes keeps to the walks.
  if (visited_ > 2 * treeNodes_ && treeNodes_ < UINT32_MAX && root_->k == xnElement) {
    buildIndex();
  } else {
    nextCheck_ = 2 * treeNodes_;
  }
}

size_t TreeTexts::countNodes() {
  size_t count = 1;
  treeElements_ = 1;
  walk_.clear();
  walk_.push_back({root_, 0});
  while (!walk_.empty()) {
    TextWalkEntry& top = walk_.back();
    if (top.next == top.node->parts.size()) {
      walk_.pop_back();
      continue;
    }
    const XmlNodeObj& child = *top.node->parts[top.next++];
    ++count;
    if (child.k != xnElement) continue;
    ++treeElements_;
    if (!child.parts.empty()) walk_.push_back({&child, 0});
  }
  work_ += count;
  return count;
}

void TreeTexts::buildIndex() {
  // Each element gets the range of texts below it, in document order. A run
  // of whitespace-only texts is one entry, so that a range holds at most one
  // more entry than it has texts with bytes.
  size_t size = 16;
  while (size < treeElements_ + treeElements_ / 2) size *= 2;
  spans_.assign(size, Span{});
  const size_t mask = size - 1;
  auto enter = [this, mask](const XmlNodeObj* element) {
    size_t slot = slotOf(element, mask);
    while (spans_[slot].element != nullptr) slot = (slot + 1) & mask;
    const auto at = static_cast<uint32_t>(leaves_.size());
    spans_[slot] = Span{element, at, at};
    return slot;
  };
  leaves_.clear();
  struct Open {
    const XmlNodeObj* element;
    size_t next;
    size_t slot;  // its span
  };
  base::SegmentedStack<Open> open;
  open.emplace_back(root_, size_t{0}, enter(root_));
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next == top.element->parts.size()) {
      spans_[top.slot].end = static_cast<uint32_t>(leaves_.size());
      open.pop_back();
      continue;
    }
    const XmlNodeObj& child = *top.element->parts[top.next++];
    if (child.k == xnElement) {
      const size_t slot = enter(&child);
      if (!child.parts.empty()) open.emplace_back(&child, size_t{0}, slot);
      continue;
    }
    switch (leafText(child)) {
      case LeafText::none:
        break;
      case LeafText::space:
        if (leaves_.empty() || leaves_.back() != nullptr) leaves_.push_back(nullptr);
        break;
      case LeafText::bytes:
        leaves_.push_back(&child);
        break;
    }
  }
  work_ += treeNodes_;
  indexed_ = true;
}

const TreeTexts::Span* TreeTexts::find(const XmlNodeObj* element) const {
  const size_t mask = spans_.size() - 1;
  for (size_t slot = slotOf(element, mask);; slot = (slot + 1) & mask) {
    if (spans_[slot].element == element) return &spans_[slot];
    if (spans_[slot].element == nullptr) return nullptr;
  }
}

}  // namespace dom
