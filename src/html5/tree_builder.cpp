// The builder's core: the token loop and its dispatch between HTML and
// foreign content, the stack of open elements with its indexes, the list of
// active formatting elements, and insertion (elements, comments, and text
// gathered into runs so that each run becomes one node).
#include "html5/tree_builder.h"

#include <algorithm>
#include <array>
#include <bit>

#include "html5/foreign.h"
#include "html5/tag_sets.h"
#include "html5/token_pipeline.h"

namespace html5 {

namespace ed = element_data;

namespace {

// One tally for all builders, kept outside the class so that const methods and free helpers such
// as childIndex can add to it. It only measures: no decision in this file reads it back.
TreeBuilderWork work;

// The HTML parents whose text flushText turns into xnVerbatimText nodes. `title` and `textarea`
// are not among them: their text has its character references resolved, so it is ordinary text.
bool isRawTextParent(Tag tag) {
  switch (tag) {
    case Tag::script:
    case Tag::style:
    case Tag::xmp:
    case Tag::iframe:
    case Tag::noembed:
    case Tag::noframes:
    case Tag::plaintext:
      return true;
    default:
      return false;
  }
}

// The rules behind the boundary bits, written out to be read rather than to be fast.
// makeBoundaryTable asks them once for each namespace, tag and kind; parsing then reads the
// finished byte. The list-item and button scopes are the default scope plus a few HTML tags, hence
// the recursion.
bool isBoundary(Boundary kind, Tag tag, Namespace ns) {
  const bool html = ns == Namespace::html;
  switch (kind) {
    case scopeDefault:
      return html ? sets::kScopeHtml.has(tag)
                  : (ns == Namespace::mathml ? sets::kSpecialMath.has(tag)
                                             : sets::kSpecialSvg.has(tag));
    case scopeListItem:
      return isBoundary(scopeDefault, tag, ns) || (html && (tag == Tag::ol || tag == Tag::ul));
    case scopeButton:
      return isBoundary(scopeDefault, tag, ns) || (html && tag == Tag::button);
    // Only HTML elements end table scope: an SVG or MathML element on the stack is looked through,
    // whatever its tag.
    case scopeTable:
      return html && sets::kTableScope.has(tag);
    case special:
      return html ? sets::kSpecialHtml.has(tag)
                  : (ns == Namespace::mathml ? sets::kSpecialMath.has(tag)
                                             : sets::kSpecialSvg.has(tag));
    // The exception is for HTML elements alone, so a foreign element that is special stays a
    // boundary here even if its tag number is that of `p`.
    case specialNotAddressDivP:
      return isBoundary(special, tag, ns) &&
             !(html && (tag == Tag::address || tag == Tag::div || tag == Tag::p));
    // These tags must match the cases of resetInsertionMode, which looks only at the topmost entry
    // of this kind. A tag given a case there but missing here would never be found.
    case resetPoint:
      if (!html) return false;
      switch (tag) {
        case Tag::td:
        case Tag::th:
        case Tag::tr:
        case Tag::tbody:
        case Tag::thead:
        case Tag::tfoot:
        case Tag::caption:
        case Tag::colgroup:
        case Tag::table:
        case Tag::templateTag:
        case Tag::head:
        case Tag::body:
        case Tag::frameset:
        case Tag::html:
          return true;
        default:
          return false;
      }
    case htmlElement:
      return html;
    case kBoundaryCount:
      break;
  }
  return false;
}

// An element's data (namespace, tag number, marks) always fits the node's
// client slot, so the marks are read and set there, without a handle.
static_assert(dom::fitsClientSlot(ed::kHtmlIntegrationPoint | ed::kTagMask << ed::kTagShift |
                                  ed::kInFormattingList | ed::kOnStack | ed::kNamespaceMask));

// Changes the one mark and leaves the namespace, the tag number and the other marks in the slot as
// they are. The narrowing to 32 bits loses nothing, as the assertion above checks.
void setFlag(dom::XmlNodeObj* node, int64_t flag, bool on) {
  const int32_t data = node->clientSlot;
  node->clientSlot = on ? (data | static_cast<int32_t>(flag)) : (data & ~static_cast<int32_t>(flag));
}

bool hasFlag(const dom::XmlNodeObj* node, int64_t flag) {
  return (node->clientSlot & flag) != 0;
}

// Folds ASCII letters only, so the bytes of a multi-byte UTF-8 character pass through unchanged.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Only `text` is folded, so `lowered` must come in lower case: "TEXT/HTML" equals "text/html", but
// with the arguments swapped the two would differ.
bool equalsFolded(std::string_view text, std::string_view lowered) {
  if (text.size() != lowered.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (lowerAscii(text[i]) != lowered[i]) return false;
  }
  return true;
}

// Equality whatever the order. A missing table counts as an empty one. With equal counts, and each
// name held once in a table, finding every pair of `a` in `b` is enough; `b` can then hold nothing
// more.
bool sameAttributes(const dom::StringTable& a, const dom::StringTable& b) {
  const int64_t countA = a ? dom::len(a) : 0;
  const int64_t countB = b ? dom::len(b) : 0;
  if (countA != countB) return false;
  if (countA == 0) return true;
  for (const dom::TableSlot& pair : dom::pairs(a)) {
    ++work.steps;
    const std::optional<std::string_view> other = dom::findValue(b, pair.key);
    if (!other || *other != pair.value) return false;
  }
  return true;
}

}  // namespace

const TreeBuilderWork& treeBuilderWork() { return work; }
void resetTreeBuilderWork() { work = {}; }
TreeBuilderWork& mutableWork() { return work; }

// CR is in the set although the tokenizer normalises line breaks, because a character reference
// such as `&#13;` can still bring one in.
bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Reads the namespace from the node itself, so it also answers for elements that are no longer on
// the stack.
Namespace namespaceOf(const dom::XmlNode& element) {
  return static_cast<Namespace>(dom::clientData(element) & ed::kNamespaceMask);
}

// --- Text runs ---

void TextRun::append(std::string_view piece, bool isInput) {
  // An empty piece must not turn a slice into a copy, which would cost the run its chance to share
  // the page's bytes.
  if (piece.empty()) return;
  if (isSlice_) {
    // The first piece of a run can be viewed where it lies. A piece that is not input, such as a
    // resolved reference, goes on to the copy below.
    if (size_ == 0 && isInput) {
      slice_ = piece;
      size_ = piece.size();
      return;
    }
    // Input pieces that touch stay one slice: bytes 10 to 15 followed by 15 to 20 become 10 to 20.
    // If a byte between them was dropped, the pointers differ and the run is copied.
    if (isInput && slice_.data() + slice_.size() == piece.data()) {
      slice_ = std::string_view(slice_.data(), slice_.size() + piece.size());
      size_ += piece.size();
      return;
    }
    // From here until clear() the run is a copy, and later input pieces are appended to it even if
    // they touch each other.
    copy_.assign(slice_);
    isSlice_ = false;
  }
  copy_.append(piece);
  size_ += piece.size();
}

// Goes back to being an empty slice; without that, the next run would start as a copy and could
// never share the page.
void TextRun::clear() {
  slice_ = {};
  isSlice_ = true;
  copy_.clear();
  size_ = 0;
}

// --- Set-up and the token loop ---

TreeBuilder::TreeBuilder(std::string_view input, const base::SharedBytes* page,
                         EncodingState encoding)
    : page_(page), input_(input), encoding_(encoding), tokenizer_(input) {
  document.root = dom::newXmlNode(dom::xnElement, "#document");
  document.encoding = encoding.encoding;
  // Three index lists for each known tag, one per namespace, addressed by number * 3 + namespace.
  // keyOf adds more as unknown names turn up.
  openByKey_.resize(static_cast<size_t>(kTagCount) * 3);
}

// To be called once, before run. The context element itself is never built: contextEntry_ stands
// for it with a tag and a namespace but no node, and adjustedCurrent hands it out while the root
// is alone on the stack.
void TreeBuilder::startFragment(std::string_view contextTag) {
  fragment_ = true;
  contextTag_ = tagOf(contextTag);
  fragmentRoot = dom::newXmlNode(dom::xnElement, "html");
  dom::setClientData(fragmentRoot, static_cast<int64_t>(Tag::html) << ed::kTagShift);
  push(fragmentRoot, nullptr, Tag::html, Namespace::html, keyOf("html", Tag::html, Namespace::html));
  contextEntry_.tag = contextTag_;
  contextEntry_.ns = Namespace::html;
  // Puts the tokenizer where the context's own start tag would have put it, since that tag is not
  // in the input. The state holds from the first token on.
  switch (contextTag_) {
    case Tag::title:
    case Tag::textarea:
      tokenizer_.setContentState(ContentState::rcdata);
      break;
    case Tag::style:
    case Tag::xmp:
    case Tag::iframe:
    case Tag::noembed:
    case Tag::noframes:
      tokenizer_.setContentState(ContentState::rawtext);
      break;
    case Tag::script:
      tokenizer_.setContentState(ContentState::scriptData);
      break;
    case Tag::plaintext:
      tokenizer_.setContentState(ContentState::plaintext);
      break;
    default:
      break;
  }
  // This has to come before resetInsertionMode, which for a template context reads the back of
  // templateModes_ and so needs it not to be empty.
  if (contextTag_ == Tag::templateTag) templateModes_.push_back(InsertionMode::inTemplate);
  resetInsertionMode();
}

namespace {

// With the page going back as it is read, texts from this length on stay in
// it rather than being copied.
constexpr size_t kSharedFrom = 64 * 1024;
// Bytes kept behind the tokenizer's position, should it look back.
constexpr size_t kReadMargin = 4096;
// The room a list of gathered children keeps for the next element.
constexpr size_t kKeptChildListRoom = 4096;

}  // namespace

// Must be called before run, which looks at release_.page after each token. For a smaller page
// that member stays unset and nothing is ever given back.
void TreeBuilder::releaseReadPage() {
  // Only a mapping gives its bytes back (ByteBuffer::forget); the texts of a
  // page on the heap stay in it.
  if (page_ != nullptr && (*page_)->bytes.capacity() >= base::ByteBuffer::kMappedFrom) {
    release_ = base::initPageRelease(*page_);
    // The input may begin after the page's first byte. Tokenizer positions count from the input,
    // release positions from the page, and this is the difference between them.
    inputOffsetInPage_ = input_.data() - (*page_)->bytes.data();
  }
}

// With a pipeline the builder's own tokenizer reads nothing, so its position would stay at the
// start; the pipeline knows how far reading has come.
size_t TreeBuilder::inputRead() const {
  return pipeline_ != nullptr ? pipeline_->position() : tokenizer_.position();
}

// The lowest input byte still needed: where the tokenizer stands, or the start of an unfinished
// run that views the input, if that is earlier. With the tokenizer at 90000 and text_ a slice from
// 50000, the answer is 50000.
const char* TreeBuilder::firstInputStillViewed() const {
  const char* first = input_.data() + inputRead();
  for (const TextRun* run : {&text_, &tableText_}) {
    const char* start = run->sliceStart();
    if (start != nullptr && start < first) first = start;
  }
  return first;
}

// Whether a text node may view the page's bytes instead of copying them. If the page stays whole,
// any slice may. If it goes back as it is read, only slices of at least 64 KiB may, as each one
// keeps its part of the page in memory.
bool TreeBuilder::mayShare(std::string_view bytes) const {
  if (!release_.page) return true;
  // Kept bytes end what goes back, so that no other run may view bytes
  // before them.
  const char* earlier = tableText_.sliceStart();
  return bytes.size() >= kSharedFrom && (earlier == nullptr || earlier > bytes.data());
}

void TreeBuilder::forgetReadPage() {
  const char* first = firstInputStillViewed();
  const char* pageStart = (*page_)->bytes.data();
  // Counted from the page's start, less the margin: with the first needed byte at 300000, the
  // bytes before 295904 may go. Near the start of the page the result is negative and nothing is
  // released.
  const int64_t readTo = first - pageStart - static_cast<int64_t>(kReadMargin);
  if (readTo > 0) base::releaseReadBytes(release_, readTo);
  // Nothing can go back before the tokenizer is a step past what went back
  // (later kept texts only move that on): the loop asks again only then.
  releaseDueAt_ = release_.releasedTo + base::kReleaseStep + static_cast<int64_t>(kReadMargin);
}

// Reads a token, dispatches it, and repeats until the input ends or stopParsing is called; then it
// closes everything. The stack decides how the next token is read, so the tokens cannot be read
// ahead here without the pipeline.
void TreeBuilder::run() {
  Token token;
  while (!stopped_) {
    // Worked out anew for each token, because the token before may have opened or closed a foreign
    // element, and `<![CDATA[` reads differently on either side of that.
    const OpenElement* adjusted = adjustedCurrent();
    const bool foreign = adjusted != nullptr && adjusted->ns != Namespace::html;
    if (pipeline_ != nullptr) {
      // Insertion modes put their content-state request to tokenizer_ in both cases. Here it is
      // taken out and passed on to the pipeline; taking it also clears it, so each request is sent
      // once.
      readTokenTag_ = pipeline_->next(token, foreign, tokenizer_.takeContentStateRequest());
    } else {
      tokenizer_.setForeignContent(foreign);
      tokenizer_.next(token);
      readTokenTag_ = tagOf(token.name);
    }
    readToken_ = &token;
    // The flag lasts for one token, whatever that token is. "\nabc" becomes "abc", which is still
    // a slice of the input, so dataIsInput stays true. A characters token is never empty, which
    // makes front() valid.
    if (ignoreLineFeed_) {
      ignoreLineFeed_ = false;
      if (token.kind == TokenKind::characters && token.data.front() == '\n') {
        token.data.remove_prefix(1);
        // The token was the line feed alone. Handing it on would break the rule that a characters
        // token has at least one character.
        if (token.data.empty()) continue;
      }
    }
    dispatch(token);
    // Tested after the dispatch, since the insertion modes have work of their own to do at the end
    // of the input.
    if (token.kind == TokenKind::endOfFile) break;
    if (release_.page && inputOffsetInPage_ + static_cast<int64_t>(inputRead()) >= releaseDueAt_) {
      forgetReadPage();
    }
  }
  // Popping what is left on the stack is part of building the tree, not mere tidying: until an
  // element is popped, its gathered children and its attributes are not in its node.
  flushText();
  while (!stack_.empty()) pop();
  // The nodes outlive the builder, so their formatting marks are cleared here. Entries without a
  // node are markers. The on-stack marks went as the elements were popped.
  for (FormattingList::Slot at = formatting_.first(); at >= 0; at = formatting_.next(at)) {
    if (formatting_.node(at)) setFlag(formatting_.node(at).get(), ed::kInFormattingList, false);
  }
  formatting_.clear();
  formattingIndex_.clear();
}

// The pointer holds only until the stack next changes. The entry it gives may have no node (a
// fragment's context), so callers test `node` before they use it.
const OpenElement* TreeBuilder::adjustedCurrent() const {
  if (stack_.empty()) return nullptr;
  if (fragment_ && stack_.size() == 1) return &contextEntry_;
  return &stack_.back();
}

// Tells whether a token goes by the foreign rules. With a foreign element current the answer is
// yes, except for the end of the input and for start tags and characters at the points where HTML
// may be embedded. End tags and comments there stay with the foreign rules.
bool TreeBuilder::isForeignDispatch(const Token& token) const {
  const OpenElement* adjusted = adjustedCurrent();
  if (adjusted == nullptr || adjusted->ns == Namespace::html) return false;
  if (token.kind == TokenKind::endOfFile) return false;
  const bool startTag = token.kind == TokenKind::startTag;
  const bool characters = token.kind == TokenKind::characters;
  const Tag tag = startTag ? tokenTag(token) : Tag::unknown;
  if (adjusted->ns == Namespace::mathml) {
    // Inside these MathML elements text and nearly every start tag are HTML: `<b>` goes to the
    // HTML rules, while `<mglyph>` and `<malignmark>` remain MathML.
    if (sets::kMathText.has(adjusted->tag)) {
      if (characters) return false;
      if (startTag && tag != Tag::mglyph && tag != Tag::malignmark) return false;
    }
    // An `svg` start tag goes to the HTML rules here even if the element lacks the encoding that
    // would make it an integration point.
    if (adjusted->tag == Tag::annotationXml && startTag && tag == Tag::svg) return false;
  }
  // SVG integration points are known by their tag. The flagged ones depend on an attribute, so
  // createElement decided about them when the element was made.
  const bool integration =
      (adjusted->ns == Namespace::svg && sets::kSpecialSvg.has(adjusted->tag)) ||
      (adjusted->node && hasFlag(adjusted->node.get(), ed::kHtmlIntegrationPoint));
  if (integration && (startTag || characters)) return false;
  return true;
}

void TreeBuilder::dispatch(const Token& token) {
  if (isForeignDispatch(token)) {
    foreignContent(token);
  } else {
    process(token, mode_);
  }
}

// The mode is an argument, not read from mode_, so that a token can be put through another mode's
// rules while mode_ stays as it is.
void TreeBuilder::process(const Token& token, InsertionMode mode) {
  switch (mode) {
    case InsertionMode::initial: return initial(token);
    case InsertionMode::beforeHtml: return beforeHtml(token);
    case InsertionMode::beforeHead: return beforeHead(token);
    case InsertionMode::inHead: return inHead(token);
    case InsertionMode::inHeadNoscript: return inHeadNoscript(token);
    case InsertionMode::afterHead: return afterHead(token);
    case InsertionMode::inBody: return inBody(token);
    case InsertionMode::text: return text(token);
    case InsertionMode::inTable: return inTable(token);
    case InsertionMode::inTableText: return inTableText(token);
    case InsertionMode::inCaption: return inCaption(token);
    case InsertionMode::inColumnGroup: return inColumnGroup(token);
    case InsertionMode::inTableBody: return inTableBody(token);
    case InsertionMode::inRow: return inRow(token);
    case InsertionMode::inCell: return inCell(token);
    case InsertionMode::inTemplate: return inTemplate(token);
    case InsertionMode::afterBody: return afterBody(token);
    case InsertionMode::inFrameset: return inFrameset(token);
    case InsertionMode::afterFrameset: return afterFrameset(token);
    case InsertionMode::afterAfterBody: return afterAfterBody(token);
    case InsertionMode::afterAfterFrameset: return afterAfterFrameset(token);
  }
}

// Ends the loop after the token in hand. The stack is left as it stands: run pops it on the way
// out.
void TreeBuilder::stopParsing() {
  flushText();
  stopped_ = true;
}

// --- Elements ---

uint32_t TreeBuilder::keyOf(std::string_view name, Tag tag, Namespace ns) {
  // A key is number * 3 + namespace. Known tags bring their own number; all unknown names share
  // Tag::unknown, so each one gets a number of its own from kTagCount up: the first kTagCount, the
  // second kTagCount + 1.
  uint32_t number = static_cast<uint32_t>(tag);
  if (tag == Tag::unknown) {
    auto found = otherNames_.find(name);
    if (found == otherNames_.end()) {
      const auto fresh = static_cast<uint32_t>(kTagCount + otherNames_.size());
      found = otherNames_.emplace(std::string(name), fresh).first;
      // The index must have lists for the new number before anyone uses the key, because
      // openByKey_ is read without a range check. The number n needs (n + 1) * 3 lists.
      openByKey_.resize((static_cast<size_t>(fresh) + 1) * 3);
    }
    number = found->second;
  }
  return number * 3 + static_cast<uint32_t>(ns);
}

// Makes a detached element. `attributes` is only looked at here, not attached: the caller gives
// the table to push, which holds it until the element closes, or sets it on the node itself.
dom::XmlNode TreeBuilder::createElement(Tag tag, std::string_view name, Namespace ns,
                                        const dom::StringTable& attributes) {
  dom::XmlNode element = dom::newXmlNode(dom::xnElement, name);
  // The namespace sits in the low bits with the tag number above it. stackIndexOf, countFormatting
  // and others take the two apart again, so the packing must agree with theirs.
  int64_t data = static_cast<int64_t>(ns) | static_cast<int64_t>(tag) << ed::kTagShift;
  if (ns == Namespace::mathml && tag == Tag::annotationXml && attributes) {
    const std::optional<std::string_view> encoding = dom::findValue(attributes, "encoding");
    if (encoding && (equalsFolded(*encoding, "text/html") ||
                     equalsFolded(*encoding, "application/xhtml+xml"))) {
      data |= ed::kHtmlIntegrationPoint;
    }
  }
  dom::setClientData(element, data);
  return element;
}

// Fills `table` with the token's attributes, spelt as the namespace wants them, or leaves it null
// when there are none. attributeBuffer_ is shared with cloneFormatting and holds only views into
// the token, so the table has to be built from it at once.
dom::XmlNode TreeBuilder::createElement(const Token& token, Namespace ns, dom::StringTable& table) {
  const Tag tag = tokenTag(token);
  table = nullptr;
  if (!token.attributes.empty()) {
    attributeBuffer_.clear();
    for (const TokenAttribute& attribute : token.attributes) {
      std::string_view name = attribute.name;
      if (ns == Namespace::svg) {
        name = adjustSvgAttributeName(name);
      } else if (ns == Namespace::mathml) {
        name = adjustMathAttributeName(name);
      }
      attributeBuffer_.emplace_back(name, attribute.value);
    }
    table = dom::newStringTable(
        std::span<const std::pair<std::string_view, std::string_view>>(attributeBuffer_));
  }
  const std::string_view name = ns == Namespace::svg ? adjustSvgTagName(token.name) : token.name;
  return createElement(tag, name, ns, table);
}

dom::XmlNodeObj* TreeBuilder::insertHtmlElement(const Token& token) {
  return insertForeignElement(token, Namespace::html);
}

// Serves every namespace, HTML included. The pointer it returns owns nothing: the tree and the
// stack entry hold the node.
dom::XmlNodeObj* TreeBuilder::insertForeignElement(const Token& token, Namespace ns) {
  dom::StringTable table;
  dom::XmlNode element = createElement(token, ns, table);
  const Tag tag = tokenTag(token);
  // The key is made from the token's lower-cased name and not from the adjusted SVG name, so that
  // differently cased spellings share one key.
  const uint32_t key = keyOf(token.name, tag, ns);
  // Asked before the push; afterwards the new element would be the current node and would be
  // placed inside itself.
  const InsertionPlace place = appropriatePlace();
  insertNodeAt(place, element);
  dom::XmlNodeObj* raw = element.get();
  push(std::move(element), place.parent, tag, ns, key, std::move(table));
  return raw;
}

// For elements that the page implies without writing a tag. No token stands behind them, so they
// start without an attribute table.
dom::XmlNodeObj* TreeBuilder::insertFakeElement(Tag tag) {
  dom::XmlNode element = createElement(tag, tagName(tag), Namespace::html, dom::StringTable());
  const InsertionPlace place = appropriatePlace();
  insertNodeAt(place, element);
  dom::XmlNodeObj* raw = element.get();
  push(std::move(element), place.parent, tag, Namespace::html,
       keyOf(tagName(tag), tag, Namespace::html));
  return raw;
}

// A given parent takes the comment as its last child, with no foster parenting. Without one the
// comment goes where an element would.
void TreeBuilder::insertComment(const Token& token, dom::XmlNodeObj* parent) {
  InsertionPlace place = parent != nullptr ? InsertionPlace{parent, nullptr} : appropriatePlace();
  insertNodeAt(place, dom::newXmlNode(dom::xnComment, token.data));
}

// Attributes already there win: `<body class=a>` followed by `<body class=b id=c>` ends with class
// "a" and id "c".
void TreeBuilder::addMissingAttributes(size_t at, const Token& token) {
  if (token.attributes.empty()) return;
  OpenElement& entry = stack_[at];
  // An open element's attributes are normally still in its stack entry. If neither the entry nor
  // the node has a table, a new one is put in the entry and reaches the node when the element
  // closes.
  dom::StringTable table = entry.table ? entry.table : dom::attrs(entry.node);
  if (!table) {
    table = dom::newStringTable();
    entry.table = table;
  }
  for (const TokenAttribute& attribute : token.attributes) {
    if (!dom::hasKey(table, attribute.name)) dom::set(table, attribute.name, attribute.value);
  }
}

// --- Insertion places and text ---

InsertionPlace TreeBuilder::appropriatePlace(int32_t overrideAt) {
  // A non-negative overrideAt names the stack entry to insert into; otherwise it is the current
  // node. The position returned beside the parent is a hint that saves a search, and openEntryOf
  // checks it before relying on it.
  const int32_t targetAt = overrideAt >= 0 ? overrideAt : static_cast<int32_t>(stack_.size()) - 1;
  const OpenElement* target = &stack_[static_cast<size_t>(targetAt)];
  // Foster parenting: in `<table><p>` the paragraph may not go into the table, so it is put before
  // the table, in the table's parent.
  if (fosterParenting_ && target->ns == Namespace::html && sets::kTableFoster.has(target->tag)) {
    const int32_t lastTemplate = topmost(Tag::templateTag);
    const int32_t lastTable = topmost(Tag::table);
    // A template opened inside the last table takes the content itself, so that nothing leaves the
    // template.
    if (lastTemplate >= 0 && (lastTable < 0 || lastTemplate > lastTable)) {
      return {stack_[static_cast<size_t>(lastTemplate)].node.get(), nullptr, lastTemplate};
    }
    // Without a table on the stack, as in a fragment read in a table context, the bottom entry
    // takes the content.
    if (lastTable < 0) return {stack_.front().node.get(), nullptr, 0};
    const OpenElement& table = stack_[static_cast<size_t>(lastTable)];
    // The table's parent is almost always the entry right below it.
    if (table.parent != nullptr) return {table.parent, table.node.get(), liveBelow(lastTable)};
    // The table is no longer in any parent, so there is nothing to insert before: the content goes
    // to the end of the nearest live entry below it.
    const int32_t below = liveBelow(lastTable);
    return {stack_[static_cast<size_t>(below)].node.get(), nullptr, below};
  }
  return {target->node.get(), nullptr, targetAt};
}

namespace {

// The index of `child` among `parent`'s children, searched from the end,
// where open elements and insertion places almost always are.
size_t childIndex(const dom::XmlNodeObj* parent, const dom::XmlNodeObj* child) {
  // Sees laid-out children only, not those gathered for an open element. When the child is not
  // found the result is the number of children: insertChildBefore then appends, and
  // removeFromParent does nothing.
  const dom::ElementParts& parts = parent->parts;
  size_t at = parts.size();
  while (at > 0) {
    --at;
    ++work.steps;
    if (parts[at].get() == child) return at;
  }
  return parts.size();
}

}  // namespace

void TreeBuilder::insertNodeAt(const InsertionPlace& place, dom::XmlNode node) {
  // Pending text in the same parent came earlier in the page, so it must become a node first: in
  // `ab<!--c-->` the text precedes the comment. Text waiting in another parent is unaffected and
  // may go on growing.
  if (!text_.empty() && textPlace_.parent == place.parent) flushText();
  if (place.before == nullptr) {
    appendChild(place.parent, std::move(node), place.parentAt);
  } else {
    insertChildBefore(place, std::move(node));
  }
}

// --- Children of open elements ---

int32_t TreeBuilder::openEntryOf(const dom::XmlNodeObj* node, int32_t hint) const {
  // Almost always the current node.
  if (!stack_.empty() && stack_.back().node.get() == node) return static_cast<int32_t>(stack_.size()) - 1;
  // The mark on the node answers for everything that is not open without touching the stack.
  if (node == nullptr || !hasFlag(node, ed::kOnStack)) return -1;
  // The hint may be out of date, since the stack can have changed after the place was worked out.
  // It counts only if the node is really there.
  if (hint >= 0 && static_cast<size_t>(hint) < stack_.size() &&
      stack_[static_cast<size_t>(hint)].node.get() == node) {
    return hint;
  }
  return stackIndexOf(node);
}

// Null means that the node is not open and its children go straight into it. Use the pointer at
// once: closing the element empties the list and leaves it for the next element opened.
std::vector<dom::XmlNode>* TreeBuilder::gatheredChildrenOf(const dom::XmlNodeObj* node, int32_t at) {
  at = openEntryOf(node, at);
  if (at < 0) return nullptr;
  const uint32_t list = stack_[static_cast<size_t>(at)].gathered;
  return list == OpenElement::kNoChildList ? nullptr : &childLists_[list];
}

// Children of an open element wait in its list and are laid out together when it closes. Until
// then the node's own `parts` may lack them, and code that needs all children has to look at both.
void TreeBuilder::appendChild(dom::XmlNodeObj* parent, dom::XmlNode child, int32_t parentAt) {
  if (std::vector<dom::XmlNode>* list = gatheredChildrenOf(parent, parentAt)) {
    list->push_back(std::move(child));
    return;
  }
  dom::addToOpen(dom::XmlNode(parent), std::move(child));
}

void TreeBuilder::insertChildBefore(const InsertionPlace& place, dom::XmlNode child) {
  dom::XmlNodeObj* const parent = place.parent;
  // Searched from the end, where insertion places almost always are.
  if (std::vector<dom::XmlNode>* list = gatheredChildrenOf(parent, place.parentAt)) {
    for (size_t at = list->size(); at > 0; --at) {
      ++work.steps;
      if ((*list)[at - 1].get() == place.before) {
        list->insert(list->begin() + static_cast<ptrdiff_t>(at - 1), std::move(child));
        return;
      }
    }
  }
  // The sibling was not gathered, so either the parent is closed or the sibling was laid out
  // earlier.
  dom::insertChild(dom::XmlNode(parent), static_cast<int64_t>(childIndex(parent, place.before)),
                   std::move(child));
}

// The children are the laid-out ones followed by the gathered ones. With a, b laid out and c, d
// gathered, the node before d is c, the node before c is b, and the last child of all is d.
const dom::XmlNodeObj* TreeBuilder::childBefore(const InsertionPlace& place) {
  const dom::ElementParts& parts = place.parent->parts;
  const dom::XmlNodeObj* lastLaidOut = parts.empty() ? nullptr : parts[parts.size() - 1].get();
  if (std::vector<dom::XmlNode>* list = gatheredChildrenOf(place.parent, place.parentAt)) {
    if (place.before == nullptr) return list->empty() ? lastLaidOut : list->back().get();
    for (size_t at = list->size(); at > 0; --at) {
      ++work.steps;
      if ((*list)[at - 1].get() == place.before) return at > 1 ? (*list)[at - 2].get() : lastLaidOut;
    }
  }
  const size_t at = place.before == nullptr ? parts.size() : childIndex(place.parent, place.before);
  return at > 0 ? parts[at - 1].get() : nullptr;
}

// Laid-out children go first and gathered ones after them, which keeps their order. The entry must
// be live, as its list number is used unchecked; the emptied list stays with it for further
// children. A run still in text_ is not moved.
void TreeBuilder::moveChildrenOfOpen(int32_t fromAt, const dom::XmlNode& to) {
  const OpenElement& from = stack_[static_cast<size_t>(fromAt)];
  dom::moveChildren(from.node, to);
  std::vector<dom::XmlNode>& list = childLists_[from.gathered];
  dom::addAll(to, list);
  list.clear();
}

// Lists go by number and are reused with the room they have grown, so there are about as many as
// the stack has been deep. A list belongs to one live entry at a time.
uint32_t TreeBuilder::takeChildList() {
  if (!spareChildLists_.empty()) {
    const uint32_t list = spareChildLists_.back();
    spareChildLists_.pop_back();
    return list;
  }
  childLists_.emplace_back();
  return static_cast<uint32_t>(childLists_.size() - 1);
}

// Ask here, not the node, for the attributes of an element that may be open: its node gets them
// only on closing. The reference may point into the stack entry, so copy it if the element can
// close while it is in use.
const dom::StringTable& TreeBuilder::attributesOf(const dom::XmlNodeObj* element, int32_t at) {
  const dom::XmlNode handle(const_cast<dom::XmlNodeObj*>(element));
  at = openEntryOf(element, at);
  if (at >= 0 && stack_[static_cast<size_t>(at)].table) return stack_[static_cast<size_t>(at)].table;
  return dom::attrs(handle);
}

// Run as an element closes: its node gets the attributes and all gathered children in one step,
// and the list becomes spare. Children added afterwards go directly into the node.
void TreeBuilder::layOutChildren(OpenElement& entry) {
  if (entry.gathered == OpenElement::kNoChildList) {
    if (entry.table) dom::setAttrs(entry.node, std::move(entry.table));
    return;
  }
  std::vector<dom::XmlNode>& list = childLists_[entry.gathered];
  dom::fitChildren(entry.node, std::move(entry.table), list);
  entry.table = nullptr;
  list.clear();
  // A long list's room is not kept: the tree now holds as much.
  if (list.capacity() > kKeptChildListRoom) std::vector<dom::XmlNode>().swap(list);
  spareChildLists_.push_back(entry.gathered);
  entry.gathered = OpenElement::kNoChildList;
}

void TreeBuilder::insertCharacters(std::string_view text, bool isInput) {
  if (text.empty()) return;
  // Worked out for every piece, as the stack or foster parenting may have changed since the last
  // one. A run goes on only if both the parent and the sibling after it are the same.
  const InsertionPlace place = appropriatePlace();
  if (!text_.empty() &&
      (place.parent != textPlace_.parent || place.before != textPlace_.before)) {
    flushText();
  }
  if (text_.empty()) {
    // In `a<table>b<tr>c` the "a" is already a node when "b" is foster parented next to it, so the
    // run is to extend that node. Adding the row does not end the run, as its parent is another,
    // and "c" joins it: one node, "abc".
    textPlace_ = place;
    // Text inserted right after a text node extends it: the run is
    // appended to that node when it ends, so its text is never copied again.
    const dom::XmlNodeObj* previous = childBefore(place);
    if (previous != nullptr && (previous->k == dom::xnText || previous->k == dom::xnVerbatimText)) {
      textMerges_ = dom::XmlNode(const_cast<dom::XmlNodeObj*>(previous));
    }
  }
  text_.append(text, isInput);
}

// Leaves NUL characters out by inserting the pieces between them: "ab", NUL, "cd" gives "ab" and
// "cd". Each piece is still input, but the two do not touch, so the run becomes a copy.
void TreeBuilder::insertCharactersWithoutNul(const Token& token) {
  std::string_view rest = token.data;
  while (!rest.empty()) {
    const size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) {
      insertCharacters(rest, token.dataIsInput);
      return;
    }
    insertCharacters(rest.substr(0, nul), token.dataIsInput);
    rest.remove_prefix(nul + 1);
  }
}

