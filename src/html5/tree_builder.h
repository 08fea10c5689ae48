// The tree builder of the HTML standard, shared by the files that implement
// it: tree_builder.cpp (the stack of open elements, the list of active
// formatting elements, insertion and text runs), insertion_modes.cpp (the
// modes other than "in body"), in_body.cpp ("in body" and foreign content)
// and adoption_agency.cpp.
//
// Every "in scope" test, and each walk of the stack the standard describes
// that stops at a kind of element, is answered from indexes kept as
// elements are pushed: for each element name (and namespace), and for each
// kind of boundary, the ascending stack positions of its open elements. So
// a test costs the same however deep the stack is. An entry taken out of
// the stack's middle leaves a tombstone (an entry without a node) so that
// no position above it changes; positions that no longer match their list
// are dropped when they reach its back.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/pagerelease.h"
#include "base/sharedbytes.h"
#include "dom/xmltree.h"
#include "html5/formatting_index.h"
#include "html5/formatting_list.h"
#include "html5/reader.h"
#include "html5/tags.h"
#include "html5/tokenizer.h"

namespace html5 {

class TokenPipeline;

// Work the builders have done (for tests that check it stays linear): the
// stack entries, list entries and children visited or moved.
struct TreeBuilderWork {
  int64_t steps = 0;
  int64_t maxDepth = 0;  // the deepest stack of open elements seen
  // Times the adoption agency moved a furthest block's children one level
  // down: only these take closed elements deeper than the stack was.
  int64_t childrenMoves = 0;
};
const TreeBuilderWork& treeBuilderWork();
void resetTreeBuilderWork();

// What an element's client data holds: its namespace, its tag number and,
// while it is on the stack or in the list, a mark each.
namespace element_data {
inline constexpr int64_t kNamespaceMask = 3;
inline constexpr int kTagShift = 2;
inline constexpr int64_t kTagMask = 0x3FF;
inline constexpr int64_t kOnStack = int64_t{1} << 12;
inline constexpr int64_t kInFormattingList = int64_t{1} << 13;
inline constexpr int64_t kHtmlIntegrationPoint = int64_t{1} << 14;
}  // namespace element_data

enum class InsertionMode : uint8_t {
  initial,
  beforeHtml,
  beforeHead,
  inHead,
  inHeadNoscript,
  afterHead,
  inBody,
  text,
  inTable,
  inTableText,
  inCaption,
  inColumnGroup,
  inTableBody,
  inRow,
  inCell,
  inTemplate,
  afterBody,
  inFrameset,
  afterFrameset,
  afterAfterBody,
  afterAfterFrameset,
};

// The kinds of boundary each stack entry indexes.
enum Boundary : uint8_t {
  scopeDefault,
  scopeListItem,
  scopeButton,
  scopeTable,
  special,
  specialNotAddressDivP,  // where the walks of <li>, <dd> and <dt> stop
  resetPoint,             // the elements that decide the insertion mode on reset
  htmlElement,            // any element of the HTML namespace
  kBoundaryCount,
};

struct OpenElement {
  dom::XmlNode node;        // null for a tombstone
  dom::XmlNodeObj* parent;  // the node holding it now (null for a fragment's root)
  uint32_t key;             // name number * 3 + namespace
  Tag tag;
  Namespace ns;
  uint32_t boundaryBits;     // the kinds of boundary it is, one bit each
  int32_t childrenOnStack;   // entries above whose parent is this node
  // The list of children gathered for it while it is open (kNoChildList
  // for a tombstone): its children are those it holds, then these.
  uint32_t gathered = kNoChildList;
  // Its attributes, when they wait to be laid out with the children (else
  // the node holds its own, if any).
  dom::StringTable table;
  static constexpr uint32_t kNoChildList = UINT32_MAX;
};

// A run of text gathered before it becomes one node: a slice of the input
// while the pieces follow each other there, a copy otherwise.
class TextRun {
 public:
  bool empty() const { return size_ == 0; }
  void append(std::string_view piece, bool isInput);
  std::string_view view() const { return isSlice_ ? slice_ : std::string_view(copy_); }
  bool isSlice() const { return isSlice_; }
  // Where the run's bytes start in the input, when it is a slice of it.
  const char* sliceStart() const { return isSlice_ && size_ != 0 ? slice_.data() : nullptr; }
  std::string takeCopy() { return std::move(copy_); }
  void clear();

