// The "in body" insertion mode, where most of a page is read, and the rules
// for tokens in SVG and MathML content.
#include <algorithm>

#include "html5/foreign.h"
#include "html5/tag_sets.h"
#include "html5/tree_builder.h"

namespace html5 {

namespace {

// Only the presence of the name counts: a font tag with an empty color value still passes. Names
// are compared byte for byte, with no case folding here.
bool hasAttribute(const Token& token, std::string_view name) {
  return std::any_of(token.attributes.begin(), token.attributes.end(),
                     [&](const TokenAttribute& attribute) { return attribute.name == name; });
}

}  // namespace

// The first attribute named "type" decides. Its value must be "hidden" in any mix of ASCII case
// with nothing around it, so "HIDDEN" passes and " hidden" fails on its length of 7. The table
// mode in insertion_modes.cpp calls this too, so it stays outside the unnamed namespace.
bool isHiddenInput(const Token& token) {
  for (const TokenAttribute& attribute : token.attributes) {
    if (attribute.name != "type") continue;
    const std::string_view value = attribute.value;
    if (value.size() != 6) return false;
    constexpr std::string_view kHidden = "hidden";
    for (size_t i = 0; i < 6; ++i) {
      char c = value[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (c != kHidden[i]) return false;
    }
    return true;
  }
  return false;
}

namespace {

bool hasNonWhitespace(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return !isWhitespace(c); });
}

}  // namespace

// Other modes call this directly to borrow the body rules for one token. Such a call leaves mode_
// alone unless the rule for that token changes it.
void TreeBuilder::inBody(const Token& token) {
  switch (token.kind) {
    case TokenKind::characters:
      return inBodyCharacters(token);
    case TokenKind::comment:
      return insertComment(token);
    case TokenKind::doctype:
      return;
    case TokenKind::startTag:
      return inBodyStartTag(token);
    case TokenKind::endTag:
      return inBodyEndTag(token);
    case TokenKind::endOfFile:
      // A template mode still on the list sends the end of file to inTemplate, which closes one
      // open template and processes the token again. Parsing stops here only once the list is
      // empty.
      if (!templateModes_.empty()) return inTemplate(token);
      return stopParsing();
  }
}

void TreeBuilder::inBodyCharacters(const Token& token) {
  std::string_view data = token.data;
  // NUL is dropped here; a run of only NULs changes nothing.
  if (data.find_first_not_of('\0') == std::string_view::npos) return;
  // Formatting elements that must be reopened have to be on the stack before the text goes in, or
  // the text would land outside them. Whitespace triggers this as well.
  reconstructFormatting();
  insertCharactersWithoutNul(token);
  // The flag only ever goes from true to false here, so the scan is skipped once it is false. For
  // a space, a NUL and an "x", the first two pass and the "x" clears it. A later frameset start
  // tag reads the result.
  if (framesetOk_) {
    for (char c : data) {
      if (c != '\0' && !isWhitespace(c)) {
        framesetOk_ = false;
        break;
      }
    }
  }
}

