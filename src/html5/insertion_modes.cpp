// The insertion modes other than "in body": the document's start, the head,
// tables, templates and framesets, and what follows the body.
#include <algorithm>

#include "html5/quirks.h"
#include "html5/tag_sets.h"
#include "html5/tree_builder.h"

namespace html5 {

namespace {

using enum Tag;

// The token with `data` for its characters.
Token withData(const Token& token, std::string_view data) {
  // The copy keeps dataIsInput, which stays right because callers pass a piece of the token's own
  // data.
  Token part = token;
  part.data = data;
  return part;
}

// Returns a count, so a result equal to the size means there is nothing but whitespace, or no text
// at all. The modes use it to split a token: the first part is handled on the spot, the rest is
// processed again in the next mode.
size_t leadingWhitespace(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && isWhitespace(text[at])) ++at;
  return at;
}

bool isOneOf(Tag tag, std::initializer_list<Tag> tags) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// Each tag listed here needs its own case in inHead, because the default there pops the current
// node and changes the mode. The body mode has the same list as case labels.
bool isHeadContent(Tag tag) {
  return isOneOf(tag, {base, basefont, bgsound, link, meta, noframes, script, style, templateTag,
                       title});
}

}  // namespace

// Whitespace before the doctype is dropped. A doctype sets the quirks mode; anything else but a
// comment means there is none, and the token goes on to beforeHtml.
void TreeBuilder::initial(const Token& token) {
  Token rest = token;
  switch (token.kind) {
    case TokenKind::characters: {
      const size_t spaces = leadingWhitespace(token.data);
      if (spaces == token.data.size()) return;
      rest = withData(token, token.data.substr(spaces));
      break;
    }
    case TokenKind::comment:
      // The stack is still empty, so the comment's parent must be named: the document itself.
      return insertComment(token, document.root.get());
    case TokenKind::doctype: {
      Doctype doctype{std::string(token.name), std::nullopt, std::nullopt};
      if (token.hasPublicId) doctype.publicId = std::string(token.publicId);
      if (token.hasSystemId) doctype.systemId = std::string(token.systemId);
      document.doctype = std::move(doctype);
      // The number of children the root has so far is the doctype's place among them: after one
      // comment it is 1.
      document.doctypeIndex = static_cast<size_t>(dom::len(document.root));
      document.quirks = quirksOfDoctype(token);
      mode_ = InsertionMode::beforeHtml;
      return;
    }
    default:
      break;
  }
  // Reached only without a doctype, which puts the document in quirks mode.
  document.quirks = QuirksMode::quirks;
  mode_ = InsertionMode::beforeHtml;
  process(rest, mode_);
}

// Makes the root element, from an html tag if there is one, and otherwise from nothing, before
// handing the token on.
void TreeBuilder::beforeHtml(const Token& token) {
  Token rest = token;
  const Tag tag = tagOrUnknown(token);
  switch (token.kind) {
    case TokenKind::doctype:
      return;
    case TokenKind::comment:
      return insertComment(token, document.root.get());
    case TokenKind::characters: {
      const size_t spaces = leadingWhitespace(token.data);
      if (spaces == token.data.size()) return;
      rest = withData(token, token.data.substr(spaces));
      break;
    }
    case TokenKind::startTag:
      if (tag == html) {
        dom::StringTable table;
        dom::XmlNode element = createElement(token, Namespace::html, table);
        // The element must be added to the document before push, which moves the local handle
        // away. With an empty stack there is no current node to insert under, so both steps are
        // done by hand.
        dom::add(document.root, element);
        push(std::move(element), document.root.get(), html, Namespace::html,
             keyOf("html", html, Namespace::html), std::move(table));
        mode_ = InsertionMode::beforeHead;
        return;
      }
      break;
    case TokenKind::endTag:
      // Only these four end tags imply a root element; the others are dropped.
      if (!isOneOf(tag, {head, body, html, br})) return;
      break;
    case TokenKind::endOfFile:
      break;
  }
  // The implied root has no attributes. A later html tag can still supply them, since inBody
  // merges them into stack index 0.
  dom::XmlNode element = createElement(html, "html", Namespace::html, dom::StringTable());
  dom::add(document.root, element);
  push(std::move(element), document.root.get(), html, Namespace::html,
       keyOf("html", html, Namespace::html));
  mode_ = InsertionMode::beforeHead;
  process(rest, mode_);
}

