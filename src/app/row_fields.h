// Reading the fields of one row: each field's selector matched inside the
// row, and what its suffix names taken from the first match (or from every
// one, for an array).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/fields.h"
#include "select/selector.h"
#include "dom/readable_text.h"
#include "dom/render.h"
#include "dom/xmltree.h"

namespace app {

// One field of one row: nothing found (null, or an empty cell), one value,
// or the values of an array. An attribute field counts only the elements
// that have the attribute.
struct FieldValue {
  bool found = false;
  // Views of texts the reader keeps until it reads the next row (or tree).
  std::vector<std::string_view> values;
  size_t count = 0;  // values[0 .. count) are this row's
};

// Texts kept for a while, each once, in blocks that never move: the values
// of a row, or of every row of a tree.
class TextStore {
 public:
  std::string_view keep(std::string_view text);
  void clear();

 private:
  static constexpr size_t kBlockBytes = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::unique_ptr<char[]>> large_;  // texts longer than a block
  size_t used_ = kBlockBytes;                   // in the last block
  size_t current_ = 0;                          // blocks_[current_ - 1] is being filled
};

class RowReader {
 public:
  // Keeps a reference to `fields`, which must outlive the reader.
  explicit RowReader(std::span<const FieldRule> fields);

  // Reads every field of `row`. `base` is what ::url values are resolved
  // against ("" leaves them as written); `texts` gives the readable texts
  // of the row's tree.
  void read(const dom::XmlNode& row, std::string_view base, dom::ReadableTexts& texts,
            std::vector<FieldValue>& values);

  // The syntax ::html and ::inner values are rendered in: that of the
  // reader the tree came from.
  dom::Syntax syntax = dom::Syntax::markup;

 private:
  std::span<const FieldRule> fields_;
  std::unique_ptr<css::ScopedMatcherSet> matchers_;
  std::vector<css::ScopedMatcher::Take> takes_;
  TextStore store_;
  std::string value_;  // scratch
};

// A non-owning reference to a callable taking a row and its values.
class RowSink {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, RowSink> &&
             std::is_invocable_v<F&, const dom::XmlNode&, std::span<const FieldValue>>)
  RowSink(F&& callable) noexcept  // NOLINT: converts like a function reference
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        call_([](void* object, const dom::XmlNode& row, std::span<const FieldValue> values) {
          (*static_cast<std::remove_reference_t<F>*>(object))(row, values);
        }) {}
  void operator()(const dom::XmlNode& row, std::span<const FieldValue> values) const {
    call_(object_, row, values);
  }

 private:
  void* object_;
  void (*call_)(void*, const dom::XmlNode&, std::span<const FieldValue>);
};

// The rows of a whole tree. When every field's selector is plain (each
// member one compound of conditions on the element alone), the tree is
// walked once for all rows however they nest, each element tested once per
// field and each value handed to every row it belongs to; a row is handed
// on once it and the rows before it are complete. Otherwise each row is
// read on its own.
class RowsReader {
 public:
  explicit RowsReader(std::span<const FieldRule> fields);
  ~RowsReader();
  RowsReader(const RowsReader&) = delete;
  RowsReader& operator=(const RowsReader&) = delete;

  // `rows`: elements of the tree below (or at) `root`, in document order.
  // Calls sink(row, values) for each, in that order. ::url values are
  // resolved against `base` ("" leaves them as written).
  void readAll(const dom::XmlNode& root, std::span<const dom::XmlNode* const> rows, std::string_view base,
               dom::ReadableTexts& texts, RowSink sink);
  // The same for the rows that match `rows` (as compileSelector made it),
  // at most `limit` of them (0: all); returns how many there were. When
  // the selector too is plain, the walk that reads the fields finds the
  // rows as well.
  int64_t readMatching(const dom::XmlNode& root, css::RootIsWrapper wrapper, const css::Selector& rows,
                       int64_t limit, std::string_view base, dom::ReadableTexts& texts, RowSink sink);
  // Elements tested in the walks so far, for tests of the cost.
  size_t tested() const { return tested_; }

  // The syntax ::html and ::inner values are rendered in: that of the
  // reader the tree came from.
  dom::Syntax syntax = dom::Syntax::markup;

 private:
  struct Pending;
  struct Walk;
  // Which elements are rows: the next of a list, or those a plain selector
  // matches (at most `limit`, never a root the reader added).
  struct RowPick {
    std::span<const dom::XmlNode* const> rows;
    css::PlainSelectorTest* test = nullptr;
    bool rootIsWrapper = false;
    size_t limit = 0;
  };
  size_t walkRows(const dom::XmlNode& root, const RowPick& pick, std::string_view base,
                  dom::ReadableTexts& texts, RowSink sink);
  std::span<const FieldRule> fields_;
  RowReader perRow_;
  bool plain_ = true;
  std::vector<std::unique_ptr<css::PlainRelativeTest>> tests_;
  std::vector<std::string> tags_;  // per field: the tag its matches must have, or ""
  std::unique_ptr<Walk> walk_;
  size_t tested_ = 0;
};

// The href of the page's first `base` element that has one (which decides
// what its links are relative to), found by a walk that stops there.
std::optional<std::string_view> firstBaseHref(const dom::XmlNode& root);

// Appends the rendering of `element`'s children, one after the other.
void appendInnerMarkup(std::string& out, const dom::XmlNode& element, dom::Syntax syntax);
// Appends the rendering of `element`.
void appendMarkup(std::string& out, const dom::XmlNode& element, dom::Syntax syntax);

}  // namespace app