// Turns the pending run into one node, or adds it to the text node before it. Whoever closes,
// moves or inserts beside the run's place must see that this happens first, or the text ends up in
// the wrong order.
void TreeBuilder::flushText() {
  if (text_.empty()) return;
  const dom::XmlNode parent(textPlace_.parent);
  const int64_t parentData = dom::clientData(parent);
  const bool verbatim =
      (parentData & ed::kNamespaceMask) == static_cast<int64_t>(Namespace::html) &&
      isRawTextParent(static_cast<Tag>(parentData >> ed::kTagShift & ed::kTagMask));
  const dom::XmlNodeKind kind = verbatim ? dom::xnVerbatimText : dom::xnText;
  const std::string_view bytes = text_.view();
  // No new node is made here. textMerges_ is dropped along with the run, so that the next run
  // looks for its own neighbour.
  if (textMerges_) {
    work.steps += static_cast<int64_t>(bytes.size());
    dom::appendText(textMerges_, bytes);
    text_.clear();
    textMerges_ = nullptr;
    return;
  }
  dom::XmlNode node;
  // A shared node views the page instead of owning bytes, so this takes an unbroken slice, a page
  // to hold on to, and mayShare's consent. Runs of up to 15 bytes are copied.
  if (text_.isSlice() && page_ != nullptr && bytes.size() > 15 && mayShare(bytes)) {
    node = dom::newXmlNode(kind);
    node->fText.share(*page_, bytes);
    if (release_.page) {
      const char* pageStart = (*page_)->bytes.data();
      // Tells the release that these bytes are in use, so that later calls of forgetReadPage leave
      // them in place.
      base::keepBytes(release_, bytes.data() - pageStart, bytes.data() + bytes.size() - pageStart);
    }
  } else if (!text_.isSlice() && bytes.size() >= 4096) {
    // A long run that is already a copy gives its string to the node instead of being copied a
    // second time.
    node = verbatim ? dom::newVerbatimText(text_.takeCopy()) : dom::newText(text_.takeCopy());
  } else {
    node = dom::newXmlNode(kind, bytes);
  }
  // Not earlier: `bytes` looks into the run and the node is made from it.
  text_.clear();
  if (textPlace_.before == nullptr) {
    appendChild(textPlace_.parent, std::move(node), textPlace_.parentAt);
  } else {
    insertChildBefore(textPlace_, std::move(node));
  }
}

