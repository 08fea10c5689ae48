// Rendering a node back as markup. Elements whose children are all elements
// (or comments and CDATA sections) are laid out as indented blocks; as soon
// as an element holds text, its content is written inline, exactly as the
// text flows. One renderer serves both outputs: a string that holds the
// whole text, and a sink that hands it on as it is produced.
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/callchain.h"
#include "base/findbytes.h"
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

// Where a byte is replaced: in text, & < > " and ' are; in attribute
// values the apostrophe stays. In HTML syntax only & < > are replaced in
// text and only & " in attribute values, as the standard's serializer does.
enum class Where : uint8_t { inText, inAttribute, inHtmlText, inHtmlAttribute };

// The next byte from `i` on that is replaced where the text goes, or the end.
template <Where where>
size_t nextReplaced(std::string_view text, size_t i) {
  if constexpr (where == Where::inText) {
    return base::findAnyOf<'&', '<', '>', '"', '\''>(text.data(), i, text.size());
  } else if constexpr (where == Where::inAttribute) {
    return base::findAnyOf<'&', '<', '>', '"'>(text.data(), i, text.size());
  } else if constexpr (where == Where::inHtmlText) {
    return base::findAnyOf<'&', '<', '>'>(text.data(), i, text.size());
  } else {
    return base::findAnyOf<'&', '"'>(text.data(), i, text.size());
  }
}

// The string output: appends to one result.
struct StringOut {
  std::string& result;
  void append(std::string_view bytes) { result.append(bytes); }
  void append(char c) { result += c; }
  void appendSpaces(size_t count) { result.append(count, ' '); }
};

