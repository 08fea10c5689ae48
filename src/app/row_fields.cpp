#include "app/row_fields.h"

#include <optional>

#include "app/emit.h"
#include "base/ascii.h"
#include "dom/render.h"
#include "http/resolve.h"

namespace app {
namespace {

void toString(void* context, std::string_view piece) { static_cast<std::string*>(context)->append(piece); }

// The value a field takes from `element`, appended to `out`; false when the
// element lacks the attribute the field takes.
bool takeValue(const FieldSpec& field, const dom::XmlNode& element, std::string_view base,
               dom::ReadableTexts& texts, std::string& out) {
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
      appendMarkup(out, element);
      return true;
    case FieldTake::inner:
      appendInnerMarkup(out, element);
      return true;
  }
  return false;
}

}  // namespace

void appendMarkup(std::string& out, const dom::XmlNode& element) {
  dom::MarkupSink sink(toString, &out);
  dom::renderMarkup(sink, element);
  sink.flush();
}

void appendInnerMarkup(std::string& out, const dom::XmlNode& element) {
  dom::MarkupSink sink(toString, &out);
  for (int64_t i = 0; i < dom::len(element); ++i) dom::renderMarkup(sink, dom::child(element, i));
  sink.flush();
}

RowReader::RowReader(std::span<const FieldSpec> fields) : fields_(fields) {
  for (const FieldSpec& field : fields_) matchers_.push_back(std::make_unique<css::ScopedMatcher>(field.compiled));
}

void RowReader::read(const dom::XmlNode& row, std::string_view base, dom::ReadableTexts& texts,
                     std::vector<FieldValue>& values) {
  values.resize(fields_.size());
  for (size_t i = 0; i < fields_.size(); ++i) {
    const FieldSpec& field = fields_[i];
    FieldValue& value = values[i];
    value.found = false;
    value.count = 0;
    css::ScopedMatcher& matcher = *matchers_[i];
    const bool needsAttribute = field.take == FieldTake::attribute || field.take == FieldTake::url;
    const css::ScopedMatcher::Take take =
        field.every || needsAttribute ? css::ScopedMatcher::Take::every : css::ScopedMatcher::Take::first;
    matcher.forEachMatchWithin(row, take, [&](const dom::XmlNode& element) {
      if (value.count == value.values.size()) value.values.emplace_back();
      std::string& out = value.values[value.count];
      out.clear();
      if (!takeValue(field, element, base, texts, out)) return;
      ++value.count;
      value.found = true;
      if (!field.every) matcher.stop();
    });
  }
}

}  // namespace app
