#include "html/htmlparser.h"

#include <initializer_list>
#include <span>

#include "base/ascii.h"
#include "base/callchain.h"
#include "base/copybytes.h"
#include "base/pagerelease.h"
#include "base/segmentedstack.h"
#include "base/sharedbytes.h"
#include "dom/strtabs.h"
#include "html/entities.h"

namespace html {
namespace {

constexpr std::string_view kTagNames[kHtmlTagCount] = {
    "",
#define HTML_TAG_NAME(id, name) name,
    HTML_TAGS(HTML_TAG_NAME)
#undef HTML_TAG_NAME
};

constexpr size_t longestTagName() {
  size_t longest = 0;
  for (std::string_view name : kTagNames) longest = name.size() > longest ? name.size() : longest;
  return longest;
}
constexpr size_t kLongestTagName = longestTagName();

// The known names bucketed by the low 7 bits of their one-at-a-time hash (as
// the named references are):
// `order[start[b]] .. order[start[b + 1] - 1]` are the tags of bucket b.
constexpr int kTagBuckets = 128;

struct TagIndex {
  uint8_t start[kTagBuckets + 1] = {};
  uint8_t order[kHtmlTagCount - 1] = {};

  static constexpr int bucketOf(std::string_view name) {
    return static_cast<int>(base::oneAtATimeHash(name) & (kTagBuckets - 1));
  }