// Takes the node out of the tree only; the parent noted in its stack entry is changed by
// setParent. Removal drops the tree's handle, so a caller that wants the node again must hold one.
void TreeBuilder::removeFromParent(dom::XmlNodeObj* node, dom::XmlNodeObj* parent, int32_t parentAt) {
  if (parent == nullptr) return;
  // Only a run placed beside the node, or in the node, must become a node
  // first; flushing any other would make the text that follows a copy.
  if (!text_.empty() && (textPlace_.parent == parent || textPlace_.parent == node ||
                         textPlace_.before == node)) {
    flushText();
  }
  if (std::vector<dom::XmlNode>* list = gatheredChildrenOf(parent, parentAt)) {
    for (size_t at = list->size(); at > 0; --at) {
      ++work.steps;
      if ((*list)[at - 1].get() == node) {
        list->erase(list->begin() + static_cast<ptrdiff_t>(at - 1));
        return;
      }
    }
  }
  // Not among the gathered children, so it was laid out before. If it is not there either, nothing
  // is removed.
  const size_t at = childIndex(parent, node);
  if (at < parent->parts.size()) dom::removeChild(dom::XmlNode(parent), static_cast<int64_t>(at));
}

// --- The stack of open elements ---

namespace {

using BoundaryTable = std::array<std::array<uint8_t, kTagCount>, 3>;

// One byte for each namespace and tag, with bit k set when that element is a boundary of kind k.
// An entry copies its byte when pushed, so asking about a kind is one shift.
BoundaryTable makeBoundaryTable() {
  BoundaryTable table{};
  for (int ns = 0; ns < 3; ++ns) {
    for (int tag = 0; tag < kTagCount; ++tag) {
      for (int kind = 0; kind < kBoundaryCount; ++kind) {
        if (isBoundary(static_cast<Boundary>(kind), static_cast<Tag>(tag), static_cast<Namespace>(ns))) {
          table[static_cast<size_t>(ns)][static_cast<size_t>(tag)] |= static_cast<uint8_t>(1u << kind);
        }
      }
    }
  }
  return table;
}

const BoundaryTable kBoundaryBits = makeBoundaryTable();
static_assert(kBoundaryCount <= 8, "a kind of boundary is a bit of a byte");

}  // namespace