 private:
  std::string_view slice_;
  bool isSlice_ = true;
  std::string copy_;
  size_t size_ = 0;
};

// Where a node goes: into `parent`, before `before` (after the last child
// when null).
struct InsertionPlace {
  dom::XmlNodeObj* parent = nullptr;
  dom::XmlNodeObj* before = nullptr;
  // The stack entry of `parent` as the place was found (-1: not known); a
  // hint only, checked before use, as entries move in the adoption agency.
  int32_t parentAt = -1;
};

class TreeBuilder {
 public:
  TreeBuilder(std::string_view input, const base::SharedBytes* page, EncodingState encoding);
  // Makes the page's bytes go back as they are read: texts are then copied
  // into the tree, but for the longest, which stay in the page.
  void releaseReadPage();
  // Reads the whole input into the document.
  void run();
  // Makes the builder read a fragment in the context of an HTML element.
  void startFragment(std::string_view contextTag);

  Document document;
  std::optional<Encoding> changeEncodingTo;
  dom::XmlNode fragmentRoot;  // the html element of a fragment

  // --- The token loop (tree_builder.cpp) ---
  void dispatch(const Token& token);
  void process(const Token& token, InsertionMode mode);
  bool isForeignDispatch(const Token& token) const;

  // --- The insertion modes (insertion_modes.cpp, in_body.cpp) ---
  void initial(const Token& token);
  void beforeHtml(const Token& token);
  void beforeHead(const Token& token);
  void inHead(const Token& token);
  void inHeadNoscript(const Token& token);
  void afterHead(const Token& token);
  void inBody(const Token& token);
  void inBodyCharacters(const Token& token);
  void inBodyStartTag(const Token& token);
  void inBodyEndTag(const Token& token);
  void text(const Token& token);
  void inTable(const Token& token);
  void inTableText(const Token& token);
  void inCaption(const Token& token);
  void inColumnGroup(const Token& token);
  void inTableBody(const Token& token);
  void inRow(const Token& token);
  void inCell(const Token& token);
  void inTemplate(const Token& token);
  void afterBody(const Token& token);
  void inFrameset(const Token& token);
  void afterFrameset(const Token& token);
  void afterAfterBody(const Token& token);
  void afterAfterFrameset(const Token& token);
  void foreignContent(const Token& token);
  // Pops foreign elements down to an HTML element or an integration point.
  void popToHtmlContent();
  void flushTableText();
  void closeCell();
  void stopParsing();

  // --- The adoption agency (adoption_agency.cpp) ---
  // False when the caller must act as for "any other end tag".
  bool adoptionAgency(Tag subject);
  // The last entry of the tag after the last marker, or null.
  dom::XmlNode lastFormatting(Tag tag) const;
  void anyOtherEndTag(const Token& token);
  // The adoption agency's last step: the formatting element's entry and
  // those its inner loop took out leave the stack, and `fresh` goes right
  // above the furthest block.
  void replaceAboveFurthestBlock(int32_t elementAt, int32_t furthestAt, dom::XmlNode fresh,
                                 dom::StringTable freshTable);

