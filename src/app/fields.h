// The fields of a record: what each match of the row selector is read into.
// A field is written NAME=SELECTOR (on the command line) or given as a
// member of a fields file; NAME[] takes every match as an array, and a
// suffix of the selector says what is taken from a match.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "select/selector.h"

namespace app {

// What a field takes from an element, listed once: its suffix and meaning.
#define APP_FIELD_TAKES(X)                                               \
  X(text, "text")    /* the readable one-line text (the default) */      \
  X(attribute, "attr") /* the value of attribute NAME */                 \
  X(url, "url")      /* attribute NAME resolved to an absolute URL */    \
  X(html, "html")    /* the element's rendering */                       \
  X(inner, "inner")  /* the rendering of its children */

enum class FieldTake : uint8_t {
#define APP_FIELD_TAKE_ENUM(name, suffix) name,
  APP_FIELD_TAKES(APP_FIELD_TAKE_ENUM)
#undef APP_FIELD_TAKE_ENUM
};

struct FieldRule {
  std::string name;
  std::string selector;   // relative to the row, suffix removed
  bool every = false;     // NAME[]: every match, in document order
  FieldTake take = FieldTake::text;
  std::string attribute;  // for attribute and url
  css::Selector compiled;
};

// A field that can't be read. `column` is 1-based, in the text the field
// was given as; the message is "bad field at column N: <expected>".
struct FieldError : base::ValueError {
  FieldError(int64_t column, std::string expected);
  int64_t column;
  std::string expected;
};

// Reads NAME=SELECTOR (NAME[]=SELECTOR for an array). Raises FieldError.
FieldRule parseFieldRule(std::string_view text);

// Checks the names of all the fields of a run: not empty, not `source`
// (the column that names the page), each given once. Raises FieldError at
// column 1 of the field at fault, with its index in `fieldIndex`.
struct FieldNameError : FieldError {
  FieldNameError(size_t index, std::string expected);
  size_t fieldIndex;
};
void checkFieldNames(std::span<const FieldRule> fields);

// A fields file: {"rows": "SELECTOR", "fields": {"NAME": "SELECTOR", ...}},
// the fields in the order written. "rows" may be left out.
struct FieldsFile {
  std::optional<std::string> rows;
  std::vector<FieldRule> fields;
};

// Reads the text of a fields file. Raises base::ValueError naming what is
// wrong: "line L, column C: ..." for text that is not JSON, or the member
// at fault.
FieldsFile parseFieldsFile(std::string_view text);

}  // namespace app