uint32_t TreeBuilder::boundaryBitsOf(Tag tag, Namespace ns) {
  return kBoundaryBits[static_cast<size_t>(ns)][static_cast<size_t>(tag)];
}

// Walks down from the entry just under `below`: with below = 5 it looks at 4 to 0. Gives -1 if the
// node is not there. The mark is tested first, so nodes that are not open cost no walk.
int32_t TreeBuilder::entryOf(const dom::XmlNodeObj* node, size_t below) const {
  if (node == nullptr || !hasFlag(node, ed::kOnStack)) return -1;
  for (size_t at = std::min(below, stack_.size()); at > 0; --at) {
    ++work.steps;
    if (stack_[at - 1].node.get() == node) return static_cast<int32_t>(at - 1);
  }
  return -1;
}

// Keeps childrenOnStack right: the number of open entries whose tree parent is this entry. The old
// parent is counted down before the new one is counted up. Both are looked for below `index` only,
// and a parent that is null or not open is not counted.
void TreeBuilder::setParent(size_t index, dom::XmlNodeObj* parent) {
  OpenElement& entry = stack_[index];
  if (entry.parent != nullptr) {
    const int32_t old = entryOf(entry.parent, index);
    if (old >= 0) --stack_[static_cast<size_t>(old)].childrenOnStack;
  }
  entry.parent = parent;
  const int32_t fresh = entryOf(parent, index);
  if (fresh >= 0) ++stack_[static_cast<size_t>(fresh)].childrenOnStack;
}

