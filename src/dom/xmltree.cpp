#include "dom/xmltree.h"

#include <algorithm>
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
// none: the reader stores only tag numbers.
std::unordered_map<const XmlNodeObj*, int64_t>& valuesAside() {
  static std::unordered_map<const XmlNodeObj*, int64_t> values;
  return values;
}

// A dying node's count and client slot are read by nobody any more: they
// hold the link to the next dying node, a user-space address of at most 56
// bits (its low 32 bits in the count, the rest in the slot).
void linkDying(XmlNodeObj& node, XmlNodeObj* next) noexcept {
  if (node.clientSlot == kClientAside) XmlNodeObj::forgetClientData(node);
  const auto bits = reinterpret_cast<uintptr_t>(next);
  node.refCount = static_cast<uint32_t>(bits);
  node.clientSlot = static_cast<int32_t>(bits >> 32);
}

XmlNodeObj* nextDying(const XmlNodeObj& node) noexcept {
  const uint64_t high = static_cast<uint32_t>(node.clientSlot) & 0xFFFFFFu;
  return reinterpret_cast<XmlNodeObj*>(static_cast<uintptr_t>(high << 32 | node.refCount));
}

}  // namespace

ElementParts::~ElementParts() {
  if (block_ == nullptr) return;
  for (XmlNode& c : *this) c.~XmlNode();
  if (hasTable(block_)) table(block_)->~StringTable();
  const size_t bytes = blockBytes(block_);
  treeBlocks().release(block_, bytes);
}

void ElementParts::grow() {
  // Growth by about half (1, 3, 5, 7, 11, 17, ...).
  const uint64_t old = capacity();
  moveTo(old == 0 ? 1 : std::max(old + 2, old + old / 2) | 1, block_ && hasTable(block_));
}

void ElementParts::append(std::span<XmlNode> children) {
  if (children.empty()) return;
  const uint64_t wanted = static_cast<uint64_t>(size()) + children.size();
  if (block_ == nullptr || wanted > capacity()) moveTo(wanted, block_ && hasTable(block_));
  XmlNode* to = items(block_) + block_->size;
  for (XmlNode& child : children) new (to++) XmlNode(std::move(child));
  block_->size = static_cast<uint32_t>(wanted);
}

void ElementParts::assign(StringTable newTable, std::span<XmlNode> children) {
  if (block_ != nullptr) {
    append(children);
    setAttrs(std::move(newTable));
    return;
  }
  const bool withTable = static_cast<bool>(newTable);
  if (children.empty() && !withTable) return;
  const size_t count = children.size();
  if (count >= kHasTable) throw std::bad_alloc();
  void* memory = treeBlocks().allocate(blockBytes(count, withTable));
  auto* block = new (memory) Block{static_cast<uint32_t>(count),
                                   static_cast<uint32_t>(count) | (withTable ? kHasTable : 0)};
  XmlNode* to = items(block);
  for (XmlNode& child : children) new (to++) XmlNode(std::move(child));
  if (withTable) new (table(block)) StringTable(std::move(newTable));
  block_ = block;
}

void ElementParts::moveTo(uint64_t wanted, bool withTable) {
  if (wanted >= kHasTable) throw std::bad_alloc();
  void* memory = treeBlocks().allocate(blockBytes(wanted, withTable));
  auto* bigger = new (memory) Block{static_cast<uint32_t>(size()),
                                    static_cast<uint32_t>(wanted) | (withTable ? kHasTable : 0)};
  if (withTable) new (table(bigger)) StringTable();
  if (block_ != nullptr) {
    if (hasTable(block_)) {
      if (withTable) *table(bigger) = std::move(*table(block_));
      table(block_)->~StringTable();
    }
    XmlNode* from = items(block_);
    XmlNode* to = items(bigger);
    for (uint32_t i = 0; i < block_->size; ++i) {
      new (to + i) XmlNode(std::move(from[i]));
      from[i].~XmlNode();
    }
    const size_t bytes = blockBytes(block_);
    treeBlocks().release(block_, bytes);
  }
  block_ = bigger;
}

void ElementParts::push_back(XmlNode child) {
  if (size() == capacity()) grow();
  new (items(block_) + block_->size) XmlNode(std::move(child));
  ++block_->size;
}

const StringTable& ElementParts::attrs() const noexcept {
  return block_ && hasTable(block_) ? *table(block_) : noTable;
}

void ElementParts::setAttrs(StringTable newTable) {
  if (block_ == nullptr || !hasTable(block_)) {
    if (!newTable) return;
    moveTo(capacity(), true);
  }
  *table(block_) = std::move(newTable);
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

void addAll(const XmlNode& father, std::span<XmlNode> children) {
  requireElement(*father, "father.k == xnElement");
  father->parts.append(children);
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
