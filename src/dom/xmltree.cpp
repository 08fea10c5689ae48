#include "dom/xmltree.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "base/callchain.h"
#include "base/check.h"
#include "base/failure.h"
#include "dom/chunkheap.h"

namespace dom {

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void raiseNotElement(XmlNodeKind found,
                                                            const char* condition,
                                                            const std::source_location& at) {
  base::failCheck(condition, std::string("Got ") + kindName(found), at);
}

[[noreturn, gnu::cold, gnu::noinline]] void raiseFieldDefect(const char* field,
                                                             XmlNodeKind found) {
  std::string message = "field '";
  message += field;
  message += "' is not accessible for type 'XmlNodeObj' using 'k = ";
  message += kindName(found);
  message += '\'';
  throw base::FieldDefect(std::move(message));
}

[[noreturn, gnu::cold, gnu::noinline]] void raiseBadIndex(int64_t index, int64_t length) {
  if (length == 0) throw base::IndexDefect("index out of bounds, the container is empty");
  throw base::IndexDefect("index " + std::to_string(index) + " not in 0 .. " +
                          std::to_string(length - 1));
}

XmlNode newNodeWithText(XmlNodeKind kind, std::string text) {
  XmlNode node = newXmlNode(kind);
  node->fText.take(std::move(text));
  return node;
}

// The search below one element: appends every matching descendant, a parent
// before its descendants.
void findAllBelow(const XmlNodeObj& n, std::string_view tag, std::vector<XmlNode>& result) {
  RECORD_CALL();
  for (const XmlNode& c : n.parts) {
    if (!c || c->k != xnElement) continue;
    if (c->fText.view() == tag) result.push_back(c);
    if (!c->parts.empty()) findAllBelow(*c, tag, result);
  }
}

// What `attrs` reads for an element that never had a table.
constinit const StringTable noTable;

// A node is one 32-byte block of the tree heap: keep it so.
static_assert(sizeof(XmlNodeObj) <= 32);

// The client data of the nodes whose values do not fit their slot. Few or
// none: the reader stores only tag numbers. Never destroyed, so that nodes
// released late in the process's exit still find it.
std::unordered_map<const XmlNodeObj*, int64_t>& valuesAside() {
  static auto* values = new std::unordered_map<const XmlNodeObj*, int64_t>();
  return *values;
}

// A dying node's count and client slot are read by nobody any more: they
// hold the link to the next dying node, a user-space address of at most 56
// bits (its low 32 bits in the count, the rest in the slot).
void linkDying(XmlNodeObj& node, XmlNodeObj* next) noexcept {
  if (node.clientSlot == kClientAside) [[unlikely]] XmlNodeObj::forgetClientData(node);
  const auto bits = reinterpret_cast<uintptr_t>(next);
  node.refCount = static_cast<uint32_t>(bits);
  node.clientSlot = static_cast<int32_t>(bits >> 32);
}

XmlNodeObj* nextDying(const XmlNodeObj& node) noexcept {
  const uint64_t high = static_cast<uint32_t>(node.clientSlot) & 0xFFFFFFu;
  return reinterpret_cast<XmlNodeObj*>(static_cast<uintptr_t>(high << 32 | node.refCount));
}

}  // namespace

void ElementParts::releaseBlock() noexcept {
  for (XmlNode& c : *this) c.~XmlNode();
  if (hasTable()) table()->~StringTable();
  if (isLoose()) {
    std::free(address());
    return;
  }
  treeBlocks().release(address(), blockBytes((bits_ & kHeaded) != 0, capacity(), hasTable()));
}

void ElementParts::grow(Growth growth) {
  const uint64_t old = capacity();
  if (isLoose() || growth == Growth::Loose) {
    // A loose block is left when its element closes: it doubles (3, 7, 15,
    // ...), as its room is not kept.
    moveTo(old * 2 + 3 - (old == 0 ? 0 : 2), hasTable(), Growth::Loose);
    return;
  }
  // Growth by about half (1, 3, 5, 7, 11, 17, ...).
  moveTo(old == 0 ? 1 : std::max(old + 2, old + old / 2) | 1, hasTable(), growth);
}

void ElementParts::pushLoose(XmlNode child) {
  if (size() == capacity()) grow(Growth::Loose);
  new (items() + head()->size) XmlNode(std::move(child));
  ++head()->size;
}