// The index lists may hold positions whose entry has become a tombstone, has gone, or has been
// replaced by another. A position counts only if it is within the stack and its entry has a node
// and this very key.
bool TreeBuilder::isLiveIn(int32_t at, uint32_t key) const {
  return at >= 0 && static_cast<size_t>(at) < stack_.size() && stack_[static_cast<size_t>(at)].node &&
         stack_[static_cast<size_t>(at)].key == key;
}

bool TreeBuilder::isLiveBoundary(int32_t at, int kind) const {
  return at >= 0 && static_cast<size_t>(at) < stack_.size() && stack_[static_cast<size_t>(at)].node &&
         (stack_[static_cast<size_t>(at)].boundaryBits >> kind & 1) != 0;
}

namespace {

// Puts `at` at the back of an index list, dropping the stale positions at
// or above it first so that the list stays ascending.
void pushPosition(std::vector<int32_t>& list, int32_t at) {
  while (!list.empty() && list.back() >= at) list.pop_back();
  list.push_back(at);
}

// Called with the top of the stack, so anything above `at` in the list is out of date and may go
// with it.
void popPositions(std::vector<int32_t>& list, int32_t at) {
  while (!list.empty() && list.back() >= at) list.pop_back();
}

}  // namespace

// To be called right after the entry is put on the stack; it records the top position under the
// entry's key and under each kind of boundary.
void TreeBuilder::indexTop() {
  const auto at = static_cast<int32_t>(stack_.size() - 1);
  const OpenElement& entry = stack_.back();
  pushPosition(openByKey_[entry.key], at);
  // Takes the set bits one at a time, lowest first: bits 0110 give kinds 1 and 2. `kinds & kinds -
  // 1` clears the bit just handled.
  for (uint32_t kinds = entry.boundaryBits; kinds != 0; kinds &= kinds - 1) {
    pushPosition(boundaryStacks_[std::countr_zero(kinds)], at);
  }
  setFlag(entry.node.get(), ed::kOnStack, true);
  ++work.steps;
}

// The reverse of indexTop and of setParent's counting. It needs the entry's node, key and parent,
// so it runs before the entry is laid out and removed.
void TreeBuilder::unindexTop() {
  OpenElement& entry = stack_.back();
  const auto at = static_cast<int32_t>(stack_.size() - 1);
  popPositions(openByKey_[entry.key], at);
  for (uint32_t kinds = entry.boundaryBits; kinds != 0; kinds &= kinds - 1) {
    popPositions(boundaryStacks_[std::countr_zero(kinds)], at);
  }
  setFlag(entry.node.get(), ed::kOnStack, false);
  if (entry.parent != nullptr) {
    const int32_t parent = entryOf(entry.parent, stack_.size() - 1);
    if (parent >= 0) --stack_[static_cast<size_t>(parent)].childrenOnStack;
  }
}

// Keeps the rule that the top entry is live. Code all over the builder uses stack_.back() without
// testing for a node.
void TreeBuilder::dropTombstones() {
  while (!stack_.empty() && !stack_.back().node) stack_.pop_back();
}

// The nearest live entry under `at`, or -1 if only tombstones or nothing lie below.
int32_t TreeBuilder::liveBelow(int32_t at) const {
  while (--at >= 0 && !stack_[static_cast<size_t>(at)].node) ++work.steps;
  return at;
}

