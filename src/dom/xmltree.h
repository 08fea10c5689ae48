// The document tree: nodes of six kinds held through shared handles, the
// operations that build and read them, the search by tag name and the
// rendering of a node back as markup.
//
// A node is one 32-byte block with its reference count inside; an element's
// children and attribute table share one more block. Releasing the last
// handle to the root releases the tree without recursion, so trees deeper
// than the call limit are torn down safely.
#pragma once

#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/listcount.h"
#include "base/ref.h"
#include "dom/nodetext.h"
#include "dom/strtabs.h"

namespace dom {

// The kinds of node, listed once; the order is the numeric value.
#define DOM_XML_NODE_KINDS(X) \
  X(xnText)                   \
  X(xnVerbatimText)           \
  X(xnElement)                \
  X(xnCData)                  \
  X(xnEntity)                 \
  X(xnComment)

enum XmlNodeKind : uint8_t {
#define DOM_KIND_ENUM(name) name,
  DOM_XML_NODE_KINDS(DOM_KIND_ENUM)
#undef DOM_KIND_ENUM
};
inline constexpr int kXmlNodeKindCount = 0 DOM_XML_NODE_KINDS(BASE_COUNT_ENTRY);

// "xnText", "xnElement", ...
const char* kindName(XmlNodeKind kind);

struct XmlNodeObj;
using XmlNode = base::Ref<XmlNodeObj>;

// The parts only an element has: its children, in document order, and its
// attribute table. They share one heap block, allocated with the first child
// or table, so a node without them (every text node) carries a null pointer
// only and the node record stays within 32 bytes. The table takes room in
// the block only when there is one.
//
// A block made to hold exactly its children (as the reader makes them) has
// no head: the count sits in the pointer's top bits, which user-space
// addresses leave free. A block that grows child by child, or holds more
// than a 16-bit count, starts with a head of its count and room.
class ElementParts {
 public:
  ElementParts() noexcept = default;
  ElementParts(const ElementParts&) = delete;
  ElementParts& operator=(const ElementParts&) = delete;
  ~ElementParts() {
    if (bits_ != 0) releaseBlock();  // nothing to do for a text node
  }

  // The children.
  size_t size() const noexcept {
    return (bits_ & kHeaded) != 0 ? head()->size : static_cast<size_t>(bits_ >> kCountShift);
  }
  bool empty() const noexcept { return bits_ == 0 || size() == 0; }
  const XmlNode* begin() const noexcept { return items(); }
  const XmlNode* end() const noexcept { return begin() + size(); }
  XmlNode* begin() noexcept { return items(); }
  XmlNode* end() noexcept { return begin() + size(); }
  const XmlNode& operator[](size_t i) const noexcept { return items()[i]; }
  // Room for children before the block must grow.
  size_t capacity() const noexcept {
    return (bits_ & kHeaded) != 0 ? head()->slots : static_cast<size_t>(bits_ >> kCountShift);
  }
  void push_back(XmlNode child);
  // The same, but a block that must grow moves to the general allocator
  // (which reuses the room of the blocks it leaves, as the tree heap does
  // not) and stays there until fit().
  void pushLoose(XmlNode child);
  // Moves a block of the general allocator into the tree heap, at exactly
  // the size of its children and table.
  void fit();
  // The same with `more` (moved from) after the present children, and
  // `table` (when set) as the table: for a builder that gathered an
  // element's last children and its attributes itself.
  void fitWith(StringTable table, std::span<XmlNode> more);
  // Puts `child` before the child at `at` (at size(): after the last).
  void insert(size_t at, XmlNode child);
  // Takes the child at `at` out, the later ones moving up.
  XmlNode erase(size_t at);
  // Releases every child, keeping the attribute table and the room.
  void clearChildren();
  // Appends all of `children` (moved from), making room for them at once.
  void append(std::span<XmlNode> children);
  // Gives parts that hold nothing yet their table and children (moved from)
  // in one block of the right size.
  void assign(StringTable table, std::span<XmlNode> children);

  // The attribute table; null when none was set.
  const StringTable& attrs() const noexcept;
  void setAttrs(StringTable table);

  // The bytes of the block (for measurements).
  size_t blockBytes() const noexcept {
    return bits_ == 0 ? 0 : blockBytes((bits_ & kHeaded) != 0, capacity(), hasTable());
  }

 private:
  // The head of a block that has one.
  struct Head {
    uint32_t size;
    uint32_t slots;  // room for children
  };
  // `bits_`: the block's address (8-byte aligned, below 2^48), kHasTable
  // when the table follows the children slots, kHeaded when the block starts
  // with a Head, kLoose when it comes from the general allocator (it is then
  // headed), and otherwise the count of children (= slots) from bit 48.
  static constexpr uintptr_t kHasTable = 1;
  static constexpr uintptr_t kHeaded = 2;
  static constexpr uintptr_t kLoose = 4;
  static constexpr int kCountShift = 48;
  static constexpr uint64_t kMostUncounted = (uint64_t{1} << (64 - kCountShift)) - 1;
  static constexpr uintptr_t kAddressBits = ((uintptr_t{1} << kCountShift) - 1) & ~uintptr_t{7};
  static_assert(sizeof(Head) == sizeof(XmlNode), "a head takes the room of one slot");