void ElementParts::fit() {
  if (!isLoose()) return;
  if (size() == 0 && !hasTable()) {
    releaseBlock();
    bits_ = 0;
    return;
  }
  moveTo(size(), hasTable(), Growth::Exact);
}

void ElementParts::fitWith(StringTable newTable, std::span<XmlNode> more) {
  if (bits_ == 0) {
    assign(std::move(newTable), more);  // the common case: one block at once
    return;
  }
  if (more.empty() && !newTable) {
    fit();
    return;
  }
  const bool withTable = hasTable() || newTable;
  const size_t oldSize = size();
  const uint64_t wanted = static_cast<uint64_t>(oldSize) + more.size();
  if (isLoose() || wanted > capacity() || withTable != hasTable()) moveTo(wanted, withTable, Growth::Exact);
  if (newTable) *table() = std::move(newTable);
  XmlNode* to = items() + oldSize;
  for (XmlNode& child : more) new (to++) XmlNode(std::move(child));
  if ((bits_ & kHeaded) != 0) head()->size = static_cast<uint32_t>(wanted);
}

void ElementParts::append(std::span<XmlNode> children) {
  if (children.empty()) return;
  const size_t oldSize = size();
  const uint64_t wanted = static_cast<uint64_t>(oldSize) + children.size();
  if (wanted > capacity()) moveTo(wanted, hasTable(), Growth::Exact);
  XmlNode* to = items() + oldSize;
  for (XmlNode& child : children) new (to++) XmlNode(std::move(child));
  if ((bits_ & kHeaded) != 0) head()->size = static_cast<uint32_t>(wanted);
}

void ElementParts::assign(StringTable newTable, std::span<XmlNode> children) {
  if (bits_ != 0) {
    append(children);
    setAttrs(std::move(newTable));
    return;
  }
  const bool withTable = static_cast<bool>(newTable);
  const size_t count = children.size();
  if (count == 0 && !withTable) return;
  if (count > kMostUncounted) {
    moveTo(count, withTable, Growth::Exact);
    XmlNode* to = items();
    for (XmlNode& child : children) new (to++) XmlNode(std::move(child));
    head()->size = static_cast<uint32_t>(count);
    if (withTable) *table() = std::move(newTable);
    return;
  }
  // The common case, a block of exactly the children and table, is laid
  // out here at once.
  void* memory = treeBlocks().allocate(blockBytes(false, count, withTable));
  const auto address = reinterpret_cast<uintptr_t>(memory);
  if ((address & ~kAddressBits) != 0) {
    treeBlocks().release(memory, blockBytes(false, count, withTable));
    throw std::bad_alloc();
  }
  auto* to = static_cast<XmlNode*>(memory);
  for (XmlNode& child : children) new (to++) XmlNode(std::move(child));
  if (withTable) new (to) StringTable(std::move(newTable));
  bits_ = address | (withTable ? kHasTable : 0) | static_cast<uintptr_t>(count) << kCountShift;
}

void ElementParts::moveTo(uint64_t slots, bool withTable, Growth growth) {
  if (slots >= UINT32_MAX) throw std::bad_alloc();
  const bool loose = growth == Growth::Loose;
  const bool headed = growth != Growth::Exact || slots > kMostUncounted;
  const size_t bytes = blockBytes(headed, slots, withTable);
  void* memory = loose ? std::malloc(bytes) : treeBlocks().allocate(bytes);
  if (memory == nullptr) throw std::bad_alloc();
  const auto address = reinterpret_cast<uintptr_t>(memory);
  if ((address & ~kAddressBits) != 0) {
    // Not an address of user space as this machine has it.
    if (loose) {
      std::free(memory);
    } else {
      treeBlocks().release(memory, bytes);
    }
    throw std::bad_alloc();
  }
  const size_t oldSize = size();
  if (headed) new (memory) Head{static_cast<uint32_t>(oldSize), static_cast<uint32_t>(slots)};
  ElementParts bigger;
  bigger.bits_ = address | (withTable ? kHasTable : 0) | (loose ? kLoose : 0) |
                 (headed ? kHeaded : static_cast<uintptr_t>(slots) << kCountShift);
  if (withTable) new (bigger.table()) StringTable();
  if (bits_ != 0) {
    if (hasTable() && withTable) *bigger.table() = std::move(*table());
    XmlNode* from = items();
    XmlNode* to = bigger.items();
    for (size_t i = 0; i < oldSize; ++i) new (to + i) XmlNode(std::move(from[i]));
  }
  // The old block, its handles emptied, goes; the new one takes its place.
  std::swap(bits_, bigger.bits_);
}

