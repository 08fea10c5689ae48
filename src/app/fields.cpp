/*
 * Turns field definitions into FieldRules, from NAME=SELECTOR or from a JSON fields file. Both
 * ways meet in readField, which strips [] from the name, splits the suffix off the selector and
 * compiles what is left. Errors carry a column counted in the text the field came in, so the
 * starting column is passed down; parseFieldsFile turns them into messages that name the field.
 * checkFieldNames is a separate step that neither parser calls.
 */
#include "app/fields.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "base/ascii.h"

namespace app {
namespace {

constexpr std::string_view kSuffixes = "::text, ::attr(NAME), ::url(NAME), ::html or ::inner";
constexpr std::string_view kReservedName = "source";

bool isSuffixNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// Splits the suffix off `selector` (which starts at column `at` of the
// field). A trailing "::name" or "::name(...)" is a suffix; anything else
// there belongs to the selector.
void readSuffix(FieldRule& rule, std::string_view selector, int64_t at) {
  // The last :: decides, so an earlier one stays in the selector.
  const size_t colons = selector.rfind("::");
  if (colons == std::string_view::npos) {
    rule.selector = std::string(selector);
    return;
  }
  const std::string_view rest = selector.substr(colons + 2);
  size_t nameEnd = 0;
  while (nameEnd < rest.size() && isSuffixNameChar(rest[nameEnd])) ++nameEnd;
  const std::string_view name = rest.substr(0, nameEnd);
  const std::string_view tail = rest.substr(nameEnd);
  // The tail must be empty or a single pair of parentheses that closes at the very end. In
  // a::attr(href) the name is attr and the tail (href); in a::b c the tail is " c", so the whole
  // text stays the selector.
  const bool looksLikeSuffix =
      !name.empty() && (tail.empty() || (tail.front() == '(' && tail.back() == ')' &&
                                         tail.find_first_of("()", 1) == tail.size() - 1));
  if (!looksLikeSuffix) {
    rule.selector = std::string(selector);
    return;
  }
  // For x=a::attr(href) the selector starts at column 3 and `colons` is 1, so the suffix is at
  // column 4.
  const int64_t suffixColumn = at + static_cast<int64_t>(colons);
  const std::string lower = base::lowerAscii(name);
  bool known = false;
// Makes one test per entry of APP_FIELD_TAKES, so a suffix added to that list is recognised here.
// kSuffixes is a text of its own and has to be changed along with it.
#define APP_FIELD_TAKE_MATCH(kind, suffix) \
  if (lower == suffix) {                   \
    rule.take = FieldTake::kind;           \
    known = true;                          \
  }
  APP_FIELD_TAKES(APP_FIELD_TAKE_MATCH)
#undef APP_FIELD_TAKE_MATCH
  if (!known) throw FieldError(suffixColumn, std::string(kSuffixes));
  const bool takesName = rule.take == FieldTake::attribute || rule.take == FieldTake::url;
  // Refuses both a missing (NAME) and a needless one, at the place where the suffix name ends:
  // x=a::attr fails at column 4 + 2 + 4 = 10, just past its last character.
  if (takesName != !tail.empty()) {
    throw FieldError(suffixColumn + 2 + static_cast<int64_t>(nameEnd),
                     takesName ? "(NAME)" : "an end after ::" + lower);
  }
  if (takesName) {
    const std::string_view attribute = base::trimAscii(tail.substr(1, tail.size() - 2), base::kAsciiWhitespace);
    if (attribute.empty()) {
      throw FieldError(suffixColumn + 3 + static_cast<int64_t>(nameEnd), "an attribute name");
    }
    rule.attribute = std::string(attribute);
  }
  // A field of just ::text leaves an empty selector, which goes to compileRelativeSelector like
  // any other.
  rule.selector = std::string(selector.substr(0, colons));
}

// Reads a field given as its name part and its selector part, the
// selector starting at column `selectorColumn` of the text it came in.
FieldRule readField(std::string_view name, std::string_view selector, int64_t selectorColumn) {
  FieldRule rule;
  // The brackets go before the check for an empty name, so a name of only [] is refused too.
  if (name.ends_with("[]")) {
    rule.every = true;
    name.remove_suffix(2);
  }
  if (name.empty()) throw FieldError(1, "a field name");
  rule.name = std::string(name);
  readSuffix(rule, selector, selectorColumn);
  try {
    rule.compiled = css::compileRelativeSelector(rule.selector);
  } catch (const css::SelectorError& error) {
    // Both columns count from 1, hence the -1: an error at column 2 of a selector that starts at
    // column 3 is reported at 4.
    throw FieldError(selectorColumn + error.column - 1, error.expected);
  }
  return rule;
}

// "line L, column C" of the byte at `offset` (0-based) of `text`.
std::string placeOf(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1);
}

// The library's description of a syntax error, without its own prefix
// ("[json.exception.parse_error.101] parse error at line 1, column 2: ").
std::string reasonOf(const nlohmann::json::parse_error& error) {
  std::string_view what = error.what();
  const size_t colon = what.find(": ");
  if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
  return std::string(what);
}

}  // namespace

