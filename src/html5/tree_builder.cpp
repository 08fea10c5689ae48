// The builder's core: the token loop and its dispatch between HTML and
// foreign content, the stack of open elements with its indexes, the list of
// active formatting elements, and insertion (elements, comments, and text
// gathered into runs so that each run becomes one node).
#include "html5/tree_builder.h"

#include <algorithm>

#include "html5/foreign.h"
#include "html5/tag_sets.h"

namespace html5 {

namespace ed = element_data;

namespace {

TreeBuilderWork work;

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
    case scopeTable:
      return html && sets::kTableScope.has(tag);
    case special:
      return html ? sets::kSpecialHtml.has(tag)
                  : (ns == Namespace::mathml ? sets::kSpecialMath.has(tag)
                                             : sets::kSpecialSvg.has(tag));
    case specialNotAddressDivP:
      return isBoundary(special, tag, ns) &&
             !(html && (tag == Tag::address || tag == Tag::div || tag == Tag::p));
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

void setFlag(dom::XmlNodeObj* node, int64_t flag, bool on) {
  const dom::XmlNode handle(node);
  const int64_t data = dom::clientData(handle);
  dom::setClientData(handle, on ? (data | flag) : (data & ~flag));
}

bool hasFlag(const dom::XmlNodeObj* node, int64_t flag) {
  const dom::XmlNode handle(const_cast<dom::XmlNodeObj*>(node));
  return (dom::clientData(handle) & flag) != 0;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equalsFolded(std::string_view text, std::string_view lowered) {
  if (text.size() != lowered.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (lowerAscii(text[i]) != lowered[i]) return false;
  }
  return true;
}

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

bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

Namespace namespaceOf(const dom::XmlNode& element) {
  return static_cast<Namespace>(dom::clientData(element) & ed::kNamespaceMask);
}

// --- Text runs ---

void TextRun::append(std::string_view piece, bool isInput) {
  if (piece.empty()) return;
  if (isSlice_) {
    if (size_ == 0 && isInput) {
      slice_ = piece;
      size_ = piece.size();
      return;
    }
    if (isInput && slice_.data() + slice_.size() == piece.data()) {
      slice_ = std::string_view(slice_.data(), slice_.size() + piece.size());
      size_ += piece.size();
      return;
    }
    copy_.assign(slice_);
    isSlice_ = false;
  }
  copy_.append(piece);
  size_ += piece.size();
}

void TextRun::clear() {
  slice_ = {};
  isSlice_ = true;
  copy_.clear();
  size_ = 0;
}

// --- Set-up and the token loop ---

TreeBuilder::TreeBuilder(std::string_view input, const base::SharedBytes* page,
                         EncodingState encoding)
    : input_(input), page_(page), encoding_(encoding), tokenizer_(input) {
  document.root = dom::newXmlNode(dom::xnElement, "#document");
  document.encoding = encoding.encoding;
  topmostOfKey_.assign(static_cast<size_t>(kTagCount) * 3, -1);
}

void TreeBuilder::startFragment(std::string_view contextTag) {
  fragment_ = true;
  contextTag_ = tagOf(contextTag);
  fragmentRoot = dom::newXmlNode(dom::xnElement, "html");
  dom::setClientData(fragmentRoot, static_cast<int64_t>(Tag::html) << ed::kTagShift);
  push(fragmentRoot, nullptr, Tag::html, Namespace::html, keyOf("html", Tag::html, Namespace::html));
  contextEntry_.tag = contextTag_;
  contextEntry_.ns = Namespace::html;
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
  if (contextTag_ == Tag::templateTag) templateModes_.push_back(InsertionMode::inTemplate);
  resetInsertionMode();
}

void TreeBuilder::run() {
  Token token;
  while (!stopped_) {
    const OpenElement* adjusted = adjustedCurrent();
    tokenizer_.setForeignContent(adjusted != nullptr && adjusted->ns != Namespace::html);
    tokenizer_.next(token);
    if (ignoreLineFeed_) {
      ignoreLineFeed_ = false;
      if (token.kind == TokenKind::characters && token.data.front() == '\n') {
        token.data.remove_prefix(1);
        if (token.data.empty()) continue;
      }
    }
    dispatch(token);
    if (token.kind == TokenKind::endOfFile) break;
  }
  flushText();
  while (!stack_.empty()) pop();
  for (dom::XmlNode& entry : formatting_) {
    if (entry) setFlag(entry.get(), ed::kInFormattingList, false);
  }
  formatting_.clear();
}

const OpenElement* TreeBuilder::adjustedCurrent() const {
  if (stack_.empty()) return nullptr;
  if (fragment_ && stack_.size() == 1) return &contextEntry_;
  return &stack_.back();
}

bool TreeBuilder::isForeignDispatch(const Token& token) const {
  const OpenElement* adjusted = adjustedCurrent();
  if (adjusted == nullptr || adjusted->ns == Namespace::html) return false;
  if (token.kind == TokenKind::endOfFile) return false;
  const bool startTag = token.kind == TokenKind::startTag;
  const bool characters = token.kind == TokenKind::characters;
  const Tag tag = startTag ? tagOf(token.name) : Tag::unknown;
  if (adjusted->ns == Namespace::mathml) {
    if (sets::kMathText.has(adjusted->tag)) {
      if (characters) return false;
      if (startTag && tag != Tag::mglyph && tag != Tag::malignmark) return false;
    }
    if (adjusted->tag == Tag::annotationXml && startTag && tag == Tag::svg) return false;
  }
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

void TreeBuilder::stopParsing() {
  flushText();
  stopped_ = true;
}

// --- Elements ---

uint32_t TreeBuilder::keyOf(std::string_view name, Tag tag, Namespace ns) {
  uint32_t number = static_cast<uint32_t>(tag);
  if (tag == Tag::unknown) {
    auto found = otherNames_.find(name);
    if (found == otherNames_.end()) {
      const auto fresh = static_cast<uint32_t>(kTagCount + otherNames_.size());
      found = otherNames_.emplace(std::string(name), fresh).first;
      topmostOfKey_.resize((static_cast<size_t>(fresh) + 1) * 3, -1);
    }
    number = found->second;
  }
  return number * 3 + static_cast<uint32_t>(ns);
}

dom::XmlNode TreeBuilder::createElement(Tag tag, std::string_view name, Namespace ns,
                                        const dom::StringTable& attributes) {
  dom::XmlNode element = dom::newXmlNode(dom::xnElement, name);
  if (attributes) dom::setAttrs(element, attributes);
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

dom::XmlNode TreeBuilder::createElement(const Token& token, Namespace ns) {
  const Tag tag = tagOf(token.name);
  dom::StringTable table;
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

dom::XmlNodeObj* TreeBuilder::insertForeignElement(const Token& token, Namespace ns) {
  dom::XmlNode element = createElement(token, ns);
  const Tag tag = tagOf(token.name);
  const uint32_t key = keyOf(token.name, tag, ns);
  const InsertionPlace place = appropriatePlace();
  insertNodeAt(place, element);
  dom::XmlNodeObj* raw = element.get();
  push(std::move(element), place.parent, tag, ns, key);
  return raw;
}

dom::XmlNodeObj* TreeBuilder::insertFakeElement(Tag tag) {
  dom::XmlNode element = createElement(tag, tagName(tag), Namespace::html, dom::StringTable());
  const InsertionPlace place = appropriatePlace();
  insertNodeAt(place, element);
  dom::XmlNodeObj* raw = element.get();
  push(std::move(element), place.parent, tag, Namespace::html,
       keyOf(tagName(tag), tag, Namespace::html));
  return raw;
}

void TreeBuilder::insertComment(const Token& token, dom::XmlNodeObj* parent) {
  InsertionPlace place = parent != nullptr ? InsertionPlace{parent, nullptr} : appropriatePlace();
  insertNodeAt(place, dom::newXmlNode(dom::xnComment, token.data));
}

void TreeBuilder::addMissingAttributes(dom::XmlNodeObj* element, const Token& token) {
  if (token.attributes.empty()) return;
  const dom::XmlNode handle(element);
  dom::StringTable table = dom::attrs(handle);
  if (!table) {
    table = dom::newStringTable();
    dom::setAttrs(handle, table);
  }
  for (const TokenAttribute& attribute : token.attributes) {
    if (!dom::hasKey(table, attribute.name)) dom::set(table, attribute.name, attribute.value);
  }
}

// --- Insertion places and text ---

InsertionPlace TreeBuilder::appropriatePlace(int32_t overrideAt) {
  const OpenElement* target =
      overrideAt >= 0 ? &stack_[static_cast<size_t>(overrideAt)] : &stack_.back();
  if (fosterParenting_ && target->ns == Namespace::html && sets::kTableFoster.has(target->tag)) {
    const int32_t lastTemplate = topmost(Tag::templateTag);
    const int32_t lastTable = topmost(Tag::table);
    if (lastTemplate >= 0 && (lastTable < 0 || lastTemplate > lastTable)) {
      return {stack_[static_cast<size_t>(lastTemplate)].node.get(), nullptr};
    }
    if (lastTable < 0) return {stack_.front().node.get(), nullptr};
    const OpenElement& table = stack_[static_cast<size_t>(lastTable)];
    if (table.parent != nullptr) return {table.parent, table.node.get()};
    return {stack_[static_cast<size_t>(lastTable) - 1].node.get(), nullptr};
  }
  return {target->node.get(), nullptr};
}

namespace {

// The index of `child` among `parent`'s children, searched from the end,
// where open elements and insertion places almost always are.
size_t childIndex(const dom::XmlNodeObj* parent, const dom::XmlNodeObj* child) {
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
  if (!text_.empty() && textPlace_.parent == place.parent) flushText();
  const dom::XmlNode parent(place.parent);
  if (place.before == nullptr) {
    dom::add(parent, std::move(node));
  } else {
    dom::insertChild(parent, static_cast<int64_t>(childIndex(place.parent, place.before)),
                     std::move(node));
  }
}

void TreeBuilder::insertCharacters(std::string_view text, bool isInput) {
  if (text.empty()) return;
  const InsertionPlace place = appropriatePlace();
  if (!text_.empty() &&
      (place.parent != textPlace_.parent || place.before != textPlace_.before)) {
    flushText();
  }
  if (text_.empty()) {
    textPlace_ = place;
    // Text inserted right after a text node extends it.
    const dom::ElementParts& parts = place.parent->parts;
    const size_t at = place.before == nullptr ? parts.size() : childIndex(place.parent, place.before);
    if (at > 0) {
      const dom::XmlNode& previous = parts[at - 1];
      if (previous->k == dom::xnText || previous->k == dom::xnVerbatimText) {
        textMerges_ = previous;
        text_.append(dom::text(previous), false);
      }
    }
  }
  text_.append(text, isInput);
}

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

void TreeBuilder::flushText() {
  if (text_.empty()) return;
  const dom::XmlNode parent(textPlace_.parent);
  const int64_t parentData = dom::clientData(parent);
  const bool verbatim =
      (parentData & ed::kNamespaceMask) == static_cast<int64_t>(Namespace::html) &&
      isRawTextParent(static_cast<Tag>(parentData >> ed::kTagShift & ed::kTagMask));
  const dom::XmlNodeKind kind = verbatim ? dom::xnVerbatimText : dom::xnText;
  const std::string_view bytes = text_.view();
  dom::XmlNode node;
  if (text_.isSlice() && page_ != nullptr && bytes.size() > 15) {
    node = dom::newXmlNode(kind);
    node->fText.share(*page_, bytes);
  } else if (!text_.isSlice() && bytes.size() >= 4096) {
    node = verbatim ? dom::newVerbatimText(text_.takeCopy()) : dom::newText(text_.takeCopy());
  } else {
    node = dom::newXmlNode(kind, bytes);
  }
  text_.clear();
  if (textMerges_) {
    const size_t at = childIndex(textPlace_.parent, textMerges_.get());
    textPlace_.parent->parts.begin()[at] = std::move(node);
    textMerges_ = nullptr;
    return;
  }
  if (textPlace_.before == nullptr) {
    dom::add(parent, std::move(node));
  } else {
    dom::insertChild(parent, static_cast<int64_t>(childIndex(textPlace_.parent, textPlace_.before)),
                     std::move(node));
  }
}

void TreeBuilder::removeFromParent(dom::XmlNodeObj* node, dom::XmlNodeObj* parent) {
  if (parent == nullptr) return;
  flushText();
  const size_t at = childIndex(parent, node);
  if (at < parent->parts.size()) dom::removeChild(dom::XmlNode(parent), static_cast<int64_t>(at));
}

// --- The stack of open elements ---

void TreeBuilder::push(dom::XmlNode node, dom::XmlNodeObj* parent, Tag tag, Namespace ns,
                       uint32_t key) {
  const size_t at = stack_.size();
  OpenElement entry{std::move(node), parent, key, tag, ns, topmostOfKey_[key], {}};
  for (int kind = 0; kind < kBoundaryCount; ++kind) {
    entry.boundaries[kind] = isBoundary(static_cast<Boundary>(kind), tag, ns)
                                 ? static_cast<int32_t>(at)
                                 : (at > 0 ? stack_.back().boundaries[kind] : -1);
  }
  topmostOfKey_[key] = static_cast<int32_t>(at);
  setFlag(entry.node.get(), ed::kOnStack, true);
  stack_.push_back(std::move(entry));
  ++work.steps;
  work.maxDepth = std::max(work.maxDepth, static_cast<int64_t>(stack_.size()));
}

void TreeBuilder::pop() {
  OpenElement& entry = stack_.back();
  if (entry.tag == Tag::option && entry.ns == Namespace::html) {
    const dom::XmlNode option = entry.node;
    popOption(option);
    return;
  }
  topmostOfKey_[entry.key] = entry.previousSameKey;
  setFlag(entry.node.get(), ed::kOnStack, false);
  if (!text_.empty() && textPlace_.parent == entry.node.get()) flushText();
  stack_.pop_back();
}

void TreeBuilder::popOption(const dom::XmlNode& option) {
  OpenElement& entry = stack_.back();
  topmostOfKey_[entry.key] = entry.previousSameKey;
  setFlag(entry.node.get(), ed::kOnStack, false);
  flushText();
  stack_.pop_back();
  // The selected option's contents are shown in the select's
  // <selectedcontent>: a copy of them, made as the option closes.
  const int32_t selectAt = topmost(Tag::select);
  if (selectAt < 0 || stack_[static_cast<size_t>(selectAt)].node.get() != select_.select) return;
  const dom::StringTable& selectAttributes = dom::attrs(stack_[static_cast<size_t>(selectAt)].node);
  if (selectAttributes && dom::hasKey(selectAttributes, "multiple")) return;
  const dom::StringTable& attributes = dom::attrs(option);
  bool selected = false;
  if (attributes && dom::hasKey(attributes, "selected")) {
    selected = true;
    select_.selectedSeen = true;
  } else {
    selected = !select_.selectedSeen && !select_.optionSeen;
  }
  select_.optionSeen = true;
  if (!selected || select_.selectedContent == nullptr) return;
  const dom::XmlNode shown(select_.selectedContent);
  std::vector<dom::XmlNode> old;
  shown->parts.takeChildren(old);
  // The copy is made with an explicit work list: option contents may nest deeply.
  std::vector<std::pair<const dom::XmlNodeObj*, dom::XmlNode>> work{{option.get(), shown}};
  while (!work.empty()) {
    auto [from, to] = std::move(work.back());
    work.pop_back();
    for (const dom::XmlNode& child : from->parts) {
      ++mutableWork().steps;
      dom::XmlNode copy;
      if (child->k == dom::xnElement) {
        copy = cloneFormatting(child.get());
        dom::setClientData(copy, dom::clientData(child) & (ed::kNamespaceMask | ed::kTagMask << ed::kTagShift));
        work.emplace_back(child.get(), copy);
      } else {
        copy = dom::newXmlNode(child->k, dom::text(child));
      }
      dom::add(to, std::move(copy));
    }
  }
}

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

void TreeBuilder::unindexFrom(size_t index) {
  for (size_t at = stack_.size(); at > index; --at) {
    const OpenElement& entry = stack_[at - 1];
    topmostOfKey_[entry.key] = entry.previousSameKey;
    ++work.steps;
  }
}

void TreeBuilder::reindexFrom(size_t index) {
  for (size_t at = index; at < stack_.size(); ++at) {
    OpenElement& entry = stack_[at];
    entry.previousSameKey = topmostOfKey_[entry.key];
    for (int kind = 0; kind < kBoundaryCount; ++kind) {
      entry.boundaries[kind] = isBoundary(static_cast<Boundary>(kind), entry.tag, entry.ns)
                                   ? static_cast<int32_t>(at)
                                   : (at > 0 ? stack_[at - 1].boundaries[kind] : -1);
    }
    topmostOfKey_[entry.key] = static_cast<int32_t>(at);
    ++work.steps;
  }
}

void TreeBuilder::removeStackEntry(size_t index) {
  if (!text_.empty() && textPlace_.parent == stack_[index].node.get()) flushText();
  unindexFrom(index);
  setFlag(stack_[index].node.get(), ed::kOnStack, false);
  stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(index));
  reindexFrom(index);
}

void TreeBuilder::insertStackEntry(size_t index, OpenElement entry) {
  unindexFrom(index);
  setFlag(entry.node.get(), ed::kOnStack, true);
  stack_.insert(stack_.begin() + static_cast<std::ptrdiff_t>(index), std::move(entry));
  reindexFrom(index);
  work.maxDepth = std::max(work.maxDepth, static_cast<int64_t>(stack_.size()));
}

int32_t TreeBuilder::stackIndexOf(const dom::XmlNodeObj* node) const {
  if (!hasFlag(node, ed::kOnStack)) return -1;
  for (size_t at = stack_.size(); at > 0; --at) {
    ++work.steps;
    if (stack_[at - 1].node.get() == node) return static_cast<int32_t>(at - 1);
  }
  return -1;
}

int32_t TreeBuilder::topmost(Tag tag) const {
  return topmostOfKey_[static_cast<size_t>(tag) * 3 + static_cast<size_t>(Namespace::html)];
}

bool TreeBuilder::inScope(Tag tag, Boundary kind) const {
  if (stack_.empty()) return false;
  const int32_t at = topmost(tag);
  return at >= 0 && at >= stack_.back().boundaries[kind];
}

bool TreeBuilder::inScopeAnyOf(std::initializer_list<Tag> tags, Boundary kind) const {
  for (Tag tag : tags) {
    if (inScope(tag, kind)) return true;
  }
  return false;
}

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

void TreeBuilder::closeP() {
  generateImpliedEndTags(Tag::p);
  popUntil(Tag::p);
}

void TreeBuilder::clearStackBackTo(std::initializer_list<Tag> tags) {
  while (!stack_.empty() &&
         !(current().ns == Namespace::html &&
           std::find(tags.begin(), tags.end(), current().tag) != tags.end())) {
    pop();
  }
}

void TreeBuilder::resetInsertionMode() {
  const int32_t at = stack_.back().boundaries[resetPoint];
  const bool last = at <= 0;
  Tag tag = at >= 0 ? stack_[static_cast<size_t>(at)].tag : Tag::html;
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

void TreeBuilder::pushMarker() { formatting_.emplace_back(); }

void TreeBuilder::pushFormatting(dom::XmlNodeObj* element) {
  // No more than three equal entries after the last marker: the earliest goes.
  const dom::XmlNode handle(element);
  const std::string_view name = dom::tag(handle);
  const dom::StringTable& attributes = dom::attrs(handle);
  int equal = 0;
  size_t earliest = 0;
  for (size_t at = formatting_.size(); at > 0; --at) {
    const dom::XmlNode& entry = formatting_[at - 1];
    ++work.steps;
    if (!entry) break;
    if (dom::tag(entry) == name && namespaceOf(entry) == Namespace::html &&
        sameAttributes(dom::attrs(entry), attributes)) {
      ++equal;
      earliest = at - 1;
    }
  }
  if (equal >= 3) removeFormattingAt(earliest);
  setFlag(element, ed::kInFormattingList, true);
  formatting_.push_back(handle);
}

dom::XmlNode TreeBuilder::cloneFormatting(const dom::XmlNodeObj* element) {
  const dom::XmlNode handle(const_cast<dom::XmlNodeObj*>(element));
  const dom::StringTable& attributes = dom::attrs(handle);
  dom::StringTable copy;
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
  if (formatting_.empty()) return;
  const auto isOpenOrMarker = [](const dom::XmlNode& entry) {
    return !entry || hasFlag(entry.get(), ed::kOnStack);
  };
  if (isOpenOrMarker(formatting_.back())) return;
  size_t at = formatting_.size() - 1;
  while (at > 0 && !isOpenOrMarker(formatting_[at - 1])) {
    --at;
    ++work.steps;
  }
  for (; at < formatting_.size(); ++at) {
    dom::XmlNode element = cloneFormatting(formatting_[at].get());
    const int64_t data = dom::clientData(element);
    const Tag tag = static_cast<Tag>(data >> ed::kTagShift & ed::kTagMask);
    const std::string_view name = dom::tag(element);
    const uint32_t key = keyOf(name, tag, Namespace::html);
    const InsertionPlace place = appropriatePlace();
    insertNodeAt(place, element);
    setFlag(formatting_[at].get(), ed::kInFormattingList, false);
    setFlag(element.get(), ed::kInFormattingList, true);
    formatting_[at] = element;
    push(std::move(element), place.parent, tag, Namespace::html, key);
  }
}

void TreeBuilder::clearFormattingToMarker() {
  while (!formatting_.empty()) {
    dom::XmlNode entry = std::move(formatting_.back());
    formatting_.pop_back();
    if (!entry) return;
    setFlag(entry.get(), ed::kInFormattingList, false);
  }
}

int32_t TreeBuilder::formattingIndexOf(const dom::XmlNodeObj* element) const {
  if (!hasFlag(element, ed::kInFormattingList)) return -1;
  for (size_t at = formatting_.size(); at > 0; --at) {
    ++work.steps;
    if (formatting_[at - 1].get() == element) return static_cast<int32_t>(at - 1);
  }
  return -1;
}

void TreeBuilder::removeFormattingAt(size_t index) {
  setFlag(formatting_[index].get(), ed::kInFormattingList, false);
  formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(index));
  work.steps += static_cast<int64_t>(formatting_.size() - index);
}

// --- Raw text ---

void TreeBuilder::genericRawText(const Token& token, ContentState state) {
  insertHtmlElement(token);
  tokenizer_.setContentState(state);
  originalMode_ = mode_;
  mode_ = InsertionMode::text;
}

// --- Entry points ---

ReadResult readHtml(const base::SharedBytes& page, std::string_view utf8, EncodingState encoding) {
  TreeBuilder builder(utf8, &page, encoding);
  builder.run();
  return ReadResult{std::move(builder.document), builder.changeEncodingTo};
}

Document readHtml(std::string_view utf8) {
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
  dom::moveChildren(root, fragment);
  return fragment;
}

}  // namespace html5
