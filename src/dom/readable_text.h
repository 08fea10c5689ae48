// Text that reads like the page: the text content of an element with the
// breaks its layout puts between words.
//
// The one-line form has a space wherever a block (the HTML standard's
// block-level elements, `br` among them) begins or ends; the lines form
// puts each block on a line of its own, `br` as a line break, an empty line
// around paragraphs and headings, table cells separated by tabs and rows by
// line breaks. Both leave out the contents of `script`, `style`, `template`
// and `noscript` elements inside the element (one of those given itself
// gives its own text), and collapse runs of ASCII whitespace, U+00A0,
// U+2000-U+200A, U+202F, U+205F and U+3000 to one space, trimmed at the
// ends of the text and (in the lines form) of each line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dom/xmltree.h"

namespace dom {

enum class TextLayout : uint8_t { oneLine, lines };

// Whether tables inside the element count (as a table's cells read them:
// a nested table's text stays out of its outer cell).
enum class NestedTables : bool { kept, left };

// Appends the readable text of `node` (an element, or a text node's own
// text) by a walk of its subtree.
void appendReadableText(std::string& out, const XmlNode& node, TextLayout layout,
                        NestedTables tables = NestedTables::kept);

// The readable texts of many elements of one tree. Each is made by a walk
// below its element, which for elements nested in one another would visit
// the same nodes again and again; so once the walks have visited about twice
// the nodes the tree has, the tree's texts and breaks are put in one list in
// document order, each element knowing its range, and from then on each
// text costs in proportion to what it holds. Keeps a pointer to the tree,
// which must outlive its use (clear, or reset, before the tree goes).
class ReadableTexts {
 public:
  ReadableTexts();
  ~ReadableTexts();
  ReadableTexts(const ReadableTexts&) = delete;
  ReadableTexts& operator=(const ReadableTexts&) = delete;

  // `mostNodes`, when known (the size of the page the tree was read from),
  // spares counting the tree until the walks have cost twice that.
  // When the index is made: once the walks cost more than the tree, or at
  // once (for checks of the index against the walks).
  enum class Indexing : uint8_t { whenWorthIt, atOnce };
  void reset(const XmlNode& root, size_t mostNodes = 0, Indexing indexing = Indexing::whenWorthIt);
  void clear();
  void append(std::string& out, const XmlNode& node, TextLayout layout);
  // Nodes and list entries looked at so far, for tests of the cost.
  size_t work() const { return work_ + visited_; }
  bool indexed() const { return indexed_; }

  // One entry of the list: a text, or a break between blocks.
  struct Item {
    const XmlNodeObj* node = nullptr;  // the text or entity, for kinds text and entity
    uint32_t count = 0;  // for a run of breaks: the line feeds it writes
    uint8_t kind = 0;
    uint8_t lines = 0;   // for a block break: the line breaks it asks for
    bool space = false;  // for a run of breaks: a space is left pending
  };

 private:
  struct Span {
    const XmlNodeObj* element = nullptr;
    uint32_t begin = 0;
    uint32_t end = 0;
  };
  size_t countNodes();
  void buildIndex();
  void compact();
  const Span* find(const XmlNodeObj* element) const;

  struct Walk;  // the walks' stack, kept from one to the next
  std::unique_ptr<Walk> walk_;
  const XmlNodeObj* root_ = nullptr;
  size_t visited_ = 0;
  size_t work_ = 0;
  size_t nextCheck_ = size_t{1} << 16;
  size_t treeNodes_ = 0;
  size_t treeElements_ = 0;
  bool indexed_ = false;
  std::vector<Span> spans_;  // open addressing by element address
  std::vector<Item> items_;
};

}  // namespace dom