// Whitespace here is dropped, while in the head and after it whitespace is kept.
void TreeBuilder::beforeHead(const Token& token) {
  Token rest = token;
  const Tag tag = tagOrUnknown(token);
  switch (token.kind) {
    case TokenKind::characters: {
      const size_t spaces = leadingWhitespace(token.data);
      if (spaces == token.data.size()) return;
      rest = withData(token, token.data.substr(spaces));
      break;
    }
    case TokenKind::comment:
      return insertComment(token);
    case TokenKind::doctype:
      return;
    case TokenKind::startTag:
      if (tag == html) return inBody(token);
      if (tag == head) {
        // Remembered beyond the head's end, because afterHead puts this element back on the stack
        // for late head content.
        headElement_ = insertHtmlElement(token);
        mode_ = InsertionMode::inHead;
        return;
      }
      break;
    case TokenKind::endTag:
      if (!isOneOf(tag, {head, body, html, br})) return;
      break;
    case TokenKind::endOfFile:
      break;
  }
  // A head is made even if the page has none: <body> right after <html> passes through here, is
  // closed out of the head by inHead and reaches afterHead.
  headElement_ = insertFakeElement(head);
  mode_ = InsertionMode::inHead;
  process(rest, mode_);
}

// Other modes call this for single tags such as script or template. They must pass only tags that
// return from the switch, because the tail pops the current node on the assumption that it is the
// head.
void TreeBuilder::inHead(const Token& token) {
  Token rest = token;
  const Tag tag = tagOrUnknown(token);
  switch (token.kind) {
    case TokenKind::characters: {
      const size_t spaces = leadingWhitespace(token.data);
      // For two spaces and an "x", the spaces are inserted in the head, and the "x" closes the
      // head and goes on alone.
      insertCharacters(token.data.substr(0, spaces), token.dataIsInput);
      if (spaces == token.data.size()) return;
      rest = withData(token, token.data.substr(spaces));
      break;
    }
    case TokenKind::comment:
      return insertComment(token);
    case TokenKind::doctype:
      return;
    case TokenKind::startTag:
      switch (tag) {
        case html:
          return inBody(token);
        case base:
        case basefont:
        case bgsound:
        case link:
          insertHtmlElement(token);
          pop();
          return;
        case meta:
          insertHtmlElement(token);
          pop();
          checkMetaEncoding(token);
          return;
        case title:
          return genericRawText(token, ContentState::rcdata);
        // The content of noscript is read as markup in a mode of its own, not as raw text.
        case noscript:
          insertHtmlElement(token);
          mode_ = InsertionMode::inHeadNoscript;
          return;
        case noframes:
        case style:
          return genericRawText(token, ContentState::rawtext);
        case script:
          return genericRawText(token, ContentState::scriptData);
        case templateTag:
          insertHtmlElement(token);
          // An open template owns a marker on the formatting list and an entry in templateModes_.
          // The end tag below removes both.
          pushMarker();
          framesetOk_ = false;
          mode_ = InsertionMode::inTemplate;
          templateModes_.push_back(InsertionMode::inTemplate);
          return;
        case head:
          return;
        default:
          break;
      }
      break;
    case TokenKind::endTag:
      switch (tag) {
        case head:
          pop();
          mode_ = InsertionMode::afterHead;
          return;
        case body:
        case html:
        case br:
          break;
        case templateTag:
          // Without an open template there is no mode entry to remove, so the tag is ignored
          // before pop_back is reached.
          if (!hasTemplate()) return;
          generateImpliedEndTagsThoroughly();
          popUntil(templateTag);
          clearFormattingToMarker();
          // The closed template's entry must go before the reset, which may otherwise choose the
          // mode of a template that is no longer open.
          templateModes_.pop_back();
          resetInsertionMode();
          return;
        default:
          return;
      }
      break;
    case TokenKind::endOfFile:
      break;
  }
  // Anything that does not belong in the head closes it. The body, html and br end tags arrive
  // here too.
  pop();
  mode_ = InsertionMode::afterHead;
  process(rest, mode_);
}

