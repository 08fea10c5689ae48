// Readable text: a walk below an element hands out items (texts, and the
// breaks that blocks, rows, cells and `br` put between them) to a composer,
// which writes them out in the one-line or the lines form. Breaks are kept
// pending and written only when a word follows, so the ends need no
// trimming, except for the line feeds that `br` and table rows write at once.
//
// The index of a tree holds the same items in one list. The contents of the
// elements left out (script, style, template, noscript) are listed after
// everything else, each such element's contents as a run of their own, so
// that every element's readable text is one range of the list.
#include "dom/readable_text.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/ascii.h"
#include "base/segmentedstack.h"

namespace dom {
namespace {

// What an element does to the text around it.
enum class Role : uint8_t { inlineText, block, paragraph, row, cell, lineBreak, table, leftOut };

struct TagRole {
  std::string_view tag;
  Role role;
};

// The HTML standard's block-level elements (those its rendering displays as
// blocks, list items and table parts), sorted for the search.
constexpr std::array kRoles = std::to_array<TagRole>({
    {"address", Role::block},    {"article", Role::block},     {"aside", Role::block},
    {"blockquote", Role::block}, {"body", Role::block},        {"br", Role::lineBreak},
    {"caption", Role::block},    {"center", Role::block},      {"col", Role::block},
    {"colgroup", Role::block},   {"dd", Role::block},          {"details", Role::block},
    {"dialog", Role::block},     {"dir", Role::block},         {"div", Role::block},
    {"dl", Role::block},         {"dt", Role::block},          {"fieldset", Role::block},
    {"figcaption", Role::block}, {"figure", Role::block},      {"footer", Role::block},
    {"form", Role::block},       {"frameset", Role::block},    {"h1", Role::paragraph},
    {"h2", Role::paragraph},     {"h3", Role::paragraph},      {"h4", Role::paragraph},
    {"h5", Role::paragraph},     {"h6", Role::paragraph},      {"header", Role::block},
    {"hgroup", Role::block},     {"hr", Role::block},          {"html", Role::block},
    {"legend", Role::block},     {"li", Role::block},          {"listing", Role::block},
    {"main", Role::block},       {"menu", Role::block},        {"nav", Role::block},
    {"noscript", Role::leftOut}, {"ol", Role::block},          {"optgroup", Role::block},
    {"p", Role::paragraph},      {"plaintext", Role::block},   {"pre", Role::block},
    {"script", Role::leftOut},   {"search", Role::block},      {"section", Role::block},
    {"style", Role::leftOut},    {"summary", Role::block},     {"table", Role::table},
    {"tbody", Role::block},      {"td", Role::cell},           {"template", Role::leftOut},
    {"tfoot", Role::block},      {"th", Role::cell},           {"thead", Role::block},
    {"tr", Role::row},           {"ul", Role::block},          {"xmp", Role::block},
});

constexpr bool isSorted() {
  for (size_t i = 1; i < kRoles.size(); ++i) {
    if (!(kRoles[i - 1].tag < kRoles[i].tag)) return false;
  }
  return true;
}
static_assert(isSorted(), "the search needs the roles sorted by tag");

constexpr size_t kLongestTag = 10;

Role roleOf(const XmlNodeObj& element) {
  const std::string_view tag = element.fText.view();
  if (tag.empty() || tag.size() > kLongestTag) return Role::inlineText;
  char lower[kLongestTag];
  for (size_t i = 0; i < tag.size(); ++i) lower[i] = base::toLowerAscii(tag[i]);
  const std::string_view name(lower, tag.size());
  const auto* found = std::lower_bound(kRoles.begin(), kRoles.end(), name,
                                       [](const TagRole& r, std::string_view n) { return r.tag < n; });
  return found != kRoles.end() && found->tag == name ? found->role : Role::inlineText;
}

// The length of the whitespace character at `i`, 0 for none.
size_t spaceAt(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' ? 1 : 0;
  if (i + 1 < s.size() && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) == 0xA0) return 2;
  if (i + 2 >= s.size() || (c != 0xE2 && c != 0xE3)) return 0;
  const auto c1 = static_cast<unsigned char>(s[i + 1]);
  const auto c2 = static_cast<unsigned char>(s[i + 2]);
  if (c == 0xE3) return c1 == 0x80 && c2 == 0x80 ? 3 : 0;                  // U+3000
  if (c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xAF)) return 3;  // U+2000-U+200A, U+202F
  return c1 == 0x81 && c2 == 0x9F ? 3 : 0;                                 // U+205F
}