  constexpr TagIndex() {
    int count[kTagBuckets] = {};
    for (int t = 1; t < kHtmlTagCount; ++t) ++count[bucketOf(kTagNames[t])];
    int sum = 0;
    for (int b = 0; b < kTagBuckets; ++b) {
      start[b] = static_cast<uint8_t>(sum);
      sum += count[b];
    }
    start[kTagBuckets] = static_cast<uint8_t>(sum);
    int fill[kTagBuckets] = {};
    for (int t = 1; t < kHtmlTagCount; ++t) {
      const int b = bucketOf(kTagNames[t]);
      order[start[b] + fill[b]++] = static_cast<uint8_t>(t);
    }
  }
};
constexpr TagIndex kTagIndex;

// A set of tags, one bit each.
struct TagSet {
  uint64_t words[2] = {};
  constexpr TagSet() = default;
  constexpr TagSet(std::initializer_list<HtmlTag> tags) {
    for (HtmlTag t : tags) words[t / 64] |= uint64_t{1} << (t % 64);
  }
  constexpr bool has(HtmlTag t) const { return (words[t / 64] >> (t % 64)) & 1u; }
  constexpr bool empty() const { return (words[0] | words[1]) == 0; }
};

constexpr TagSet kStandaloneTags{tagArea, tagBase, tagBasefont, tagBr,      tagCol,
                                 tagFrame, tagHr,  tagImg,      tagIsindex, tagLink,
                                 tagMeta,  tagParam, tagSource, tagWbr};

// For each open element, the start tags that end it.
struct ImplicitEnds {
  TagSet of[kHtmlTagCount];
  constexpr ImplicitEnds() {
    const TagSet paragraphLike{tagDd, tagDt, tagInput, tagLi, tagOption, tagP};
    const TagSet listItemLike{tagDd, tagDt, tagInput, tagLi, tagOption};
    of[tagP] = of[tagInput] = of[tagOption] = paragraphLike;
    of[tagDd] = of[tagDt] = of[tagLi] = listItemLike;
    of[tagOptgroup] = TagSet{tagOptgroup, tagOption};
    of[tagTd] = of[tagTh] = TagSet{tagTd, tagTfoot, tagTh, tagThead, tagTr};
    of[tagTr] = TagSet{tagTr};
  }
};
constexpr ImplicitEnds kImplicitEnds;

bool endsElement(const XmlParser& parser, const dom::XmlNode& element) {
  return parser.kind == xmlTagEnd &&
         base::equalsIgnoreCaseAscii(eventText(parser).bytes, dom::tag(element));
}

dom::XmlNode thenNext(XmlParser& parser, dom::XmlNode node) {
  next(parser);
  return node;
}

}  // namespace

std::string_view tagName(HtmlTag tag) {
  return tag < kHtmlTagCount ? kTagNames[tag] : std::string_view();
}

bool isStandalone(HtmlTag tag) { return kStandaloneTags.has(tag); }

bool endsImplicitly(HtmlTag open, HtmlTag incoming) {
  return kImplicitEnds.of[open].has(incoming);
}

HtmlTag toHtmlTag(std::string_view name) {
  if (name.size() > kLongestTagName) return tagUnknown;
  const int b = TagIndex::bucketOf(name);
  for (int i = kTagIndex.start[b]; i < kTagIndex.start[b + 1]; ++i) {
    const uint8_t t = kTagIndex.order[i];
    const std::string_view known = kTagNames[t];
    if (known.size() == name.size() && base::equalBytes(known.data(), name.data(), name.size())) {
      return static_cast<HtmlTag>(t);
    }
  }
  return tagUnknown;
}

HtmlTag htmlTag(std::string_view name) {
  if (name.size() > kLongestTagName) return tagUnknown;
  char lower[kLongestTagName];
  for (size_t i = 0; i < name.size(); ++i) lower[i] = base::toLowerAscii(name[i]);
  return toHtmlTag(std::string_view(lower, name.size()));
}

HtmlTag htmlTag(const dom::XmlNode& element) {
  if (dom::clientData(element) == 0) dom::setClientData(element, toHtmlTag(dom::tag(element)));
  return static_cast<HtmlTag>(dom::clientData(element));
}

namespace {

// The message for an element ended by anything other than its own end tag:
// "</name> expected", with the place the reader has reached. The builder
// repairs such a mismatch and reads on, so the message is only ever kept
// in the caller's list, never raised.
std::string expected(const XmlParser& parser, const dom::XmlNode& element) {
  std::string message = "</";
  message += dom::tag(element);
  message += "> expected";
  return errorMsg(parser, message);
}

// Texts the tokenizer built from this length on are taken, not copied.
constexpr size_t kMoveFrom = 64 * 1024;

// A node of `kind` holding the current event's text. A long text the
// tokenizer built is moved out rather than copied (its scratch text then
// grows again for later events), so a page that is one huge run of text is
// not held twice.
dom::XmlNode nodeFromText(XmlParser& parser, dom::XmlNodeKind kind) {
  const EventText event = eventText(parser);
  if (event.inPage || event.bytes.size() < kMoveFrom) return dom::newXmlNode(kind, event.bytes);
  std::string text = takeScratchText(parser);
  switch (kind) {
    case dom::xnComment:
      return dom::newComment(std::move(text));
    case dom::xnCData:
      return dom::newCData(std::move(text));
    default:
      return dom::newText(std::move(text));
  }
}

// Texts of the page from this length on are shared with the page, when the
// builder keeps it, rather than copied.
constexpr size_t kSharedFrom = 64 * 1024;

// The builder's state besides the tokenizer. The children of every element
// being read wait on `pending`, in document order, until their element ends;
// the element then takes them, with its attribute table, into one block of
// the right size instead of a block regrown child by child.
struct Builder {
  Builder(XmlParser& p, std::vector<std::string>* m, base::SharedBytes kept = nullptr)
      : parser(p), messages(m), release(base::initPageRelease(std::move(kept))) {}
  XmlParser& parser;
  std::vector<std::string>* messages;
  // The page being read, when long texts may stay in it: the bytes read so
  // far go back, except those of the texts that stay.
  base::PageRelease release;

  void forgetReadBytes() {
    if (run != Run::InPage) base::releaseReadBytes(release, firstUnreadByte(parser));
  }
  std::vector<dom::XmlNode> pending;
  // The elements being read, outermost first: each level of nesting is an
  // entry here, not a call, so a page nests as deep as memory allows.
  struct OpenElement {
    dom::XmlNode element;
    dom::StringTable table;  // its attributes, given to it when it ends
    size_t firstChild = 0;   // where its children start on `pending`
    HtmlTag tag = tagUnknown;
    // Given by the caller, which may have given it parts already.
    enum class Given : uint8_t { No, Yes } given = Given::No;
  };
  base::SegmentedStack<OpenElement> open;
  OpenElement* innermost = nullptr;  // open.back(), when there is one
  base::LevelRecords levels;
  // Texts that follow one another become one text node: a page of one-byte
  // texts (`&<&<...`) would otherwise cost a node per byte, and a text next
  // to a text renders as their concatenation. The texts of the element being
  // read gather here until something else comes; the node is made then.
  // While they lie one after another in the page they are a view of it
  // (the page is not given back meanwhile); otherwise they are copied into
  // `joined`.
  enum class Run : uint8_t { None, InPage, Joined };
  Run run = Run::None;
  std::string_view runInPage;
  std::string joined;
  size_t textsRead = 0;  // texts added, joined or not
  // The tag number last looked up for a start tag, and the tokenizer position
  // after that start tag (unique to it).
  HtmlTag tagLookedUp = tagUnknown;
  int64_t tagLookedUpAt = -1;
  // The attributes of the start tag being read, key and value one after the
  // other: where each text is, in the page or in `attrBytes` (the texts the
  // tokenizer had to change, copied as they come). Reused from tag to tag,
  // so that each table is allocated once, at its final size.
  static constexpr size_t kGatheredPairs = 128;
  struct GatheredText {
    size_t at;
    size_t length;
    bool copied;  // in attrBytes rather than in the page
  };
  GatheredText attrTexts[2 * kGatheredPairs];
  size_t attrTextCount = 0;
  std::string attrBytes;
  std::pair<std::string_view, std::string_view> attrPairs[kGatheredPairs];