void TreeBuilder::inHeadNoscript(const Token& token) {
  Token rest = token;
  const Tag tag = tagOrUnknown(token);
  switch (token.kind) {
    case TokenKind::doctype:
      return;
    case TokenKind::characters: {
      const size_t spaces = leadingWhitespace(token.data);
      // Sent through inHead, which inserts whitespace and keeps the mode as it is.
      if (spaces > 0) inHead(withData(token, token.data.substr(0, spaces)));
      if (spaces == token.data.size()) return;
      rest = withData(token, token.data.substr(spaces));
      break;
    }
    case TokenKind::comment:
      return inHead(token);
    case TokenKind::startTag:
      if (tag == html) return inBody(token);
      // A shorter list than in the head: script or title, for example, ends the noscript and is
      // then handled by inHead.
      if (isOneOf(tag, {basefont, bgsound, link, meta, noframes, style})) return inHead(token);
      if (tag == head || tag == noscript) return;
      break;
    case TokenKind::endTag:
      if (tag == noscript) {
        pop();
        mode_ = InsertionMode::inHead;
        return;
      }
      if (tag != br) return;
      break;
    case TokenKind::endOfFile:
      break;
  }
  // Removes the noscript, so the head is the current node again when inHead gets the token.
  pop();
  mode_ = InsertionMode::inHead;
  process(rest, mode_);
}

void TreeBuilder::afterHead(const Token& token) {
  Token rest = token;
  const Tag tag = tagOrUnknown(token);
  switch (token.kind) {
    case TokenKind::characters: {
      const size_t spaces = leadingWhitespace(token.data);
      insertCharacters(token.data.substr(0, spaces), token.dataIsInput);
      if (spaces == token.data.size()) return;
      rest = withData(token, token.data.substr(spaces));
      break;
    }
    case TokenKind::comment:
      return insertComment(token);
    case TokenKind::doctype:
      return;
    case TokenKind::startTag:
      if (tag == html) return inBody(token);
      if (tag == body) {
        insertHtmlElement(token);
        // An explicit body tag rules out a later frameset. The implied body at the end of this
        // method leaves the flag alone, so a frameset can still replace it.
        framesetOk_ = false;
        mode_ = InsertionMode::inBody;
        return;
      }
      if (tag == frameset) {
        insertHtmlElement(token);
        mode_ = InsertionMode::inFrameset;
        return;
      }
      if (isHeadContent(tag)) {
        // The head takes the element though it was closed.
        push(dom::XmlNode(headElement_), stack_.front().node.get(), head, Namespace::html,
             keyOf("head", head, Namespace::html));
        // The handle keeps the element for the search after the call. The head cannot simply be
        // popped, since inHead may have left a script or a template open above it; its entry is
        // found by address and taken out from below.
        dom::XmlNode keep(headElement_);
        inHead(token);
        const int32_t at = stackIndexOf(keep.get());
        if (at >= 0) removeStackEntry(static_cast<size_t>(at));
        return;
      }
      if (tag == head) return;
      break;
    case TokenKind::endTag:
      if (tag == templateTag) return inHead(token);
      if (!isOneOf(tag, {body, html, br})) return;
      break;
    case TokenKind::endOfFile:
      break;
  }
  // Other content implies a body without attributes, and the body mode then reads the token.
  insertFakeElement(body);
  mode_ = InsertionMode::inBody;
  process(rest, mode_);
}

void TreeBuilder::text(const Token& token) {
  switch (token.kind) {
    case TokenKind::characters:
      return insertCharacters(token.data, token.dataIsInput);
    // The element was never closed. It is popped as if it had been, and the saved mode then
    // handles the end of the file.
    case TokenKind::endOfFile:
      pop();
      mode_ = originalMode_;
      return process(token, mode_);
    // The name is not compared: the tokenizer, set to the element's content state, gives an end
    // tag only for the element that is open.
    case TokenKind::endTag:
      pop();
      mode_ = originalMode_;
      return;
    default:
      return;
  }
}

