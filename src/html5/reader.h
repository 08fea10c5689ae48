// Reading a page as browsers read it: the tree builder of the HTML
// standard over the tokenizer, into the project's dom tree.
//
// The tree: the document is an element that is not part of the page (its
// tag is "#document"), whose children are the page's top-level nodes:
// comments and the `html` element. Elements of SVG and MathML carry their
// namespace (namespaceOf); their names and attributes are adjusted as the
// standard says (`foreignObject`, `viewBox`, `xlink:href`). A `template`'s
// contents are its children. The text of `script`, `style` and the other
// raw-text elements is verbatim text, so that it renders as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytebuffer.h"
#include "dom/xmltree.h"
#include "html5/encoding.h"

namespace html5 {

enum class Namespace : uint8_t { html, svg, mathml };

// The namespace of an element of a tree read here.
Namespace namespaceOf(const dom::XmlNode& element);

enum class QuirksMode : uint8_t { noQuirks, limitedQuirks, quirks };

struct Doctype {
  std::string name;
  std::optional<std::string> publicId;
  std::optional<std::string> systemId;
};

struct Document {
  dom::XmlNode root;                // "#document"
  std::optional<Doctype> doctype;   // as the page wrote it
  size_t doctypeIndex = 0;          // the doctype comes before root's child of this index
  QuirksMode quirks = QuirksMode::noQuirks;
  Encoding encoding{};              // the page was read in (readHtmlPage)
};

// What the tree builder is told about the page's encoding: while it is
// tentative, a <meta> that declares another stops the reading, and the
// caller reads the page again from the start in that encoding.
struct EncodingState {
  Encoding encoding;
  Confidence confidence;
};

struct ReadResult {
  Document document;
  // Set when the reading stopped at a <meta> that changes a tentative
  // encoding: the encoding to read the page in again.
  std::optional<Encoding> changeEncodingTo;
};

// Whether the page's bytes must stay as they are for the caller, or may go
// back to the system once read (ByteBuffer::forget): the page will not be
// read again, or forgetting loses nothing (a file's mapping).
enum class PageBytes : uint8_t { kept, mayGoBack };

// Where the tokenizer runs: in the tree builder's thread, or in a thread of
// its own a few batches of tokens ahead (token_pipeline.h), for every page
// or where the thread pays (a large page, a second processor). The trees
// are the same.
enum class TokenizerThread : uint8_t { none, forLargePages, always };

// Reads `utf8` (valid UTF-8). The tree may keep slices of `page` (which
// holds `utf8`) instead of copies of its texts.
ReadResult readHtml(const base::SharedBytes& page, std::string_view utf8, EncodingState encoding,
                    PageBytes pageBytes = PageBytes::kept,
                    TokenizerThread thread = TokenizerThread::none);
// For tests and callers without a page to share: the encoding is certain.
Document readHtml(std::string_view utf8, TokenizerThread thread = TokenizerThread::none);

// Reads `utf8` as the children of an element `contextTag` of the HTML
// namespace (the fragment case); returns an element "#fragment" holding them.
dom::XmlNode readHtmlFragment(std::string_view utf8, std::string_view contextTag);

// The whole of reading a page: its encoding found (sniffEncoding), the page
// decoded and read, and read again once when a <meta> changes a tentative
// encoding.
Document readHtmlPage(base::ByteBuffer&& page, std::string_view userChoice,
                      std::string_view contentType,
                      TokenizerThread thread = TokenizerThread::none);

}  // namespace html5