void TreeBuilder::push(dom::XmlNode node, dom::XmlNodeObj* parent, Tag tag, Namespace ns,
                       uint32_t key, dom::StringTable table) {
  // The parent starts as null and is set by setParent two lines on, which does the counting.
  stack_.push_back(OpenElement{std::move(node), nullptr, key, tag, ns, boundaryBitsOf(tag, ns), 0,
                              takeChildList(), std::move(table)});
  indexTop();
  setParent(stack_.size() - 1, parent);
  // Tombstones count towards this depth, as they still take up places on the stack.
  work.maxDepth = std::max(work.maxDepth, static_cast<int64_t>(stack_.size()));
}

void TreeBuilder::pop() {
  OpenElement& entry = stack_.back();
  if (entry.tag == Tag::option && entry.ns == Namespace::html) {
    // A handle of its own, because the entry that `entry` refers to is destroyed inside popOption,
    // which goes on using the node.
    const dom::XmlNode option = entry.node;
    popOption(option);
    return;
  }
  unindexTop();
  // The text has to join the gathered children before they are laid out, and while its parent
  // still has a list.
  if (!text_.empty() && textPlace_.parent == entry.node.get()) flushText();
  // Closed, its children are known: they take a block of their size.
  layOutChildren(entry);
  stack_.pop_back();
  dropTombstones();
}

// Closes the option exactly as pop does, and only then looks at the select, so that the option's
// children and attributes are in its node to be read.
void TreeBuilder::popOption(const dom::XmlNode& option) {
  unindexTop();
  if (!text_.empty() && textPlace_.parent == option.get()) flushText();
  layOutChildren(stack_.back());
  stack_.pop_back();
  dropTombstones();
  // The selected option's contents are shown in the select's
  // <selectedcontent>: a copy of them, made as the option closes.
  const int32_t selectAt = topmost(Tag::select);
  // Only the select that select_ describes is served; an option in no select, or in another one,
  // is done here.
  if (selectAt < 0 || stack_[static_cast<size_t>(selectAt)].node.get() != select_.select) return;
  const dom::StringTable selectAttributes = attributesOf(stack_[static_cast<size_t>(selectAt)].node.get());
  if (selectAttributes && dom::hasKey(selectAttributes, "multiple")) return;
  const dom::StringTable& attributes = dom::attrs(option);
  bool selected = false;
  // With options A, B (selected) and C: A is shown as it closes, being the first; B replaces it,
  // having the attribute; C changes nothing, because a selected option has been seen.
  if (attributes && dom::hasKey(attributes, "selected")) {
    selected = true;
    select_.selectedSeen = true;
  } else {
    selected = !select_.selectedSeen && !select_.optionSeen;
  }
  select_.optionSeen = true;
  if (!selected || select_.selectedContent == nullptr) return;
  const dom::XmlNode shown(select_.selectedContent);
  // The element shown may still be open, so its earlier contents can be in the node, in its
  // gathered list, or in both.
  shown->parts.clearChildren();
  if (std::vector<dom::XmlNode>* list = gatheredChildrenOf(shown.get())) list->clear();
  // The copy is made with an explicit work list: option contents may nest deeply.
  std::vector<std::pair<const dom::XmlNodeObj*, dom::XmlNode>> work{{option.get(), shown}};
  while (!work.empty()) {
    auto [from, to] = std::move(work.back());
    work.pop_back();
    for (const dom::XmlNode& child : from->parts) {
      // The local `work` hides the file's tally here, so the tally is reached through its
      // accessor.
      ++mutableWork().steps;
      dom::XmlNode copy;
      if (child->k == dom::xnElement) {
        dom::StringTable table;
        copy = cloneFormatting(child.get(), table);
        dom::setAttrs(copy, std::move(table));
        // cloneFormatting makes HTML elements, so the child's own namespace and tag are put back.
        // The mask leaves out the marks: the copy is neither on the stack nor in the formatting
        // list.
        dom::setClientData(copy, dom::clientData(child) & (ed::kNamespaceMask | ed::kTagMask << ed::kTagShift));
        // The copy is filled on a later round. Its place among its siblings is already fixed by
        // the append below, so the order of the work list does not show in the tree.
        work.emplace_back(child.get(), copy);
      } else {
        copy = dom::newXmlNode(child->k, dom::text(child));
      }
      appendChild(to.get(), std::move(copy));
    }
  }
}

// Pops up to and including the nearest such element. If there is none the whole stack goes, so
// check the scope first.
void TreeBuilder::popUntil(Tag tag) {
  while (!stack_.empty()) {
    const bool found = currentIs(tag);
    pop();
    if (found) return;
  }
}

void TreeBuilder::popUntilAnyOf(std::initializer_list<Tag> tags) {
  while (!stack_.empty()) {
    const bool found = current().ns == Namespace::html &&
                       std::find(tags.begin(), tags.end(), current().tag) != tags.end();
    pop();
    if (found) return;
  }
}

void TreeBuilder::removeStackEntry(size_t index) {
  // The entry stays as a tombstone, so that no index above it moves; the
  // indexes' positions of it fail their check and are dropped when met.
  if (index + 1 == stack_.size()) {
    // At the top there is no need for a tombstone, as no position above it could move.
    pop();
    return;
  }
  OpenElement& entry = stack_[index];
  if (!text_.empty() && textPlace_.parent == entry.node.get()) flushText();
  // While entry.parent is still set, since the parent's count of open children has to go down.
  // makeTombstone would wipe it.
  setParent(index, nullptr);
  // Entries above may still name this node as their parent; with the mark gone, entryOf gives -1
  // for it and no count is changed.
  setFlag(entry.node.get(), ed::kOnStack, false);
  makeTombstone(entry);
}

void TreeBuilder::makeTombstone(OpenElement& entry) {
  // (An entry moved from holds no node, and its list went with it.)
  if (entry.node) layOutChildren(entry);
  // The number survives a move of the entry, so it is reset by hand; otherwise two entries would
  // claim one list.
  entry.gathered = OpenElement::kNoChildList;
  entry.table = nullptr;
  entry.node = nullptr;
  entry.parent = nullptr;
  // No real key has this value, so isLiveIn turns the entry down, and with no boundary bits it
  // bounds no scope.
  entry.key = UINT32_MAX;
  entry.tag = Tag::unknown;
  entry.ns = Namespace::html;
  entry.boundaryBits = 0;
  entry.childrenOnStack = 0;
}

int32_t TreeBuilder::stackIndexOf(const dom::XmlNodeObj* node) const {
  if (!hasFlag(node, ed::kOnStack)) return -1;
  // Open elements of the node's name are few beside the whole stack.
  const dom::XmlNode handle(const_cast<dom::XmlNodeObj*>(node));
  const int64_t data = dom::clientData(handle);
  const Tag tag = static_cast<Tag>(data >> ed::kTagShift & ed::kTagMask);
  // All unknown names share one tag number, so the node's data does not tell their key and only
  // the walk of the stack is left.
  if (tag != Tag::unknown) {
    const std::vector<int32_t>& open =
        openByKey_[static_cast<size_t>(tag) * 3 + static_cast<size_t>(data & ed::kNamespaceMask)];
    for (size_t at = open.size(); at > 0; --at) {
      ++work.steps;
      const auto position = static_cast<size_t>(open[at - 1]);
      // Positions can be out of date, so it is the node at that position that decides, not the
      // position being listed.
      if (position < stack_.size() && stack_[position].node.get() == node) return open[at - 1];
    }
  }
  return entryOf(node, stack_.size());
}

// The highest live entry of a key, or -1. Stale positions are dropped on the way, so each is paid
// for once: with 2, 7 and 9 listed and 9 a tombstone, 9 goes and 7 is the answer.
int32_t TreeBuilder::topmostOfKey(uint32_t key) const {
  std::vector<int32_t>& open = openByKey_[key];
  while (!open.empty() && !isLiveIn(open.back(), key)) {
    open.pop_back();
    ++work.steps;
  }
  return open.empty() ? -1 : open.back();
}

int32_t TreeBuilder::topmost(Tag tag) const {
  return topmostOfKey(static_cast<uint32_t>(tag) * 3 + static_cast<uint32_t>(Namespace::html));
}

int32_t TreeBuilder::topBoundary(Boundary kind) const {
  std::vector<int32_t>& found = boundaryStacks_[kind];
  while (!found.empty() && !isLiveBoundary(found.back(), kind)) {
    found.pop_back();
    ++work.steps;
  }
  return found.empty() ? -1 : found.back();
}

// In scope means that no boundary lies above the nearest such element, so two positions replace
// the walk down the stack. With `p` at 5 and `td` at 6, `p` is out of scope. Equality counts as in
// scope, as an element may be a boundary itself.
bool TreeBuilder::inScope(Tag tag, Boundary kind) const {
  const int32_t at = topmost(tag);
  return at >= 0 && at >= topBoundary(kind);
}