  // --- Elements and the stack (tree_builder.cpp) ---
  // An element for the token; its attributes go to `table`, for the
  // caller to push with it (or set).
  dom::XmlNode createElement(const Token& token, Namespace ns, dom::StringTable& table);
  // An element without its attributes (`attributes` only decide whether it
  // is an integration point).
  dom::XmlNode createElement(Tag tag, std::string_view name, Namespace ns,
                             const dom::StringTable& attributes);
  // Inserts an element for the token at the appropriate place and pushes it.
  dom::XmlNodeObj* insertHtmlElement(const Token& token);
  dom::XmlNodeObj* insertFakeElement(Tag tag);
  dom::XmlNodeObj* insertForeignElement(const Token& token, Namespace ns);
  void insertComment(const Token& token, dom::XmlNodeObj* parent = nullptr);
  void insertCharacters(std::string_view text, bool isInput);
  void insertCharactersWithoutNul(const Token& token);
  void insertNodeAt(const InsertionPlace& place, dom::XmlNode node);
  // The place for a node inserted now; `overrideAt`: the stack entry to
  // insert into instead of the current node.
  InsertionPlace appropriatePlace(int32_t overrideAt = -1);
  void flushText();
  // With the page going back as read: the first byte of the input a run or
  // the tokenizer may still view; the release of what lies before it; and
  // whether a run's `bytes` may stay in the page as a text.
  const char* firstInputStillViewed() const;
  void forgetReadPage();
  bool mayShare(std::string_view bytes) const;
  // `parentAt`: as InsertionPlace::parentAt.
  void removeFromParent(dom::XmlNodeObj* node, dom::XmlNodeObj* parent, int32_t parentAt = -1);

  // --- Children of open elements ---
  // An open element's children are gathered in a list of the builder, and
  // laid out in the tree once, at their number, when it leaves the stack:
  // nothing grows in the tree while the page is read.
  // The stack entry of an open node, or -1: `hint` when it holds the node
  // (entries move in the adoption agency), else looked up.
  int32_t openEntryOf(const dom::XmlNodeObj* node, int32_t hint) const;
  // The list of an open element, or null for one that is not open.
  // `at`: where it may be on the stack (checked), saving a search.
  std::vector<dom::XmlNode>* gatheredChildrenOf(const dom::XmlNodeObj* node, int32_t at = -1);
  void appendChild(dom::XmlNodeObj* parent, dom::XmlNode child, int32_t parentAt = -1);
  // Puts `child` at `place` (with a `before`).
  void insertChildBefore(const InsertionPlace& place, dom::XmlNode child);
  // The child right before an insertion place, or null.
  const dom::XmlNodeObj* childBefore(const InsertionPlace& place);
  // Moves every child of the open element at `fromAt` after those of `to`
  // (not open).
  void moveChildrenOfOpen(int32_t fromAt, const dom::XmlNode& to);
  uint32_t takeChildList();
  // Lays an entry's gathered children out in its node and gives the list back.
  void layOutChildren(OpenElement& entry);
  // `at`: the element's stack entry.
  void addMissingAttributes(size_t at, const Token& token);
  // The attributes of an element, open or not; `at`: where it may be on the
  // stack (checked), saving a search.
  const dom::StringTable& attributesOf(const dom::XmlNodeObj* element, int32_t at = -1);

