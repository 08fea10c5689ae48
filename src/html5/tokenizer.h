// The tokenizer of pages read as browsers read them: UTF-8 text in, one
// token at a time out. The tree builder drives it: it says which content
// state a start tag it has just inserted opens (RCDATA for `title`, RAWTEXT
// for `style`, script data, PLAINTEXT), and whether the node tokens go to
// is foreign content (where `<![CDATA[` opens a CDATA section).
//
// The input is already decoded: valid UTF-8, where the decoder has put
// U+FFFD in place of whatever it could not read. Line breaks are normalised
// here (CR LF and a lone CR become LF), and NUL is handled as each state
// says.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace html5 {

enum class TokenKind : uint8_t { characters, startTag, endTag, comment, doctype, endOfFile };

// An attribute of a tag token. The views are valid until the next call of
// Tokenizer::next.
struct TokenAttribute {
  std::string_view name;   // lower-cased
  std::string_view value;  // character references resolved
};

// The token last handed out. Every view is valid until the next call of
// Tokenizer::next (or of any setter); the tree builder copies what it keeps.
struct Token {
  TokenKind kind = TokenKind::endOfFile;
  // A tag's name, lower-cased; a doctype's name ("" when it has none).
  std::string_view name;
  // A characters token: a run of characters (never empty); a comment: its
  // text. CDATA sections come as characters tokens.
  std::string_view data;
  // Whether `data` is a slice of the input as it is, so that a node made
  // from it may keep the page's bytes instead of a copy (no reference,
  // no CR, no replaced NUL inside).
  bool dataIsInput = false;
  // A tag's attributes, in source order, a later duplicate of a name
  // dropped. End tags hand out none.
  std::span<const TokenAttribute> attributes;
  bool selfClosing = false;
  // A doctype's parts.
  bool forceQuirks = false;
  bool hasPublicId = false;
  bool hasSystemId = false;
  std::string_view publicId;
  std::string_view systemId;
};

// The states the tree builder can put the tokenizer in; the tokenizer
// returns to `data` by itself when the matching end tag closes them.
enum class ContentState : uint8_t { data, rcdata, rawtext, scriptData, plaintext };

// Where a tokenizer stands between two tokens: with the last start tag's
// name, enough for another tokenizer over the same input to read on from
// there (resumeAt).
struct TokenizerPlace {
  size_t position = 0;
  uint8_t mode = 0;  // the reader's own state, opaque outside tokenizer.cpp
};

class Tokenizer {
 public:
  // `input` must outlive the tokenizer.
  explicit Tokenizer(std::string_view input);
  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  // Reads the next token into `token`; after endOfFile, endOfFile again.
  void next(Token& token);

  // Switches the state the next token is read in.
  void setContentState(ContentState state);
  // The name an end tag must have to close RCDATA, RAWTEXT and script data:
  // the last start tag handed out, unless set here (for fragments and tests).
  void setLastStartTag(std::string_view name);
  // Whether the adjusted current node is outside the HTML namespace; set by
  // the tree builder before each call of next.
  void setForeignContent(bool foreign) { foreign_ = foreign; }
  // Starts inside a CDATA section, as if `<![CDATA[` had just been read (for
  // tests).
  void startInCdataSection();

  // For a tokenizer in another thread than its tree builder (see
  // token_pipeline.h): where it stands, and reading on from a place another
  // tokenizer over the same input stood at.
  TokenizerPlace place() const;
  void resumeAt(TokenizerPlace place, std::string_view lastStartTag);
  // Whether the last call of next read markup that the foreign-content flag
  // decides (`<![CDATA[`): every other token reads the same either way.
  bool askedForeignContent() const;
  // The state setContentState last asked for since the last call, if any.
  std::optional<ContentState> takeContentStateRequest() {
    const std::optional<ContentState> asked = requested_;
    requested_.reset();
    return asked;
  }

  // Parse errors met so far (a count: they change no token).
  int64_t errorCount() const { return errors_; }
  // The offset in the input of the first byte not read yet.
  size_t position() const;
  // Steps taken so far by the check for duplicate attribute names (name
  // comparisons and hash probes): the work an attribute flood costs.
  int64_t duplicateCheckSteps() const;

 private:
  struct State;  // the reader's internals, in tokenizer.cpp
  State* state_;
  bool foreign_ = false;
  std::optional<ContentState> requested_;
  int64_t errors_ = 0;
};

}  // namespace html5