bool TreeBuilder::inScopeAnyOf(std::initializer_list<Tag> tags, Boundary kind) const {
  for (Tag tag : tags) {
    if (inScope(tag, kind)) return true;
  }
  return false;
}

// Stops at the first element that needs a real end tag, or at `except`, which stays open for the
// caller to deal with.
void TreeBuilder::generateImpliedEndTags(Tag except) {
  while (!stack_.empty() && current().ns == Namespace::html &&
         sets::kImpliedEnd.has(current().tag) && current().tag != except) {
    pop();
  }
}

void TreeBuilder::generateImpliedEndTagsThoroughly() {
  while (!stack_.empty() && current().ns == Namespace::html &&
         sets::kImpliedEndThorough.has(current().tag)) {
    pop();
  }
}

// Call it only when a `p` is in scope: popUntil would otherwise empty the stack.
void TreeBuilder::closeP() {
  generateImpliedEndTags(Tag::p);
  popUntil(Tag::p);
}

// Unlike popUntil it leaves the element it stops at open.
void TreeBuilder::clearStackBackTo(std::initializer_list<Tag> tags) {
  while (!stack_.empty() &&
         !(current().ns == Namespace::html &&
           std::find(tags.begin(), tags.end(), current().tag) != tags.end())) {
    pop();
  }
}

// Chooses the mode from the topmost entry that decides one, found through the boundary index
// instead of by walking the stack.
void TreeBuilder::resetInsertionMode() {
  const int32_t at = topBoundary(resetPoint);
  const bool last = at <= 0;
  Tag tag = at >= 0 ? stack_[static_cast<size_t>(at)].tag : Tag::html;
  // The bottom entry of a fragment stands for the context element. With a `td` context and only
  // the root open, the tag is `td` and the mode inBody, since there is no real cell to close; with
  // a `tr` opened above the root it is inRow.
  if (last && fragment_) tag = contextTag_;
  switch (tag) {
    case Tag::td:
    case Tag::th:
      mode_ = last ? InsertionMode::inBody : InsertionMode::inCell;
      return;
    case Tag::tr: mode_ = InsertionMode::inRow; return;
    case Tag::tbody:
    case Tag::thead:
    case Tag::tfoot: mode_ = InsertionMode::inTableBody; return;
    case Tag::caption: mode_ = InsertionMode::inCaption; return;
    case Tag::colgroup: mode_ = InsertionMode::inColumnGroup; return;
    case Tag::table: mode_ = InsertionMode::inTable; return;
    case Tag::templateTag: mode_ = templateModes_.back(); return;
    case Tag::head: mode_ = last ? InsertionMode::inBody : InsertionMode::inHead; return;
    case Tag::body: mode_ = InsertionMode::inBody; return;
    case Tag::frameset: mode_ = InsertionMode::inFrameset; return;
    case Tag::html:
      mode_ = headElement_ == nullptr ? InsertionMode::beforeHead : InsertionMode::afterHead;
      return;
    default: mode_ = InsertionMode::inBody; return;
  }
}

// --- The list of active formatting elements ---

void TreeBuilder::pushMarker() {
  // The marker count is part of every index key, so entries made after a marker are never counted
  // together with those before it.
  formatting_.append(nullptr, FormattingList::kMarker);
  ++markerCount_;
}

namespace {

// Spreads the input over all 64 bits. Each step can be undone, so different inputs give different
// results.
uint64_t mixBits(uint64_t value) {
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdULL;
  value ^= value >> 33;
  value *= 0xc4ceb9fe1a85ec53ULL;
  return value ^ (value >> 33);
}

// Eight bytes at a time, each word's product independent of the others so
// that they overlap: attribute values (long URLs) are most of what is
// hashed. Each word is marked with its place, and the length goes in, so
// that reordered words and zero-padded extensions differ. (Equal hashes of
// unequal elements cost only a comparison: see pushFormatting.)
uint64_t hashBytes(std::string_view bytes) {
  uint64_t h = mixBits(bytes.size() + 0x9E3779B97F4A7C15ULL);
  size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + at, 8);
    h += (word ^ (at * 0x9E3779B97F4A7C15ULL)) * 0xC2B2AE3D27D4EB4FULL;
  }
  // The last 1 to 7 bytes, filled up with zeros. "ab" and "ab" with a NUL after it give the same
  // word here, and differ only through the length mixed in at the start.
  if (at < bytes.size()) {
    uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, bytes.size() - at);
    h += (word ^ (at * 0x9E3779B97F4A7C15ULL)) * 0xC2B2AE3D27D4EB4FULL;
  }
  return mixBits(h);
}

}  // namespace

uint64_t TreeBuilder::formattingTagKey(Tag tag) const {
  // Tag keys are odd and signature keys even, so the two kinds share one index without meeting.
  // Both contain the marker count, so an entry must be taken out under the count it was added
  // with.
  return mixBits(static_cast<uint64_t>(tag) << 32 | markerCount_) | 1;
}

uint64_t TreeBuilder::formattingSignature(std::string_view name, const dom::StringTable& attributes) {
  // The attributes' order does not matter: their hashes are summed.
  uint64_t h = hashBytes(name);
  if (attributes) {
    for (const dom::TableSlot& pair : dom::pairs(attributes)) {
      // The value is mixed once more than the name, so that a="b" and b="a" do not hash alike.
      h += mixBits(hashBytes(pair.key) ^ mixBits(hashBytes(pair.value)));
    }
  }
  // kUnsigned means that no signature has been made yet, so a real one must not have that value.
  return h == kUnsigned ? h + 1 : h;
}

uint64_t TreeBuilder::formattingSignatureKey(uint64_t signature) const {
  return (mixBits(signature ^ markerCount_) & ~uint64_t{1}) | 2;  // never 0, never a tag key
}

// Does nothing for an entry already signed. The attributes must be in the list entry by now, as
// they are hashed here.
void TreeBuilder::signFormatting(FormattingList::Slot slot) {
  if (formatting_.signature(slot) != kUnsigned) return;
  const dom::XmlNode& element = formatting_.node(slot);
  const uint64_t signature = formattingSignature(dom::tag(element), formatting_.attributes(slot));
  formatting_.setSignature(slot, signature);
  formattingIndex_.add(formattingSignatureKey(signature), element.get());
}

// Only the sign of `change` matters: negative takes the entry out of the index, anything else adds
// it. Hashing the attributes is put off until a tag has three entries, as fewer cannot make three
// equal ones.
void TreeBuilder::countFormatting(FormattingList::Slot slot, int32_t change) {
  const dom::XmlNodeObj* element = formatting_.node(slot).get();
  const Tag tag = static_cast<Tag>(
      dom::clientData(dom::XmlNode(const_cast<dom::XmlNodeObj*>(element))) >> ed::kTagShift &
      ed::kTagMask);
  const uint64_t tagKey = formattingTagKey(tag);
  const uint64_t signature = formatting_.signature(slot);
  if (change < 0) {
    formattingIndex_.remove(tagKey, element);
    if (signature != kUnsigned) formattingIndex_.remove(formattingSignatureKey(signature), element);
    return;
  }
  formattingIndex_.add(tagKey, element);
  if (signature != kUnsigned) formattingIndex_.add(formattingSignatureKey(signature), element);
  // From the third entry of a tag on, every entry of it has its signature:
  // the earlier ones are all listed by the tag's slot when the third comes
  // (a slot that listed too few signs every entry from then on).
  const FormattingIndex::Slot& byTag = *formattingIndex_.find(tagKey);
  if (byTag.count < 3 && !byTag.overflowed) return;
  if (!byTag.overflowed) {
    // A copy of the few listed: signing adds to the index, which may move its slots.
    const FormattingIndex::Slot listed = byTag;
    for (int i = 0; i < listed.count; ++i) signFormatting(formatting_.slotOf(listed.entries[i]));
  }
  signFormatting(slot);
}

void TreeBuilder::replaceFormattingEntry(FormattingList::Slot slot, dom::XmlNode element,
                                         dom::StringTable attributes) {
  // The new element is a clone with the same name and attributes, so keys and signature stay and
  // only the pointers change, in place, which keeps the order of the index.
  const dom::XmlNodeObj* old = formatting_.node(slot).get();
  const Tag tag = static_cast<Tag>(dom::clientData(element) >> ed::kTagShift & ed::kTagMask);
  formattingIndex_.replace(formattingTagKey(tag), old, element.get());
  if (formatting_.signature(slot) != kUnsigned) {
    formattingIndex_.replace(formattingSignatureKey(formatting_.signature(slot)), old, element.get());
  }
  // Before the replacement below, as the list's handle may be the last one holding the old node.
  setFlag(const_cast<dom::XmlNodeObj*>(old), ed::kInFormattingList, false);
  setFlag(element.get(), ed::kInFormattingList, true);
  formatting_.replace(slot, std::move(element));
  formatting_.setAttributes(slot, std::move(attributes));
}