void TreeBuilder::inTable(const Token& token) {
  const Tag tag = tagOrUnknown(token);
  switch (token.kind) {
    case TokenKind::characters:
      // Text directly inside table structure is collected first, since where it goes depends on
      // the whole run. Reprocessing sends this first piece to the collector. Text elsewhere takes
      // the fostering path at the end.
      if (current().ns == Namespace::html &&
          isOneOf(current().tag, {table, tbody, templateTag, tfoot, thead, tr})) {
        tableText_.clear();
        tableTextHasNonSpace_ = false;
        originalMode_ = mode_;
        mode_ = InsertionMode::inTableText;
        return process(token, mode_);
      }
      break;
    case TokenKind::comment:
      return insertComment(token);
    case TokenKind::doctype:
      return;
    case TokenKind::startTag:
      switch (tag) {
        case caption:
          // Pops to the table, template or root, so that the new part is inserted as a direct
          // child of it.
          clearStackBackTo({table, templateTag, html});
          pushMarker();
          insertHtmlElement(token);
          mode_ = InsertionMode::inCaption;
          return;
        case colgroup:
          clearStackBackTo({table, templateTag, html});
          insertHtmlElement(token);
          mode_ = InsertionMode::inColumnGroup;
          return;
        case col:
          clearStackBackTo({table, templateTag, html});
          // A col without a group gets an implied colgroup, and the second pass inserts the col
          // into it.
          insertFakeElement(colgroup);
          mode_ = InsertionMode::inColumnGroup;
          return process(token, mode_);
        case tbody:
        case tfoot:
        case thead:
          clearStackBackTo({table, templateTag, html});
          insertHtmlElement(token);
          mode_ = InsertionMode::inTableBody;
          return;
        case td:
        case th:
        case tr:
          clearStackBackTo({table, templateTag, html});
          // Supplies one missing level and leaves the rest to the next mode. For <table><td>,
          // tbody is made here, inTableBody makes the tr, and inRow inserts the cell.
          insertFakeElement(tbody);
          mode_ = InsertionMode::inTableBody;
          return process(token, mode_);
        case table:
          // A table directly inside a table closes the open one first. The mode is then worked out
          // again from the stack, and the new table follows as a sibling.
          if (!inScope(table, scopeTable)) return;
          popUntil(table);
          resetInsertionMode();
          return process(token, mode_);
        case style:
        case script:
        case templateTag:
          return inHead(token);
        case input:
          // Only a hidden input may stay in the table. Others break out of the switch and are
          // moved out by the fostering below.
          if (!isHiddenInput(token)) break;
          insertHtmlElement(token);
          pop();
          return;
        case form:
          if (hasTemplate() || formElement_ != nullptr) return;
          // The form is popped at once and so holds no content, but the pointer stays set. Its end
          // tag finds no stack entry and merely clears the pointer.
          formElement_ = insertHtmlElement(token);
          pop();
          return;
        default:
          break;
      }
      break;
    case TokenKind::endTag:
      switch (tag) {
        case table:
          if (!inScope(table, scopeTable)) return;
          popUntil(table);
          resetInsertionMode();
          return;
        case body:
        case caption:
        case col:
        case colgroup:
        case html:
        case tbody:
        case td:
        case tfoot:
        case th:
        case thead:
        case tr:
          return;
        case templateTag:
          return inHead(token);
        default:
          break;
      }
      break;
    case TokenKind::endOfFile:
      return inBody(token);
  }
  // While the flag is set, nodes that would land in the table structure go in front of the table:
  // in <table><b>x the b ends up before it. The flag must cover this one call only, or proper
  // table content would be moved as well.
  fosterParenting_ = true;
  inBody(token);
  fosterParenting_ = false;
}

