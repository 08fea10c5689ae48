#include "app/row_fields.h"

#include <cstring>
#include <deque>
#include <optional>

#include "app/emit.h"
#include "base/ascii.h"
#include "dom/render.h"
#include "http/resolve.h"

namespace app {
namespace {

// The tag every match of a selector has, when its one member names one
// ("" otherwise): elements of any other tag are passed over unseen.
std::string requiredTag(const css::Selector& selector) {
  if (selector.top < 0) return "";
  const css::SelectorListRange range = selector.lists[static_cast<size_t>(selector.top)];
  if (range.count != 1) return "";
  const css::ComplexSelector& complex = selector.complexes[selector.listItems[range.first]];
  const css::CompoundSelector& compound = selector.compounds[complex.firstCompound];
  for (uint32_t i = 0; i < compound.simpleCount; ++i) {
    const css::SimpleSelector& simple = selector.simples[compound.firstSimple + i];
    if (simple.kind == css::SimpleKind::type) return simple.name;
  }
  return "";
}

void toString(void* context, std::string_view piece) { static_cast<std::string*>(context)->append(piece); }

// The value a field takes from `element`, appended to `out`; false when the
// element lacks the attribute the field takes.
bool takeValue(const FieldRule& field, const dom::XmlNode& element, std::string_view base,
               dom::ReadableTexts& texts, dom::Syntax syntax, std::string& out) {
  switch (field.take) {
    case FieldTake::text:
      texts.append(out, element, dom::TextLayout::oneLine);
      return true;
    case FieldTake::attribute:
    case FieldTake::url: {
      const std::optional<std::string_view> value = attributeValue(element, field.attribute);
      if (!value) return false;
      if (field.take == FieldTake::attribute) {
        out.append(*value);
      } else if (base.empty()) {
        // Nothing to resolve against: the reference as written, without
        // the spaces HTML allows around it.
        out.append(base::trimAscii(*value, base::kAsciiWhitespace));
      } else {
        out.append(http::resolveReference(base, *value));
      }
      return true;
    }
    case FieldTake::html:
      appendMarkup(out, element, syntax);
      return true;
    case FieldTake::inner:
      appendInnerMarkup(out, element, syntax);
      return true;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> firstBaseHref(const dom::XmlNode& root) {
  if (!root || dom::kind(root) != dom::xnElement) return std::nullopt;
  std::vector<std::pair<const dom::XmlNodeObj*, size_t>> walk;
  const auto isBase = [](const dom::XmlNode& element) {
    return base::equalsIgnoreCaseAscii(element->fText.view(), "base") ? attributeValue(element, "href")
                                                                      : std::nullopt;
  };
  if (std::optional<std::string_view> href = isBase(root)) return href;
  walk.emplace_back(root.get(), 0);
  while (!walk.empty()) {
    auto& [element, next] = walk.back();
    if (next == element->parts.size()) {
      walk.pop_back();
      continue;
    }
    const dom::XmlNode& child = element->parts[next++];
    if (child->k != dom::xnElement) continue;
    if (std::optional<std::string_view> href = isBase(child)) return href;
    if (!child->parts.empty()) walk.emplace_back(child.get(), 0);
  }
  return std::nullopt;
}

std::string_view TextStore::keep(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > kBlockBytes / 4) {
    large_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
    std::memcpy(large_.back().get(), text.data(), text.size());
    return {large_.back().get(), text.size()};
  }
  if (kBlockBytes - used_ < text.size()) {
    if (current_ == blocks_.size()) blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockBytes));
    ++current_;
    used_ = 0;
  }
  char* at = blocks_[current_ - 1].get() + used_;
  std::memcpy(at, text.data(), text.size());
  used_ += text.size();
  return {at, text.size()};
}

void TextStore::clear() {
  // The first block stays for the next texts; the rest go.
  if (blocks_.size() > 1) blocks_.resize(1);
  large_.clear();
  current_ = 0;
  used_ = kBlockBytes;
}

void appendMarkup(std::string& out, const dom::XmlNode& element, dom::Syntax syntax) {
  dom::MarkupSink sink(toString, &out);
  dom::renderMarkup(sink, element, syntax);
  sink.flush();
}

void appendInnerMarkup(std::string& out, const dom::XmlNode& element, dom::Syntax syntax) {
  dom::MarkupSink sink(toString, &out);
  for (int64_t i = 0; i < dom::len(element); ++i) dom::renderMarkup(sink, dom::child(element, i), syntax);
  sink.flush();
}

RowReader::RowReader(std::span<const FieldRule> fields) : fields_(fields) {
  std::vector<const css::Selector*> selectors;
  for (const FieldRule& field : fields_) {
    selectors.push_back(&field.compiled);
    // An attribute field passes over the elements without the attribute.
    const bool needsAttribute = field.take == FieldTake::attribute || field.take == FieldTake::url;
    takes_.push_back(field.every || needsAttribute ? css::ScopedMatcher::Take::every
                                                   : css::ScopedMatcher::Take::first);
  }
  matchers_ = std::make_unique<css::ScopedMatcherSet>(selectors);
}

void RowReader::read(const dom::XmlNode& row, std::string_view base, dom::ReadableTexts& texts,
                     std::vector<FieldValue>& values) {
  values.resize(fields_.size());
  for (FieldValue& value : values) {
    value.found = false;
    value.count = 0;
  }
  store_.clear();
  matchers_->forEachMatchWithin(row, takes_, [&](size_t k, const dom::XmlNode& element) {
    const FieldRule& field = fields_[k];
    FieldValue& value = values[k];
    value_.clear();
    if (!takeValue(field, element, base, texts, syntax, value_)) return;
    if (value.count == value.values.size()) value.values.emplace_back();
    value.values[value.count++] = store_.keep(value_);
    value.found = true;
    if (!field.every) matchers_->stop(k);
  });
}


// A row entered and not yet handed on.
struct RowsReader::Pending {
  const dom::XmlNode* row = nullptr;
  uint32_t depth = 0;  // in the walk
  bool closed = false;
  std::vector<FieldValue> values;
};

struct RowsReader::Walk {
  struct Entry {
    const dom::XmlNode* handle;
    uint32_t next;
    uint32_t depth;
  };
  std::vector<Entry> stack;
  std::deque<Pending> pending;  // pending[i] is row number firstPending + i
  size_t firstPending = 0;
  std::vector<size_t> open;                  // row numbers, outermost first
  std::vector<std::vector<size_t>> waiting;  // per field taking one value: open rows without it
  std::vector<size_t> kept;                  // scratch
  std::vector<std::vector<FieldValue>> spare;
  std::string value;                         // scratch: the value of the element tested
  std::string_view keptValue;                // that value, in the store
  TextStore store;                           // the values of the tree's rows

