// Character references: the named-reference table and the UTF-8 encoder.
//
// A code point is a signed 32-bit integer; 0 means "no character" and is what
// the look-ups return for a name they do not know.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace html {

// The code point of a reference name (without "&" and ";"), or 0. Names are
// compared byte for byte with their case. A name of two or more bytes that
// starts with "#" is read as a number instead: "#" then decimal digits, or
// "#x" / "#X" then hexadecimal digits, nothing else; values outside 0 to
// 0x10FFFF give 0.
int32_t entityToRune(std::string_view name);

// entityToRune as UTF-8 bytes; empty when the name is unknown.
std::string entityToUtf8(std::string_view name);

// The bytes of `codePoint` in the original six-byte UTF-8 form, which reaches
// up to 0x7FFFFFFF. Nothing is refused below that (surrogates and values past
// 0x10FFFF are encoded too); a negative value, read as unsigned, is past it
// and gives no bytes.
std::string toUTF8(int32_t codePoint);
// As toUTF8, appending to `dest`.
void addUTF8(std::string& dest, int32_t codePoint);

}  // namespace html