  // Only while fewer than kGatheredPairs pairs are gathered.
  void gather(const EventText& text) {
    if (text.inPage) {
      attrTexts[attrTextCount++] = {static_cast<size_t>(text.bytes.data() - parser.input.data()),
                                    text.bytes.size(), false};
    } else {
      attrTexts[attrTextCount++] = {attrBytes.size(), text.bytes.size(), true};
      attrBytes += text.bytes;
    }
  }
  std::string_view gathered(const GatheredText& text) const {
    return (text.copied ? std::string_view(attrBytes) : parser.input).substr(text.at, text.length);
  }
};

// The attributes of a start tag, up to its closing ">" (or whatever
// interrupts the list), in a new table. The first ones are gathered and the
// table laid out with them at once; past kGatheredPairs (a hostile page) the
// table is made from them and the rest are set one by one as they come, so
// that a huge list is never held twice.
dom::StringTable readAttributes(Builder& b) {
  XmlParser& parser = b.parser;
  b.attrTextCount = 0;
  b.attrBytes.clear();
  dom::StringTable table;
  auto makeTable = [&b, &table] {
    const size_t pairCount = b.attrTextCount / 2;
    for (size_t i = 0; i < pairCount; ++i) {
      b.attrPairs[i] = {b.gathered(b.attrTexts[2 * i]), b.gathered(b.attrTexts[2 * i + 1])};
    }
    table = dom::newStringTable(std::span(b.attrPairs, pairCount), dom::caseSensitive);
  };
  for (bool reading = true; reading;) {
    switch (parser.kind) {
      case xmlAttr:
        if (!table && b.attrTextCount / 2 == Builder::kGatheredPairs) makeTable();
        if (table) {
          dom::set(*table, eventText(parser).bytes, eventText2(parser).bytes);
          break;
        }
        b.gather(eventText(parser));
        b.gather(eventText2(parser));
        break;
      case xmlTagClose:
        reading = false;
        break;
      case xmlError:
        if (b.messages) b.messages->push_back(errorMsg(parser));
        reading = false;
        break;
      default:
        if (b.messages) b.messages->push_back(errorMsg(parser, "'>' expected"));
        reading = false;
        break;
    }
    next(parser);
  }
  if (!table) makeTable();
  return table;
}


// Makes the texts gathered so far one node, if there are any. The page
// bytes they viewed may go back at the caller's next forgetReadBytes.
void closeText(Builder& b) {
  switch (b.run) {
    case Builder::Run::None:
      return;
    case Builder::Run::InPage:
      b.pending.push_back(dom::newXmlNode(dom::xnText, b.runInPage));
      break;
    case Builder::Run::Joined:
      if (b.joined.size() >= kMoveFrom) {
        b.pending.push_back(dom::newText(std::move(b.joined)));
      } else {
        b.pending.push_back(dom::newXmlNode(dom::xnText, b.joined));
      }
      b.joined.clear();
      break;
  }
  b.run = Builder::Run::None;
}

// Adds a text to gathered ones that are not a view it extends.
[[gnu::noinline]] void joinText(Builder& b, std::string_view bytes) {
  if (b.run == Builder::Run::None) {
    b.joined.assign(bytes);
    b.run = Builder::Run::Joined;
    return;
  }
  if (b.run == Builder::Run::InPage) {
    b.joined.assign(b.runInPage);
    b.run = Builder::Run::Joined;
  }
  b.joined += bytes;
}

// Adds a text to those gathered; `inPage` when its bytes are the page's.
inline void addText(Builder& b, std::string_view bytes, bool inPage) {
  ++b.textsRead;
  if (inPage) {
    if (b.run == Builder::Run::None) {
      b.runInPage = bytes;
      b.run = Builder::Run::InPage;
      return;
    }
    if (b.run == Builder::Run::InPage && bytes.data() == b.runInPage.data() + b.runInPage.size()) {
      b.runInPage = std::string_view(b.runInPage.data(), b.runInPage.size() + bytes.size());
      return;
    }
  }
  joinText(b, bytes);
}

// When the current event is a text (a run, whitespace or a named reference),
// adds it with addText, reads on and returns true; a reference that names
// nothing adds nothing. A long run kept in the page stays a node of its own.
// A text is read where `parse` reads any other node, and counts as that call
// toward the depth limit.
bool readText(Builder& b) {
  XmlParser& parser = b.parser;
  switch (parser.kind) {
    case xmlTextRun:
    case xmlSpaceRun: {
      const base::ActiveCall activeCall_("parse", __FILE_NAME__, __LINE__);
      const EventText run = eventText(parser);
      if (run.bytes.size() < kMoveFrom) {
        addText(b, run.bytes, run.inPage);
      } else if (parser.kind == xmlTextRun && run.inPage && b.release.page &&
                 run.bytes.size() >= kSharedFrom) {
        closeText(b);
        ++b.textsRead;
        const int64_t from = run.bytes.data() - parser.input.data();
        base::keepBytes(b.release, from, from + static_cast<int64_t>(run.bytes.size()));
        b.pending.push_back(dom::newSharedText(b.release.page, run.bytes));
      } else if (b.run == Builder::Run::None && !run.inPage) {
        // A long text the tokenizer built is taken rather than copied.
        b.joined = takeScratchText(parser);
        b.run = Builder::Run::Joined;
        ++b.textsRead;
      } else {
        addText(b, run.bytes, run.inPage);
      }
      next(parser);
      return true;
    }
    case xmlEntityRef: {
      const base::ActiveCall activeCall_("parse", __FILE_NAME__, __LINE__);
      const std::string bytes = entityToUtf8(eventText(parser).bytes);
      if (!bytes.empty()) addText(b, bytes, false);
      next(parser);
      return true;
    }
    default:
      return false;
  }
}

// A new element for the start tag `name`, its tag lower-cased, with its tag
// number already in clientData (the number found for the implicit-end check
// of the same start tag is reused).
dom::XmlNode newElementNamed(Builder& b, std::string_view name) {
  char shortName[32];
  std::string longName;
  std::string_view lower;
  if (name.size() <= sizeof shortName) {
    for (size_t i = 0; i < name.size(); ++i) shortName[i] = base::toLowerAscii(name[i]);
    lower = std::string_view(shortName, name.size());
  } else {
    longName = base::lowerAscii(name);
    lower = longName;
  }
  dom::XmlNode element = dom::newXmlNode(dom::xnElement, lower);
  const HtmlTag tag = b.tagLookedUpAt == b.parser.pos ? b.tagLookedUp : toHtmlTag(lower);
  dom::setClientData(element, tag);
  return element;
}

// The node one event makes when it is not a start tag, or null; the event
// is read, except an end tag, which is left for the caller.
dom::XmlNode leafNode(Builder& b) {
  const base::ActiveCall activeCall_("parse", __FILE_NAME__, __LINE__);
  XmlParser& parser = b.parser;
  std::vector<std::string>* messages = b.messages;
  switch (parser.kind) {
    case xmlTextRun: {
      // A long run left in the page is shared with it when the page is ours
      // to keep.
      const EventText run = eventText(parser);
      if (run.inPage && b.release.page && run.bytes.size() >= kSharedFrom) {
        const int64_t from = run.bytes.data() - parser.input.data();
        base::keepBytes(b.release, from, from + static_cast<int64_t>(run.bytes.size()));
        return thenNext(parser, dom::newSharedText(b.release.page, run.bytes));
      }
      return thenNext(parser, nodeFromText(parser, dom::xnText));
    }
    case xmlSpaceRun:
      return thenNext(parser, nodeFromText(parser, dom::xnText));
    case xmlCommentText:
      return thenNext(parser, nodeFromText(parser, dom::xnComment));
    case xmlCDataSection:
      return thenNext(parser, nodeFromText(parser, dom::xnCData));
    case xmlEntityRef: {
      // An unknown name disappears.
      std::string bytes = entityToUtf8(eventText(parser).bytes);
      dom::XmlNode node = bytes.empty() ? nullptr : dom::newText(std::move(bytes));
      return thenNext(parser, std::move(node));
    }
    case xmlInstruction:
    case xmlMarkupDecl:
      next(parser);
      return nullptr;
    case xmlError:
      if (messages) messages->push_back(errorMsg(parser));
      next(parser);
      return nullptr;
    case xmlTagEnd:
      // Left for the caller, which passes over it.
      if (messages) {
        std::string message = "unexpected ending tag: ";
        message += eventText(parser).bytes;
        messages->push_back(errorMsg(parser, message));
      }
      return nullptr;
    case xmlAttr:
    case xmlTagClose:
      if (messages) messages->push_back(errorMsg(parser, "<some_tag> expected"));
      next(parser);
      return nullptr;
    case xmlTagStart:
    case xmlTagOpen:
    case xmlEndOfInput:
      return nullptr;
  }
  return nullptr;
}

// The tag number of the start tag now read, kept for the element it makes.
HtmlTag incomingTag(Builder& b) {
  b.tagLookedUp = htmlTag(eventText(b.parser).bytes);
  b.tagLookedUpAt = b.parser.pos;
  return b.tagLookedUp;
}

void keep(Builder& b, dom::XmlNode child) {
  if (child) {
    closeText(b);
    b.pending.push_back(std::move(child));
  }
  b.forgetReadBytes();
}

// Starts reading the content of `open`, just put on the stack: it becomes
// the innermost open element. True when it ends at once (an element that
// never has content, not followed by its own end tag, which is then left
// for the enclosing one).
bool beginContent(Builder& b, Builder::OpenElement& open) {
  b.levels.enter("untilElementEnd", __FILE_NAME__, __LINE__);
  open.firstChild = b.pending.size();
  open.tag = htmlTag(open.element);
  b.innermost = &open;
  return isStandalone(open.tag) && !endsElement(b.parser, open.element);
}

// Reads the start tag that is the current event and opens its element;
// true when the element ends at once.
bool openElement(Builder& b) {
  b.levels.enter("parse", __FILE_NAME__, __LINE__);
  XmlParser& parser = b.parser;
  const bool hasAttributes = parser.kind == xmlTagOpen;
  closeText(b);  // the texts before the element end there
  Builder::OpenElement& open = b.open.emplace_back();
  open.element = newElementNamed(b, eventText(parser).bytes);
  next(parser);
  if (hasAttributes) open.table = readAttributes(b);
  return beginContent(b, open);
}

// Ends the innermost open element: it takes its table and the children
// gathered for it, and is returned.
dom::XmlNode closeElement(Builder& b) {
  closeText(b);
  Builder::OpenElement& top = *b.innermost;
  const std::span<dom::XmlNode> children = std::span(b.pending).subspan(top.firstChild);
  const bool given = top.given == Builder::OpenElement::Given::Yes;
  if (given) {
    dom::addAll(top.element, children);
  } else {
    dom::setParts(top.element, std::move(top.table), children);
  }
  b.pending.resize(top.firstChild);
  dom::XmlNode element = std::move(top.element);
  b.open.pop_back();
  b.innermost = b.open.empty() ? nullptr : &b.open.back();
  b.levels.leave();              // its content
  if (!given) b.levels.leave();  // its start tag
  return element;
}

// Reads the next piece of the innermost open element's content; true when
// that element ends there.
bool readContent(Builder& b) {
  XmlParser& parser = b.parser;
  std::vector<std::string>* messages = b.messages;
  const Builder::OpenElement& top = *b.innermost;
  switch (parser.kind) {
    case xmlTagStart:
    case xmlTagOpen:
      if (!kImplicitEnds.of[top.tag].empty() && endsImplicitly(top.tag, incomingTag(b))) {
        if (messages) messages->push_back(expected(parser, top.element));
        return true;  // the start tag goes to the enclosing element
      }
      return openElement(b);
    case xmlTagEnd:
      if (endsElement(parser, top.element)) {
        next(parser);
        return true;
      }
      // A mismatched end tag ends this element. The end tags and
      // whitespace after it are skipped, and so is the one event after
      // them, whatever it is.
      if (messages) messages->push_back(expected(parser, top.element));
      while (parser.kind == xmlSpaceRun ||
             (parser.kind == xmlTagEnd && !endsElement(parser, top.element))) {
        next(parser);
      }
      next(parser);
      return true;
    case xmlEndOfInput:
      if (messages) messages->push_back(expected(parser, top.element));
      return true;
    default:
      if (!readText(b)) keep(b, leafNode(b));
      return false;
  }
}

// Reads open elements' content until the element that was innermost when
// it began ends, and returns that element, whole.
dom::XmlNode readUntilClosed(Builder& b, bool endsAtOnce) {
  const size_t outer = b.open.size() - 1;
  for (bool ends = endsAtOnce;; ends = readContent(b)) {
    if (!ends) continue;
    dom::XmlNode element = closeElement(b);
    if (b.open.size() == outer) return element;
    keep(b, std::move(element));
  }
}

// The node the current event begins, with all it holds, or null.
dom::XmlNode readNode(Builder& b) {
  if (b.parser.kind != xmlTagStart && b.parser.kind != xmlTagOpen) return leafNode(b);
  return readUntilClosed(b, openElement(b));
}

// How the tokenizer reads pages for this builder: every whitespace run and
// every comment is delivered (the tree keeps both), and an attribute may
// stand without quotes around its value or without a value, as HTML allows.
constexpr XmlOptionSet kHtmlOptions{keepSpaceRuns, keepComments, acceptUnquotedValues,
                                    acceptBareAttributes};

// A whole page read into its tree, the tokenizer closed at the end.
//
// A document type at the start is dropped. The top-level nodes wait on
// `pending` like the children of an element, so that texts that follow one
// another are joined into one node there too. Whether a root is added is
// decided by the nodes as they were read, before texts were joined: one
// node is the root itself; none, or more than one, go into an added
// "document" element.
//
// With `page` (the bytes the tokenizer reads), the long texts of the tree
// point into it instead of holding copies, and keep it alive.
// Messages go to `messages` unless it is null.
ParsedPage buildTree(XmlParser& parser, std::vector<std::string>* messages,
                     base::SharedBytes page = nullptr) {
  RECORD_CALL();
  next(parser);
  if (parser.kind == xmlMarkupDecl) next(parser);  // the document type is dropped
  Builder b(parser, messages, std::move(page));
  // The top-level nodes wait on `pending` too. Whether the root is added
  // depends on the nodes read, before texts were joined.
  size_t topNodes = 0;
  auto readTopLevel = [&b, &topNodes] {
    const size_t textsBefore = b.textsRead;
    if (readText(b)) {
      topNodes += b.textsRead - textsBefore;
      return;
    }
    if (dom::XmlNode node = readNode(b)) {
      closeText(b);
      b.pending.push_back(std::move(node));
      ++topNodes;
    }
  };
  readTopLevel();
  while (parser.kind != xmlEndOfInput) {
    const int64_t before = parser.pos;
    readTopLevel();
    b.forgetReadBytes();
    if (parser.pos == before) next(parser);  // a stray end tag, or an error event
  }
  close(parser);
  closeText(b);
  if (topNodes == 1) return {std::move(b.pending.front()), AddedRoot::No};
  dom::XmlNode root = dom::newElement("document");
  dom::addAll(root, b.pending);
  return {std::move(root), AddedRoot::Yes};
}

}  // namespace

dom::XmlNode parseHtml(std::string_view text) {
  XmlParser parser;
  open(parser, text, kDefaultSourceName, kHtmlOptions);
  return buildTree(parser, nullptr).root;
}

ParsedPage parseHtmlPage(base::ByteBuffer&& page) {
  base::SharedBytes kept = base::shareBytes(std::move(page));
  XmlParser parser;
  open(parser, kept->bytes.view(), kDefaultSourceName, kHtmlOptions);
  return buildTree(parser, nullptr, std::move(kept));
}

dom::XmlNode parseHtml(base::ByteBuffer&& page) { return parseHtmlPage(std::move(page)).root; }

dom::XmlNode parseHtml(const base::StringStream& stream) {
  XmlParser parser;
  open(parser, stream, kDefaultSourceName, kHtmlOptions);
  return buildTree(parser, nullptr).root;
}

dom::XmlNode parseHtml(const base::StringStream& stream, std::string_view sourceName,
                       std::vector<std::string>& messages) {
  XmlParser parser;
  open(parser, stream, sourceName, kHtmlOptions);
  return buildTree(parser, &messages).root;
}

dom::XmlNode parseHtml(std::string_view text, std::string_view sourceName,
                       std::vector<std::string>& messages) {
  XmlParser parser;
  open(parser, text, sourceName, kHtmlOptions);
  return buildTree(parser, &messages).root;
}

}  // namespace html
