// Rendering a node back as markup. Elements whose children are all elements
// (or comments and CDATA sections) are laid out as indented blocks; as soon
// as an element holds text, its content is written inline, exactly as the
// text flows. One renderer serves both outputs: a string that holds the
// whole text, and a sink that hands it on as it is produced.
#include <cstdint>
#include <string_view>

#include "base/callchain.h"
#include "dom/render.h"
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

// The string output: appends to one result.
struct StringOut {
  std::string& result;
  void append(std::string_view bytes) { result.append(bytes); }
  void append(char c) { result += c; }
  void appendSpaces(size_t count) { result.append(count, ' '); }
};

// Appends `text`, replacing the bytes marked `where` by their references;
// runs of other bytes are appended in one piece.
template <typename Out>
void appendReplacing(Out& out, std::string_view text, uint8_t where) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((kEscapes.of[bytes[i]] & where) == 0) continue;
    out.append(text.substr(start, i - start));
    out.append(referenceFor(text[i]));
    start = i + 1;
  }
  out.append(text.substr(start));
}

bool isTextKind(const XmlNode& n) { return n && (n->k == xnText || n->k == xnVerbatimText); }

// A text, verbatim text or entity child makes an element's content inline.
bool hasTextChild(const XmlNodeObj& n) {
  for (const XmlNode& c : n.parts) {
    if (isTextKind(c) || (c && c->k == xnEntity)) return true;
  }
  return false;
}

template <typename Out>
void indentLine(Out& out, int64_t indent, LineBreaks lineBreaks) {
  if (lineBreaks == LineBreaks::Yes) out.append('\n');
  if (indent > 0) out.appendSpaces(static_cast<size_t>(indent));
}

template <typename Out>
void render(Out& out, const XmlNode& n, int64_t indent, int64_t indentStep, LineBreaks lineBreaks,
            AfterText afterText);

template <typename Out>
void addElement(Out& out, const XmlNodeObj& n, int64_t indent, int64_t indentStep,
                LineBreaks lineBreaks, AfterText afterText) {
  RECORD_CALL();
  if (indent > 0 && afterText == AfterText::No) indentLine(out, indent, lineBreaks);
  const bool textInside = hasTextChild(n);
  out.append('<');
  out.append(n.fText.view());
  if (const StringTable& table = n.parts.attrs()) {
    for (const TableSlot& pair : pairs(table)) {
      out.append(' ');
      out.append(pair.key);
      out.append("=\"");
      appendReplacing(out, pair.value, kInAttribute);
      out.append('"');
    }
  }
  if (n.parts.empty()) {
    out.append(" />");
    return;
  }
  out.append('>');
  const int64_t childIndent = textInside ? indent : indent + indentStep;
  const LineBreaks childLineBreaks = textInside ? LineBreaks::No : lineBreaks;
  AfterText previousWasText = AfterText::No;
  for (const XmlNode& c : n.parts) {
    render(out, c, childIndent, indentStep, childLineBreaks, previousWasText);
    previousWasText = isTextKind(c) ? AfterText::Yes : AfterText::No;
  }
  if (!textInside) indentLine(out, indent, lineBreaks);
  out.append("</");
  out.append(n.fText.view());
  out.append('>');
}

template <typename Out>
void render(Out& out, const XmlNode& n, int64_t indent, int64_t indentStep, LineBreaks lineBreaks,
            AfterText afterText) {
  if (!n) return;
  switch (n->k) {
    case xnText:
      appendReplacing(out, n->fText.view(), kInText);
      break;
    case xnVerbatimText:
      out.append(n->fText.view());
      break;
    case xnCData:
      out.append("<![CDATA[");
      out.append(n->fText.view());
      out.append("]]>");
      break;
    case xnEntity:
      out.append('&');
      out.append(n->fText.view());
      out.append(';');
      break;
    case xnComment:
      out.append("<!-- ");
      appendReplacing(out, n->fText.view(), kInText);
      out.append(" -->");
      break;
    case xnElement:
      addElement(out, *n, indent, indentStep, lineBreaks, afterText);
      break;
  }
}

}  // namespace

void addEscaped(std::string& result, std::string_view text) {
  StringOut out{result};
  appendReplacing(out, text, kInText);
}

void addEscapedAttr(std::string& result, std::string_view text) {
  StringOut out{result};
  appendReplacing(out, text, kInAttribute);
}

void addIndent(std::string& result, int64_t indent, LineBreaks lineBreaks) {
  StringOut out{result};
  indentLine(out, indent, lineBreaks);
}

bool noWhitespace(const XmlNode& n) { return hasTextChild(*n); }

void addImpl(std::string& result, const XmlNode& n, int64_t indent, int64_t indentStep,
             LineBreaks lineBreaks, AfterText afterText) {
  StringOut out{result};
  render(out, n, indent, indentStep, lineBreaks, afterText);
}

void addMarkup(std::string& result, const XmlNode& n) {
  addImpl(result, n, 0, 2, LineBreaks::Yes, AfterText::No);
}

std::string toString(const XmlNode& n) {
  std::string result;
  addMarkup(result, n);
  return result;
}

void MarkupSink::appendSpaces(size_t count) {
  while (count > 0) {
    if (used_ == kRoom) flush();
    const size_t n = count < kRoom - used_ ? count : kRoom - used_;
    std::memset(buffer_ + used_, ' ', n);
    used_ += n;
    count -= n;
  }
}

void MarkupSink::flush() {
  if (used_ == 0) return;
  consumer_(context_, std::string_view(buffer_, used_));
  used_ = 0;
}

void MarkupSink::appendLong(std::string_view bytes) {
  // Longer than the room left: what is buffered goes first, then a piece
  // that fills the buffer no more goes straight on.
  flush();
  if (bytes.size() >= kRoom) {
    consumer_(context_, bytes);
  } else {
    std::memcpy(buffer_, bytes.data(), bytes.size());
    used_ = bytes.size();
  }
}

void renderMarkup(MarkupSink& sink, const XmlNode& n) {
  render(sink, n, 0, 2, LineBreaks::Yes, AfterText::No);
}

}  // namespace dom