  char* address() const noexcept { return reinterpret_cast<char*>(bits_ & kAddressBits); }
  Head* head() const noexcept { return reinterpret_cast<Head*>(address()); }
  bool hasTable() const noexcept { return (bits_ & kHasTable) != 0; }
  XmlNode* items() const noexcept {
    // Past the head when there is one: kHeaded << 2 is its size.
    static_assert(kHeaded << 2 == sizeof(Head));
    return reinterpret_cast<XmlNode*>(address() + ((bits_ & kHeaded) << 2));
  }
  StringTable* table() const noexcept {
    return reinterpret_cast<StringTable*>(items() + capacity());
  }
  static constexpr size_t blockBytes(bool headed, uint64_t slots, bool withTable) noexcept {
    return (headed ? sizeof(Head) : 0) + slots * sizeof(XmlNode) +
           (withTable ? sizeof(StringTable) : 0);
  }
  // Whether a block is made for growth (with a head and room to spare) or
  // for exactly the children it is about to hold.
  // Loose: Room, in the general allocator.
  enum class Growth : uint8_t { Exact, Room, Loose };
  // Moves everything into a new block of `slots` slots, with room for a
  // table when `withTable`; an Exact block's count is set to `slots`, which
  // the caller then fills.
  void moveTo(uint64_t slots, bool withTable, Growth growth);
  // Makes room for at least one more child; a loose block stays loose.
  void grow(Growth growth = Growth::Room);
  bool isLoose() const noexcept { return (bits_ & kLoose) != 0; }
  // Releases the children, the table and the block.
  void releaseBlock() noexcept;

  uintptr_t bits_ = 0;
};

// The client slot keeps values of 24 bits in the node itself (the reader
// stores tag numbers there); this one value says that the node's value is
// held aside, in a table of the few nodes whose values are larger.
inline constexpr int32_t kClientAside = -(int32_t{1} << 23);
inline constexpr bool fitsClientSlot(int64_t value) {
  return value > kClientAside && value < -int64_t{kClientAside};
}

// Nodes are blocks of the tree heap.
struct XmlNodeObj : base::RefCounted, InTreeHeap<XmlNodeObj> {
  XmlNodeObj() noexcept = default;
  explicit XmlNodeObj(std::string_view text) : fText(text) {}
  XmlNodeObj(const XmlNodeObj&) = delete;
  XmlNodeObj& operator=(const XmlNodeObj&) = delete;
  ~XmlNodeObj() {
    if (clientSlot == kClientAside) [[unlikely]] forgetClientData(*this);
  }

  XmlNodeKind k : 8 = xnElement;  // fixed at creation
  // The client data (see kClientAside); read and set it through clientData
  // and setClientData. It shares a word with `k` and the count, so that the
  // node takes 32 bytes.
  int32_t clientSlot : 24 = 0;
  // The text of a non-element node; for an element, its tag. The two are
  // alternatives chosen by `k`, so they share one text. Read them through
  // `text` and `tag`, which check the kind.
  NodeText fText;
  ElementParts parts;  // children and attributes of an element

