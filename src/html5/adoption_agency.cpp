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

// In a list of stack indexes, ascending: the entries from `from` to `to`
// move down by one and the one at `from` (the formatting element's, whose
// place the new element takes at `to`) goes to `to`; the order stays.
void shiftDown(std::vector<int32_t>& list, int32_t from, int32_t to) {
  const auto low = std::lower_bound(list.begin(), list.end(), from);
  const auto high = std::upper_bound(low, list.end(), to);
  if (low == high) return;
  if (*low == from) {
    for (auto it = low; it + 1 != high; ++it) *it = *(it + 1) - 1;
    *(high - 1) = to;
  } else {
    for (auto it = low; it != high; ++it) --*it;
  }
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

    const int32_t commonAncestorAt = elementAt - 1;
    int32_t bookmark = formattingAt;
    dom::XmlNodeObj* const furthestBlock = stack_[static_cast<size_t>(furthestAt)].node.get();
    int32_t lastNodeAt = furthestAt;
    int32_t nodeAt = furthestAt;
    removedEntries_.clear();
    for (int inner = 1;; ++inner) {
      --nodeAt;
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
    removeFormattingAt(static_cast<size_t>(oldInList));
    if (oldInList < bookmark) --bookmark;
    setInList(fresh.get(), true);
    formatting_.insert(formatting_.begin() + bookmark, fresh);
    countFormatting(fresh.get(), 1);
    mutableWork().steps += static_cast<int64_t>(formatting_.size()) - bookmark;

    replaceAboveFurthestBlock(elementAt, furthestAt, std::move(fresh));
  }
  return true;
}

void TreeBuilder::replaceAboveFurthestBlock(int32_t elementAt, int32_t furthestAt,
                                            dom::XmlNode fresh) {
  OpenElement& elementEntry = stack_[static_cast<size_t>(elementAt)];
  dom::XmlNodeObj* const furthestBlock = stack_[static_cast<size_t>(furthestAt)].node.get();
  OpenElement freshEntry{fresh,           nullptr, elementEntry.key, elementEntry.tag,
                         Namespace::html, elementEntry.boundaryBits, 0};
  // The moved children counted on the block now count on the new element.
  freshEntry.childrenOnStack = stack_[static_cast<size_t>(furthestAt)].childrenOnStack;
  stack_[static_cast<size_t>(furthestAt)].childrenOnStack = 0;
  setParent(static_cast<size_t>(elementAt), nullptr);
  setOnStack(elementEntry.node.get(), false);
  for (int32_t at : removedEntries_) {
    setParent(static_cast<size_t>(at), nullptr);
    setOnStack(stack_[static_cast<size_t>(at)].node.get(), false);
  }
  setOnStack(fresh.get(), true);

  if (removedEntries_.empty()) {
    // Only the entries from the formatting element to the furthest block
    // move, each down by one, and the new element takes the block's old
    // place: the entries above keep their indexes, and so do the indexes'
    // entries for them. Each entry moved is rewritten in its lists.
    uint32_t keys[8];
    size_t keyCount = 0;
    uint32_t kinds = 0;
    for (int32_t at = elementAt; at <= furthestAt; ++at) {
      const OpenElement& entry = stack_[static_cast<size_t>(at)];
      if (std::find(keys, keys + keyCount, entry.key) == keys + keyCount) keys[keyCount++] = entry.key;
      kinds |= entry.boundaryBits;
      ++mutableWork().steps;
    }
    for (size_t i = 0; i < keyCount; ++i) shiftDown(openByKey_[keys[i]], elementAt, furthestAt);
    for (int kind = 0; kind < kBoundaryCount; ++kind) {
      if ((kinds >> kind & 1) != 0) shiftDown(boundaryStacks_[kind], elementAt, furthestAt);
    }
    for (int32_t at = elementAt; at < furthestAt; ++at) {
      stack_[static_cast<size_t>(at)] = std::move(stack_[static_cast<size_t>(at) + 1]);
    }
    stack_[static_cast<size_t>(furthestAt)] = std::move(freshEntry);
    stack_[static_cast<size_t>(furthestAt)].parent = furthestBlock;
    ++stack_[static_cast<size_t>(furthestAt) - 1].childrenOnStack;
    return;
  }

  // The stack from the formatting element up, rebuilt once: without it and
  // the entries the inner loop took out, with the new element right above
  // the furthest block.
  unindexFrom(static_cast<size_t>(elementAt));
  std::sort(removedEntries_.begin(), removedEntries_.end());
  size_t removed = 0;
  rebuilt_.clear();
  for (size_t at = static_cast<size_t>(elementAt) + 1; at < stack_.size(); ++at) {
    if (removed < removedEntries_.size() && static_cast<size_t>(removedEntries_[removed]) == at) {
      ++removed;
      continue;
    }
    rebuilt_.push_back(std::move(stack_[at]));
    if (at == static_cast<size_t>(furthestAt)) {
      freshEntry.parent = furthestBlock;
      rebuilt_.back().childrenOnStack += 1;
      rebuilt_.push_back(std::move(freshEntry));
    }
  }
  stack_.resize(static_cast<size_t>(elementAt));
  for (OpenElement& entry : rebuilt_) stack_.push_back(std::move(entry));
  rebuilt_.clear();
  reindexFrom(static_cast<size_t>(elementAt));
  mutableWork().maxDepth = std::max(mutableWork().maxDepth, static_cast<int64_t>(stack_.size()));
}

}  // namespace html5