// The order within a case matters: first close what the new element may not sit in, then reopen
// formatting, then insert. Elements without content are popped straight after insertion, so that
// what follows does not become their child.
void TreeBuilder::inBodyStartTag(const Token& token) {
  using enum Tag;
  const Tag tag = tokenTag(token);
  switch (tag) {
    case html:
      // A repeated html tag creates no element. It only gives the root, at stack index 0, the
      // attributes it lacks.
      if (hasTemplate()) return;
      addMissingAttributes(0, token);
      return;
    case base:
    case basefont:
    case bgsound:
    case link:
    case meta:
    case noframes:
    case script:
    case style:
    case templateTag:
    case title:
      return inHead(token);
    case body:
      // The size test guards the read of index 1, the place of the body element. In a fragment
      // that entry can be missing or be something else, and then the tag is ignored.
      if (stack_.size() < 2 || stack_[1].tag != body || hasTemplate()) return;
      framesetOk_ = false;
      addMissingAttributes(1, token);
      return;
    case frameset: {
      if (stack_.size() < 2 || stack_[1].tag != body || !framesetOk_) return;
      // A frameset replaces a body that has had no content to clear framesetOk_. The body is
      // detached while its stack entry still exists, then the stack is cut down to the root, so
      // the frameset becomes the root's child.
      removeFromParent(stack_[1].node.get(), stack_[1].parent, 0);
      while (stack_.size() > 1) pop();
      insertHtmlElement(token);
      mode_ = InsertionMode::inFrameset;
      return;
    }
    case h1:
    case h2:
    case h3:
    case h4:
    case h5:
    case h6:
      if (inScope(p, scopeButton)) closeP();
      // Only a heading that is the current node is closed, which makes h1 and h2 siblings in
      // <h1>a<h2>b. With <h1><b><h2> the current node is b, and the h2 nests.
      if (current().ns == Namespace::html && sets::kHeadings.has(current().tag)) pop();
      insertHtmlElement(token);
      return;
    case pre:
    case listing:
      if (inScope(p, scopeButton)) closeP();
      insertHtmlElement(token);
      // Has a line feed that directly follows the tag left out of the content.
      ignoreLineFeed_ = true;
      framesetOk_ = false;
      return;
    case form:
      // Outside templates one form can be open at a time, tracked by formElement_ and not by the
      // stack. Forms inside a template are inserted without touching that pointer.
      if (formElement_ != nullptr && !hasTemplate()) return;
      if (inScope(p, scopeButton)) closeP();
      {
        dom::XmlNodeObj* element = insertHtmlElement(token);
        if (!hasTemplate()) formElement_ = element;
      }
      return;
    case li:
    case dd:
    case dt: {
      framesetOk_ = false;
      // The walk down the stack stops at the first li (or dd/dt) or at the
      // first special element other than address, div and p: the indexes
      // give both at once.
      const int32_t stop = topBoundary(specialNotAddressDivP);
      int32_t found = -1;
      Tag foundTag = tag;
      if (tag == li) {
        found = topmost(li);
      } else {
        const int32_t atDd = topmost(dd);
        const int32_t atDt = topmost(dt);
        // A larger index is nearer the current node. With dd at 5 and dt at 3, found is 5 and
        // foundTag is dd. With neither open both are -1, and the test below skips the closing.
        found = std::max(atDd, atDt);
        foundTag = atDd > atDt ? dd : dt;
      }
      // Equality must pass, because an li is itself special. With ul at 3, li at 4 and div at 5,
      // both numbers are 4 and the li closes. A nested ul at 5 raises stop to 5, and the outer li
      // stays open.
      if (found >= 0 && found >= stop) {
        // The tag being closed is exempt from the implied end tags, so it is still there for
        // popUntil to remove.
        generateImpliedEndTags(foundTag);
        popUntil(foundTag);
      }
      if (inScope(p, scopeButton)) closeP();
      insertHtmlElement(token);
      return;
    }
    case plaintext:
      if (inScope(p, scopeButton)) closeP();
      insertHtmlElement(token);
      tokenizer_.setContentState(ContentState::plaintext);
      return;
    case button:
      // Buttons do not nest: one that is open in scope is closed before the new one is inserted.
      if (inScope(button, scopeDefault)) {
        generateImpliedEndTags();
        popUntil(button);
      }
      reconstructFormatting();
      insertHtmlElement(token);
      framesetOk_ = false;
      return;
    case a: {
      // Links do not nest either. The adoption agency may or may not take the old element off the
      // formatting list and the stack, so both are searched afterwards and any entry left is
      // removed. The local handle keeps the element to search for across that call.
      if (const dom::XmlNode element = lastFormatting(a)) {
        adoptionAgency(a);
        const FormattingList::Slot inList = formattingIndexOf(element.get());
        if (inList >= 0) removeFormattingAt(inList);
        const int32_t onStack = stackIndexOf(element.get());
        if (onStack >= 0) removeStackEntry(static_cast<size_t>(onStack));
      }
      reconstructFormatting();
      // Being on the formatting list is what lets reconstructFormatting reopen the element later,
      // after a block's end has popped it from the stack.
      pushFormatting(insertHtmlElement(token));
      return;
    }
    case b:
    case big:
    case code:
    case em:
    case font:
    case i:
    case s:
    case small:
    case strike:
    case strong:
    case tt:
    case u:
      reconstructFormatting();
      pushFormatting(insertHtmlElement(token));
      return;
    case nobr:
      // This runs before the scope test because it may itself reopen a nobr, which then has to be
      // closed. Closing that one can leave other formatting to reopen, hence the second call
      // below.
      reconstructFormatting();
      if (inScope(nobr, scopeDefault)) {
        // Passing a start tag token works because anyOtherEndTag uses only its name and tag.
        if (!adoptionAgency(nobr)) anyOtherEndTag(token);
        reconstructFormatting();
      }
      pushFormatting(insertHtmlElement(token));
      return;
    case applet:
    case marquee:
    case object:
      reconstructFormatting();
      insertHtmlElement(token);
      // The marker fences off the formatting list, so formatting opened inside the element is not
      // reopened outside it. The matching end tag clears the list back to this marker.
      pushMarker();
      framesetOk_ = false;
      return;
    case table:
      // In quirks mode a table stays inside an open paragraph; in the other modes it closes the
      // paragraph.
      if (document.quirks != QuirksMode::quirks && inScope(p, scopeButton)) closeP();
      insertHtmlElement(token);
      framesetOk_ = false;
      mode_ = InsertionMode::inTable;
      return;
    case area:
    case br:
    case embed:
    case img:
    case keygen:
    case wbr:
      reconstructFormatting();
      insertHtmlElement(token);
      pop();
      framesetOk_ = false;
      return;
    case input:
      if (fragment_ && contextTag_ == select) return;
      // An input cannot sit in an open select: it closes the select and is inserted after it.
      if (inScope(select, scopeDefault)) popUntil(select);
      reconstructFormatting();
      insertHtmlElement(token);
      pop();
      // A hidden input shows nothing, so it does not stop a later frameset from replacing the
      // body.
      if (!isHiddenInput(token)) framesetOk_ = false;
      return;
    case param:
    case source:
    case track:
      insertHtmlElement(token);
      pop();
      return;
    case hr:
      if (inScope(p, scopeButton)) closeP();
      // Closes an open option or optgroup, so that the rule becomes a child of the select and not
      // of the option.
      if (inScope(select, scopeDefault)) generateImpliedEndTags();
      insertHtmlElement(token);
      pop();
      framesetOk_ = false;
      return;
    case image: {
      // The copy keeps the attributes and changes only the name, so the second pass takes the img
      // case.
      Token renamed = token;
      renamed.name = "img";
      return inBodyStartTag(renamed);
    }
    case textarea:
      insertHtmlElement(token);
      ignoreLineFeed_ = true;
      tokenizer_.setContentState(ContentState::rcdata);
      // The mode must be saved before it is overwritten below: text() goes back to originalMode_
      // when the element ends.
      originalMode_ = mode_;
      framesetOk_ = false;
      mode_ = InsertionMode::text;
      return;
    case xmp:
      if (inScope(p, scopeButton)) closeP();
      reconstructFormatting();
      framesetOk_ = false;
      genericRawText(token, ContentState::rawtext);
      return;
    case iframe:
      framesetOk_ = false;
      genericRawText(token, ContentState::rawtext);
      return;
    case noembed:
      genericRawText(token, ContentState::rawtext);
      return;
    case select:
      if (fragment_ && contextTag_ == select) return;
      // A select start tag inside an open select acts as its end tag: the open one closes and no
      // new one is made.
      if (inScope(select, scopeDefault)) {
        popUntil(select);
        return;
      }
      reconstructFormatting();
      // The record is replaced whole, so a new select starts with no selectedcontent element
      // noted.
      select_ = {insertHtmlElement(token), nullptr, false, false};
      framesetOk_ = false;
      return;
    case selectedcontent: {
      reconstructFormatting();
      dom::XmlNodeObj* element = insertHtmlElement(token);
      const int32_t selectAt = topmost(select);
      // The element is noted only if the nearest open select is the one on record and nothing is
      // noted yet, so the first one wins.
      if (selectAt >= 0 && stack_[static_cast<size_t>(selectAt)].node.get() == select_.select &&
          select_.selectedContent == nullptr) {
        select_.selectedContent = element;
      }
      return;
    }
    case optgroup:
    case option:
      if (inScope(select, scopeDefault)) {
        // A new option closes the previous option but spares the optgroup around both. A new
        // optgroup passes unknown, which spares neither. Outside a select only an option that is
        // the current node is closed.
        generateImpliedEndTags(tag == option ? optgroup : unknown);
      } else if (currentIs(option)) {
        pop();
      }
      reconstructFormatting();
      insertHtmlElement(token);
      return;
    case rb:
    case rtc:
      if (inScope(ruby, scopeDefault)) generateImpliedEndTags();
      insertHtmlElement(token);
      return;
    case rp:
    case rt:
      // An open rtc is spared, since rp and rt may be its children; rb and rtc above close it.
      if (inScope(ruby, scopeDefault)) generateImpliedEndTags(rtc);
      insertHtmlElement(token);
      return;
    case math:
    case svg:
      reconstructFormatting();
      insertForeignElement(token, tag == math ? Namespace::mathml : Namespace::svg);
      // With the slash there is no content to wait for. The HTML cases above do not look at this
      // flag.
      if (token.selfClosing) pop();
      return;
    case caption:
    case col:
    case colgroup:
    case frame:
    case head:
    case tbody:
    case td:
    case tfoot:
    case th:
    case thead:
    case tr:
      // These tags mean nothing outside their own context. Only the tag is dropped: <div><td>x
      // leaves x as text in the div.
      return;
    default:
      // Elements in this set close an open paragraph and do not reopen formatting first. Other
      // names, including unknown ones, are treated as inline content.
      if (sets::kClosesP.has(tag)) {
        if (inScope(p, scopeButton)) closeP();
        insertHtmlElement(token);
        return;
      }
      reconstructFormatting();
      insertHtmlElement(token);
      return;
  }
}

