// Rendering a node back as markup. Elements whose children are all elements
// (or comments and CDATA sections) are laid out as indented blocks; as soon
// as an element holds text, its content is written inline, exactly as the
// text flows. Everything is appended to one result string.
#include <cstdint>
#include <string_view>

#include "base/callchain.h"
#include "dom/xmltree.h"

namespace dom {

namespace {

// The references that stand for bytes in rendered text and attribute
// values; a byte without one is written as it is.
std::string_view referenceFor(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&apos;";
    default:
      return {};
  }
}

// Per byte: whether it is replaced in text (bit 0) or in attribute values
// (bit 1). The apostrophe is replaced in text only.
struct EscapeTable {
  uint8_t of[256] = {};
  constexpr EscapeTable() {
    for (unsigned char c : {'&', '<', '>', '"'}) of[c] = 3;
    of[static_cast<unsigned char>('\'')] = 1;
  }
};
constexpr EscapeTable kEscapes;
constexpr uint8_t kInText = 1;
constexpr uint8_t kInAttribute = 2;

// Appends `text`, replacing the bytes marked `where` by their references;
// runs of other bytes are appended in one piece.
void appendReplacing(std::string& result, std::string_view text, uint8_t where) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((kEscapes.of[bytes[i]] & where) == 0) continue;
    result.append(text.data() + start, i - start);
    result += referenceFor(text[i]);
    start = i + 1;
  }
  result.append(text.data() + start, text.size() - start);
}

bool isTextKind(const XmlNode& n) { return n && (n->k == xnText || n->k == xnVerbatimText); }

// A text, verbatim text or entity child makes an element's content inline.
bool hasTextChild(const XmlNodeObj& n) {
  for (const XmlNode& c : n.parts) {
    if (isTextKind(c) || (c && c->k == xnEntity)) return true;
  }
  return false;
}

void addElement(std::string& result, const XmlNodeObj& n, int64_t indent, int64_t indentStep,
                LineBreaks lineBreaks, AfterText afterText) {
  RECORD_CALL();
  if (indent > 0 && afterText == AfterText::No) addIndent(result, indent, lineBreaks);
  const bool textInside = hasTextChild(n);
  result += '<';
  result += n.fText.view();
  if (const StringTable& table = n.parts.attrs()) {
    for (const TableSlot& pair : pairs(table)) {
      result += ' ';
      result += pair.key;
      result += "=\"";
      addEscapedAttr(result, pair.value);
      result += '"';
    }
  }
  if (n.parts.empty()) {
    result += " />";
    return;
  }
  result += '>';
  const int64_t childIndent = textInside ? indent : indent + indentStep;
  const LineBreaks childLineBreaks = textInside ? LineBreaks::No : lineBreaks;
  AfterText previousWasText = AfterText::No;
  for (const XmlNode& c : n.parts) {
    addImpl(result, c, childIndent, indentStep, childLineBreaks, previousWasText);
    previousWasText = isTextKind(c) ? AfterText::Yes : AfterText::No;
  }
  if (!textInside) addIndent(result, indent, lineBreaks);
  result += "</";
  result += n.fText.view();
  result += '>';
}

}  // namespace

void addEscaped(std::string& result, std::string_view text) {
  appendReplacing(result, text, kInText);
}

void addEscapedAttr(std::string& result, std::string_view text) {
  appendReplacing(result, text, kInAttribute);
}

void addIndent(std::string& result, int64_t indent, LineBreaks lineBreaks) {
  if (lineBreaks == LineBreaks::Yes) result += '\n';
  if (indent > 0) result.append(static_cast<size_t>(indent), ' ');
}

bool noWhitespace(const XmlNode& n) { return hasTextChild(*n); }

void addImpl(std::string& result, const XmlNode& n, int64_t indent, int64_t indentStep,
             LineBreaks lineBreaks, AfterText afterText) {
  if (!n) return;
  switch (n->k) {
    case xnText:
      addEscaped(result, n->fText.view());
      break;
    case xnVerbatimText:
      result += n->fText.view();
      break;
    case xnCData:
      result += "<![CDATA[";
      result += n->fText.view();
      result += "]]>";
      break;
    case xnEntity:
      result += '&';
      result += n->fText.view();
      result += ';';
      break;
    case xnComment:
      result += "<!-- ";
      addEscaped(result, n->fText.view());
      result += " -->";
      break;
    case xnElement:
      addElement(result, *n, indent, indentStep, lineBreaks, afterText);
      break;
  }
}

void addMarkup(std::string& result, const XmlNode& n) {
  addImpl(result, n, 0, 2, LineBreaks::Yes, AfterText::No);
}

std::string toString(const XmlNode& n) {
  std::string result;
  addMarkup(result, n);
  return result;
}

}  // namespace dom