  Pending& pendingRow(size_t number) { return pending[number - firstPending]; }
};

RowsReader::RowsReader(std::span<const FieldRule> fields)
    : fields_(fields), perRow_(fields), walk_(std::make_unique<Walk>()) {
  for (const FieldRule& field : fields_) {
    plain_ = plain_ && css::PlainRelativeTest::isPlain(field.compiled);
    tests_.push_back(std::make_unique<css::PlainRelativeTest>(field.compiled));
    tags_.push_back(requiredTag(field.compiled));
  }
  walk_->waiting.resize(fields_.size());
}

RowsReader::~RowsReader() = default;

void RowsReader::readAll(const dom::XmlNode& root, std::span<const dom::XmlNode* const> rows,
                         std::string_view base, dom::ReadableTexts& texts, RowSink sink) {
  if (!plain_ || !root || dom::kind(root) != dom::xnElement) {
    std::vector<FieldValue> values;
    for (const dom::XmlNode* row : rows) {
      perRow_.read(*row, base, texts, values);
      sink(*row, values);
    }
    return;
  }
  RowPick pick;
  pick.rows = rows;
  pick.limit = rows.size();
  walkRows(root, pick, base, texts, sink);
}

namespace {
// Thrown from a walk over a tree's matches once the limit is reached.
struct RowLimitReached {};
}  // namespace

int64_t RowsReader::readMatching(const dom::XmlNode& root, css::RootIsWrapper wrapper, const css::Selector& rows,
                                 int64_t limit, std::string_view base, dom::ReadableTexts& texts, RowSink sink) {
  const size_t most = limit > 0 ? static_cast<size_t>(limit) : SIZE_MAX;
  if (plain_ && root && dom::kind(root) == dom::xnElement && css::PlainSelectorTest::isPlain(rows)) {
    css::PlainSelectorTest test(rows);
    test.beginTree(root);
    RowPick pick;
    pick.test = &test;
    pick.rootIsWrapper = wrapper == css::RootIsWrapper::Yes;
    pick.limit = most;
    const size_t found = walkRows(root, pick, base, texts, sink);
    test.endTree();
    return static_cast<int64_t>(found);
  }
  std::vector<const dom::XmlNode*> found;
  try {
    css::forEachMatch(rows, root, wrapper, [&](const dom::XmlNode& element) {
      found.push_back(&element);
      if (found.size() == most) throw RowLimitReached{};
    });
  } catch (const RowLimitReached&) {
  }
  readAll(root, found, base, texts, sink);
  return static_cast<int64_t>(found.size());
}

size_t RowsReader::walkRows(const dom::XmlNode& root, const RowPick& pick, std::string_view base,
                            dom::ReadableTexts& texts, RowSink sink) {
  const std::span<const dom::XmlNode* const> rows = pick.rows;
  Walk& w = *walk_;
  w.store.clear();
  w.pending.clear();
  w.firstPending = 0;  // rows are numbered within one tree
  const size_t fieldCount = fields_.size();
  for (auto& test : tests_) test->beginTree(root);
  size_t nextRow = 0;

  const auto handOn = [&] {
    while (!w.pending.empty() && w.pending.front().closed) {
      Pending& done = w.pending.front();
      sink(*done.row, done.values);
      w.spare.push_back(std::move(done.values));
      w.pending.pop_front();
      ++w.firstPending;
    }
  };
  const auto openRow = [&](const dom::XmlNode& element, uint32_t depth) {
    const size_t number = nextRow++;
    Pending& row = w.pending.emplace_back();
    row.row = &element;
    row.depth = depth;
    if (!w.spare.empty()) {
      row.values = std::move(w.spare.back());
      w.spare.pop_back();
    }
    row.values.resize(fieldCount);
    for (FieldValue& value : row.values) {
      value.found = false;
      value.count = 0;
    }
    w.open.push_back(number);
    for (size_t k = 0; k < fieldCount; ++k) {
      if (!fields_[k].every) w.waiting[k].push_back(number);
    }
  };
  const auto closeRow = [&] {
    const size_t number = w.open.back();
    w.open.pop_back();
    for (size_t k = 0; k < fieldCount; ++k) {
      if (!w.waiting[k].empty() && w.waiting[k].back() == number) w.waiting[k].pop_back();
    }
    w.pendingRow(number).closed = true;
    handOn();
  };
  const auto give = [&](size_t number, size_t k) {
    FieldValue& value = w.pendingRow(number).values[k];
    if (value.count == value.values.size()) value.values.emplace_back();
    value.values[value.count++] = w.keptValue;
    value.found = true;
  };
  // Hands the element's value for field k to the open rows it belongs to.
  const auto distribute = [&](const dom::XmlNode& element, uint32_t depth, size_t k) {
    if (!tags_[k].empty() && !base::equalsIgnoreCaseAscii(element->fText.view(), tags_[k])) return;
    int8_t matches[3] = {-1, -1, -1};  // per depth class below the row: unknown, no, yes
    const auto matchesFor = [&](uint32_t rowDepth) {
      const uint32_t below = std::min<uint32_t>(depth - rowDepth, 2);
      if (matches[below] < 0) {
        ++tested_;
        matches[below] = tests_[k]->matches(element, below) ? 1 : 0;
      }
      return matches[below] == 1;
    };
    bool valueReady = false;
    bool hasValue = false;
    const auto valueOk = [&] {
      if (!valueReady) {
        valueReady = true;
        w.value.clear();
        hasValue = takeValue(fields_[k], element, base, texts, syntax, w.value);
        if (hasValue) w.keptValue = w.store.keep(w.value);
      }
      return hasValue;
    };
    const FieldRule& field = fields_[k];
    if (field.every) {
      // Inner rows first: the one or two nearest may be the element itself
      // or its parent; every row above them is two levels up or more, and
      // takes the value when that class matches.
      for (size_t i = w.open.size(); i-- > 0;) {
        const size_t number = w.open[i];
        const uint32_t rowDepth = w.pendingRow(number).depth;
        if (depth - rowDepth >= 2 && !matchesFor(rowDepth)) break;
        if (matchesFor(rowDepth) && valueOk()) give(number, k);
      }
      return;
    }
    std::vector<size_t>& waiting = w.waiting[k];
    w.kept.clear();
    while (!waiting.empty()) {
      const size_t number = waiting.back();
      const uint32_t rowDepth = w.pendingRow(number).depth;
      if (depth - rowDepth >= 2) break;
      waiting.pop_back();
      if (matchesFor(rowDepth) && valueOk()) {
        give(number, k);
      } else {
        w.kept.push_back(number);
      }
    }
    if (!waiting.empty() && matchesFor(w.pendingRow(waiting.back()).depth) && valueOk()) {
      for (const size_t number : waiting) give(number, k);
      waiting.clear();
    }
    for (size_t i = w.kept.size(); i-- > 0;) waiting.push_back(w.kept[i]);
  };
  const auto visit = [&](const dom::XmlNode& element, uint32_t depth) {
    const bool isRow = nextRow < pick.limit &&
                       (pick.test != nullptr ? !(depth == 0 && pick.rootIsWrapper) && pick.test->matches(element)
                                             : rows[nextRow]->get() == element.get());
    if (isRow) openRow(element, depth);
    if (w.open.empty()) return;
    for (size_t k = 0; k < fieldCount; ++k) distribute(element, depth, k);
  };
  const auto leave = [&](const dom::XmlNode& element) {
    if (!w.open.empty() && w.pendingRow(w.open.back()).row->get() == element.get()) closeRow();
  };

  w.stack.clear();
  visit(root, 0);
  w.stack.push_back({&root, 0, 0});
  while (!w.stack.empty()) {
    // Past the last row nothing more is read.
    if (nextRow == pick.limit && w.open.empty()) break;
    Walk::Entry& top = w.stack.back();
    const dom::XmlNodeObj& parent = **top.handle;
    if (top.next == parent.parts.size()) {
      const dom::XmlNode* done = top.handle;
      w.stack.pop_back();
      leave(*done);
      continue;
    }
    const dom::XmlNode& child = parent.parts[top.next++];
    if (child->k != dom::xnElement) continue;
    const uint32_t depth = top.depth + 1;
    visit(child, depth);
    if (child->parts.empty()) {
      leave(child);
    } else {
      w.stack.push_back({&child, 0, depth});
    }
  }
  for (auto& test : tests_) test->endTree();
  w.pending.clear();
  w.open.clear();
  for (auto& waiting : w.waiting) waiting.clear();
  return nextRow;
}

}  // namespace app