// Most cases test the scope, close implied elements, then pop to the match. A tag without a match
// in scope is usually ignored, but </p> and </br> create an element instead.
void TreeBuilder::inBodyEndTag(const Token& token) {
  using enum Tag;
  const Tag tag = tokenTag(token);
  switch (tag) {
    case templateTag:
      return inHead(token);
    case body:
      if (!inScope(body, scopeDefault)) return;
      // Only the mode changes. The body stays on the stack, so content after </body> can still be
      // added to it.
      mode_ = InsertionMode::afterBody;
      return;
    case html:
      if (!inScope(body, scopeDefault)) return;
      mode_ = InsertionMode::afterBody;
      // Counts as </body> first; the second pass lets afterBody see the html end tag itself.
      return process(token, mode_);
    case form:
      if (!hasTemplate()) {
        dom::XmlNodeObj* node = formElement_;
        // The pointer is cleared before any test, so a new form can start even when the old one is
        // no longer on the stack.
        formElement_ = nullptr;
        if (node == nullptr) return;
        const int32_t at = stackIndexOf(node);
        if (at < 0 || at < topBoundary(scopeDefault)) return;
        generateImpliedEndTags();
        // Only the form's own entry goes, not what is above it: in <form><div></form>x the div
        // stays open and receives x. The index is still right because closing implied elements
        // pops only entries above the form.
        removeStackEntry(static_cast<size_t>(at));
        return;
      }
      if (!inScope(form, scopeDefault)) return;
      generateImpliedEndTags();
      popUntil(form);
      return;
    case p:
      // A stray </p> yields an empty paragraph: one is inserted here and closed on the next line.
      if (!inScope(p, scopeButton)) insertFakeElement(p);
      closeP();
      return;
    case li:
      // The list item scope ends at a nested list, so </li> there does not reach an li outside
      // that list.
      if (!inScope(li, scopeListItem)) return;
      generateImpliedEndTags(li);
      popUntil(li);
      return;
    case dd:
    case dt:
      if (!inScope(tag, scopeDefault)) return;
      generateImpliedEndTags(tag);
      popUntil(tag);
      return;
    case h1:
    case h2:
    case h3:
    case h4:
    case h5:
    case h6:
      // Heading levels need not match: </h2> closes an open h1.
      if (!inScopeAnyOf({h1, h2, h3, h4, h5, h6}, scopeDefault)) return;
      generateImpliedEndTags();
      popUntilAnyOf({h1, h2, h3, h4, h5, h6});
      return;
    case a:
    case b:
    case big:
    case code:
    case em:
    case font:
    case i:
    case nobr:
    case s:
    case small:
    case strike:
    case strong:
    case tt:
    case u:
      // A false result means the adoption agency left the tag to the ordinary rule.
      if (!adoptionAgency(tag)) anyOtherEndTag(token);
      return;
    case applet:
    case marquee:
    case object:
      if (!inScope(tag, scopeDefault)) return;
      generateImpliedEndTags();
      popUntil(tag);
      clearFormattingToMarker();
      return;
    // </br> is read as <br>, without its attributes or slash.
    case br: {
      Token start = token;
      start.kind = TokenKind::startTag;
      start.attributes = {};
      start.selfClosing = false;
      return inBodyStartTag(start);
    }
    case select:
      if (!inScope(select, scopeDefault)) return;
      popUntil(select);
      return;
    default:
      if (sets::kBlockEnd.has(tag)) {
        if (!inScope(tag, scopeDefault)) return;
        generateImpliedEndTags();
        popUntil(tag);
        return;
      }
      anyOtherEndTag(token);
      return;
  }
}