  // The client data of a node whose value is held aside, and the setting of
  // a value that does not fit the slot (or replaces one held aside).
  [[gnu::cold]] static int64_t clientDataAside(const XmlNodeObj& node) noexcept;
  [[gnu::cold]] static void setClientDataAside(XmlNodeObj& node, int64_t value);
  [[gnu::cold]] static void forgetClientData(XmlNodeObj& node) noexcept;
};

// Number of nodes whose client data is held aside (for tests).
size_t clientValuesAside() noexcept;

// Tears a node down once its last handle is gone, releasing its descendants
// with an explicit work list instead of recursion. Found by Ref<XmlNodeObj>.
void destroyRef(XmlNodeObj* node) noexcept;

// Constructors. Each returns a new node with clientData 0.
XmlNode newXmlNode(XmlNodeKind kind);
// A node of any kind with the given text (the tag, for an element), copied.
XmlNode newXmlNode(XmlNodeKind kind, std::string_view text);
// A text node whose bytes stay where they are, in `page`'s buffer; the node
// keeps the page alive.
XmlNode newSharedText(base::SharedBytes page, std::string_view bytes);
XmlNode newElement(std::string tag);
XmlNode newText(std::string text);
XmlNode newComment(std::string text);
XmlNode newCData(std::string text);
XmlNode newEntity(std::string name);  // name without "&" and ";"
XmlNode newVerbatimText(std::string text);

// Readers and writers. Those that need an element raise AssertionDefect
// naming the failed check and the kind found.
inline XmlNodeKind kind(const XmlNode& n) { return n->k; }
// The views stay valid while the node lives.
std::string_view tag(const XmlNode& n);
// The text of a non-element node; FieldDefect for an element.
std::string_view text(const XmlNode& n);
// Number of children of an element; 0 for every other kind.
inline int64_t len(const XmlNode& n) { return static_cast<int64_t>(n->parts.size()); }
// The child at `index`, shared; IndexDefect outside 0 .. len(n) - 1.
const XmlNode& child(const XmlNode& n, int64_t index);
// Appends `child` as the last child of `father`.
void add(const XmlNode& father, XmlNode child);
// The same, for a builder that adds the children of an element still open
// one by one: the block grows in the general allocator until fitChildren.
void addToOpen(const XmlNode& father, XmlNode child);
// Lays the children and table of an element out in one block of the tree
// heap, of exactly their size, when addToOpen has moved them out of it.
void fitChildren(const XmlNode& element);
// The same with `more` (moved from) appended first and `table` (when set)
// as its table, in one move: for a builder that gathers the children and
// attributes of an open element itself.
void fitChildren(const XmlNode& element, StringTable table, std::span<XmlNode> more);
// Appends `children` (moved from) as the last children of `father`, in
// order, growing its block once; for builders that gather an element's
// children first.
void addAll(const XmlNode& father, std::span<XmlNode> children);
// Puts `child` before `father`'s child at `index` (0 .. len(father));
// IndexDefect outside.
void insertChild(const XmlNode& father, int64_t index, XmlNode child);
// Takes `father`'s child at `index` out of it and hands it back; IndexDefect
// outside 0 .. len(father) - 1.
XmlNode removeChild(const XmlNode& father, int64_t index);
// Appends `more` to the text of a text, verbatim text or comment node (not
// an element: FieldDefect); repeated appends cost what they append.
void appendText(const XmlNode& n, std::string_view more);
// Moves every child of `from` after the children of `to`, in order.
void moveChildren(const XmlNode& from, const XmlNode& to);
// Gives an element without children or table both at once (children moved
// from), in one block of the right size; for builders.
void setParts(const XmlNode& element, StringTable table, std::span<XmlNode> children);
// The attribute table (null when none was set).
const StringTable& attrs(const XmlNode& n);
void setAttrs(const XmlNode& n, StringTable table);
// A slot of 64 bits for the user of the tree, 0 at creation.
inline int64_t clientData(const XmlNode& n) {
  const int32_t slot = n->clientSlot;
  if (slot == kClientAside) [[unlikely]] return XmlNodeObj::clientDataAside(*n);
  return slot;
}
inline void setClientData(const XmlNode& n, int64_t value) {
  if (!fitsClientSlot(value) || n->clientSlot == kClientAside) [[unlikely]] {
    XmlNodeObj::setClientDataAside(*n, value);
    return;
  }
  n->clientSlot = static_cast<int32_t>(value);
}

// Every element below `n` whose tag equals `tag` byte for byte, in document
// order; `n` itself is never a match. Nothing for a node that is not an
// element.
std::vector<XmlNode> findAll(const XmlNode& n, std::string_view tag);
void findAll(const XmlNode& n, std::string_view tag, std::vector<XmlNode>& result);

// The node as markup text, without a final line feed.
std::string toString(const XmlNode& n);
// The same text, appended to `result` (which then keeps its room for the next).
void addMarkup(std::string& result, const XmlNode& n);

// The pieces of the rendering.
// Whether line feeds may be added; whether a node directly follows a text
// sibling.
enum class LineBreaks : uint8_t { No, Yes };
enum class AfterText : uint8_t { No, Yes };
// Appends `n` (nothing for a null handle). `indent`: spaces the node's own
// line starts with; `indentStep`: extra indentation per level.
void addImpl(std::string& result, const XmlNode& n, int64_t indent, int64_t indentStep,
             LineBreaks lineBreaks, AfterText afterText);
// A line feed when `lineBreaks` is Yes, then `indent` spaces.
void addIndent(std::string& result, int64_t indent, LineBreaks lineBreaks);
// True when element `n` has a text, verbatim text or entity child.
bool noWhitespace(const XmlNode& n);
// Text escaping: & < > " and ' become references.
void addEscaped(std::string& result, std::string_view text);
// Attribute escaping: as addEscaped, but the single quote stays.
void addEscapedAttr(std::string& result, std::string_view text);

// Raises AssertionDefect "file(line, col) `condition` Got <kind>" when `n` is
// not an element; `at` is the place of the check.
void requireElement(const XmlNodeObj& n, const char* condition,
                    std::source_location at = std::source_location::current());

}  // namespace dom
