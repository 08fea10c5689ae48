// Reading the fields of one row: each field's selector matched inside the
// row, and what its suffix names taken from the first match (or from every
// one, for an array).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/fields.h"
#include "dom/readable_text.h"
#include "dom/xmltree.h"
#include "select/selector.h"

namespace app {

// One field of one row: nothing found (null, or an empty cell), one value,
// or the values of an array. An attribute field counts only the elements
// that have the attribute.
struct FieldValue {
  bool found = false;
  std::vector<std::string> values;  // their buffers are kept from row to row
  size_t count = 0;                 // values[0 .. count) are this row's
};

class RowReader {
 public:
  // Keeps a reference to `fields`, which must outlive the reader.
  explicit RowReader(std::span<const FieldSpec> fields);

  // Reads every field of `row`. `base` is what ::url values are resolved
  // against ("" leaves them as written); `texts` gives the readable texts
  // of the row's tree.
  void read(const dom::XmlNode& row, std::string_view base, dom::ReadableTexts& texts,
            std::vector<FieldValue>& values);

 private:
  std::span<const FieldSpec> fields_;
  std::vector<std::unique_ptr<css::ScopedMatcher>> matchers_;
};

// Appends the rendering of `element`'s children, one after the other.
void appendInnerMarkup(std::string& out, const dom::XmlNode& element);
// Appends the rendering of `element`.
void appendMarkup(std::string& out, const dom::XmlNode& element);

}  // namespace app
