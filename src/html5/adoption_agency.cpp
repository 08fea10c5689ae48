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

dom::XmlNode TreeBuilder::lastFormatting(Tag tag) const {
  // The index lists the entries of a tag in the list's order, so the last
  // is at hand unless it had more than it lists.
  const FormattingIndex::Slot* slot = formattingIndex_.find(formattingTagKey(tag));
  if (slot == nullptr) return nullptr;
  if (!slot->overflowed) {
    return dom::XmlNode(const_cast<dom::XmlNodeObj*>(slot->entries[slot->count - 1]));
  }
  for (FormattingList::Slot at = formatting_.last(); at >= 0 && !formatting_.isMarker(at);
       at = formatting_.previous(at)) {
    ++mutableWork().steps;
    if (tagOfElement(formatting_.node(at)) == tag) return formatting_.node(at);
  }
  return nullptr;
}

bool TreeBuilder::adoptionAgency(Tag subject) {
  if (currentIs(subject) && formattingIndexOf(current().node.get()) < 0) {
    pop();
    return true;
  }
  for (int outer = 0; outer < 8; ++outer) {
    const dom::XmlNode formattingElement = lastFormatting(subject);
    if (!formattingElement) return false;
    const int32_t elementAt = stackIndexOf(formattingElement.get());
    if (elementAt < 0) {
      removeFormattingAt(formattingIndexOf(formattingElement.get()));
      return true;
    }
    if (elementAt < topBoundary(scopeDefault)) return true;
    // An open select keeps what lies outside it from being adopted into it.
    if (elementAt < topmost(Tag::select)) return true;

    // The furthest block: the lowest special element above the formatting one.
    // (Positions of entries since taken out are passed over.)
    const std::vector<int32_t>& specials = boundaryStacks_[special];
    auto above = std::upper_bound(specials.begin(), specials.end(), elementAt);
    while (above != specials.end() && !isLiveBoundary(*above, special)) {
      ++above;
      ++mutableWork().steps;
    }
    if (above == specials.end()) {
      while (static_cast<int32_t>(stack_.size()) > elementAt) pop();
      removeFormattingAt(formattingIndexOf(formattingElement.get()));
      return true;
    }
    const int32_t furthestAt = *above;

    // The list's position is needed only from here, where the algorithm
    // goes on to build.
    // The bookmark is a slot of its own, right after the formatting
    // element's, that the new element fills at the end.
    const FormattingList::Slot bookmark = formatting_.insertAfter(
        formattingIndexOf(formattingElement.get()), nullptr, FormattingList::kPlaceholder);
    const int32_t commonAncestorAt = liveBelow(elementAt);
    dom::XmlNodeObj* const furthestBlock = stack_[static_cast<size_t>(furthestAt)].node.get();
    int32_t lastNodeAt = furthestAt;
    int32_t nodeAt = furthestAt;
    removedEntries_.clear();
    for (int inner = 1;; ++inner) {
      nodeAt = liveBelow(nodeAt);
      ++mutableWork().steps;
      if (nodeAt == elementAt) break;
      dom::XmlNodeObj* node = stack_[static_cast<size_t>(nodeAt)].node.get();
      FormattingList::Slot nodeInList = formattingIndexOf(node);
      if (inner > 3 && nodeInList >= 0) {
        removeFormattingAt(nodeInList);
        nodeInList = -1;
      }
      if (nodeInList < 0) {
        removedEntries_.push_back(nodeAt);
        continue;
      }
      dom::StringTable cloneTable;
      dom::XmlNode clone = cloneFormatting(node, cloneTable, nodeAt);
      replaceFormattingEntry(nodeInList, clone, cloneTable);
      // The clone takes the node's place; it is placed in the tree when the
      // last node is appended to it, below.
      setParent(static_cast<size_t>(nodeAt), nullptr);
      setOnStack(node, false);
      setOnStack(clone.get(), true);
      {
        // The node keeps the children gathered for it; the clone starts
        // with none, in the same list.
        OpenElement& entry = stack_[static_cast<size_t>(nodeAt)];
        std::vector<dom::XmlNode>& list = childLists_[entry.gathered];
        dom::fitChildren(dom::XmlNode(node), std::move(entry.table), list);
        list.clear();
        entry.table = std::move(cloneTable);
      }
      stack_[static_cast<size_t>(nodeAt)].node = clone;
      if (lastNodeAt == furthestAt) formatting_.moveAfter(bookmark, nodeInList);
      const dom::XmlNode lastNode = stack_[static_cast<size_t>(lastNodeAt)].node;
      removeFromParent(lastNode.get(), stack_[static_cast<size_t>(lastNodeAt)].parent,
                       liveBelow(lastNodeAt));
      appendChild(clone.get(), lastNode, nodeAt);
      setParent(static_cast<size_t>(lastNodeAt), clone.get());
      lastNodeAt = nodeAt;
    }

    {
      const dom::XmlNode lastNode = stack_[static_cast<size_t>(lastNodeAt)].node;
      removeFromParent(lastNode.get(), stack_[static_cast<size_t>(lastNodeAt)].parent,
                       liveBelow(lastNodeAt));
      const InsertionPlace place = appropriatePlace(commonAncestorAt);
      insertNodeAt(place, lastNode);
      setParent(static_cast<size_t>(lastNodeAt), place.parent);
    }

    // The furthest block's children go to a new element made like the
    // formatting one; the entries above whose parent was the block are
    // found by its count of them, not by a walk of all that lies above.
    dom::StringTable freshTable;
    dom::XmlNode fresh = cloneFormatting(formattingElement.get(), freshTable, elementAt);
    if (!text_.empty() && textPlace_.parent == furthestBlock) flushText();
    moveChildrenOfOpen(furthestAt, fresh);
    ++mutableWork().childrenMoves;
    int32_t moving = stack_[static_cast<size_t>(furthestAt)].childrenOnStack;
    for (size_t at = static_cast<size_t>(furthestAt) + 1; at < stack_.size() && moving > 0; ++at) {
      ++mutableWork().steps;
      if (stack_[at].node && stack_[at].parent == furthestBlock) {
        stack_[at].parent = fresh.get();
        --moving;
      }
    }
    appendChild(furthestBlock, fresh, furthestAt);

    const FormattingList::Slot oldInList = formattingIndexOf(formattingElement.get());
    const uint64_t signature = formatting_.signature(oldInList);
    removeFormattingAt(oldInList);
    setInList(fresh.get(), true);
    formatting_.fill(bookmark, fresh, signature);
    formatting_.setAttributes(bookmark, freshTable);
    countFormatting(bookmark, 1);

    replaceAboveFurthestBlock(elementAt, furthestAt, std::move(fresh), std::move(freshTable));
  }
  return true;
}

void TreeBuilder::replaceAboveFurthestBlock(int32_t elementAt, int32_t furthestAt,
                                            dom::XmlNode fresh, dom::StringTable freshTable) {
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
                         stack_[e].boundaryBits, stack_[f].childrenOnStack, takeChildList(),
                         std::move(freshTable)};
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
  // Moved-from entries keep their other fields: every slot left is cleared.
  for (size_t at = e + 1; at < firstOpen; ++at) {
    makeTombstone(stack_[at]);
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