bool isAllSpace(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = spaceAt(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

enum ItemKind : uint8_t { kText, kEntity, kSpace, kBlock, kRow, kTab, kLineBreak, kGap };

// Texts, entities and tabs are what a readable text holds; the rest only
// separates them, and does nothing at either end of a text.
bool isContent(uint8_t kind) { return kind == kText || kind == kEntity || kind == kTab; }

// Writes the items of one text.
class Composer {
 public:
  Composer(std::string& out, TextLayout layout) : out_(out), start_(out.size()), lines_(layout == TextLayout::lines) {}

  void text(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      if (const size_t n = spaceAt(bytes, i); n > 0) {
        pendingSpace_ = true;
        i += n;
        continue;
      }
      size_t end = i + 1;
      while (end < bytes.size() && spaceAt(bytes, end) == 0) ++end;
      word(bytes.substr(i, end - i));
      i = end;
    }
  }
  void entity(std::string_view name) {
    beforeWord();
    out_.push_back('&');
    out_.append(name);
    out_.push_back(';');
  }
  void space() { pendingSpace_ = true; }
  void block(int lines) {
    if (!lines_) {
      pendingSpace_ = true;
      return;
    }
    wantLines_ = std::max(wantLines_, lines);
    pendingSpace_ = false;
  }
  // A table row starts on a line of its own at once, so that a row whose
  // first cells are empty keeps their tabs on that line.
  void row() {
    if (!lines_) {
      pendingSpace_ = true;
      return;
    }
    if (written()) breakLines(std::max(wantLines_, 1));
    wantLines_ = 0;
    pendingSpace_ = false;
  }
  void tab() {
    if (!lines_) {
      pendingSpace_ = true;
      return;
    }
    // What a cell's blocks asked for stays inside the cell.
    wantLines_ = 0;
    pendingSpace_ = false;
    out_.push_back('\t');
    newlines_ = 0;
  }
  void lineBreak() {
    if (!lines_) {
      pendingSpace_ = true;
      return;
    }
    if (written()) {
      breakLines(wantLines_);
      out_.push_back('\n');
      ++newlines_;
    }
    wantLines_ = 0;
    pendingSpace_ = false;
  }
  void finish() {
    while (written() && out_.back() == '\n') out_.pop_back();
  }

  void item(const ReadableTexts::Item& item) {
    switch (item.kind) {
      case kText:
        text(item.node->fText.view());
        break;
      case kEntity:
        entity(item.node->fText.view());
        break;
      case kSpace:
        space();
        break;
      case kBlock:
        block(item.lines);
        break;
      case kRow:
        row();
        break;
      case kTab:
        tab();
        break;
      case kLineBreak:
        lineBreak();
        break;
      case kGap:
        gap(item);
        break;
    }
  }

  // A run of breaks between two contents, as summarize made it.
  void gap(const ReadableTexts::Item& item) {
    if (!lines_) {
      pendingSpace_ = true;
      return;
    }
    out_.append(item.count, '\n');
    newlines_ += static_cast<int>(item.count);
    wantLines_ = item.lines;
    pendingSpace_ = item.space;
  }

  // The effect of the items just given, after a word: the line feeds
  // written, and what is left pending.
  ReadableTexts::Item effect() const {
    ReadableTexts::Item item;
    item.kind = kGap;
    item.count = static_cast<uint32_t>(newlines_);
    item.lines = static_cast<uint8_t>(wantLines_);
    item.space = pendingSpace_;
    return item;
  }

 private:
  bool written() const { return out_.size() > start_; }
  void breakLines(int lines) {
    if (newlines_ < lines) out_.append(static_cast<size_t>(lines - newlines_), '\n');
    newlines_ = std::max(newlines_, lines);
  }
  void beforeWord() {
    if (written()) {
      if (lines_ && newlines_ < wantLines_) {
        breakLines(wantLines_);
      } else if (pendingSpace_ && newlines_ == 0 && out_.back() != '\t') {
        out_.push_back(' ');
      }
    }
    pendingSpace_ = false;
    wantLines_ = 0;
    newlines_ = 0;
  }
  void word(std::string_view bytes) {
    beforeWord();
    out_.append(bytes);
  }

  std::string& out_;
  size_t start_;
  bool lines_;
  bool pendingSpace_ = false;
  int wantLines_ = 0;  // line breaks asked for before the next word
  int newlines_ = 0;   // line feeds written since the last word or tab
};

ReadableTexts::Item separator(uint8_t kind, uint8_t lines = 0) {
  ReadableTexts::Item item;
  item.kind = kind;
  item.lines = lines;
  return item;
}

// The items of a leaf, or none.
bool leafItem(const XmlNodeObj& leaf, ReadableTexts::Item& item) {
  switch (leaf.k) {
    case xnText:
    case xnVerbatimText:
    case xnCData: {
      const std::string_view bytes = leaf.fText.view();
      if (bytes.empty()) return false;
      item.node = &leaf;
      item.kind = isAllSpace(bytes) ? kSpace : kText;
      return true;
    }
    case xnEntity:
      item.node = &leaf;
      item.kind = kEntity;
      return true;
    case xnElement:
    case xnComment:
      break;
  }
  return false;
}

struct WalkEntry {
  const XmlNodeObj* node;
  uint32_t next;
  uint32_t cells;  // table cells among its children so far
  Role role;
};

// Walks below `top`, handing `sink` the items in document order; an
// element whose contents are left out (or a table, with NestedTables::left)
// goes to sink.leftOut instead, and every other element to sink.enter and
// sink.leave around its contents. Returns the nodes visited.
template <class Sink>
size_t walkBelow(const XmlNodeObj& top, NestedTables tables, Sink& sink, base::SegmentedStack<WalkEntry>& stack) {
  size_t visited = 1;
  stack.emplace_back(&top, 0u, 0u, Role::inlineText);
  while (!stack.empty()) {
    WalkEntry& entry = stack.back();
    if (entry.next == entry.node->parts.size()) {
      const WalkEntry done = entry;
      stack.pop_back();
      if (!stack.empty()) sink.leave(*done.node, done.role);
      continue;
    }
    const XmlNodeObj& child = *entry.node->parts[entry.next++];
    ++visited;
    if (child.k != xnElement) {
      ReadableTexts::Item item;
      if (leafItem(child, item)) sink.item(item);
      continue;
    }
    const Role role = roleOf(child);
    if (role == Role::leftOut || (role == Role::table && tables == NestedTables::left)) {
      sink.leftOut(child);
      continue;
    }
    if (role == Role::cell && entry.cells++ > 0) sink.item(separator(kTab));
    sink.enter(child, role);
    stack.emplace_back(&child, 0u, 0u, role);
    if (child.parts.empty()) {
      stack.pop_back();
      sink.leave(child, role);
    }
  }
  return visited;
}

// The items an element puts before and after its contents.
template <class Emit>
void startItems(Role role, Emit emit) {
  switch (role) {
    case Role::block:
    case Role::table:
      emit(separator(kBlock, 1));
      break;
    case Role::paragraph:
      emit(separator(kBlock, 2));
      break;
    case Role::row:
      emit(separator(kRow, 0));
      break;
    case Role::lineBreak:
      emit(separator(kLineBreak, 0));
      break;
    case Role::cell:  // the row or the tab before it separates it
    case Role::inlineText:
    case Role::leftOut:
      break;
  }
}
template <class Emit>
void endItems(Role role, Emit emit) {
  switch (role) {
    case Role::block:
    case Role::table:
    case Role::row:
      emit(separator(kBlock, 1));
      break;
    case Role::paragraph:
      emit(separator(kBlock, 2));
      break;
    case Role::cell:  // the next cell's tab, or the row's end, follows
    case Role::lineBreak:
    case Role::inlineText:
    case Role::leftOut:
      break;
  }
}

// Hands the walk's items straight to a composer.
struct ComposingSink {
  Composer& composer;
  void item(const ReadableTexts::Item& item) { composer.item(item); }
  void enter(const XmlNodeObj&, Role role) {
    startItems(role, [this](const ReadableTexts::Item& i) { composer.item(i); });
  }
  void leave(const XmlNodeObj&, Role role) {
    endItems(role, [this](const ReadableTexts::Item& i) { composer.item(i); });
  }
  void leftOut(const XmlNodeObj&) {}
};

size_t appendByWalk(std::string& out, const XmlNode& node, TextLayout layout, NestedTables tables,
                    base::SegmentedStack<WalkEntry>& stack) {
  if (!node) return 0;
  Composer composer(out, layout);
  if (node->k != xnElement) {
    ReadableTexts::Item item;
    if (leafItem(*node, item)) composer.item(item);
    composer.finish();
    return 1;
  }
  ComposingSink sink{composer};
  const size_t visited = walkBelow(*node, tables, sink, stack);
  composer.finish();
  return visited;
}

size_t slotOf(const XmlNodeObj* element, size_t mask) {
  const auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(element));
  return static_cast<size_t>((bits >> 4) * 0x9E3779B97F4A7C15ull >> 20) & mask;
}

}  // namespace