// Collects consecutive character tokens without their NULs. The first token of another kind ends
// the run: the text is placed, the saved mode restored, and the token processed there.
void TreeBuilder::inTableText(const Token& token) {
  if (token.kind == TokenKind::characters) {
    std::string_view rest = token.data;
    while (!rest.empty()) {
      const size_t nul = rest.find('\0');
      const std::string_view piece = rest.substr(0, nul);
      tableText_.append(piece, token.dataIsInput);
      // Empty pieces, as between two NULs, count as whitespace, because 0 equals their size.
      if (!tableTextHasNonSpace_ && leadingWhitespace(piece) != piece.size()) {
        tableTextHasNonSpace_ = true;
      }
      if (nul == std::string_view::npos) break;
      rest.remove_prefix(nul + 1);
    }
    return;
  }
  flushTableText();
  mode_ = originalMode_;
  process(token, mode_);
}

// The run is placed as a unit. Pure whitespace stays in the table; a single other character sends
// the whole run, spaces included, in front of it.
void TreeBuilder::flushTableText() {
  if (tableText_.empty()) return;
  if (tableTextHasNonSpace_) {
    fosterParenting_ = true;
    reconstructFormatting();
    insertCharacters(tableText_.view(), tableText_.isSlice());
    framesetOk_ = false;
    fosterParenting_ = false;
  } else {
    insertCharacters(tableText_.view(), tableText_.isSlice());
  }
  // The buffer is cleared only after the insertion, which reads from a view of it.
  tableText_.clear();
  tableTextHasNonSpace_ = false;
}

void TreeBuilder::inCaption(const Token& token) {
  const Tag tag = tagOrUnknown(token);
  // These tags end the caption. Only </caption> is used up by that; the others are processed again
  // as table content.
  const bool closes =
      (token.kind == TokenKind::endTag && (tag == caption || tag == table)) ||
      (token.kind == TokenKind::startTag &&
       isOneOf(tag, {caption, col, colgroup, tbody, td, tfoot, th, thead, tr}));
  if (closes) {
    // Without a caption in table scope there is nothing to close, and the tag is dropped.
    if (!inScope(caption, scopeTable)) return;
    generateImpliedEndTags();
    popUntil(caption);
    // Drops formatting entries back to the marker that inTable pushed for this caption.
    clearFormattingToMarker();
    mode_ = InsertionMode::inTable;
    if (!(token.kind == TokenKind::endTag && tag == caption)) process(token, mode_);
    return;
  }
  if (token.kind == TokenKind::endTag &&
      isOneOf(tag, {body, col, colgroup, html, tbody, td, tfoot, th, thead, tr})) {
    return;
  }
  inBody(token);
}

// Whitespace, comments, col and template are handled in place. Most other content closes the
// colgroup and is read again by inTable.
void TreeBuilder::inColumnGroup(const Token& token) {
  Token rest = token;
  const Tag tag = tagOrUnknown(token);
  switch (token.kind) {
    case TokenKind::characters: {
      const size_t spaces = leadingWhitespace(token.data);
      insertCharacters(token.data.substr(0, spaces), token.dataIsInput);
      if (spaces == token.data.size()) return;
      rest = withData(token, token.data.substr(spaces));
      break;
    }
    case TokenKind::comment:
      return insertComment(token);
    case TokenKind::doctype:
      return;
    case TokenKind::startTag:
      if (tag == html) return inBody(token);
      if (tag == col) {
        insertHtmlElement(token);
        pop();
        return;
      }
      if (tag == templateTag) return inHead(token);
      break;
    case TokenKind::endTag:
      if (tag == colgroup) {
        // The current node need not be a colgroup: a template whose first tag is col enters this
        // mode without one. Popping would then remove the template.
        if (!currentIs(colgroup)) return;
        pop();
        mode_ = InsertionMode::inTable;
        return;
      }
      if (tag == col) return;
      if (tag == templateTag) return inHead(token);
      break;
    case TokenKind::endOfFile:
      return inBody(token);
  }
  // The same test for other tokens: inside such a template they are dropped.
  if (!currentIs(colgroup)) return;
  pop();
  mode_ = InsertionMode::inTable;
  process(rest, mode_);
}

