/*
 * Writes query records as one line of text and supplies the two the scraper runs with. A list's
 * text is made from its records' texts, and each field value goes through the quoting, which
 * escapes it byte by byte. The helpers append to the caller's string, so one buffer grows through
 * a whole record.
 */
#include "records.h"

namespace app {
namespace {

void addField(std::string& result, const char* name, std::string_view value, bool first) {
  if (!first) result += ", ";
  result += name;
  result += ": ";
  addQuoted(result, value);
}

}  // namespace

void addEscapedChar(std::string& result, char byte) {
  // Unsigned, so that the shift and mask further down give an index from 0 to 15 for high bytes
  // too.
  const auto b = static_cast<unsigned char>(byte);
  switch (b) {
    case 7: result += "\\a"; return;
    case 8: result += "\\b"; return;
    case 9: result += "\\t"; return;
    case 10: result += "\\n"; return;
    case 11: result += "\\v"; return;
    case 12: result += "\\f"; return;
    case 13: result += "\\r"; return;
    case 27: result += "\\e"; return;
    case '"': result += "\\\""; return;
    case '\'': result += "\\'"; return;
    case '\\': result += "\\\\"; return;
    default: break;
  }
  if (b >= 32 && b <= 126) {
    result += byte;
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  result += "\\x";
  // High four bits first, then the low four: byte 127 gives 7 and 15, printed as \x7F.
  result += kHex[b >> 4];
  result += kHex[b & 15];
}

void addQuoted(std::string& result, std::string_view text) {
  result += '"';
  for (char c : text) {
    // Bytes from 128 up pass unchanged, which keeps multi-byte UTF-8 characters whole. The cast is
    // needed because a signed char holds them as negative numbers.
    if (static_cast<unsigned char>(c) >= 128) {
      result += c;
    } else {
      addEscapedChar(result, c);
    }
  }
  result += '"';
}

std::string toString(const Entry& entry) {
  std::string result = "(";
  addField(result, "name", entry.name, true);
  addField(result, "html_tag", entry.html_tag, false);
  addField(result, "html_context_tag", entry.html_context_tag, false);
  addField(result, "contains_string", entry.contains_string, false);
  addField(result, "attrs", entry.attrs, false);
  result += ')';
  return result;
}

std::string toString(const std::vector<Entry>& entries) {
  std::string result = "@[";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) result += ", ";
    result += toString(entries[i]);
  }
  result += ']';
  return result;
}

std::string toString(const EntryList& list) { return "(name: " + toString(list.name) + ")"; }

EntryList builtInEntries() {
  EntryList list;
  // The values follow the declaration order of the fields, all strings, so reordering those would
  // shift the values without a compile error.
  list.name.push_back(Entry{"alink", "a", "div", "", "href"});
  list.name.push_back(Entry{"anotherlin", "a", "div", "", "href"});
  return list;
}

}  // namespace app