// Appends `text`, replacing the bytes replaced `where` it goes by their
// references; runs of other bytes are appended in one piece.
template <Where where, typename Out>
void appendReplacing(Out& out, std::string_view text) {
  size_t start = 0;
  for (size_t i = nextReplaced<where>(text, 0); i < text.size(); i = nextReplaced<where>(text, start)) {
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

// A node that is not an element.
template <Syntax syntax, typename Out>
void renderLeaf(Out& out, const XmlNodeObj& n) {
  switch (n.k) {
    case xnText:
      appendReplacing<syntax == Syntax::html ? Where::inHtmlText : Where::inText>(out, n.fText.view());
      break;
    case xnVerbatimText:
      out.append(n.fText.view());
      break;
    case xnCData:
      out.append("<![CDATA[");
      out.append(n.fText.view());
      out.append("]]>");
      break;
    case xnEntity:
      out.append('&');
      out.append(n.fText.view());
      out.append(';');
      break;
    case xnComment:
      if constexpr (syntax == Syntax::html) {
        // A comment's text can hold no "-->", so it goes out as it is.
        out.append("<!--");
        out.append(n.fText.view());
        out.append("-->");
      } else {
        out.append("<!-- ");
        appendReplacing<Where::inText>(out, n.fText.view());
        out.append(" -->");
      }
      break;
    case xnElement:
      break;
  }
}

// An element whose start tag is written and whose children from `next` on
// are not.
struct OpenTag {
  const XmlNodeObj* element;
  size_t next;
  int64_t indent;  // of its own lines
  LineBreaks lineBreaks;
  bool textInside;  // its content is written inline
  AfterText previousWasText;
};

// The tags a rendering has open, innermost last. Most renderings nest a few
// levels: those stay in place, and only deeper ones take room from the heap.
class OpenTags {
 public:
  bool empty() const noexcept { return size_ == 0; }
  OpenTag& back() noexcept { return size_ <= kInPlace ? inPlace_[size_ - 1] : deeper_.back(); }
  void push(const OpenTag& tag) {
    if (size_ < kInPlace) {
      inPlace_[size_] = tag;
    } else {
      deeper_.push_back(tag);
    }
    ++size_;
  }
  void pop() noexcept {
    if (size_ > kInPlace) deeper_.pop_back();
    --size_;
  }

 private:
  static constexpr size_t kInPlace = 64;
  OpenTag inPlace_[kInPlace];
  size_t size_ = 0;
  std::vector<OpenTag> deeper_;
};

// The elements HTML syntax writes as a start tag alone.
bool isVoidElement(std::string_view tag) {
  static constexpr std::string_view kVoid[] = {
      "area", "base",  "basefont", "bgsound", "br",    "col",  "embed",  "frame", "hr",
      "img",  "input", "keygen",   "link",    "meta",  "param", "source", "track", "wbr"};
  for (std::string_view name : kVoid) {
    if (tag == name) return true;
  }
  return false;
}

// Writes element `n`'s start tag, or the whole element when it is empty; an
// element with children is left open on `open`.
template <Syntax syntax, typename Out>
void openTag(Out& out, OpenTags& open, base::LevelRecords& levels, const XmlNodeObj& n,
             int64_t indent, LineBreaks lineBreaks, AfterText afterText) {
  levels.enter("addElement", __FILE_NAME__, __LINE__);
  if (indent > 0 && afterText == AfterText::No) indentLine(out, indent, lineBreaks);
  out.append('<');
  out.append(n.fText.view());
  if (const StringTable& table = n.parts.attrs()) {
    for (const TableSlot& pair : pairs(table)) {
      out.append(' ');
      out.append(pair.key);
      out.append("=\"");
      appendReplacing<syntax == Syntax::html ? Where::inHtmlAttribute : Where::inAttribute>(
          out, pair.value);
      out.append('"');
    }
  }
  if (n.parts.empty()) {
    if constexpr (syntax == Syntax::html) {
      // "<div />" would leave a div open to a reader of HTML.
      out.append('>');
      if (!isVoidElement(n.fText.view())) {
        out.append("</");
        out.append(n.fText.view());
        out.append('>');
      }
    } else {
      out.append(" />");
    }
    levels.leave();
    return;
  }
  out.append('>');
  open.push({&n, 0, indent, lineBreaks, hasTextChild(n), AfterText::No});
}

template <typename Out>
void closeTag(Out& out, const OpenTag& tag) {
  if (!tag.textInside) indentLine(out, tag.indent, tag.lineBreaks);
  out.append("</");
  out.append(tag.element->fText.view());
  out.append('>');
}

// Renders `n` and all it holds, depth first with a stack of open tags, so
// that trees of any depth are written without recursion.
template <Syntax syntax, typename Out>
void render(Out& out, base::LevelRecords& levels, const XmlNode& n, int64_t indent,
            int64_t indentStep, LineBreaks lineBreaks, AfterText afterText) {
  if (!n) return;
  if (n->k != xnElement) {
    renderLeaf<syntax>(out, *n);
    return;
  }
  OpenTags open;
  openTag<syntax>(out, open, levels, *n, indent, lineBreaks, afterText);
  while (!open.empty()) {
    OpenTag& top = open.back();
    if (top.next == top.element->parts.size()) {
      closeTag(out, top);
      open.pop();
      levels.leave();
      continue;
    }
    const XmlNode& child = top.element->parts[top.next++];
    const AfterText afterSibling = top.previousWasText;
    top.previousWasText = isTextKind(child) ? AfterText::Yes : AfterText::No;
    if (!child) continue;
    if (child->k != xnElement) {
      renderLeaf<syntax>(out, *child);
      continue;
    }
    // Inline content keeps its parent's indentation and never breaks.
    const int64_t childIndent = top.textInside ? top.indent : top.indent + indentStep;
    const LineBreaks childLineBreaks = top.textInside ? LineBreaks::No : top.lineBreaks;
    openTag<syntax>(out, open, levels, *child, childIndent, childLineBreaks, afterSibling);
  }
}

}  // namespace

void addEscaped(std::string& result, std::string_view text) {
  StringOut out{result};
  appendReplacing<Where::inText>(out, text);
}

void addEscapedAttr(std::string& result, std::string_view text) {
  StringOut out{result};
  appendReplacing<Where::inAttribute>(out, text);
}

void addIndent(std::string& result, int64_t indent, LineBreaks lineBreaks) {
  StringOut out{result};
  indentLine(out, indent, lineBreaks);
}

bool noWhitespace(const XmlNode& n) { return hasTextChild(*n); }

void addImpl(std::string& result, const XmlNode& n, int64_t indent, int64_t indentStep,
             LineBreaks lineBreaks, AfterText afterText) {
  StringOut out{result};
  base::LevelRecords levels;
  render<Syntax::markup>(out, levels, n, indent, indentStep, lineBreaks, afterText);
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

void renderMarkup(MarkupSink& sink, const XmlNode& n) { renderMarkup(sink, n, Syntax::markup); }

void renderMarkup(MarkupSink& sink, const XmlNode& n, Syntax syntax) {
  if (syntax == Syntax::html) {
    render<Syntax::html>(sink, sink.levels(), n, 0, 2, LineBreaks::Yes, AfterText::No);
  } else {
    render<Syntax::markup>(sink, sink.levels(), n, 0, 2, LineBreaks::Yes, AfterText::No);
  }
}

void addMarkup(std::string& result, const XmlNode& n, Syntax syntax) {
  StringOut out{result};
  base::LevelRecords levels;
  if (syntax == Syntax::html) {
    render<Syntax::html>(out, levels, n, 0, 2, LineBreaks::Yes, AfterText::No);
  } else {
    render<Syntax::markup>(out, levels, n, 0, 2, LineBreaks::Yes, AfterText::No);
  }
}

}  // namespace dom