void TreeBuilder::inTableBody(const Token& token) {
  const Tag tag = tagOrUnknown(token);
  if (token.kind == TokenKind::startTag) {
    if (tag == tr) {
      clearStackBackTo({tbody, tfoot, thead, templateTag, html});
      insertHtmlElement(token);
      mode_ = InsertionMode::inRow;
      return;
    }
    if (tag == th || tag == td) {
      clearStackBackTo({tbody, tfoot, thead, templateTag, html});
      // A cell without a row gets an implied tr, and inRow then inserts the cell.
      insertFakeElement(tr);
      mode_ = InsertionMode::inRow;
      return process(token, mode_);
    }
  }
  if (token.kind == TokenKind::endTag && isOneOf(tag, {tbody, tfoot, thead})) {
    if (!inScope(tag, scopeTable)) return;
    // Leaves the section itself as the current node, so the single pop below removes exactly that.
    clearStackBackTo({tbody, tfoot, thead, templateTag, html});
    pop();
    mode_ = InsertionMode::inTable;
    return;
  }
  if ((token.kind == TokenKind::startTag &&
       isOneOf(tag, {caption, col, colgroup, tbody, tfoot, thead})) ||
      (token.kind == TokenKind::endTag && tag == table)) {
    // Any open section will do, since the tag ends whichever one is there. With none, the tag is
    // ignored.
    if (!inScopeAnyOf({tbody, thead, tfoot}, scopeTable)) return;
    clearStackBackTo({tbody, tfoot, thead, templateTag, html});
    pop();
    mode_ = InsertionMode::inTable;
    return process(token, mode_);
  }
  if (token.kind == TokenKind::endTag &&
      isOneOf(tag, {body, caption, col, colgroup, html, td, th, tr})) {
    return;
  }
  // What is not about rows or sections follows the general table rules, with mode_ unchanged.
  inTable(token);
}

void TreeBuilder::inRow(const Token& token) {
  const Tag tag = tagOrUnknown(token);
  if (token.kind == TokenKind::startTag && (tag == th || tag == td)) {
    clearStackBackTo({tr, templateTag, html});
    insertHtmlElement(token);
    mode_ = InsertionMode::inCell;
    // Keeps formatting opened in the cell from leaking into the next one. Both ways of closing a
    // cell clear back to this marker.
    pushMarker();
    return;
  }
  if (token.kind == TokenKind::endTag && tag == tr) {
    if (!inScope(tr, scopeTable)) return;
    clearStackBackTo({tr, templateTag, html});
    pop();
    mode_ = InsertionMode::inTableBody;
    return;
  }
  if ((token.kind == TokenKind::startTag &&
       isOneOf(tag, {caption, col, colgroup, tbody, tfoot, thead, tr})) ||
      (token.kind == TokenKind::endTag && tag == table)) {
    // A new row or section, or the end of the table, first closes this row. The token then goes
    // one level up, where it is looked at again.
    if (!inScope(tr, scopeTable)) return;
    clearStackBackTo({tr, templateTag, html});
    pop();
    mode_ = InsertionMode::inTableBody;
    return process(token, mode_);
  }
  if (token.kind == TokenKind::endTag && isOneOf(tag, {tbody, tfoot, thead})) {
    // Both the named section and the row must be open: </tfoot> inside a tbody is ignored and does
    // not end the row.
    if (!inScope(tag, scopeTable) || !inScope(tr, scopeTable)) return;
    clearStackBackTo({tr, templateTag, html});
    pop();
    mode_ = InsertionMode::inTableBody;
    return process(token, mode_);
  }
  if (token.kind == TokenKind::endTag &&
      isOneOf(tag, {body, caption, col, colgroup, html, td, th})) {
    return;
  }
  inTable(token);
}

// Closes whichever of td and th is open and leaves the mode at inRow, so that the caller's next
// process call goes there.
void TreeBuilder::closeCell() {
  generateImpliedEndTags();
  popUntilAnyOf({td, th});
  clearFormattingToMarker();
  mode_ = InsertionMode::inRow;
}