void TreeBuilder::pushFormatting(dom::XmlNodeObj* element) {
  // No more than three equal entries after the last marker: the earliest
  // goes. The index lists the entries of one signature in order, so they
  // are found without a walk of the list.
  const dom::XmlNode handle(element);
  const std::string_view name = dom::tag(handle);
  const dom::StringTable attributes = attributesOf(element);
  // Three equal entries need three of the tag: until then the element goes
  // unsigned (countFormatting signs it when they come).
  const Tag tag = static_cast<Tag>(dom::clientData(handle) >> ed::kTagShift & ed::kTagMask);
  const FormattingIndex::Slot* byTag = formattingIndex_.find(formattingTagKey(tag));
  const bool mayHaveEquals = byTag != nullptr && (byTag->count >= 3 || byTag->overflowed);
  const uint64_t signature = mayHaveEquals ? formattingSignature(name, attributes) : kUnsigned;
  const FormattingIndex::Slot* equals =
      mayHaveEquals ? formattingIndex_.find(formattingSignatureKey(signature)) : nullptr;
  if (equals != nullptr && equals->count >= 3) {
    // Equal signatures only suggest equal elements; names, namespace and attributes are compared
    // before anything is dropped.
    int equal = 0;
    const dom::XmlNodeObj* earliest = nullptr;
    const auto consider = [&](const dom::XmlNodeObj* entry) {
      ++work.steps;
      const dom::XmlNode other(const_cast<dom::XmlNodeObj*>(entry));
      if (dom::tag(other) == name && namespaceOf(other) == Namespace::html &&
          sameAttributes(formatting_.attributes(formatting_.slotOf(entry)), attributes)) {
        if (equal++ == 0) earliest = entry;
      }
    };
    if (!equals->overflowed) {
      for (int i = 0; i < equals->count; ++i) consider(equals->entries[i]);
    } else {
      // More entries of one signature than the index lists (a collision of
      // hashes): the list itself is read, from the last marker on.
      FormattingList::Slot from = formatting_.last();
      while (from >= 0 && !formatting_.isMarker(from)) from = formatting_.previous(from);
      // Starts just after the last marker, or at the head of the list if there is none.
      for (FormattingList::Slot at = from < 0 ? formatting_.first() : formatting_.next(from);
           at >= 0; at = formatting_.next(at)) {
        consider(formatting_.node(at).get());
      }
    }
    // For `<b><b><b><b>` the fourth finds three equals, so the first leaves the list and the last
    // three remain. Only the list changes: the first `b` stays open on the stack.
    if (equal >= 3) removeFormattingAt(formatting_.slotOf(earliest));
  }
  setFlag(element, ed::kInFormattingList, true);
  const FormattingList::Slot slot = formatting_.append(handle, signature);
  // Before countFormatting, which may sign the entry and reads its attributes for that.
  formatting_.setAttributes(slot, attributes);
  countFormatting(slot, 1);
}

// Makes an HTML element with the same name and a table of its own, so that a later change to one
// element's attributes does not reach the other. The table comes back in `copy` and is not yet on
// the node.
dom::XmlNode TreeBuilder::cloneFormatting(const dom::XmlNodeObj* element, dom::StringTable& copy,
                                          int32_t at) {
  const dom::XmlNode handle(const_cast<dom::XmlNodeObj*>(element));
  const dom::StringTable attributes = attributesOf(element, at);
  copy = nullptr;
  if (attributes) {
    attributeBuffer_.clear();
    for (const dom::TableSlot& pair : dom::pairs(attributes)) {
      attributeBuffer_.emplace_back(pair.key, pair.value);
    }
    copy = dom::newStringTable(
        std::span<const std::pair<std::string_view, std::string_view>>(attributeBuffer_));
  }
  const int64_t data = dom::clientData(handle);
  return createElement(static_cast<Tag>(data >> ed::kTagShift & ed::kTagMask), dom::tag(handle),
                       Namespace::html, copy);
}

void TreeBuilder::reconstructFormatting() {
  const auto stopsWalk = [this](FormattingList::Slot at) {
    return formatting_.isMarker(at) || hasFlag(formatting_.node(at).get(), ed::kOnStack);
  };
  FormattingList::Slot at = formatting_.last();
  if (at < 0 || stopsWalk(at)) return;
  // Goes back to the earliest entry to be reopened, the one just after the last marker or the last
  // entry still open.
  while (formatting_.previous(at) >= 0 && !stopsWalk(formatting_.previous(at))) {
    at = formatting_.previous(at);
    ++work.steps;
  }
  // Then forward, each clone nested in the one before. In `<p><b><i>x</p>y` closing the paragraph
  // closes `i` and `b` too; before "y" a new `b` is opened and a new `i` inside it.
  for (; at >= 0; at = formatting_.next(at)) {
    dom::StringTable table;
    dom::XmlNode element = cloneFormatting(formatting_.node(at).get(), table);
    const int64_t data = dom::clientData(element);
    const Tag tag = static_cast<Tag>(data >> ed::kTagShift & ed::kTagMask);
    const std::string_view name = dom::tag(element);
    const uint32_t key = keyOf(name, tag, Namespace::html);
    const InsertionPlace place = appropriatePlace();
    insertNodeAt(place, element);
    // The list must name the new element, or the next call would find the old one closed and open
    // yet another. The list and the stack entry share the one table.
    replaceFormattingEntry(at, element, table);
    push(std::move(element), place.parent, tag, Namespace::html, key, std::move(table));
  }
}

// Removes entries from the end up to and including the last marker; with no marker it empties the
// list. The count goes down only after the entries are out, because their index keys contain it.
void TreeBuilder::clearFormattingToMarker() {
  while (!formatting_.empty()) {
    const FormattingList::Slot at = formatting_.last();
    if (formatting_.isMarker(at)) {
      formatting_.erase(at);
      --markerCount_;
      return;
    }
    removeFormattingAt(at);
  }
}

FormattingList::Slot TreeBuilder::formattingIndexOf(const dom::XmlNodeObj* element) const {
  if (!hasFlag(element, ed::kInFormattingList)) return -1;
  return formatting_.slotOf(element);
}

void TreeBuilder::removeFormattingAt(FormattingList::Slot slot) {
  dom::XmlNodeObj* element = formatting_.node(slot).get();
  // First, while the slot still has its node and signature; the erase comes last, as it drops the
  // list's handle on the node.
  countFormatting(slot, -1);
  setFlag(element, ed::kInFormattingList, false);
  formatting_.erase(slot);
}

// --- Raw text ---

void TreeBuilder::genericRawText(const Token& token, ContentState state) {
  // The state takes effect with the next token read, which is the content after this start tag.
  // The current mode is kept in originalMode_ before it is overwritten, so that text mode can
  // return to it.
  insertHtmlElement(token);
  tokenizer_.setContentState(state);
  originalMode_ = mode_;
  mode_ = InsertionMode::text;
}

// --- Entry points ---

namespace {

bool usesThread(TokenizerThread thread, std::string_view utf8) {
  return thread == TokenizerThread::always ||
         (thread == TokenizerThread::forLargePages && pipelinePays(utf8.size()));
}

}  // namespace

ReadResult readHtml(const base::SharedBytes& page, std::string_view utf8, EncodingState encoding,
                    PageBytes pageBytes, TokenizerThread thread) {
  if (usesThread(thread, utf8)) return readHtmlPipelined(&page, utf8, encoding, pageBytes, PipelineShape{});
  TreeBuilder builder(utf8, &page, encoding);
  // Before run, and only if the caller allows it: bytes given back can no longer be read from the
  // page.
  if (pageBytes == PageBytes::mayGoBack) builder.releaseReadPage();
  builder.run();
  return ReadResult{std::move(builder.document), builder.changeEncodingTo};
}

Document readHtml(std::string_view utf8, TokenizerThread thread) {
  if (usesThread(thread, utf8)) {
    return readHtmlPipelined(nullptr, utf8, EncodingState{utf8Encoding(), Confidence::certain},
                             PageBytes::kept, PipelineShape{})
        .document;
  }
  // Without a page no text node can share the input's bytes: flushText copies each run.
  TreeBuilder builder(utf8, nullptr, EncodingState{utf8Encoding(), Confidence::certain});
  builder.run();
  return std::move(builder.document);
}

dom::XmlNode readHtmlFragment(std::string_view utf8, std::string_view contextTag) {
  TreeBuilder builder(utf8, nullptr, EncodingState{utf8Encoding(), Confidence::certain});
  builder.startFragment(contextTag);
  const dom::XmlNode root = builder.fragmentRoot;
  builder.run();
  dom::XmlNode fragment = dom::newXmlNode(dom::xnElement, "#fragment");
  // After run, because popping the root is what moved its gathered children into the node. They go
  // into `#fragment`, and the `html` root that held them is left behind.
  dom::moveChildren(root, fragment);
  return fragment;
}

}  // namespace html5
