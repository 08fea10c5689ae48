// Finding the named character reference a text begins with, by the longest
// match the HTML standard asks for: of `&notin;` the whole name, of
// `&notit;` the legacy `not` (a name written without ";").
#pragma once

#include <cstddef>
#include <string_view>

namespace html5 {

struct NamedReferenceMatch {
  size_t length = 0;      // of the name matched (with its ";" if any); 0: none
  std::string_view utf8;  // what it stands for
};

// The longest name of the table that `text` (the bytes after the "&")
// begins with. Reads no further than the longest name that could still match.
NamedReferenceMatch longestNamedReference(std::string_view text);

}  // namespace html5