void TreeBuilder::inCell(const Token& token) {
  const Tag tag = tagOrUnknown(token);
  if (token.kind == TokenKind::endTag && (tag == td || tag == th)) {
    // The kind of cell must match: </th> is ignored in a td when no th is in table scope.
    if (!inScope(tag, scopeTable)) return;
    generateImpliedEndTags();
    popUntil(tag);
    clearFormattingToMarker();
    mode_ = InsertionMode::inRow;
    return;
  }
  if (token.kind == TokenKind::startTag &&
      isOneOf(tag, {caption, col, colgroup, tbody, td, tfoot, th, thead, tr})) {
    if (!inScopeAnyOf({td, th}, scopeTable)) return;
    closeCell();
    return process(token, mode_);
  }
  if (token.kind == TokenKind::endTag && isOneOf(tag, {body, caption, col, colgroup, html})) {
    return;
  }
  // An outer end tag climbs one level per pass. For </table>, this closes the cell, inRow the row,
  // inTableBody the section, and inTable finally pops the table.
  if (token.kind == TokenKind::endTag && isOneOf(tag, {table, tbody, tfoot, thead, tr})) {
    if (!inScope(tag, scopeTable)) return;
    closeCell();
    return process(token, mode_);
  }
  // Everything else is the cell's content and follows the body rules.
  inBody(token);
}

// The first start tag that is not head content decides how the template's content is read: tr
// gives the table body mode, td the row mode, and a div the body mode.
void TreeBuilder::inTemplate(const Token& token) {
  const Tag tag = tagOrUnknown(token);
  switch (token.kind) {
    case TokenKind::characters:
    case TokenKind::comment:
    case TokenKind::doctype:
      return inBody(token);
    case TokenKind::startTag: {
      if (isHeadContent(tag)) return inHead(token);
      InsertionMode next = InsertionMode::inBody;
      if (isOneOf(tag, {caption, colgroup, tbody, tfoot, thead})) {
        next = InsertionMode::inTable;
      } else if (tag == col) {
        next = InsertionMode::inColumnGroup;
      } else if (tag == tr) {
        next = InsertionMode::inTableBody;
      } else if (tag == td || tag == th) {
        next = InsertionMode::inRow;
      }
      // Stored as well as set, so that the choice is there for resetInsertionMode after a nested
      // template or table closes. The list must not be empty here.
      templateModes_.back() = next;
      mode_ = next;
      return process(token, mode_);
    }
    case TokenKind::endTag:
      if (tag == templateTag) return inHead(token);
      return;
    case TokenKind::endOfFile:
      // Each pass closes one open template and handles the token again, so two nested ones take
      // two passes. With no template on the stack, parsing ends.
      if (!hasTemplate()) return stopParsing();
      popUntil(templateTag);
      clearFormattingToMarker();
      templateModes_.pop_back();
      resetInsertionMode();
      return process(token, mode_);
  }
}

void TreeBuilder::afterBody(const Token& token) {
  Token rest = token;
  const Tag tag = tagOrUnknown(token);
  switch (token.kind) {
    case TokenKind::characters: {
      const size_t spaces = leadingWhitespace(token.data);
      // Whitespace is inserted by the body rules, and the mode stays here.
      if (spaces > 0) inBody(withData(token, token.data.substr(0, spaces)));
      if (spaces == token.data.size()) return;
      rest = withData(token, token.data.substr(spaces));
      break;
    }
    case TokenKind::comment:
      // A comment after </body> becomes a child of the root element, the first on the stack, not
      // of the body that is still open.
      return insertComment(token, stack_.front().node.get());
    case TokenKind::doctype:
      return;
    case TokenKind::startTag:
      if (tag == html) return inBody(token);
      break;
    case TokenKind::endTag:
      if (tag == html) {
        if (fragment_) return;
        mode_ = InsertionMode::afterAfterBody;
        return;
      }
      break;
    case TokenKind::endOfFile:
      return stopParsing();
  }
  // Further content counts as body content. Since </body> popped nothing, text after it lands in
  // whatever was still open.
  mode_ = InsertionMode::inBody;
  process(rest, mode_);
}

