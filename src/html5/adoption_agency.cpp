// The adoption agency algorithm: how an end tag of a formatting element
// closes it when other elements were opened inside it and are still open.
//
// The stack is edited once per outer loop: entries the inner loop takes out
// are only noted while it runs (they are never special, so no index the
// loop reads depends on them), then the stack is rebuilt from the
// formatting element up, with the new element placed above the furthest
// block.
#include <algorithm>

#include "html5/tree_builder.h"

namespace html5 {

namespace ed = element_data;

namespace {

Tag tagOfElement(const dom::XmlNode& element) {
  return static_cast<Tag>(dom::clientData(element) >> ed::kTagShift & ed::kTagMask);
}

void setOnStack(dom::XmlNodeObj* node, bool on) {
  const dom::XmlNode handle(node);
  const int64_t data = dom::clientData(handle);
  dom::setClientData(handle, on ? (data | ed::kOnStack) : (data & ~ed::kOnStack));
}

void setInList(dom::XmlNodeObj* node, bool on) {
  const dom::XmlNode handle(node);
  const int64_t data = dom::clientData(handle);
  dom::setClientData(handle,
                     on ? (data | ed::kInFormattingList) : (data & ~ed::kInFormattingList));
}

}  // namespace

bool TreeBuilder::adoptionAgency(Tag subject) {
  flushText();
  if (currentIs(subject) && formattingIndexOf(current().node.get()) < 0) {
    pop();
    return true;
  }
  for (int outer = 0; outer < 8; ++outer) {
    int32_t formattingAt = -1;
    const bool listed = formattingCount(formattingTagKey(subject)) > 0;
    for (size_t at = listed ? formatting_.size() : 0; at > 0; --at) {
      ++mutableWork().steps;
      const dom::XmlNode& entry = formatting_[at - 1];
      if (!entry) break;
      if (tagOfElement(entry) == subject) {
        formattingAt = static_cast<int32_t>(at - 1);
        break;
      }
    }
    if (formattingAt < 0) return false;
    const dom::XmlNode formattingElement = formatting_[static_cast<size_t>(formattingAt)];
    const int32_t elementAt = stackIndexOf(formattingElement.get());
    if (elementAt < 0) {
      removeFormattingAt(static_cast<size_t>(formattingAt));
      return true;
    }
    if (elementAt < topBoundary(scopeDefault)) return true;
    // An open select keeps what lies outside it from being adopted into it.
    if (elementAt < topmost(Tag::select)) return true;

    // The furthest block: the lowest special element above the formatting one.
    const std::vector<int32_t>& specials = boundaryStacks_[special];
    const auto above = std::upper_bound(specials.begin(), specials.end(), elementAt);
    if (above == specials.end()) {
      while (static_cast<int32_t>(stack_.size()) > elementAt) pop();
      removeFormattingAt(static_cast<size_t>(formattingAt));
      return true;
    }
    const int32_t furthestAt = *above;

    const int32_t commonAncestorAt = liveBelow(elementAt);
    int32_t bookmark = formattingAt;
    dom::XmlNodeObj* const furthestBlock = stack_[static_cast<size_t>(furthestAt)].node.get();
    int32_t lastNodeAt = furthestAt;
    int32_t nodeAt = furthestAt;
    removedEntries_.clear();
    for (int inner = 1;; ++inner) {
      nodeAt = liveBelow(nodeAt);
      ++mutableWork().steps;
      if (nodeAt == elementAt) break;
      dom::XmlNodeObj* node = stack_[static_cast<size_t>(nodeAt)].node.get();
      int32_t nodeInList = formattingIndexOf(node);
      if (inner > 3 && nodeInList >= 0) {
        removeFormattingAt(static_cast<size_t>(nodeInList));
        if (nodeInList < bookmark) --bookmark;
        nodeInList = -1;
      }
      if (nodeInList < 0) {
        removedEntries_.push_back(nodeAt);
        continue;
      }
      dom::XmlNode clone = cloneFormatting(node);
      setInList(node, false);
      setInList(clone.get(), true);
      formatting_[static_cast<size_t>(nodeInList)] = clone;
      // The clone takes the node's place; it is placed in the tree when the
      // last node is appended to it, below.
      setParent(static_cast<size_t>(nodeAt), nullptr);
      setOnStack(node, false);
      setOnStack(clone.get(), true);
      stack_[static_cast<size_t>(nodeAt)].node = clone;
      if (lastNodeAt == furthestAt) bookmark = nodeInList + 1;
      const dom::XmlNode lastNode = stack_[static_cast<size_t>(lastNodeAt)].node;
      removeFromParent(lastNode.get(), stack_[static_cast<size_t>(lastNodeAt)].parent);
      dom::add(clone, lastNode);
      setParent(static_cast<size_t>(lastNodeAt), clone.get());
      lastNodeAt = nodeAt;
    }

    {
      const dom::XmlNode lastNode = stack_[static_cast<size_t>(lastNodeAt)].node;
      removeFromParent(lastNode.get(), stack_[static_cast<size_t>(lastNodeAt)].parent);
      const InsertionPlace place = appropriatePlace(commonAncestorAt);
      insertNodeAt(place, lastNode);
      setParent(static_cast<size_t>(lastNodeAt), place.parent);
    }

    // The furthest block's children go to a new element made like the
    // formatting one; the entries above whose parent was the block are
    // found by its count of them, not by a walk of all that lies above.
    dom::XmlNode fresh = cloneFormatting(formattingElement.get());
    const dom::XmlNode furthest(furthestBlock);
    dom::moveChildren(furthest, fresh);
    ++mutableWork().childrenMoves;
    int32_t moving = stack_[static_cast<size_t>(furthestAt)].childrenOnStack;
    for (size_t at = static_cast<size_t>(furthestAt) + 1; at < stack_.size() && moving > 0; ++at) {
      ++mutableWork().steps;
      if (stack_[at].parent == furthestBlock) {
        stack_[at].parent = fresh.get();
        --moving;
      }
    }
    dom::add(furthest, fresh);

    const int32_t oldInList = formattingIndexOf(formattingElement.get());
    const uint64_t signature = formattingSignatures_[static_cast<size_t>(oldInList)];
    removeFormattingAt(static_cast<size_t>(oldInList));
    if (oldInList < bookmark) --bookmark;
    setInList(fresh.get(), true);
    formatting_.insert(formatting_.begin() + bookmark, fresh);
    formattingSignatures_.insert(formattingSignatures_.begin() + bookmark, signature);
    countFormatting(fresh.get(), signature, 1);
    mutableWork().steps += static_cast<int64_t>(formatting_.size()) - bookmark;

    replaceAboveFurthestBlock(elementAt, furthestAt, std::move(fresh));
  }
  return true;
}

void TreeBuilder::replaceAboveFurthestBlock(int32_t elementAt, int32_t furthestAt,
                                            dom::XmlNode fresh) {
  // The range from the formatting element to the furthest block is
  // rewritten in place, and nothing above it moves: its entries still open
  // (at most three kept by the inner loop, and the block) go to its top,
  // below the new element, and the rest of it becomes tombstones.
  const auto e = static_cast<size_t>(elementAt);
  const auto f = static_cast<size_t>(furthestAt);
  dom::XmlNodeObj* const furthestBlock = stack_[f].node.get();

  // The keys and kinds of boundary the range's lists must be rewritten for.
  regionKeys_.clear();
  uint32_t kinds = 0;
  for (size_t at = e; at <= f; ++at) {
    const OpenElement& entry = stack_[at];
    ++mutableWork().steps;
    if (!entry.node) continue;
    if (std::find(regionKeys_.begin(), regionKeys_.end(), entry.key) == regionKeys_.end()) {
      regionKeys_.push_back(entry.key);
    }
    kinds |= entry.boundaryBits;
  }

  OpenElement freshEntry{fresh, furthestBlock, stack_[e].key, stack_[e].tag, Namespace::html,
                         stack_[e].boundaryBits, stack_[f].childrenOnStack};
  // The moved children counted on the block now count on the new element,
  // and the block has the new element alone.
  stack_[f].childrenOnStack = 1;
  setParent(e, nullptr);
  setOnStack(stack_[e].node.get(), false);
  makeTombstone(stack_[e]);
  for (int32_t at : removedEntries_) {
    OpenElement& entry = stack_[static_cast<size_t>(at)];
    setParent(static_cast<size_t>(at), nullptr);
    setOnStack(entry.node.get(), false);
    makeTombstone(entry);
  }
  setOnStack(fresh.get(), true);

  rebuilt_.clear();
  for (size_t at = e + 1; at <= f; ++at) {
    if (stack_[at].node) rebuilt_.push_back(std::move(stack_[at]));
  }
  rebuilt_.push_back(std::move(freshEntry));
  const size_t firstOpen = f + 1 - rebuilt_.size();
  for (size_t at = e + 1; at < firstOpen; ++at) {
    if (stack_[at].node) makeTombstone(stack_[at]);
    ++mutableWork().steps;
  }
  for (size_t i = 0; i < rebuilt_.size(); ++i) stack_[firstOpen + i] = std::move(rebuilt_[i]);
  rebuilt_.clear();

  // Each list's positions within the range: as many as before, the open
  // entries' new positions at the end, the tombstone position `e` before.
  const auto rewrite = [&](std::vector<int32_t>& list, auto belongs) {
    const auto low = std::lower_bound(list.begin(), list.end(), elementAt);
    const auto high = std::upper_bound(low, list.end(), furthestAt);
    auto out = high;
    for (size_t at = f + 1; at > firstOpen && out != low; --at) {
      if (belongs(stack_[at - 1])) *--out = static_cast<int32_t>(at - 1);
    }
    for (auto it = low; it != out; ++it) *it = elementAt;
    mutableWork().steps += high - low;
  };
  for (uint32_t key : regionKeys_) {
    rewrite(openByKey_[key], [key](const OpenElement& entry) { return entry.key == key; });
  }
  for (int kind = 0; kind < kBoundaryCount; ++kind) {
    if ((kinds >> kind & 1) == 0) continue;
    rewrite(boundaryStacks_[kind],
            [kind](const OpenElement& entry) { return (entry.boundaryBits >> kind & 1) != 0; });
  }
}

}  // namespace html5