void TreeBuilder::anyOtherEndTag(const Token& token) {
  // The walk down the stack for an element of the token's name stops at the
  // first special element: the indexes give the topmost of each.
  const Tag tag = tokenTag(token);
  // The key holds the HTML namespace, so a foreign element of the same name is not a match.
  const uint32_t key = keyOf(token.name, tag, Namespace::html);
  const int32_t at = topmostOfKey(key);
  // In <span><div></span> the div is special and lies above the span, so the tag is ignored. Equal
  // indexes pass: the match is then the special element itself. The loop below pops the match too.
  if (at < 0 || at < topBoundary(special)) return;
  generateImpliedEndTags(tag);
  while (stack_.size() > static_cast<size_t>(at)) pop();
}

// --- Foreign content ---

void TreeBuilder::popToHtmlContent() {
  // Pops foreign elements until the current node is one that may hold HTML content, and leaves
  // that node open. The callers then process the token by the current mode.
  while (!stack_.empty()) {
    const OpenElement& node = current();
    if (node.ns == Namespace::html) return;
    if (node.ns == Namespace::mathml && sets::kMathText.has(node.tag)) return;
    if (node.ns == Namespace::svg && sets::kSpecialSvg.has(node.tag)) return;
    // This property is marked on the node and cannot be told from the tag alone.
    if ((dom::clientData(node.node) & element_data::kHtmlIntegrationPoint) != 0) return;
    pop();
  }
}