void appendReadableText(std::string& out, const XmlNode& node, TextLayout layout, NestedTables tables) {
  base::SegmentedStack<WalkEntry> stack;
  appendByWalk(out, node, layout, tables, stack);
}

struct ReadableTexts::Walk {
  base::SegmentedStack<WalkEntry> stack;
};

ReadableTexts::ReadableTexts() : walk_(std::make_unique<Walk>()) {}
ReadableTexts::~ReadableTexts() = default;

void ReadableTexts::reset(const XmlNode& root, size_t mostNodes, Indexing indexing) {
  clear();
  root_ = root.get();
  if (mostNodes > nextCheck_ / 2) nextCheck_ = mostNodes > SIZE_MAX / 2 ? SIZE_MAX : 2 * mostNodes;
  if (indexing == Indexing::atOnce && root_ != nullptr && root_->k == xnElement) {
    treeNodes_ = countNodes();
    if (treeNodes_ < UINT32_MAX) buildIndex();
  }
}

void ReadableTexts::clear() {
  root_ = nullptr;
  visited_ = 0;
  work_ = 0;
  nextCheck_ = size_t{1} << 16;
  treeNodes_ = 0;
  treeElements_ = 0;
  indexed_ = false;
  std::vector<Span>().swap(spans_);
  std::vector<Item>().swap(items_);
}

