// Tokenizes arbitrary bytes (made valid UTF-8 first, as the decoder hands
// them over) in every content state, and once driven as the tree builder
// drives it, checking what every token must be: names lower-case and not
// empty, no name twice on a tag, characters never empty, every text valid
// UTF-8, views inside the input, one byte or more consumed per token.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "html5/tokenizer.h"
#include "well_formed_utf8.h"

namespace {

// What the decoder would hand over: each ill-formed byte as U+FFFD.
std::string validUtf8(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = wellFormedSequenceAt(bytes, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

void check(bool condition) {
  if (!condition) __builtin_trap();
}

bool isInside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void checkName(std::string_view name) {
  check(!name.empty());
  check(isWellFormedUtf8(name));
  for (char c : name) check(!(c >= 'A' && c <= 'Z'));
}

enum class Start { data, rcdata, rawtext, scriptData, plaintext, cdata, driven };

void tokenize(const std::string& page, Start start) {
  html5::Tokenizer tokenizer(page);
  switch (start) {
    case Start::data: break;
    case Start::rcdata: tokenizer.setContentState(html5::ContentState::rcdata); break;
    case Start::rawtext: tokenizer.setContentState(html5::ContentState::rawtext); break;
    case Start::scriptData: tokenizer.setContentState(html5::ContentState::scriptData); break;
    case Start::plaintext: tokenizer.setContentState(html5::ContentState::plaintext); break;
    case Start::cdata: tokenizer.startInCdataSection(); break;
    case Start::driven: tokenizer.setLastStartTag("title"); break;
  }
  // Without a reference nothing can put a CR back.
  const bool mayHaveCr = page.find('&') != std::string::npos;
  html5::Token token;
  std::set<std::string_view> names;
  size_t tokens = 0;
  for (;;) {
    tokenizer.next(token);
    if (token.kind == html5::TokenKind::endOfFile) break;
    check(++tokens <= page.size());
    check(isWellFormedUtf8(token.data));
    if (token.dataIsInput) check(isInside(token.data, page));
    if (!mayHaveCr) check(token.data.find('\r') == std::string_view::npos);
    switch (token.kind) {
      case html5::TokenKind::characters:
        check(!token.data.empty());
        break;
      case html5::TokenKind::startTag:
        checkName(token.name);
        names.clear();
        for (const html5::TokenAttribute& a : token.attributes) {
          checkName(a.name);
          check(isWellFormedUtf8(a.value));
          check(names.insert(a.name).second);
        }
        break;
      case html5::TokenKind::endTag:
        checkName(token.name);
        check(token.attributes.empty());
        break;
      case html5::TokenKind::doctype:
        check(isWellFormedUtf8(token.name) && isWellFormedUtf8(token.publicId) && isWellFormedUtf8(token.systemId));
        for (char c : token.name) check(!(c >= 'A' && c <= 'Z'));
        break;
      default:
        break;
    }
    if (start != Start::driven) continue;
    // As the tree builder: states opened by start tags, foreign content
    // inside svg and math.
    if (token.kind == html5::TokenKind::startTag) {
      const std::string_view name = token.name;
      if (name == "title" || name == "textarea") tokenizer.setContentState(html5::ContentState::rcdata);
      if (name == "style" || name == "xmp" || name == "iframe") tokenizer.setContentState(html5::ContentState::rawtext);
      if (name == "script") tokenizer.setContentState(html5::ContentState::scriptData);
      if (name == "plaintext") tokenizer.setContentState(html5::ContentState::plaintext);
      if (name == "svg" || name == "math") tokenizer.setForeignContent(true);
    } else if (token.kind == html5::TokenKind::endTag && (token.name == "svg" || token.name == "math")) {
      tokenizer.setForeignContent(false);
    }
  }
  tokenizer.next(token);
  check(token.kind == html5::TokenKind::endOfFile);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string page = validUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  for (Start start : {Start::data, Start::rcdata, Start::rawtext, Start::scriptData, Start::plaintext, Start::cdata,
                      Start::driven}) {
    tokenize(page, start);
  }
  return 0;
}