namespace {

// Calls `insert` with each run of whitespace in `text`, dropping the rest.
template <class Insert>
void forEachWhitespaceRun(std::string_view text, Insert insert) {
  // For "a b  c" the callback gets one space and then two. It is not called for an empty run, so
  // text that ends in other characters adds no last call.
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && !isWhitespace(text[at])) ++at;
    const size_t start = at;
    while (at < text.size() && isWhitespace(text[at])) ++at;
    if (at > start) insert(text.substr(start, at - start));
  }
}

}  // namespace

void TreeBuilder::inFrameset(const Token& token) {
  const Tag tag = tagOrUnknown(token);
  switch (token.kind) {
    case TokenKind::characters:
      forEachWhitespaceRun(token.data, [&](std::string_view run) {
        insertCharacters(run, token.dataIsInput);
      });
      return;
    case TokenKind::comment:
      return insertComment(token);
    case TokenKind::doctype:
      return;
    case TokenKind::startTag:
      if (tag == html) return inBody(token);
      if (tag == frameset) {
        insertHtmlElement(token);
        return;
      }
      if (tag == frame) {
        insertHtmlElement(token);
        pop();
        return;
      }
      if (tag == noframes) return inHead(token);
      return;
    case TokenKind::endTag:
      if (tag == frameset) {
        // Only the root is left, as can happen in a fragment, and it must not be popped.
        if (stack_.size() == 1) return;
        pop();
        // An inner frameset's end leaves its parent as the current node, and the mode stays. Only
        // the end of the outermost one moves on.
        if (!fragment_ && !currentIs(frameset)) mode_ = InsertionMode::afterFrameset;
      }
      return;
    case TokenKind::endOfFile:
      return stopParsing();
  }
}

void TreeBuilder::afterFrameset(const Token& token) {
  const Tag tag = tagOrUnknown(token);
  switch (token.kind) {
    case TokenKind::characters:
      forEachWhitespaceRun(token.data, [&](std::string_view run) {
        insertCharacters(run, token.dataIsInput);
      });
      return;
    case TokenKind::comment:
      return insertComment(token);
    case TokenKind::doctype:
      return;
    case TokenKind::startTag:
      if (tag == html) return inBody(token);
      if (tag == noframes) return inHead(token);
      return;
    case TokenKind::endTag:
      // Nothing is popped; only the mode changes, and comments from then on go to the document.
      if (tag == html) mode_ = InsertionMode::afterAfterFrameset;
      return;
    case TokenKind::endOfFile:
      return stopParsing();
  }
}

void TreeBuilder::afterAfterBody(const Token& token) {
  Token rest = token;
  switch (token.kind) {
    case TokenKind::comment:
      // After </html> a comment belongs to the document, beside the root element.
      return insertComment(token, document.root.get());
    case TokenKind::doctype:
      return inBody(token);
    case TokenKind::characters: {
      const size_t spaces = leadingWhitespace(token.data);
      if (spaces > 0) inBody(withData(token, token.data.substr(0, spaces)));
      if (spaces == token.data.size()) return;
      rest = withData(token, token.data.substr(spaces));
      break;
    }
    case TokenKind::startTag:
      if (tokenTag(token) == html) return inBody(token);
      break;
    case TokenKind::endOfFile:
      return stopParsing();
    case TokenKind::endTag:
      break;
  }
  // Other start tags, any end tag and other text go back to the body mode, with the stack as it
  // was left.
  mode_ = InsertionMode::inBody;
  process(rest, mode_);
}

void TreeBuilder::afterAfterFrameset(const Token& token) {
  switch (token.kind) {
    case TokenKind::comment:
      return insertComment(token, document.root.get());
    case TokenKind::doctype:
      return inBody(token);
    case TokenKind::characters:
      forEachWhitespaceRun(token.data, [&](std::string_view run) {
        // Each run goes through the body rules, which also reopen formatting, while the two
        // frameset modes above insert whitespace directly.
        inBody(withData(token, run));
      });
      return;
    case TokenKind::startTag: {
      const Tag tag = tokenTag(token);
      if (tag == html) return inBody(token);
      if (tag == noframes) return inHead(token);
      return;
    }
    case TokenKind::endOfFile:
      return stopParsing();
    case TokenKind::endTag:
      return;
  }
}

}  // namespace html5