void ElementParts::push_back(XmlNode child) {
  if (size() == capacity()) grow();
  // Only a block with a head has room to spare.
  new (items() + head()->size) XmlNode(std::move(child));
  ++head()->size;
}

void ElementParts::insert(size_t at, XmlNode child) {
  if (size() == capacity()) grow();
  // Only a block with a head has room to spare.
  XmlNode* slots = items();
  const size_t count = head()->size;
  new (slots + count) XmlNode();
  for (size_t i = count; i > at; --i) slots[i] = std::move(slots[i - 1]);
  slots[at] = std::move(child);
  ++head()->size;
}

XmlNode ElementParts::erase(size_t at) {
  // A block made to measure keeps its count in the pointer; one with a head
  // can shrink in place.
  if ((bits_ & kHeaded) == 0) moveTo(capacity(), hasTable(), Growth::Room);
  XmlNode* slots = items();
  const size_t count = head()->size;
  XmlNode removed = std::move(slots[at]);
  for (size_t i = at; i + 1 < count; ++i) slots[i] = std::move(slots[i + 1]);
  slots[count - 1].~XmlNode();
  --head()->size;
  return removed;
}

void ElementParts::clearChildren() {
  if (empty()) return;
  if ((bits_ & kHeaded) == 0) moveTo(capacity(), hasTable(), Growth::Room);
  XmlNode* slots = items();
  const size_t count = head()->size;
  // The count goes first: a child's release never sees itself still listed.
  head()->size = 0;
  for (size_t i = 0; i < count; ++i) slots[i].~XmlNode();
}

const StringTable& ElementParts::attrs() const noexcept {
  return hasTable() ? *table() : noTable;
}

void ElementParts::setAttrs(StringTable newTable) {
  if (!hasTable()) {
    if (!newTable) return;
    moveTo(capacity(), true,
           isLoose() ? Growth::Loose : (bits_ & kHeaded) != 0 ? Growth::Room : Growth::Exact);
  }
  *table() = std::move(newTable);
}

const char* kindName(XmlNodeKind kind) {
  static constexpr const char* names[] = {
#define DOM_KIND_NAME(name) #name,
      DOM_XML_NODE_KINDS(DOM_KIND_NAME)
#undef DOM_KIND_NAME
  };
  return kind < kXmlNodeKindCount ? names[kind] : "unknown kind";
}

void requireElement(const XmlNodeObj& n, const char* condition, std::source_location at) {
  if (n.k != xnElement) raiseNotElement(n.k, condition, at);
}

int64_t XmlNodeObj::clientDataAside(const XmlNodeObj& node) noexcept {
  return valuesAside().find(&node)->second;
}

void XmlNodeObj::setClientDataAside(XmlNodeObj& node, int64_t value) {
  if (fitsClientSlot(value)) {
    forgetClientData(node);
    node.clientSlot = static_cast<int32_t>(value);
    return;
  }
  valuesAside()[&node] = value;
  node.clientSlot = kClientAside;
}

void XmlNodeObj::forgetClientData(XmlNodeObj& node) noexcept {
  valuesAside().erase(&node);
  node.clientSlot = 0;
}

size_t clientValuesAside() noexcept { return valuesAside().size(); }

// Children are released without recursion: a node whose last handle goes is
// pushed on a stack of dying nodes linked through their counts and client
// slots (see linkDying), so teardown needs no memory of its own and stays
// flat however deep the tree is.
void destroyRef(XmlNodeObj* node) noexcept {
  if (node->parts.empty()) {
    delete node;
    return;
  }
  linkDying(*node, nullptr);
  XmlNodeObj* dying = node;
  while (dying != nullptr) {
    XmlNodeObj* current = dying;
    dying = nextDying(*current);
    for (XmlNode& c : current->parts) {
      XmlNodeObj* p = c.detach();
      if (p == nullptr || --p->refCount != 0) continue;
      if (p->parts.empty()) {
        delete p;
      } else {
        linkDying(*p, dying);
        dying = p;
      }
    }
    delete current;
  }
}

XmlNode newXmlNode(XmlNodeKind kind) {
  XmlNode node = base::makeRef<XmlNodeObj>();
  node->k = kind;
  return node;
}