  // `table`: the node's attributes, laid out with its children as it leaves.
  void push(dom::XmlNode node, dom::XmlNodeObj* parent, Tag tag, Namespace ns, uint32_t key,
            dom::StringTable table = {});
  void pop();
  void popOption(const dom::XmlNode& option);
  void popUntil(Tag tag);  // pops the topmost HTML element of that tag and all above it
  void popUntilAnyOf(std::initializer_list<Tag> tags);
  void removeStackEntry(size_t index);
  void indexTop();
  void unindexTop();
  static uint32_t boundaryBitsOf(Tag tag, Namespace ns);
  // The entry of an open node, searched from `below` down (its parent is
  // almost always right below it), or -1.
  int32_t entryOf(const dom::XmlNodeObj* node, size_t below) const;
  // Sets an entry's parent, keeping the parents' counts of children on the stack.
  void setParent(size_t index, dom::XmlNodeObj* parent);
  // The stack's entries taken out of its middle stay as tombstones (no
  // node) until the stack shrinks to them: no index above them moves.
  void makeTombstone(OpenElement& entry);
  void dropTombstones();
  int32_t liveBelow(int32_t at) const;  // the nearest entry below that is not a tombstone
  bool isLiveIn(int32_t at, uint32_t key) const;
  bool isLiveBoundary(int32_t at, int kind) const;
  int32_t topmostOfKey(uint32_t key) const;
  int32_t topBoundary(Boundary kind) const;
  int32_t stackIndexOf(const dom::XmlNodeObj* node) const;
  const OpenElement& current() const { return stack_.back(); }
  bool currentIs(Tag tag) const {
    return !stack_.empty() && stack_.back().ns == Namespace::html && stack_.back().tag == tag;
  }
  // The adjusted current node's namespace and tag.
  const OpenElement* adjustedCurrent() const;
  int32_t topmost(Tag tag) const;  // the topmost open HTML element of the tag, or -1
  bool inScope(Tag tag, Boundary kind) const;
  bool inScopeAnyOf(std::initializer_list<Tag> tags, Boundary kind) const;
  bool hasTemplate() const { return topmost(Tag::templateTag) >= 0; }
  void generateImpliedEndTags(Tag except = Tag::unknown);
  void generateImpliedEndTagsThoroughly();
  void closeP();  // "close a p element"
  void clearStackBackTo(std::initializer_list<Tag> tags);
  void resetInsertionMode();
  uint32_t keyOf(std::string_view name, Tag tag, Namespace ns);
  // The tag of a token's name; the last one looked up is kept (a copy of
  // the name: the tokenizer reuses its buffers), as each token's name is
  // asked for several times.
  Tag tokenTag(const Token& token) const {
    // The token being read has its tag found once, as it comes.
    if (&token == readToken_) return readTokenTag_;
    const std::string_view name = token.name;
    if (name.size() == lastNameSize_ && name.size() <= sizeof lastName_ &&
        std::memcmp(name.data(), lastName_, name.size()) == 0) {
      return lastTag_;
    }
    lastTag_ = tagOf(name);
    lastNameSize_ = name.size() <= sizeof lastName_ ? name.size() : SIZE_MAX;
    if (lastNameSize_ != SIZE_MAX) std::memcpy(lastName_, name.data(), name.size());
    return lastTag_;
  }
  // The tag of a start or end tag; unknown for every other token.
  Tag tagOrUnknown(const Token& token) const {
    return token.kind == TokenKind::startTag || token.kind == TokenKind::endTag ? tokenTag(token) : Tag::unknown;
  }

  // --- The list of active formatting elements (tree_builder.cpp) ---
  void pushFormatting(dom::XmlNodeObj* element);
  void pushMarker();
  void reconstructFormatting();
  void clearFormattingToMarker();
  // The slot of a listed element, or -1.
  FormattingList::Slot formattingIndexOf(const dom::XmlNodeObj* element) const;
  void removeFormattingAt(FormattingList::Slot slot);
  // Enters an entry in the index (by tag, and by tag with attributes, after
  // the last marker) or takes it out, so that "the last entry of a tag" and
  // "three equal ones" take no walk of the list. An entry's signature is
  // worked out only once its tag has three entries after the last marker
  // (or had more than the index lists): fewer can't hold three equal ones.
  void countFormatting(FormattingList::Slot slot, int32_t change);
  // Works out the signature of the entry at `slot`, if not yet, and indexes it.
  void signFormatting(FormattingList::Slot slot);
  // Puts `element` in the place of the entry at `slot` (a copy made of it).
  void replaceFormattingEntry(FormattingList::Slot slot, dom::XmlNode element,
                              dom::StringTable attributes);
  uint64_t formattingTagKey(Tag tag) const;
  // A hash of an element's tag and attributes, whatever their order; never
  // kUnsigned.
  static uint64_t formattingSignature(std::string_view name, const dom::StringTable& attributes);
  static constexpr uint64_t kUnsigned = 0;
  uint64_t formattingSignatureKey(uint64_t signature) const;
  // A copy of a formatting element, its attributes copied to `table`; `at`
  // as for attributesOf.
  dom::XmlNode cloneFormatting(const dom::XmlNodeObj* element, dom::StringTable& table,
                               int32_t at = -1);