void TreeBuilder::foreignContent(const Token& token) {
  switch (token.kind) {
    case TokenKind::characters: {
      std::string_view rest = token.data;
      // Unlike in the body mode, a NUL is not dropped but becomes U+FFFD, the three bytes below.
      // For "a", NUL, "b" the inserts are "a", U+FFFD and "b". The replacement does not clear
      // framesetOk_, and it is passed as not being part of the input.
      while (!rest.empty()) {
        const size_t nul = rest.find('\0');
        const std::string_view piece = rest.substr(0, nul);
        insertCharacters(piece, token.dataIsInput);
        if (framesetOk_ && hasNonWhitespace(piece)) framesetOk_ = false;
        if (nul == std::string_view::npos) break;
        insertCharacters("\xEF\xBF\xBD", false);
        rest.remove_prefix(nul + 1);
      }
      return;
    }
    case TokenKind::comment:
      return insertComment(token);
    case TokenKind::doctype:
      return;
    case TokenKind::startTag: {
      const Tag tag = tokenTag(token);
      // These HTML tags end foreign content. A font tag does so only with a color, face or size
      // attribute; otherwise it becomes a foreign element.
      const bool breakout =
          sets::kBreakout.has(tag) ||
          (tag == Tag::font && (hasAttribute(token, "color") || hasAttribute(token, "face") ||
                                hasAttribute(token, "size")));
      if (breakout) {
        popToHtmlContent();
        return process(token, mode_);
      }
      // The new element takes the namespace of the adjusted current node, so children of svg are
      // SVG elements and children of math are MathML ones.
      const Namespace ns = adjustedCurrent()->ns;
      insertForeignElement(token, ns);
      if (token.selfClosing) pop();
      return;
    }
    case TokenKind::endTag: {
      if (token.name == "br" || token.name == "p") {
        popToHtmlContent();
        return process(token, mode_);
      }
      // The walk from the current node down to the first HTML element, for
      // a foreign element whose lower-cased name is the token's.
      const Tag tag = tokenTag(token);
      int32_t found = -1;
      for (Namespace ns : {Namespace::svg, Namespace::mathml}) {
        found = std::max(found, topmostOfKey(keyOf(token.name, tag, ns)));
      }
      const int32_t lastHtml = topBoundary(htmlElement);
      // The foreign match counts only if it is nearer than the nearest HTML element. In
      // <svg><g><path></g> the g qualifies, and both path and g are popped.
      if (found > lastHtml) {
        // A match at the bottom of the stack (a fragment's) is left open.
        if (found == 0) return;
        while (static_cast<int32_t>(stack_.size()) > found) pop();
        return;
      }
      // With no HTML element on the stack there is no mode to fall back on, and the tag is
      // ignored. Otherwise the current mode handles it.
      if (lastHtml < 0) return;
      return process(token, mode_);
    }
    case TokenKind::endOfFile:
      return process(token, mode_);
  }
}

}  // namespace html5