FieldError::FieldError(int64_t columnAt, std::string expectedThere)
    : base::ValueError("bad field at column " + std::to_string(columnAt) + ": " + expectedThere),
      column(columnAt),
      expected(std::move(expectedThere)) {}

// The column is 1 whichever field is at fault; the index tells them apart.
FieldNameError::FieldNameError(size_t index, std::string expectedThere)
    : FieldError(1, std::move(expectedThere)), fieldIndex(index) {}

FieldRule parseFieldRule(std::string_view text) {
  // The first = ends the name, so the selector may hold more of them, as in link=a[rel=next].
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    throw FieldError(static_cast<int64_t>(text.size()) + 1, "= between the name and the selector (NAME=SELECTOR)");
  }
  return readField(text.substr(0, equals), text.substr(equals + 1), static_cast<int64_t>(equals) + 2);
}

void checkFieldNames(std::span<const FieldRule> fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& name = fields[i].name;
    if (name.empty()) throw FieldNameError(i, "a field name");
    // The comparison is exact, so Source would pass.
    if (name == kReservedName) throw FieldNameError(i, "a name other than \"source\", which names the page");
    // Each name is compared with those before it, so the later of two equal names is the one
    // reported.
    for (size_t j = 0; j < i; ++j) {
      if (fields[j].name == name) throw FieldNameError(i, "a name not given before (\"" + name + "\" is)");
    }
  }
}

FieldsFile parseFieldsFile(std::string_view text) {
  using Json = nlohmann::ordered_json;
  // Keys given twice would be merged by the library: they are refused.
  std::vector<std::vector<std::string>> keys;
  std::string repeated;
  const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        // One list of keys per object still open, the innermost last, so the same key in two
        // different objects is no repeat.
        keys.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        keys.pop_back();
        break;
      case Json::parse_event_t::key: {
        const std::string& key = parsed.get_ref<const std::string&>();
        std::vector<std::string>& seen = keys.back();
        // Only the first repeat is kept, and it is thrown after parsing, so a syntax error further
        // on is reported in its place.
        if (repeated.empty() && std::find(seen.begin(), seen.end(), key) != seen.end()) repeated = key;
        seen.push_back(key);
        break;
      }
      default:
        break;
    }
    // True keeps the value: the callback watches and drops nothing.
    return true;
  };
  // The ordered type keeps members as written, which gives file.fields its order.
  Json json;
  try {
    json = Json::parse(text.begin(), text.end(), watch);
  } catch (const nlohmann::json::parse_error& error) {
    // error.byte counts from 1 and placeOf from 0; a byte of 0 stays 0, as subtracting would wrap
    // around.
    const size_t offset = error.byte == 0 ? 0 : error.byte - 1;
    throw base::ValueError(placeOf(text, offset) + ": " + reasonOf(error));
  }
  if (!repeated.empty()) throw base::ValueError("the key \"" + repeated + "\" is given twice");
  if (!json.is_object()) throw base::ValueError("expected an object: {\"rows\": SELECTOR, \"fields\": {NAME: SELECTOR, ...}}");
  FieldsFile file;
  // Tells a missing "fields" from an empty one, so that each gets its own message.
  bool hasFields = false;
  for (const auto& [key, value] : json.items()) {
    if (key == "rows") {
      if (!value.is_string()) throw base::ValueError("\"rows\" must be a string: the selector of the rows");
      file.rows = value.get<std::string>();
    } else if (key == "fields") {
      if (!value.is_object()) throw base::ValueError("\"fields\" must be an object: {NAME: SELECTOR, ...}");
      hasFields = true;
      for (const auto& [name, selector] : value.items()) {
        if (!selector.is_string()) throw base::ValueError("field \"" + name + "\": the selector must be a string");
        const std::string& selectorText = selector.get_ref<const std::string&>();
        // readField would refuse these names as well, but the catch below would word that as a bad
        // selector.
        if (name.empty() || name == "[]") throw base::ValueError("a field without a name");
        try {
          // The selector is a text of its own here, so its columns start at 1.
          file.fields.push_back(readField(name, selectorText, 1));
        } catch (const FieldError& error) {
          throw base::ValueError("field \"" + name + "\": bad selector at column " + std::to_string(error.column) +
                                 ": " + error.expected);
        }
      }
    } else {
      throw base::ValueError("unknown key \"" + key + "\": expected \"rows\" and \"fields\"");
    }
  }
  if (!hasFields) throw base::ValueError("no \"fields\": expected {\"rows\": SELECTOR, \"fields\": {NAME: SELECTOR, ...}}");
  if (file.fields.empty()) throw base::ValueError("\"fields\" holds no field");
  return file;
}

}  // namespace app
