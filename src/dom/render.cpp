// Rendering a node back as markup. Elements whose children are all elements
// (or comments and CDATA sections) are laid out as indented blocks; as soon
// as an element holds text, its content is written inline, exactly as the
// text flows. Everything is appended to one result string.
#include <string_view>

#include "base/callchain.h"
#include "dom/xmltree.h"

namespace dom {

namespace {

// Appends `text`, replacing the bytes that `replacement` maps to a reference;
// runs of other bytes are appended in one piece.
template <class Replacement>
void appendReplacing(std::string& result, std::string_view text, Replacement replacement) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string_view ref = replacement(text[i]);
    if (ref.empty()) continue;
    result.append(text.data() + start, i - start);
    result += ref;
    start = i + 1;
  }
  result.append(text.data() + start, text.size() - start);
}

std::string_view attrReference(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    default:
      return {};
  }
}

std::string_view textReference(char c) { return c == '\'' ? "&apos;" : attrReference(c); }

bool isTextKind(const XmlNode& n) { return n && (n->k == xnText || n->k == xnVerbatimText); }

// A text, verbatim text or entity child makes an element's content inline.
bool hasTextChild(const XmlNodeObj& n) {
  for (const XmlNode& c : n.parts) {
    if (isTextKind(c) || (c && c->k == xnEntity)) return true;
  }
  return false;
}

void addElement(std::string& result, const XmlNodeObj& n, int64_t indent, int64_t indentStep,
                bool lineBreaks, bool afterText) {
  RECORD_CALL();
  if (indent > 0 && !afterText) addIndent(result, indent, lineBreaks);
  const bool textInside = hasTextChild(n);
  result += '<';
  result += n.fText;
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
  const bool childLineBreaks = lineBreaks && !textInside;
  bool previousWasText = false;
  for (const XmlNode& c : n.parts) {
    addImpl(result, c, childIndent, indentStep, childLineBreaks, previousWasText);
    previousWasText = isTextKind(c);
  }
  if (!textInside) addIndent(result, indent, lineBreaks);
  result += "</";
  result += n.fText;
  result += '>';
}

}  // namespace

void addEscaped(std::string& result, std::string_view text) {
  appendReplacing(result, text, textReference);
}

void addEscapedAttr(std::string& result, std::string_view text) {
  appendReplacing(result, text, attrReference);
}

void addIndent(std::string& result, int64_t indent, bool lineBreaks) {
  if (lineBreaks) result += '\n';
  if (indent > 0) result.append(static_cast<size_t>(indent), ' ');
}

bool noWhitespace(const XmlNode& n) { return hasTextChild(*n); }

void addImpl(std::string& result, const XmlNode& n, int64_t indent, int64_t indentStep,
             bool lineBreaks, bool afterText) {
  if (!n) return;
  switch (n->k) {
    case xnText:
      addEscaped(result, n->fText);
      break;
    case xnVerbatimText:
      result += n->fText;
      break;
    case xnCData:
      result += "<![CDATA[";
      result += n->fText;
      result += "]]>";
      break;
    case xnEntity:
      result += '&';
      result += n->fText;
      result += ';';
      break;
    case xnComment:
      result += "<!-- ";
      addEscaped(result, n->fText);
      result += " -->";
      break;
    case xnElement:
      addElement(result, *n, indent, indentStep, lineBreaks, afterText);
      break;
  }
}

std::string toString(const XmlNode& n) {
  std::string result;
  addImpl(result, n, 0, 2, true, false);
  return result;
}

}  // namespace dom
