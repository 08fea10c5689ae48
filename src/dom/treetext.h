// The text content of a node: its texts in document order with whitespace
// collapsed, gathered with an explicit work list so that trees of any depth
// are read without recursion, and an index for many elements of one tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dom/xmltree.h"

namespace dom {

// Appends the text content of `node` to `out`: the bytes of its text,
// verbatim-text, entity ("&" name ";") and CDATA descendants in document
// order, without comments, runs of ASCII whitespace collapsed to one space
// and trimmed at both ends.
void appendCollapsedText(std::string& out, const XmlNode& node);

// The same, with a work list the caller keeps between calls so that repeated
// calls allocate nothing once it has grown.
struct TextWalkEntry {
  const XmlNodeObj* node;
  size_t next;
};
// Returns the number of nodes visited.
size_t appendCollapsedText(std::string& out, const XmlNode& node,
                           std::vector<TextWalkEntry>& work);

// The text contents of many elements of one tree. Each is gathered by a walk
// below its element, which for elements nested in one another visits the
// same nodes again and again: a page of elements left open, each inside the
// last, would cost the square of its size for a few bytes of text. So once
// the walks have visited about twice the nodes the tree has, an index of the
// tree's texts is made, and from then on each element's text costs in
// proportion to its own texts. Keeps a pointer to the tree, which must
// outlive its use (clear, or reset, before the tree goes).
class TreeTexts {
 public:
  // When the index is made: once the walks cost more than the tree, or at
  // once (for checks of the index against the walks).
  enum class Indexing : uint8_t { whenWorthIt, atOnce };
  // `mostNodes`, when known (say the size of the page the tree was read
  // from, as every node takes at least a byte of it), spares the count of
  // the tree until the walks have cost twice that: many small texts of a
  // large tree then never pay for a walk over all of it.
  void reset(const XmlNode& root, Indexing indexing = Indexing::whenWorthIt,
             size_t mostNodes = 0);
  void clear();
  // Appends the text content of `node`, a node of the tree, as
  // appendCollapsedText does.
  void append(std::string& out, const XmlNode& node);
  // Nodes and index entries looked at so far, for tests of the cost.
  size_t work() const { return work_ + visited_; }

 private:
  struct Span {
    const XmlNodeObj* element = nullptr;
    uint32_t begin = 0;  // its texts are leaves_[begin, end)
    uint32_t end = 0;
  };
  size_t countNodes();
  void buildIndex();
  const Span* find(const XmlNodeObj* element) const;

  const XmlNodeObj* root_ = nullptr;
  std::vector<TextWalkEntry> walk_;
  size_t visited_ = 0;    // by the walks so far
  size_t work_ = 0;       // index entries and nodes counted
  size_t nextCheck_ = 0;  // when to weigh them against the tree again
  size_t treeNodes_ = 0;  // 0 until counted
  size_t treeElements_ = 0;
  bool indexed_ = false;
  // Open addressing by element address, a power of two in size.
  std::vector<Span> spans_;
  // The texts in document order; null stands for a run of texts made only of
  // whitespace, which collapses to one space wherever it is cut.
  std::vector<const XmlNodeObj*> leaves_;
};

}  // namespace dom