XmlNode newSharedText(base::SharedBytes page, std::string_view bytes) {
  XmlNode node = newXmlNode(xnText);
  node->fText.share(std::move(page), bytes);
  return node;
}

XmlNode newXmlNode(XmlNodeKind kind, std::string_view text) {
  XmlNode node = base::makeRef<XmlNodeObj>(text);
  node->k = kind;
  return node;
}

XmlNode newElement(std::string tag) { return newNodeWithText(xnElement, std::move(tag)); }
XmlNode newText(std::string text) { return newNodeWithText(xnText, std::move(text)); }
XmlNode newComment(std::string text) { return newNodeWithText(xnComment, std::move(text)); }
XmlNode newCData(std::string text) { return newNodeWithText(xnCData, std::move(text)); }
XmlNode newEntity(std::string name) { return newNodeWithText(xnEntity, std::move(name)); }
XmlNode newVerbatimText(std::string text) {
  return newNodeWithText(xnVerbatimText, std::move(text));
}

std::string_view tag(const XmlNode& n) {
  requireElement(*n, "n.k == xnElement");
  return n->fText.view();
}

std::string_view text(const XmlNode& n) {
  if (n->k == xnElement) raiseFieldDefect("fText", n->k);
  return n->fText.view();
}

const XmlNode& child(const XmlNode& n, int64_t index) {
  requireElement(*n, "n.k == xnElement");
  const auto length = static_cast<int64_t>(n->parts.size());
  if (index < 0 || index >= length) raiseBadIndex(index, length);
  return n->parts[static_cast<size_t>(index)];
}

void add(const XmlNode& father, XmlNode child) {
  requireElement(*father, "father.k == xnElement");
  father->parts.push_back(std::move(child));
}

void addToOpen(const XmlNode& father, XmlNode child) {
  requireElement(*father, "father.k == xnElement");
  father->parts.pushLoose(std::move(child));
}

void fitChildren(const XmlNode& element) {
  requireElement(*element, "element.k == xnElement");
  element->parts.fit();
}

void fitChildren(const XmlNode& element, StringTable table, std::span<XmlNode> more) {
  requireElement(*element, "element.k == xnElement");
  element->parts.fitWith(std::move(table), more);
}

void addAll(const XmlNode& father, std::span<XmlNode> children) {
  requireElement(*father, "father.k == xnElement");
  father->parts.append(children);
}

void insertChild(const XmlNode& father, int64_t index, XmlNode child) {
  requireElement(*father, "father.k == xnElement");
  const auto length = static_cast<int64_t>(father->parts.size());
  if (index < 0 || index > length) raiseBadIndex(index, length + 1);
  father->parts.insert(static_cast<size_t>(index), std::move(child));
}

XmlNode removeChild(const XmlNode& father, int64_t index) {
  requireElement(*father, "father.k == xnElement");
  const auto length = static_cast<int64_t>(father->parts.size());
  if (index < 0 || index >= length) raiseBadIndex(index, length);
  return father->parts.erase(static_cast<size_t>(index));
}

void appendText(const XmlNode& n, std::string_view more) {
  if (n->k == xnElement) raiseFieldDefect("fText", n->k);
  n->fText.append(more);
}

void moveChildren(const XmlNode& from, const XmlNode& to) {
  requireElement(*from, "from.k == xnElement");
  requireElement(*to, "to.k == xnElement");
  if (from->parts.empty()) return;
  // The handles are moved over in one block, then the emptied slots released.
  to->parts.append(std::span<XmlNode>(from->parts.begin(), from->parts.size()));
  from->parts.clearChildren();
}

void setParts(const XmlNode& element, StringTable table, std::span<XmlNode> children) {
  requireElement(*element, "element.k == xnElement");
  element->parts.assign(std::move(table), children);
}

const StringTable& attrs(const XmlNode& n) {
  requireElement(*n, "n.k == xnElement");
  return n->parts.attrs();
}

void setAttrs(const XmlNode& n, StringTable table) {
  requireElement(*n, "n.k == xnElement");
  n->parts.setAttrs(std::move(table));
}

std::vector<XmlNode> findAll(const XmlNode& n, std::string_view tag) {
  std::vector<XmlNode> result;
  findAll(n, tag, result);
  return result;
}

void findAll(const XmlNode& n, std::string_view tag, std::vector<XmlNode>& result) {
  if (!n || n->k != xnElement) return;
  findAllBelow(*n, tag, result);
}

}  // namespace dom
