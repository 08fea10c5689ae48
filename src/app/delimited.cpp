/*
 * Appends values to a string as CSV or TSV. A table says what each byte asks for;
 * appendDelimitedField ors these needs over the whole value, which settles the quoting and lets a
 * value with nothing to change be copied in one go. Otherwise a second pass copies the plain runs
 * between the bytes it replaces. appendJoined escapes nothing, so a joined cell still has to go
 * through appendDelimitedField.
 */
#include "app/delimited.h"

#include <array>

namespace app {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at `i`, 0 when there is none.
size_t sequenceAt(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  // Past the end reads as 0, which is no continuation byte, so a sequence cut off by the end of
  // the value is malformed.
  const auto at = [&s](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const auto continues = [](unsigned b) { return (b & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return continues(at(i + 1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned b1 = at(i + 1);
    // E0 before a byte below A0 would be an overlong form, and ED before A0 or more a surrogate.
    const bool ok = continues(b1) && continues(at(i + 2)) && !(c == 0xE0 && b1 < 0xA0) &&
                    !(c == 0xED && b1 >= 0xA0);
    return ok ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned b1 = at(i + 1);
    // F0 before a byte below 90 would be overlong, and F4 before 90 or more would lie beyond
    // U+10FFFF.
    const bool ok = continues(b1) && continues(at(i + 2)) && continues(at(i + 3)) &&
                    !(c == 0xF0 && b1 < 0x90) && !(c == 0xF4 && b1 >= 0x90);
    return ok ? 4 : 0;
  }
  return 0;
}

// Per byte: what it asks of a CSV field and of a TSV field. Bytes from 0x80
// on are looked at as UTF-8.
enum : uint8_t { kCsvQuote = 1, kCsvEscape = 2, kTsvEscape = 4, kMultiByte = 8 };
constexpr std::array<uint8_t, 256> kByteNeeds = [] {
  std::array<uint8_t, 256> needs{};
  needs[','] = kCsvQuote;
  needs['"'] = kCsvQuote | kCsvEscape;
  needs['\r'] = kCsvQuote | kTsvEscape;
  needs['\n'] = kCsvQuote | kTsvEscape;
  needs['\t'] = kTsvEscape;
  needs['\\'] = kTsvEscape;
  for (size_t c = 0x80; c < 256; ++c) needs[c] = kMultiByte;
  return needs;
}();

// The needs of all the bytes of `value`, or-ed.
uint8_t needsOf(std::string_view value) {
  uint8_t all = 0;
  for (char c : value) all |= kByteNeeds[static_cast<unsigned char>(c)];
  return all;
}

}  // namespace

void appendDelimitedField(std::string& out, Delimited kind, std::string_view value) {
  const uint8_t needs = needsOf(value);
  // In CSV a comma or line break asks for quotes but is itself copied unchanged, so it does not
  // lead to the second pass.
  const uint8_t changes = kMultiByte | (kind == Delimited::csv ? kCsvEscape : kTsvEscape);
  const bool quoted = kind == Delimited::csv && (needs & kCsvQuote) != 0;
  if (quoted) out.push_back('"');
  if ((needs & changes) == 0) {
    out.append(value);
    if (quoted) out.push_back('"');
    return;
  }
  size_t plain = 0;  // the start of the run not yet copied
  for (size_t i = 0; i < value.size();) {
    const char c = value[i];
    if ((kByteNeeds[static_cast<unsigned char>(c)] & changes) == 0) {
      ++i;
      continue;
    }
    const size_t length = sequenceAt(value, i);
    std::string_view instead;
    if (length == 0) {
      instead = kReplacement;
    } else if (kind == Delimited::csv) {
      if (c == '"') instead = "\"\"";
    } else if (c == '\t') {
      instead = "\\t";
    } else if (c == '\n') {
      instead = "\\n";
    } else if (c == '\r') {
      instead = "\\r";
    } else if (c == '\\') {
      instead = "\\\\";
    }
    // A well-formed multibyte sequence is left as it is and stays part of the run not yet copied.
    if (instead.empty()) {
      i += length;
      continue;
    }
    out.append(value.data() + plain, i - plain);
    out.append(instead);
    // A malformed byte is passed over alone and the next one judged afresh: a value ending in the
    // cut sequence E2 82 gets two U+FFFD.
    i += length == 0 ? 1 : length;
    plain = i;
  }
  out.append(value.data() + plain, value.size() - plain);
  if (quoted) out.push_back('"');
}

void appendDelimitedRecord(std::string& out, Delimited kind, std::span<const std::string_view> fields) {
  const char separator = kind == Delimited::csv ? ',' : '\t';
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back(separator);
    appendDelimitedField(out, kind, fields[i]);
  }
  out.push_back('\n');
}

void appendDelimitedRecord(std::string& out, Delimited kind, std::span<const std::string> fields) {
  const char separator = kind == Delimited::csv ? ',' : '\t';
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back(separator);
    appendDelimitedField(out, kind, fields[i]);
  }
  out.push_back('\n');
}

void appendJoined(std::string& out, std::span<const std::string_view> values, std::string_view separator) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(values[i]);
  }
}

void appendJoined(std::string& out, std::span<const std::string> values, std::string_view separator) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(values[i]);
  }
}

}  // namespace app