void ReadableTexts::append(std::string& out, const XmlNode& node, TextLayout layout) {
  if (indexed_ && node && node->k == xnElement) {
    if (const Span* span = find(node.get())) {
      Composer composer(out, layout);
      work_ += 1 + (span->end - span->begin);
      for (uint32_t i = span->begin; i < span->end; ++i) composer.item(items_[i]);
      composer.finish();
      return;
    }
  }
  visited_ += appendByWalk(out, node, layout, NestedTables::kept, walk_->stack);
  if (indexed_ || root_ == nullptr || visited_ <= nextCheck_ || root_->k != xnElement) return;
  if (treeNodes_ == 0) treeNodes_ = countNodes();
  if (visited_ > 2 * treeNodes_ && treeNodes_ < UINT32_MAX) {
    buildIndex();
  } else {
    nextCheck_ = 2 * treeNodes_;
  }
}

size_t ReadableTexts::countNodes() {
  size_t count = 1;
  treeElements_ = 1;
  std::vector<std::pair<const XmlNodeObj*, size_t>> walk;
  walk.emplace_back(root_, 0);
  while (!walk.empty()) {
    auto& [element, next] = walk.back();
    if (next == element->parts.size()) {
      walk.pop_back();
      continue;
    }
    const XmlNodeObj& child = *element->parts[next++];
    ++count;
    if (child.k != xnElement) continue;
    ++treeElements_;
    if (!child.parts.empty()) walk.emplace_back(&child, 0);
  }
  work_ += count;
  return count;
}

