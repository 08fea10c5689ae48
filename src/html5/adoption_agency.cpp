// The adoption agency algorithm: how an end tag of a formatting element
// closes it when other elements were opened inside it and are still open.
//
// The stack is edited once per outer loop: entries the inner loop takes out
// are only noted while it runs (they are never special, so no index the
// loop reads depends on them), then the stack is rebuilt from the
// formatting element up, with the new element placed above the furthest
// block.
#include <algorithm>

#include "html5/tag_sets.h"
#include "html5/tree_builder.h"

namespace html5 {

namespace ed = element_data;

namespace {

bool isSpecial(const OpenElement& entry) {
  switch (entry.ns) {
    case Namespace::html: return sets::kSpecialHtml.has(entry.tag);
    case Namespace::mathml: return sets::kSpecialMath.has(entry.tag);
    case Namespace::svg: return sets::kSpecialSvg.has(entry.tag);
  }
  return false;
}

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
    for (size_t at = formatting_.size(); at > 0; --at) {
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
    if (elementAt < current().boundaries[scopeDefault]) return true;
    // An open select keeps what lies outside it from being adopted into it.
    if (elementAt < topmost(Tag::select)) return true;

    int32_t furthestAt = -1;
    for (size_t at = static_cast<size_t>(elementAt) + 1; at < stack_.size(); ++at) {
      ++mutableWork().steps;
      if (isSpecial(stack_[at])) {
        furthestAt = static_cast<int32_t>(at);
        break;
      }
    }
    if (furthestAt < 0) {
      while (static_cast<int32_t>(stack_.size()) > elementAt) pop();
      removeFormattingAt(static_cast<size_t>(formattingAt));
      return true;
    }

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
      OpenElement& entry = stack_[static_cast<size_t>(nodeAt)];
      setOnStack(node, false);
      setOnStack(clone.get(), true);
      entry.node = clone;
      // The clone is placed when the last node is appended to it, below.
      entry.parent = nullptr;
      if (lastNodeAt == furthestAt) bookmark = nodeInList + 1;
      OpenElement& last = stack_[static_cast<size_t>(lastNodeAt)];
      const dom::XmlNode lastNode = last.node;
      removeFromParent(lastNode.get(), last.parent);
      dom::add(clone, lastNode);
      last.parent = clone.get();
      lastNodeAt = nodeAt;
    }

    {
      OpenElement& last = stack_[static_cast<size_t>(lastNodeAt)];
      const dom::XmlNode lastNode = last.node;
      removeFromParent(lastNode.get(), last.parent);
      const InsertionPlace place = appropriatePlace(commonAncestorAt);
      insertNodeAt(place, lastNode);
      last.parent = place.parent;
    }

    dom::XmlNode fresh = cloneFormatting(formattingElement.get());
    const dom::XmlNode furthest(furthestBlock);
    dom::moveChildren(furthest, fresh);
    for (size_t at = static_cast<size_t>(furthestAt) + 1; at < stack_.size(); ++at) {
      ++mutableWork().steps;
      if (stack_[at].parent == furthestBlock) stack_[at].parent = fresh.get();
    }
    dom::add(furthest, fresh);

    const int32_t oldInList = formattingIndexOf(formattingElement.get());
    removeFormattingAt(static_cast<size_t>(oldInList));
    if (oldInList < bookmark) --bookmark;
    setInList(fresh.get(), true);
    formatting_.insert(formatting_.begin() + bookmark, fresh);
    mutableWork().steps += static_cast<int64_t>(formatting_.size()) - bookmark;

    // The stack from the formatting element up, rebuilt once: without it and
    // the entries the inner loop took out, with the new element right above
    // the furthest block.
    const OpenElement& elementEntry = stack_[static_cast<size_t>(elementAt)];
    OpenElement freshEntry{fresh, furthestBlock, elementEntry.key, elementEntry.tag,
                           Namespace::html, -1, {}};
    unindexFrom(static_cast<size_t>(elementAt));
    setOnStack(formattingElement.get(), false);
    for (int32_t at : removedEntries_) setOnStack(stack_[static_cast<size_t>(at)].node.get(), false);
    setOnStack(fresh.get(), true);
    std::sort(removedEntries_.begin(), removedEntries_.end());
    size_t write = static_cast<size_t>(elementAt);
    size_t removed = 0;
    rebuilt_.clear();
    for (size_t at = static_cast<size_t>(elementAt) + 1; at < stack_.size(); ++at) {
      if (removed < removedEntries_.size() &&
          static_cast<size_t>(removedEntries_[removed]) == at) {
        ++removed;
        continue;
      }
      rebuilt_.push_back(std::move(stack_[at]));
      if (at == static_cast<size_t>(furthestAt)) rebuilt_.push_back(std::move(freshEntry));
    }
    stack_.resize(write);
    for (OpenElement& entry : rebuilt_) stack_.push_back(std::move(entry));
    rebuilt_.clear();
    reindexFrom(static_cast<size_t>(elementAt));
    mutableWork().maxDepth = std::max(mutableWork().maxDepth, static_cast<int64_t>(stack_.size()));
  }
  return true;
}

}  // namespace html5