  // --- Raw text and the tokenizer ---
  void genericRawText(const Token& token, ContentState state);
  void checkMetaEncoding(const Token& token);

  const Token* readToken_ = nullptr;  // the token run() has read, and its tag
  Tag readTokenTag_ = Tag::unknown;
  mutable char lastName_[16] = {};
  mutable size_t lastNameSize_ = SIZE_MAX;
  mutable Tag lastTag_ = Tag::unknown;
  const base::SharedBytes* page_;
  const std::string_view input_;
  base::PageRelease release_;  // set by releaseReadPage
  int64_t inputOffsetInPage_ = 0;  // where the input starts in the page
  int64_t releaseDueAt_ = 0;       // the page offset of the read position where forgetReadPage may act
  EncodingState encoding_;
  Tokenizer tokenizer_;
  // When set, the tokens come from it instead (tokenizer_ then only takes
  // the states asked for, and reads on if the pipeline is given up).
  TokenPipeline* pipeline_ = nullptr;
  // The offset in the input of the first byte of the next token.
  size_t inputRead() const;

  InsertionMode mode_ = InsertionMode::initial;
  InsertionMode originalMode_ = InsertionMode::initial;
  std::vector<InsertionMode> templateModes_;
  std::vector<OpenElement> stack_;
  // Per key, the stack indexes of its open elements, ascending; per kind of
  // boundary, the same for the boundaries.
  // Positions whose entry no longer matches (a tombstone's, or one whose
  // entry moved) are dropped when found at the back.
  mutable std::vector<std::vector<int32_t>> openByKey_;
  mutable std::vector<int32_t> boundaryStacks_[kBoundaryCount];
  FormattingList formatting_;
  uint32_t markerCount_ = 0;
  // By tag, and by signature, after the last marker.
  FormattingIndex formattingIndex_;
  dom::XmlNodeObj* headElement_ = nullptr;
  dom::XmlNodeObj* formElement_ = nullptr;
  bool framesetOk_ = true;
  bool fosterParenting_ = false;
  bool ignoreLineFeed_ = false;
  bool stopped_ = false;
  bool fragment_ = false;
  Tag contextTag_ = Tag::unknown;
  OpenElement contextEntry_{};  // the fragment's context element

  // Text waiting to become one node at `textPlace_`.
  TextRun text_;
  InsertionPlace textPlace_;
  dom::XmlNode textMerges_;  // a text node already there that the run extends
  // The select last opened, for copying its selected option into its
  // <selectedcontent>.
  struct SelectState {
    dom::XmlNodeObj* select = nullptr;
    dom::XmlNodeObj* selectedContent = nullptr;
    bool optionSeen = false;
    bool selectedSeen = false;
  };
  SelectState select_;
  // Characters gathered in "in table text".
  TextRun tableText_;
  bool tableTextHasNonSpace_ = false;

  // Names outside the tag list, numbered from kTagCount on.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
  };
  std::unordered_map<std::string, uint32_t, NameHash, std::equal_to<>> otherNames_;
  std::vector<std::pair<std::string_view, std::string_view>> attributeBuffer_;
  // The lists of gathered children, and those free for the next element.
  std::vector<std::vector<dom::XmlNode>> childLists_;
  std::vector<uint32_t> spareChildLists_;
  // The adoption agency's stack entries taken out, and the rebuilt part.
  std::vector<int32_t> removedEntries_;
  std::vector<uint32_t> regionKeys_;
  std::vector<OpenElement> rebuilt_;
};

bool isWhitespace(char c);
// Whether a start tag is <input type=hidden>.
bool isHiddenInput(const Token& token);
TreeBuilderWork& mutableWork();

}  // namespace html5