void ReadableTexts::buildIndex() {
  size_t size = 16;
  while (size < treeElements_ + treeElements_ / 2) size *= 2;
  spans_.assign(size, Span{});
  items_.clear();
  const size_t mask = size - 1;
  // Each element's span is entered as it is reached; `begin` and `end` are
  // set around its contents.
  struct Indexer {
    ReadableTexts& texts;
    size_t mask;
    std::vector<const XmlNodeObj*> layers;  // elements left out, whose contents come later
    base::SegmentedStack<size_t> open;      // the slots of the elements being walked

    size_t enter(const XmlNodeObj* element) {
      size_t slot = slotOf(element, mask);
      while (texts.spans_[slot].element != nullptr) slot = (slot + 1) & mask;
      const auto at = static_cast<uint32_t>(texts.items_.size());
      texts.spans_[slot] = Span{element, at, at};
      return slot;
    }
    void item(const Item& item) {
      // A run of whitespace is one entry.
      if (item.kind == kSpace && !texts.items_.empty() && texts.items_.back().kind == kSpace) return;
      texts.items_.push_back(item);
    }
    void enter(const XmlNodeObj& element, Role role) {
      startItems(role, [this](const Item& i) { item(i); });
      open.emplace_back(enter(&element));
    }
    void leave(const XmlNodeObj&, Role role) {
      texts.spans_[open.back()].end = static_cast<uint32_t>(texts.items_.size());
      open.pop_back();
      endItems(role, [this](const Item& i) { item(i); });
    }
    void leftOut(const XmlNodeObj& element) { layers.push_back(&element); }
  };
  Indexer indexer{*this, mask, {}, {}};
  base::SegmentedStack<WalkEntry>& stack = walk_->stack;
  indexer.layers.push_back(root_);
  for (size_t layer = 0; layer < indexer.layers.size(); ++layer) {
    const XmlNodeObj* top = indexer.layers[layer];
    const size_t slot = indexer.enter(top);
    spans_[slot].begin = static_cast<uint32_t>(items_.size());
    walkBelow(*top, NestedTables::kept, indexer, stack);
    spans_[slot].end = static_cast<uint32_t>(items_.size());
  }
  compact();
  work_ += treeNodes_;
  indexed_ = true;
}

// Each span is narrowed to run from its first content to its last, and
// each run of breaks between two contents becomes one item of its effect:
// elements nested in one another share their runs of breaks, which would
// otherwise be read again for each.
void ReadableTexts::compact() {
  const size_t raw = items_.size();
  // firstAt[i]: the place in the compacted list of the first content at or
  // after raw item i; endAt[i]: the place after the last content before i.
  std::vector<uint32_t> firstAt(raw + 1);
  std::vector<uint32_t> endAt(raw + 1);
  std::vector<Item> compacted;
  std::string scratch;
  size_t i = 0;
  endAt[0] = 0;
  while (i < raw) {
    if (isContent(items_[i].kind)) {
      firstAt[i] = static_cast<uint32_t>(compacted.size());
      compacted.push_back(items_[i]);
      endAt[i + 1] = static_cast<uint32_t>(compacted.size());
      ++i;
      continue;
    }
    size_t end = i;
    while (end < raw && !isContent(items_[end].kind)) ++end;
    // The run's effect in the lines form, after a word.
    scratch.clear();
    Composer composer(scratch, TextLayout::lines);
    composer.text("w");
    const size_t before = scratch.size();
    for (size_t k = i; k < end; ++k) composer.item(items_[k]);
    Item gap = composer.effect();
    gap.count = static_cast<uint32_t>(scratch.size() - before);
    const bool between = compacted.size() > 0 && end < raw;
    if (between) compacted.push_back(gap);
    const auto next = static_cast<uint32_t>(compacted.size());
    for (size_t k = i; k < end; ++k) {
      firstAt[k] = next;
      endAt[k + 1] = next - (between ? 1 : 0);
    }
    i = end;
  }
  firstAt[raw] = static_cast<uint32_t>(compacted.size());
  for (Span& span : spans_) {
    if (span.element == nullptr) continue;
    const uint32_t begin = firstAt[span.begin];
    const uint32_t end = endAt[span.end];
    span.begin = begin;
    span.end = end > begin ? end : begin;
  }
  items_ = std::move(compacted);
}

const ReadableTexts::Span* ReadableTexts::find(const XmlNodeObj* element) const {
  const size_t mask = spans_.size() - 1;
  for (size_t slot = slotOf(element, mask);; slot = (slot + 1) & mask) {
    if (spans_[slot].element == element) return &spans_[slot];
    if (spans_[slot].element == nullptr) return nullptr;
  }
}

}  // namespace dom
